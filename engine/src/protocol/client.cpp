#include "client.h"

#include <algorithm>
#include <utility>

#include "codec_choice.h"
#include "constants.h"

namespace tavox {

using namespace iax;

namespace {

const char* const kRejectCause = "Call rejected manually.";

uint32_t lowestBit(uint32_t mask) {
    return mask & (~mask + 1);
}

}  // namespace

Client::Client(ClientOptions options, TimePoint /*now*/)
    : options_(std::move(options)), calls_(static_cast<size_t>(std::max(options_.calls, 1))) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    random_.seed(seed);
    // Enough for the touches between two passes in a busy moment.
    touched_.reserve(calls_.size() + kTouchesReserved);
    outbox_.prepare(calls_.size() * kDatagramsPerCallAtOnce);
}

void Client::setFormats(uint32_t preferred, uint32_t allowed) {
    preferred_ = preferred;
    allowed_ = allowed;
}

void Client::setCallerId(std::string name, std::string number) {
    callerName_ = std::move(name);
    callerNumber_ = std::move(number);
}

uint32_t Client::offerableFormats() const {
    return allowed_ & options_.playableFormats;
}

int Client::callState(int callNo) const {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return call_state::kFree;
    }
    const Call& c = calls_[static_cast<size_t>(callNo)];
    const bool encrypted = c.state != call_state::kFree && c.session && c.session->encrypted();
    return c.state | (encrypted ? call_state::kEncrypted : 0);
}

std::optional<Address> Client::callPeer(int callNo) const {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return std::nullopt;
    }
    const Call& c = calls_[static_cast<size_t>(callNo)];
    if (c.state == call_state::kFree || !c.session) {
        return std::nullopt;
    }
    return c.session->peer();
}

// --- events ------------------------------------------------------------------

void Client::text(std::string message, int callNo, int type) {
    events_.push_back(TextEvent{type, callNo, std::move(message)});
}

void Client::reportCause(int callNo, uint8_t code, const std::string& cause) {
    text(TAVOX_TEXT_CAUSE + std::to_string(code) + " " + cause, callNo);
}

void Client::reportCause(int callNo, const std::optional<Ies>& ies) {
    const uint8_t code = ies ? ies->u8(ie::kCauseCode).value_or(0) : 0;
    const std::string cause = ies ? ies->string(ie::kCause).value_or("") : "";
    if (code != 0 || !cause.empty()) {
        reportCause(callNo, code, cause);
    }
}

void Client::emitState(int callNo, int news) {
    const Call& c = calls_[static_cast<size_t>(callNo)];
    CallStateEvent e;
    e.callNo = callNo;
    e.state = c.state | news;
    if (c.state != call_state::kFree && callNo == selected_) {
        e.state |= call_state::kSelected;
    }
    e.state |= callState(callNo) & call_state::kEncrypted;
    e.format = static_cast<int>(c.format);
    e.remote = c.remote;
    e.remoteName = c.remoteName;
    e.local = c.local;
    e.localContext = c.localContext;
    if (c.state != call_state::kFree && c.session) {
        e.peerIp = c.session->peer().ip;
        e.peerPort = c.session->peer().port;
    }
    events_.push_back(std::move(e));
}

Outbox Client::takeOutbox() {
    return std::exchange(outbox_, {});
}

void Client::sent() {
    outbox_.recycle();
}

std::vector<Event> Client::takeEvents() {
    return std::exchange(events_, {});
}

std::vector<Client::Lookup> Client::takeLookups() {
    return std::exchange(lookups_, {});
}

void Client::diagnose(Diagnostic kind, std::string message, int type, TimePoint now) {
    diagnostics_.report(kind, std::move(message), type, now, events_);
    touch(TimerKey::Kind::kDiagnostics, 0);
}

// --- call numbers and addresses ---------------------------------------------

bool Client::callNumberInUse(uint16_t number) const {
    for (const Call& c : calls_) {
        if (c.session && c.session->localCall() == number) {
            return true;
        }
    }
    for (const Registration& r : registrations_) {
        if (r.session && r.session->localCall() == number) {
            return true;
        }
    }
    return std::any_of(closing_.begin(), closing_.end(),
                       [&](const Closing& c) { return c.session.localCall() == number; });
}

