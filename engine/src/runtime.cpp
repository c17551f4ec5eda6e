#include "runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/constants.h"

namespace tavox {

namespace {

constexpr auto kFrame = std::chrono::milliseconds(20);
// Datagrams read in one pass before timers and media get their turn: a flood
// must not starve the 20 ms voice step. The rest wait in the socket buffer.
constexpr size_t kMaxDatagramsPerPass = 256;
// How long the answers to a batch sent while idle (the registrations'
// refreshes) are left to gather, to be read in one wake-up instead of one
// each. A nearby server answers within it; a control frame waits no longer
// than it does during a call.
constexpr auto kReplyGatherDelay = kFrame;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::unique_ptr<audio::Driver> makeDriver(int audioType) {
    // The file driver lets calls run, and be tested, without sound hardware.
    if (audioType == 2 || environment("TAVOX_AUDIO_DRIVER") == "file") {
        return audio::makeFileDriver(environment("TAVOX_AUDIO_IN"), environment("TAVOX_AUDIO_OUT"),
                                     environment("TAVOX_AUDIO_DEVICE"));
    }
    return audio::makePortAudioDriver();
}

bool bindTo(int fd, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

Runtime& Runtime::instance() {
    static Runtime runtime;
    return runtime;
}

bool Runtime::openSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    socket_ = std::make_unique<DatagramSocket>(fd);
    bool bound = false;
    if (const char* fixed = std::getenv("TAVOX_PORT")) {
        const long port = std::strtol(fixed, nullptr, 10);
        bound = port >= 0 && port <= 65535 && bindTo(fd, static_cast<uint16_t>(port));
    } else {
        bound = bindTo(fd, iax::kDefaultPort) || bindTo(fd, 0);
    }
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!bound || wakeFd_ < 0) {
        closeSocket();
        return false;
    }
    return true;
}

void Runtime::closeSocket() {
    socket_.reset();
    backlog_ = false;
    gatherReplies_.reset();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

int Runtime::initialize(int audioType, int numCalls) {
    shutdown();
    {
        std::lock_guard lock(mutex_);
        ClientOptions options;
        options.calls = numCalls < 1 ? 1 : numCalls;
        options.playableFormats = media::playableFormats();
        driver_ = makeDriver(audioType);
        if (!driver_) {
            return -1;
        }
        if (openSocket()) {
            client_ = std::make_unique<Client>(std::move(options), Clock::now());
            voice_ = std::make_unique<VoicePath>(*client_);
            ++epoch_;
            return 0;
        }
        driver_.reset();
    }
    // Reported at once on this thread: there is no engine to pass.
    {
        std::lock_guard lock(deliveryMutex_);
        queued_.push_back(TextEvent{text_type::kError, -1, "102"});
    }
    deliverQueued();
    return -1;
}

void Runtime::shutdown() {
    stopThread();
    if (thread_.joinable()) {
        thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        if (client_) {
            client_->dumpAllCalls(Clock::now());
            flush();
            voice_.reset();
            client_.reset();
        }
        stopMedia();
        driver_.reset();
        closeSocket();
    }
    // Answers to lookups still under way are dropped by their epoch.
    resolver_.cancel();
    dropQueued();
}

// --- voice -------------------------------------------------------------------

void Runtime::startMedia() {
    dsp_ = std::make_unique<media::InputProcessor>();
    levels_ = media::LevelMeter();
    microphone_.clear();
    readFailureReported_ = false;
    startDevices();
}

// The 20 ms clock starts once the devices run. Opening a device can take
// longer than a frame (a JACK server answers once per period); ticks that
// fell due meanwhile, made up for at once, would leave their frames queued
// for the speaker, late for the rest of the call.
void Runtime::startDevices() {
    deviceRunning_ = driver_ && driver_->start();
    if (!deviceRunning_) {
        client_->text("204", -1, text_type::kError);
    }
    nextTick_ = Clock::now();
}

void Runtime::stopMedia() {
    if (deviceRunning_) {
        driver_->stop();
    }
    deviceRunning_ = false;
    dsp_.reset();
}

void Runtime::mediaStep(iax::TimePoint now) {
    if (!client_->mediaWanted()) {
        if (mediaRunning()) {
            stopMedia();
        }
        return;
    }
    if (!mediaRunning()) {
        startMedia();
    }
    // Catch up with frames that fell due while the thread was busy, but do
    // not try to make up for a long stall.
    for (int due = 0; now >= nextTick_ && due < 10; ++due) {
        mediaTick(nextTick_);
        nextTick_ += kFrame;
    }
    if (now >= nextTick_) {
        nextTick_ = now + kFrame;
    }
}

void Runtime::mediaTick(iax::TimePoint at) {
    const bool metering = levelReports.load(std::memory_order_relaxed);
    int16_t frame[media::kFrameSamples];
    const int16_t* send = nullptr;
    if (deviceRunning_) {
        int16_t captured[media::kFrameSamples];
        bool failed = false;
        const size_t want = media::kFrameSamples - microphone_.size();
        const size_t got = driver_->read(std::span(captured, want), &failed);
        if (failed && !readFailureReported_) {
            client_->text("254", -1, text_type::kError);
            readFailureReported_ = true;
        }
        microphone_.insert(microphone_.end(), captured, captured + got);
        if (microphone_.size() >= media::kFrameSamples) {
            std::copy_n(microphone_.begin(), media::kFrameSamples, frame);
            microphone_.clear();
            dsp_->setFilters(filters);
            dsp_->process(std::span<int16_t, media::kFrameSamples>(frame, media::kFrameSamples));
            // One scan of the frame serves the threshold and the meter; with
            // neither in use there is none.
            const int threshold = silenceThreshold;
            const bool gated = threshold > media::kSendEverything;
            const float peak = gated || metering ? media::peakOf(frame) : 0.0f;
            if (!gated || media::InputProcessor::passes(media::decibelsOf(peak), threshold)) {
                if (metering) {
                    levels_.input(peak, at);
                }
                send = frame;
            }
        }
    }
    std::vector<int16_t>& speaker = speaker_;  // reused: no allocation every 20 ms
    if (!voice_->tick(send, speaker, at)) {
        speaker.assign(media::kFrameSamples, 0);
    }
    if (deviceRunning_) {
        driver_->write(speaker);
    }
    dsp_->played(
        std::span<const int16_t, media::kFrameSamples>(speaker.data(), media::kFrameSamples));
    if (!metering) {
        return;
    }
    levels_.output(media::peakOf(speaker), at);
    if (const std::optional<media::LevelMeter::Levels> l = levels_.report(at)) {
        client_->post(LevelsEvent{l->input, l->output});
    }
}

std::vector<audio::DeviceInfo> Runtime::devices() {
    std::lock_guard lock(mutex_);
    return driver_ ? driver_->devices() : std::vector<audio::DeviceInfo>{};
}

void Runtime::selectedDevices(int& input, int& output, int& ring) {
    std::lock_guard lock(mutex_);
    input = output = ring = 0;
    if (driver_) {
        driver_->selectedDevices(input, output, ring);
    }
}

std::optional<iax::Address> Runtime::callPeer(int callNo) {
    std::lock_guard lock(mutex_);
    return client_ ? client_->callPeer(callNo) : std::nullopt;
}

void Runtime::selectDevices(int input, int output, int ring) {
    std::lock_guard lock(mutex_);
    if (!driver_) {
        return;
    }
    driver_->selectDevices(input, output, ring);
    // A call in progress moves to the new devices at once.
    if (deviceRunning_) {
        driver_->stop();
        startDevices();
    }
}

void Runtime::flush() {
    for (Client::Lookup& lookup : client_->takeLookups()) {
        const bool queued = resolver_.lookUp(
            std::move(lookup.host),
            [this, epoch = epoch_, id = lookup.id](auto ip) { applyLookup(epoch, id, ip); });
        if (!queued) {
            client_->resolved(lookup.id, std::nullopt, Clock::now());
        }
    }
    const bool batch = client_->outbox().size() > 1;
    socket_->send(client_->outbox());
    client_->sent();
    if (batch && !mediaRunning() && !gatherReplies_) {
        gatherReplies_ = Clock::now() + kReplyGatherDelay;
    }
}

void Runtime::wake() {
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)::write(wakeFd_, &one, sizeof one);
    }
}

