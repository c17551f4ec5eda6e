// The running engine: the UDP socket, the processing thread, the lock that
// every entry point takes, the delivery of events and the lookup of names.
//
// The engine lock is held only while the engine works: never while calling
// the program back, writing to the error output or looking a name up. Events
// leave the client under it into a queue, in the order they were made, and
// are delivered from there once it is released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/driver.h"
#include "datagram_socket.h"
#include "delivery.h"
#include "media/dsp.h"
#include "media/levels.h"
#include "protocol/client.h"
#include "resolver.h"
#include "voice_path.h"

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

    // Runs f on the client under the engine lock, sends what it produced,
    // starts the lookups it asked for and wakes the thread so its events go
    // out at once. Nothing happens before IAX_Initialize.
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

    std::optional<iax::Address> callPeer(int callNo);
    void selectDevices(int input, int output, int ring);

    void setCallbacks(const Callbacks& callbacks);
    void setAccountRegistrationCallback(TavoxAccountRegistrationCallback callback);
    void installHandler();

    // Settings kept for the media layer.
    std::atomic<int> filters{27};
    std::atomic<int> silenceThreshold{-99};
    // Whether anyone shows the levels: without, no frame is scanned for them.
    std::atomic<bool> levelReports{true};
    std::atomic<int> audioOutput{0};

private:
    using Clock = iax::Clock;

    Runtime() = default;
    bool openSocket();
    void closeSocket();
    void flush();
    void wake();
    // Which descriptors poll found ready.
    struct Ready {
        bool wake = false;
        bool socket = false;
    };
    struct Watch {
        int wakeFd = -1;
        int socketFd = -1;  // -1: the socket is not watched
        int timeoutMs = -1;
    };
    Ready waitForWork(const Watch& watch);
    void pass(Ready ready);
    bool frameDue(iax::TimePoint now) const;
    void receiveDatagrams(iax::TimePoint now);
    void threadMain();
    void applyLookup(uint64_t epoch, uint64_t id, std::optional<uint32_t> ip);

    // Delivery.
    void queueEvents();  // under the engine lock
    void deliverQueued();
    void dropQueued();
    void mediaStep(iax::TimePoint now);
    void mediaTick(iax::TimePoint at);
    void startMedia();
    void startDevices();  // and the media clock with them
    void stopMedia();
    bool mediaRunning() const { return dsp_ != nullptr; }
    std::optional<iax::TimePoint> nextDeadline();

    std::mutex mutex_;  // the engine lock
    std::unique_ptr<Client> client_;
    std::unique_ptr<VoicePath> voice_;  // the media of client_'s calls
    uint64_t epoch_ = 0;  // counts clients: an answer meant for an earlier one is dropped
    std::unique_ptr<DatagramSocket> socket_;
    bool backlog_ = false;  // the last read stopped at its limit
    // After a batch went out, the socket is read once, when this comes.
    std::optional<iax::TimePoint> gatherReplies_;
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
    std::vector<Event> events_;        // from the client to the queue
    std::vector<int16_t> microphone_;  // captured samples not yet sent
    std::vector<int16_t> speaker_;     // the frame played this tick

    // Delivery, guarded by deliveryMutex_ (never taken before the engine
    // lock). One thread at a time delivers, the queue's events in order; the
    // others leave theirs to it.
    std::mutex deliveryMutex_;
    std::condition_variable deliveryDone_;
    // A queue in a vector: its storage is reused, so that the level reports
    // of a call do not allocate. Delivered events are left before
    // firstQueued_ until the queue empties.
    std::vector<Event> queued_;
    size_t firstQueued_ = 0;
    std::thread::id deliverer_;  // the thread delivering now; none when idle
    Callbacks callbacks_;
    bool handlerInstalled_ = false;

    // Last: its thread, which answers into the engine, ends before the rest.
    Resolver resolver_;
};

}  // namespace tavox
