// Drives the engine through its C interface and records what its callbacks
// report, for tests against real peers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/udp.h"
#include "tavox.h"

namespace pelora::test {

// The call-state bits the tests wait for.
constexpr int kActive = TAVOX_CALL_ACTIVE;
constexpr int kOutgoing = TAVOX_CALL_OUTGOING;
constexpr int kRinging = TAVOX_CALL_RINGING;
constexpr int kComplete = TAVOX_CALL_COMPLETE;
constexpr int kSelected = TAVOX_CALL_SELECTED;
constexpr int kEncrypted = TAVOX_CALL_ENCRYPTED;

struct EngineEvent {
    enum Kind { kText, kState, kRegistration, kLevels } kind = kText;
    std::string text;  // kText: the message; kRegistration: the host
    int callNo = 0;
    int state = 0;
    int format = 0;
    std::string user;  // kRegistration: the user
    int count = 0;     // kRegistration: the message count
    std::string remote;
    std::string remoteName;
    std::string local;
    std::string localContext;
    // kState: IAX_GetCallStatePeer inside the callback.
    bool peerFound = false;
    std::string peer;
};

class EngineRecorder {
public:
    static EngineRecorder& instance();

    // IAX_Initialize with the callbacks installed, on a free port.
    int start(int calls = 2, int audioType = 2);
    void stop();

    // Runs reaction on each event as it is delivered, inside the callback,
    // until cleared with an empty function.
    void react(std::function<void(const EngineEvent&)> reaction);
    // Whether a callback ever began while another was still running.
    bool overlapped() const { return overlapped_; }

    // Waits for the first event after the last one taken that matches; the
    // events before it are passed over. Nullopt after the timeout.
    std::optional<EngineEvent> waitFor(const std::function<bool(const EngineEvent&)>& match,
                                       std::chrono::milliseconds timeout);
    std::optional<EngineEvent> waitForText(const std::string& text,
                                           std::chrono::milliseconds timeout);
    std::optional<EngineEvent> waitForState(int callNo, int state,
                                            std::chrono::milliseconds timeout);
    // Every event so far.
    std::vector<EngineEvent> all();

    // Called by the callbacks.
    void record(EngineEvent event);
    // The UDP port the engine is bound to.
    int port() const { return port_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<EngineEvent> events_;
    size_t taken_ = 0;
    int port_ = -1;
    std::function<void(const EngineEvent&)> reaction_;  // guarded by mutex_
    std::atomic<int> inCallback_{0};
    std::atomic<bool> overlapped_{false};
};

// The project's IAX2 server on a free loopback port, with the users given as
// the lines of its config file (written to configPath). host receives its
// "IP:PORT"; null when it did not start. options go on its command line.
std::unique_ptr<Process> startServer(const std::string& configPath, const std::string& users,
                                     std::string& host,
                                     const std::vector<std::string>& options = {});

// A capture of the IAX2 traffic on the loopback ports given, for checking
// with tshark that every frame decodes as IAX2 and none is malformed.
class Capture {
public:
    Capture(std::string file, std::vector<int> ports);
    ~Capture();
    // Stops capturing and returns tshark's complaints: datagrams that are not
    // IAX2 and frames that are malformed. Empty when all is well.
    // Limited to the frames that match within, when given: ciphertext
    // read as IAX2 can look malformed by chance.
    std::vector<std::string> problems(const std::string& within = "");
    // How many IAX2 frames were captured.
    size_t frames();
    // tshark's full decode (-V) of the IAX2 frames, one line per line.
    std::vector<std::string> details();
    // tshark's lines for the frames that match filter: its summary, the
    // fields given (tab-separated), or its full decode.
    std::vector<std::string> decode(const std::string& filter,
                                    const std::vector<std::string>& fields = {},
                                    bool verbose = false);

private:
    void finish();

    std::string file_;
    std::vector<int> ports_;
    std::unique_ptr<Process> dumpcap_;
};

}  // namespace pelora::test