void Runtime::applyLookup(uint64_t epoch, uint64_t id, std::optional<uint32_t> ip) {
    command([&](Client& c, TimePoint now) {
        if (epoch == epoch_) {
            c.resolved(id, ip, now);
        }
    });
}

// --- delivery ----------------------------------------------------------------

void Runtime::setCallbacks(const Callbacks& callbacks) {
    std::lock_guard lock(deliveryMutex_);
    // The account callback has its own setter and outlives a new set of four.
    const TavoxAccountRegistrationCallback account = callbacks_.accountRegistration;
    callbacks_ = callbacks;
    callbacks_.accountRegistration = account;
}

void Runtime::setAccountRegistrationCallback(TavoxAccountRegistrationCallback callback) {
    std::lock_guard lock(deliveryMutex_);
    callbacks_.accountRegistration = callback;
}

void Runtime::installHandler() {
    std::lock_guard lock(deliveryMutex_);
    handlerInstalled_ = true;
}

void Runtime::queueEvents() {
    client_->swapEvents(events_);
    if (events_.empty()) {
        return;
    }
    {
        std::lock_guard lock(deliveryMutex_);
        queued_.insert(queued_.end(), std::make_move_iterator(events_.begin()),
                       std::make_move_iterator(events_.end()));
    }
    events_.clear();
}

void Runtime::deliverQueued() {
    std::unique_lock lock(deliveryMutex_);
    // Another thread delivering takes this thread's events too, in order. So
    // does this thread when a callback passes again: those events follow once
    // the callback returns, so that callbacks never nest.
    if (deliverer_ != std::thread::id()) {
        return;
    }
    deliverer_ = std::this_thread::get_id();
    while (firstQueued_ < queued_.size()) {
        const Event event = std::move(queued_[firstQueued_++]);
        // Without a handler and all four callbacks there is nobody to tell.
        if (!handlerInstalled_ || !callbacks_.complete()) {
            continue;
        }
        const Callbacks callbacks = callbacks_;
        lock.unlock();
        deliver(callbacks, event);
        lock.lock();
    }
    // Emptied, the queue starts over in the same storage.
    queued_.clear();
    firstQueued_ = 0;
    deliverer_ = std::thread::id();
    deliveryDone_.notify_all();
}

