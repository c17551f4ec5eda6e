// The running engine: the UDP socket, the processing thread, the lock that
// every entry point takes, and the delivery of events.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/driver.h"
#include "delivery.h"
#include "media/dsp.h"
#include "media/levels.h"
#include "protocol/client.h"

namespace tavox {

class Runtime {
public:
    static Runtime& instance();

    int initialize(int audioType, int numCalls);
    void shutdown();
    int startThread();
    void stopThread();
    // One pass on the caller's thread: network, timers, events.
    void processCalls();

    // Runs f on the client under the engine lock, sends what it produced and
    // wakes the thread so its events go out at once. Nothing happens before
    // IAX_Initialize.
    template <typename F>
    void command(F&& f) {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return;
        }
        f(*client_, Clock::now());
        flush();
        wake();
    }

    // Audio devices.
    std::vector<audio::DeviceInfo> devices();
    void selectedDevices(int& input, int& output, int& ring);
    void selectDevices(int input, int output, int ring);

    void setCallbacks(const Callbacks& callbacks);
    void installHandler() { handlerInstalled_ = true; }

    // Settings kept for the media layer.
    std::atomic<int> filters{27};
    std::atomic<int> silenceThreshold{-99};
    std::atomic<int> audioOutput{0};

private:
    using Clock = iax::Clock;

    Runtime() = default;
    bool openSocket();
    void closeSocket();
    void flush();
    void wake();
    void pass(int timeoutMs);
    void threadMain();
    void deliverEvents();
    void mediaStep(iax::TimePoint now);
    void mediaTick(iax::TimePoint at);
    void startMedia(iax::TimePoint now);
    void stopMedia();
    bool mediaRunning() const { return dsp_ != nullptr; }
    std::optional<iax::TimePoint> nextDeadline();

    std::recursive_mutex mutex_;  // the engine lock
    std::unique_ptr<Client> client_;
    int socket_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    // Voice: used by the pass only, under the engine lock.
    std::unique_ptr<audio::Driver> driver_;
    std::unique_ptr<media::InputProcessor> dsp_;  // present while media runs
    media::LevelMeter levels_;
    bool deviceRunning_ = false;
    bool readFailureReported_ = false;
    iax::TimePoint nextTick_{};
    std::vector<int16_t> microphone_;  // captured samples not yet sent
    std::vector<int16_t> speaker_;     // the frame played this tick

    std::mutex callbacksMutex_;
    Callbacks callbacks_;  // guarded by callbacksMutex_
    std::atomic<bool> handlerInstalled_{false};
};

}  // namespace tavox
