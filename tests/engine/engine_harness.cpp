/*
 * Collects everything the engine's C callbacks report into one process-wide recorder: each
 * callback turns its arguments into an EngineEvent and record appends it under a mutex and wakes
 * any waiter. The waits share a cursor, taken_, that only moves forward, so each wait uses up the
 * events it passes over, and start resets it. The project's server runs as a child process whose
 * address comes from its "listening on" line. Capture runs dumpcap on loopback and, once stopped,
 * reads the file back through tshark with the given ports decoded as IAX2.
 */
#include "engine/engine_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "utf8.h"

namespace pelora::test {

namespace {

// A levels event reuses state for the input level and format for the output level.
int onLevels(int input, int output) {
    EngineEvent e;
    e.kind = EngineEvent::kLevels;
    e.state = input;
    e.format = output;
    EngineRecorder::instance().record(e);
    return 0;
}

int onText(int, int callNo, const char16_t* message) {
    EngineEvent e;
    e.kind = EngineEvent::kText;
    e.callNo = callNo;
    e.text = tavox::toUtf8(message);
    EngineRecorder::instance().record(e);
    return 1;  // taken: nothing on the error output
}

// The peer is queried while still inside the callback; the buffer starts zeroed, so peer stays
// empty when the call writes nothing.
int onState(int callNo, int state, int format, const char16_t* remote, const char16_t* remoteName,
            const char16_t* local, const char16_t* localContext) {
    EngineEvent e;
    e.kind = EngineEvent::kState;
    e.callNo = callNo;
    e.state = state;
    e.format = format;
    e.remote = tavox::toUtf8(remote);
    e.remoteName = tavox::toUtf8(remoteName);
    e.local = tavox::toUtf8(local);
    e.localContext = tavox::toUtf8(localContext);
    char peer[32] = {};
    e.peerFound = IAX_GetCallStatePeer(peer, static_cast<int>(sizeof peer)) == 0;
    e.peer = peer;
    EngineRecorder::instance().record(e);
    return 0;
}

int onAccountRegistration(const char16_t* host, const char16_t* user, int count) {
    EngineEvent e;
    e.kind = EngineEvent::kRegistration;
    e.text = tavox::toUtf8(host);
    e.user = tavox::toUtf8(user);
    e.count = count;
    EngineRecorder::instance().record(e);
    return 0;
}

// Never called while the account callback is set; there for the four.
int onRegistration(const char16_t* host, int count) {
    return onAccountRegistration(host, u"", count);
}

}  // namespace

// A function-local static, so there is one recorder per process and the free callbacks can reach
// it.
EngineRecorder& EngineRecorder::instance() {
    static EngineRecorder recorder;
    return recorder;
}

// Events and cursor are cleared before the engine starts, so no event from an earlier test can
// match. The port goes to the engine through TAVOX_PORT, the callbacks are installed before
// IAX_Initialize, and the processing thread starts only when initialisation returned 0.
int EngineRecorder::start(int calls, int audioType) {
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        taken_ = 0;
    }
    overlapped_ = false;
    port_ = freeUdpPort();
    ::setenv("TAVOX_PORT", std::to_string(port_).c_str(), 1);
    IAX_SetEventCallback();
    SetClientCallbacks(onLevels, onText, onState, onRegistration);
    IAX_SetAccountRegistrationCallback(onAccountRegistration);
    const int result = IAX_Initialize(audioType, calls);
    if (result == 0) {
        IAX_StartProcessingThread();
    }
    return result;
}

void EngineRecorder::react(std::function<void(const EngineEvent&)> reaction) {
    std::lock_guard lock(mutex_);
    reaction_ = std::move(reaction);
}

void EngineRecorder::stop() {
    IAX_StopProcessingThread();
    IAX_Shutdown();
}

// fetch_add returns the count from before this entry, so any value other than 0 means another
// callback had not yet returned.
void EngineRecorder::record(EngineEvent event) {
    if (inCallback_.fetch_add(1) != 0) {
        overlapped_ = true;
    }
    std::function<void(const EngineEvent&)> reaction;
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        reaction = reaction_;
        changed_.notify_all();
    }
    // Outside the lock: the reaction may call the engine, which delivers
    // more events.
    if (reaction) {
        reaction(event);
    }
    inCallback_.fetch_sub(1);
}