std::optional<uint16_t> Client::allocateCallNumber() {
    // Random numbers are rarely reused soon, so a late frame for an old call
    // does not land in a new one, and a spoofer cannot predict them.
    std::uniform_int_distribution<uint32_t> pick(1, kMaxCallNumber);
    uint32_t number = pick(random_);
    for (int tries = 0; tries < kCallNumberTries; ++tries, number = pick(random_)) {
        if (!callNumberInUse(static_cast<uint16_t>(number))) {
            return static_cast<uint16_t>(number);
        }
    }
    for (uint32_t step = 0; step < kMaxCallNumber; ++step) {
        const auto candidate = static_cast<uint16_t>((number + step) % kMaxCallNumber + 1);
        if (!callNumberInUse(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Address Client::addressOf(const HostPort& hostPort, uint64_t& lookup) {
    Address address{0, hostPort.port != 0 ? hostPort.port : kDefaultPort};
    if (const std::optional<uint32_t> ip = parseIpv4(hostPort.host)) {
        address.ip = *ip;
        lookup = 0;
    } else {
        lookup = nextLookup_++;
        lookups_.push_back(Lookup{lookup, hostPort.host});
    }
    return address;
}

void Client::resolved(uint64_t id, std::optional<uint32_t> ip, TimePoint now) {
    if (id == 0) {
        return;
    }
    for (size_t i = 0; i < calls_.size(); ++i) {
        Call& c = calls_[i];
        if (c.lookup != id) {
            continue;
        }
        c.lookup = 0;
        if (!ip) {
            text("113", static_cast<int>(i));
            freeCall(static_cast<int>(i));
            return;
        }
        c.server.ip = *ip;
        if (!sendNew(c, now)) {
            text("113", static_cast<int>(i));
            freeCall(static_cast<int>(i));
        }
        return;
    }
    for (auto reg = registrations_.begin(); reg != registrations_.end(); ++reg) {
        if (reg->lookup != id) {
            continue;
        }
        reg->lookup = 0;
        if (!ip) {
            text("105");
            registrations_.erase(reg);
            return;
        }
        reg->server.ip = *ip;
        reg->send(now, *this);
        touchRegistration(*reg);
        return;
    }
}

// --- calls -------------------------------------------------------------------

void Client::call(const std::string& dialString, TimePoint now) {
    int slot = -1;
    if (selected_ >= 0 && calls_[static_cast<size_t>(selected_)].state == call_state::kFree) {
        slot = selected_;
    } else {
        for (size_t i = 0; i < calls_.size(); ++i) {
            if (calls_[i].state == call_state::kFree) {
                slot = static_cast<int>(i);
                break;
            }
        }
    }
    if (slot < 0) {
        text("112");
        return;
    }
    const std::optional<DialString> dial = parseDialString(dialString);
    if (!dial) {
        text("113");
        return;
    }

    Call& c = calls_[static_cast<size_t>(slot)];
    c = Call{};
    c.state = call_state::kActive | call_state::kOutgoing;
    c.incoming = false;
    c.format = preferred_ & offerableFormats();
    c.remote = dial->number;
    // The secret never appears in what the program is told.
    c.remoteName = dial->withoutSecret();
    c.local = callerName_;
    c.localContext = "default";
    c.user = dial->user;
    c.secret = dial->secret;
    c.server = addressOf(dial->server, c.lookup);
    c.encryption = serverRules_.encryptionFor(dial->server);

    Ies& request = c.request;
    request.addU16(ie::kVersion, kProtocolVersion);
    if (!dial->number.empty()) {
        request.addString(ie::kCalledNumber, dial->number);
    }
    if (!dial->context.empty()) {
        request.addString(ie::kCalledContext, dial->context);
    }
    request.addString(ie::kCallingNumber, callerNumber_);
    request.addString(ie::kCallingName, callerName_);
    if (!dial->user.empty()) {
        request.addString(ie::kUsername, dial->user);
    }
    addCodecOffer(request, c.format != 0 ? c.format : lowestBit(offerableFormats()));
    if (c.encryption != TAVOX_ENCRYPTION_OFF) {
        // We also take a new key from the server during the call.
        request.addU16(ie::kEncryption, encryption::kAes128 | encryption::kKeyRotation);
    }
    // A call to a server given by name is shown at once and goes out once
    // the name is looked up.
    if (c.lookup == 0 && !sendNew(c, now)) {
        c = Call{};
        text("113");
        return;
    }
    switchHold(selected_, slot, now);
    selected_ = slot;
    emitState(slot);
}

bool Client::sendNew(Call& c, TimePoint now) {
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        return false;
    }
    c.session.emplace(*number, c.server, now);
    Ies ies = c.request;
    ies.addEmpty(ie::kCallToken);
    c.session->send(frame_type::kIax, cmd::kNew, ies.encode(), now, outbox_);
    touchCall(c);
    return true;
}

void Client::freeCall(int callNo) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    c = Call{};
    if (selected_ == callNo) {
        selected_ = -1;
    }
    emitState(callNo);
}

void Client::closeWith(Session session, uint32_t subclass, const std::string& cause,
                       uint8_t causeCode, TimePoint now) {
    session.send(frame_type::kIax, subclass, causeIes(cause, causeCode).encode(), now, outbox_);
    retire(std::move(session), now);
}

void Client::retire(Session session, TimePoint now) {
    if (closing_.size() >= kMaxClosing) {
        closing_.erase(closing_.begin());
    }
    closing_.push_back(Closing{std::move(session), now + kLinger, nextOwnerId_++, {}});
    touch(TimerKey::Kind::kClosing, closing_.back().id);
}

void Client::hangUp(int callNo, const std::string& cause, uint8_t causeCode, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if (c.session) {
        closeWith(std::move(*c.session), cmd::kHangup, cause, causeCode, now);
    }
    freeCall(callNo);
}

void Client::answer(int callNo, TimePoint now) {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return;
    }
    Call& c = calls_[static_cast<size_t>(callNo)];
    // A call is answered once: selecting a ringing call already answers it,
    // and the program may ask again right after.
    if (c.state == call_state::kFree || !c.session || (c.state & call_state::kComplete) != 0) {
        return;
    }
    c.state = (c.state & ~call_state::kRinging) | call_state::kComplete;
    c.session->send(frame_type::kControl, control::kAnswer, {}, now, outbox_);
    touchCall(c);
    text("CB(iaxc_answer_call)", callNo, text_type::kNotice);
    emitState(callNo);
}

void Client::selectCall(int callNo, TimePoint now) {
    if (callNo >= static_cast<int>(calls_.size()) || callNo < -1) {
        text("102", callNo, text_type::kError);
        return;
    }
    switchHold(selected_, callNo, now);
    selected_ = callNo;
    if (callNo < 0) {
        return;
    }
    const Call& c = calls_[static_cast<size_t>(callNo)];
    if (c.state == call_state::kFree) {
        return;
    }
    if (c.incoming && (c.state & call_state::kRinging) != 0) {
        answer(callNo, now);
        return;
    }
    emitState(callNo);
}

void Client::dumpCall(TimePoint now) {
    if (selected_ < 0 || calls_[static_cast<size_t>(selected_)].state == call_state::kFree) {
        return;
    }
    const int callNo = selected_;
    text("114", callNo);
    hangUp(callNo, kHangupCause, cause_code::kNormalClearing, now);
}

void Client::dumpAllCalls(TimePoint now) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        if (calls_[i].state != call_state::kFree) {
            text("114", static_cast<int>(i));
            hangUp(static_cast<int>(i), kHangupCause, cause_code::kNormalClearing, now);
        }
    }
}

void Client::rejectCall(TimePoint now) {
    if (selected_ < 0 || calls_[static_cast<size_t>(selected_)].state == call_state::kFree) {
        return;
    }
    const int callNo = selected_;
    Call& c = calls_[static_cast<size_t>(callNo)];
    if (c.session) {
        closeWith(std::move(*c.session), cmd::kReject, kRejectCause, cause_code::kCallRejected,
                  now);
    }
    freeCall(callNo);
}

void Client::blindTransfer(int callNo, const std::string& destination, TimePoint now) {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return;
    }
    Call& c = calls_[static_cast<size_t>(callNo)];
    if ((c.state & call_state::kActive) == 0 || !c.session) {
        return;
    }
    Ies ies;
    ies.addString(ie::kCalledNumber, destination);
    c.session->send(frame_type::kIax, cmd::kTransfer, ies.encode(), now, outbox_);
    touchCall(c);
}

}  // namespace tavox