void Runtime::dropQueued() {
    std::unique_lock lock(deliveryMutex_);
    queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(firstQueued_), queued_.end());
    // A callback running on another thread ends before shutdown does; one
    // on this thread is what called it.
    deliveryDone_.wait(lock, [this] {
        return deliverer_ == std::thread::id() || deliverer_ == std::this_thread::get_id();
    });
}

// --- passes ------------------------------------------------------------------
//
// The thread sleeps in poll until the next deadline (a frame or a protocol
// timer), a command or a datagram, and reads a descriptor only when poll
// says it is ready. While voice runs, the thread wakes every 20 ms anyway:
// datagrams are then read at each frame, all calls' at once, rather than
// each waking the thread, so that the wake-ups do not grow with the calls.
// A control frame waits at most one frame for it. So do the answers to a
// batch sent while idle: read together, they wake the thread once.

bool Runtime::frameDue(iax::TimePoint now) const {
    if (!client_->mediaWanted()) {
        return false;
    }
    return !mediaRunning() || now >= nextTick_;
}

void Runtime::receiveDatagrams(iax::TimePoint now) {
    const DatagramSocket::Received received = socket_->receive(
        kMaxDatagramsPerPass, [&](std::span<const uint8_t> bytes, const iax::Address& from) {
            client_->receive(bytes, from, now);
        });
    // Left over after a flood: the socket is watched until it is drained.
    backlog_ = received.more;
}

void Runtime::pass(Ready ready) {
    {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return;
        }
        if (ready.wake) {
            uint64_t wakes = 0;
            (void)::read(wakeFd_, &wakes, sizeof wakes);
        }
        const iax::TimePoint now = Clock::now();
        const bool gathered = gatherReplies_ && now >= *gatherReplies_;
        if (ready.socket || frameDue(now) || gathered) {
            gatherReplies_.reset();
            receiveDatagrams(now);
        }
        client_->onTimer(now);
        mediaStep(now);
        flush();
        queueEvents();
    }
    deliverQueued();
}

Runtime::Ready Runtime::waitForWork(const Watch& watch) {
    // A negative descriptor is left out of the poll.
    pollfd fds[2] = {{watch.wakeFd, POLLIN, 0}, {watch.socketFd, POLLIN, 0}};
    if (::poll(fds, 2, watch.timeoutMs) <= 0) {
        return {};
    }
    return {(fds[0].revents & POLLIN) != 0, (fds[1].revents & (POLLIN | POLLERR)) != 0};
}

void Runtime::processCalls() {
    Watch watch;
    {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return;
        }
        watch = {wakeFd_, socket_->fd(), 0};
    }
    pass(waitForWork(watch));
}

void Runtime::threadMain() {
    // Named so that top and a debugger tell the engine's thread apart.
    ::pthread_setname_np(::pthread_self(), "tavox-engine");
    // Voice is time-critical; an unprivileged process may not raise its
    // priority, which is reported and otherwise harmless.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10) != 0) {
        std::fprintf(stderr, "SetThreadPriority failed: %d\n", errno);
    }
    while (!stop_) {
        Watch watch;
        {
            std::lock_guard lock(mutex_);
            if (!client_) {
                break;
            }
            watch.wakeFd = wakeFd_;
            const bool readAtDeadline = mediaRunning() || gatherReplies_;
            watch.socketFd = !readAtDeadline || backlog_ ? socket_->fd() : -1;
            if (const std::optional<iax::TimePoint> next = nextDeadline()) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
                // Never spin: at least a millisecond.
                watch.timeoutMs = static_cast<int>(std::clamp<long long>(wait.count(), 1, 60'000));
            }
        }
        pass(waitForWork(watch));
    }
}

std::optional<iax::TimePoint> Runtime::nextDeadline() {
    std::optional<iax::TimePoint> next = client_->nextDeadline();
    if (gatherReplies_ && (!next || *gatherReplies_ < *next)) {
        next = gatherReplies_;
    }
    if (client_->mediaWanted()) {
        const iax::TimePoint tick = mediaRunning() ? nextTick_ : Clock::now();
        if (!next || tick < *next) {
            next = tick;
        }
    }
    return next;
}

int Runtime::startThread() {
    {
        std::lock_guard lock(mutex_);
        if (!client_) {
            return -1;
        }
    }
    if (thread_.joinable()) {
        if (!stop_) {
            return 0;
        }
        // The old thread ends after its pass; it needs the lock to finish.
        thread_.join();
    }
    stop_ = false;
    try {
        thread_ = std::thread([this] { threadMain(); });
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

void Runtime::stopThread() {
    stop_ = true;
    wake();
}

}  // namespace tavox