// Looks only at events from taken_ on and steps past each one that fails to match. After a
// timed-out wait it gives up only when no unread event is left, so an event recorded just at the
// deadline is still examined; spurious wakeups simply loop.
std::optional<EngineEvent> EngineRecorder::waitFor(
    const std::function<bool(const EngineEvent&)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (taken_ < events_.size()) {
            const EngineEvent& e = events_[taken_++];
            if (match(e)) {
                return e;
            }
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            taken_ == events_.size()) {
            return std::nullopt;
        }
    }
}

std::optional<EngineEvent> EngineRecorder::waitForText(const std::string& text,
                                                       std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const EngineEvent& e) { return e.kind == EngineEvent::kText && e.text == text; },
        timeout);
}

// The state must equal state exactly, not just contain its bits: waiting for
// kActive|kOutgoing|kComplete|kSelected does not match an event that also has kEncrypted set.
std::optional<EngineEvent> EngineRecorder::waitForState(int callNo, int state,
                                                        std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const EngineEvent& e) {
            return e.kind == EngineEvent::kState && e.callNo == callNo && e.state == state;
        },
        timeout);
}

// A copy taken under the lock; the cursor used by the waits does not move.
std::vector<EngineEvent> EngineRecorder::all() {
    std::lock_guard lock(mutex_);
    return events_;
}

std::unique_ptr<Process> startServer(const std::string& configPath, const std::string& users,
                                     std::string& host, const std::vector<std::string>& options) {
    std::ofstream(configPath) << users;
    std::vector<std::string> argv{TAVOX_SERVER, "--config", configPath, "--port", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto server = std::make_unique<Process>(std::move(argv));
    const std::optional<std::string> ready =
        server->waitFor("listening on", std::chrono::seconds(5));
    if (!ready) {
        return nullptr;
    }
    host = ready->substr(ready->find("on ") + 3);
    return server;
}

Capture::Capture(std::string file, std::vector<int> ports)
    : file_(std::move(file)), ports_(std::move(ports)) {
    // For ports 5000 and 6000 the filter reads "udp port 5000 or udp port 6000".
    std::string filter;
    for (int port : ports_) {
        filter += (filter.empty() ? "udp port " : " or udp port ") + std::to_string(port);
    }
    dumpcap_ = std::make_unique<Process>(
        std::vector<std::string>{"dumpcap", "-q", "-i", "lo", "-f", filter, "-w", file_});
    // dumpcap needs a moment before it sees packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

Capture::~Capture() {
    finish();
}

// Resetting dumpcap_ makes later calls do nothing, so the destructor and every decode can call it
// safely.
void Capture::finish() {
    if (dumpcap_) {
        // It loses the last moments of a capture when stopped at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        dumpcap_->stop();
        dumpcap_.reset();
    }
}

// Stops the capture first, so tshark reads a finished file. Each port is passed with -d because
// the engine's and server's ports are not ones tshark decodes as IAX2 by itself. Reading ends when
// readLine returns nothing, with up to 30 seconds allowed per line.
std::vector<std::string> Capture::decode(const std::string& filter,
                                         const std::vector<std::string>& fields, bool verbose) {
    finish();
    std::vector<std::string> argv = {"tshark", "-r", file_};
    if (verbose) {
        argv.push_back("-V");
    }
    for (int port : ports_) {
        argv.push_back("-d");
        argv.push_back("udp.port==" + std::to_string(port) + ",iax2");
    }
    argv.push_back("-Y");
    argv.push_back(filter);
    if (!fields.empty()) {
        argv.push_back("-T");
        argv.push_back("fields");
        for (const std::string& field : fields) {
            argv.push_back("-e");
            argv.push_back(field);
        }
    }
    Process tshark(argv);
    std::vector<std::string> lines;
    while (std::optional<std::string> line = tshark.readLine(std::chrono::seconds(30))) {
        lines.push_back(*line);
    }
    return lines;
}

// Two decodes joined together: UDP datagrams that did not decode as IAX2, then malformed frames or
// frames with error-level expert notes, each limited by within when it is given.
std::vector<std::string> Capture::problems(const std::string& within) {
    const std::string scope = within.empty() ? "" : " && (" + within + ")";
    std::vector<std::string> lines = decode("udp && !iax2" + scope);
    for (std::string& line :
         decode("(_ws.malformed || _ws.expert.severity >= \"Error\")" + scope)) {
        lines.push_back(std::move(line));
    }
    return lines;
}

size_t Capture::frames() {
    return decode("iax2").size();
}

std::vector<std::string> Capture::details() {
    return decode("iax2", {}, true);
}

}  // namespace pelora::test
