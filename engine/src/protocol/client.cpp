#include "client.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "codec_choice.h"
#include "constants.h"
#include "md5.h"

namespace tavox {

using namespace iax;

namespace {

const char* const kNoAppearanceCause = "Too many calls, we're busy!";
const char* const kNoCodecCause = "Could not negotiate common codec";
const char* const kRejectCause = "Call rejected manually.";
const char* const kHangupCause = "Dumped Call";
const char* const kEncryptionRequiredCause = "Encryption required";

std::string orUnknown(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : std::string("unknown");
}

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
    spareDatagrams_.reserve(kMaxSpareDatagrams);
    // Enough for the touches between two passes in a busy moment.
    touched_.reserve(calls_.size() + kTouchesReserved);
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
    for (Datagram& d : outbox_) {
        if (spareDatagrams_.size() < kMaxSpareDatagrams) {
            spareDatagrams_.push_back(std::move(d.bytes));
        }
    }
    outbox_.clear();
}

Bytes& Client::newDatagram(const Address& peer) {
    Bytes bytes;
    if (!spareDatagrams_.empty()) {
        bytes = std::move(spareDatagrams_.back());
        spareDatagrams_.pop_back();
        bytes.clear();
    }
    outbox_.push_back({peer, std::move(bytes)});
    return outbox_.back().bytes;
}

std::vector<Event> Client::takeEvents() {
    return std::exchange(events_, {});
}

std::vector<Client::Lookup> Client::takeLookups() {
    return std::exchange(lookups_, {});
}

void Client::diagnose(Diagnostic kind, std::string message, int type, TimePoint now) {
    DiagnosticWindow& window = diagnostics_[static_cast<size_t>(kind)];
    touch(TimerKey::Kind::kDiagnostics, 0);
    if (now - window.start >= kDiagnosticWindow) {
        reportSuppressed(window);
        window.start = now;
        window.shown = 0;
    }
    if (window.shown >= kDiagnosticsPerSecond) {
        ++window.suppressed;
        return;
    }
    ++window.shown;
    text(std::move(message), -1, type);
}

void Client::reportSuppressed(DiagnosticWindow& window) {
    if (window.suppressed > 0) {
        text(std::to_string(window.suppressed) + " similar lines suppressed", -1,
             text_type::kNotice);
        window.suppressed = 0;
    }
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
        sendRegistration(*reg, now);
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
    c.encryption = encryptionFor(dial->server);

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

// --- registrations -----------------------------------------------------------

void Client::registerUser(const std::string& user, const std::string& secret,
                          const std::string& host, TimePoint now) {
    const std::optional<HostPort> hostPort = parseHostPort(host);
    if (!hostPort) {
        text("105");
        return;
    }
    Registration reg;
    reg.id = nextOwnerId_++;
    reg.user = user;
    reg.secret = secret;
    reg.host = host;
    reg.encryption = encryptionFor(*hostPort);
    reg.callTokens = callTokensFor(*hostPort);
    reg.server = addressOf(*hostPort, reg.lookup);
    registrations_.push_back(std::move(reg));
    if (registrations_.back().lookup == 0) {
        sendRegistration(registrations_.back(), now);
    }
}

void Client::sendRegistration(Registration& reg, TimePoint now) {
    touchRegistration(reg);
    // A new exchange replaces one still under way.
    reg.session.reset();
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        reg.nextRequest = now + options_.refreshInterval;
        return;
    }
    reg.session.emplace(*number, reg.server, now);
    // The first exchange asks for 300 s, every later one for 60 s.
    reg.refresh = reg.exchanges++ == 0 ? kFirstRefresh : kLaterRefresh;
    reg.request = Ies();
    reg.request.addString(ie::kUsername, reg.user);
    reg.request.addU16(ie::kRefresh, reg.refresh);
    Ies ies = reg.request;
    ies.addEmpty(ie::kCallToken);
    reg.session->send(frame_type::kIax, cmd::kRegReq, ies.encode(), now, outbox_);
    reg.nextRequest = now + options_.refreshInterval;
}

void Client::handleRegistrationFrame(Registration& reg, const FullFrame& frame, const Ies& ies,
                                     TimePoint now) {
    switch (frame.subclass) {
        case cmd::kRegAuth: {
            const uint16_t methods = ies.u16(ie::kAuthMethods).value_or(0);
            const std::optional<std::string> challenge = ies.string(ie::kChallenge);
            if ((methods & auth_method::kMd5) == 0 || !challenge) {
                // The secret never goes out in plain text.
                text("Registration refused: " + reg.host + " asks for the password in plain text",
                     -1, text_type::kError);
                text("117", -1, text_type::kError);
                reg.session.reset();
                return;
            }
            Ies reply;
            reply.addString(ie::kUsername, reg.user);
            reply.addString(ie::kMd5Result, md5Answer(*challenge, reg.secret));
            reply.addU16(ie::kRefresh, reg.refresh);
            reg.session->send(frame_type::kIax, cmd::kRegReq, reply.encode(), now, outbox_);
            return;
        }
        case cmd::kRegAck: {
            const uint16_t granted = ies.u16(ie::kRefresh).value_or(reg.refresh);
            text("RegReplyOk from host: " + reg.host + "(" + std::to_string(granted) + ")\n");
            const int count = ies.u16(ie::kMsgCount).value_or(0);
            events_.emplace_back(RegistrationEvent{reg.host.substr(0, kEventHostBytes),
                                                   reg.user.substr(0, kEventHostBytes), count});
            retire(std::move(*reg.session), now);
            reg.session.reset();
            return;
        }
        case cmd::kRegRej:
            text("117", -1, text_type::kError);
            retire(std::move(*reg.session), now);
            reg.session.reset();
            return;
        default:
            return;
    }
}

// --- incoming frames ---------------------------------------------------------

void Client::handleCallToken(const FullFrame& frame, const Ies& ies, const Address& from,
                             TimePoint now) {
    const Bytes* token = ies.raw(ie::kCallToken);
    if (!token || token->empty()) {
        return;
    }
    for (Registration& reg : registrations_) {
        if (reg.session && reg.session->localCall() == frame.destCall &&
            reg.session->peer() == from && reg.session->remoteCall() == 0) {
            Ies request = reg.request;
            request.add(ie::kCallToken, *token);
            reg.session->restart();
            reg.session->send(frame_type::kIax, cmd::kRegReq, request.encode(), now, outbox_);
            touchRegistration(reg);
            return;
        }
    }
    for (Call& c : calls_) {
        if (c.session && !c.incoming && c.session->localCall() == frame.destCall &&
            c.session->peer() == from && c.session->remoteCall() == 0) {
            Ies request = c.request;
            request.add(ie::kCallToken, *token);
            c.session->restart();
            c.session->send(frame_type::kIax, cmd::kNew, request.encode(), now, outbox_);
            touchCall(c);
            return;
        }
    }
}

int Client::slotForIncoming(TimePoint now, bool proven) const {
    int unconfirmed = -1;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& c = calls_[i];
        if (c.state != call_state::kFree) {
            continue;
        }
        if (!c.session && c.lookup == 0) {
            return static_cast<int>(i);
        }
        // A caller that has not confirmed in the grace time is likely
        // spoofed: a newer call may take its slot. One that proved nothing
        // gives way at once to one that did.
        if (c.incoming && !c.confirmed &&
            (now - c.offered >= kUnconfirmedGrace || (proven && !c.proven))) {
            unconfirmed = static_cast<int>(i);
        }
    }
    return unconfirmed;
}

void Client::refuseNew(const FullFrame& frame, size_t size, const Address& from,
                       const std::string& cause, uint8_t causeCode, TimePoint now) {
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        return;
    }
    Session session(*number, from, now);
    session.setRemoteCall(frame.sourceCall);
    Outbox unused;
    session.receive(frame, now, unused);
    // The fullest REJECT that is no larger than the NEW; the session is
    // dropped, so it is never repeated.
    Ies byCode;
    byCode.addU8(ie::kCauseCode, causeCode);
    for (const Ies& ies : {causeIes(cause, causeCode), byCode, Ies()}) {
        Bytes payload = ies.encode();
        if (kFullHeaderSize + payload.size() <= size) {
            session.send(frame_type::kIax, cmd::kReject, std::move(payload), now, outbox_);
            return;
        }
    }
}

void Client::handleIncomingNew(const FullFrame& frame, size_t size, const Address& from,
                               TimePoint now) {
    const std::optional<Ies> ies = Ies::parse(frame.payload);
    if (!ies) {
        return;
    }
    const std::optional<bool> proven = admitNew(frame, *ies, size, from, now);
    if (!proven) {
        return;
    }
    const int slot = slotForIncoming(now, *proven);
    if (slot < 0) {
        diagnose(Diagnostic::kBusy, "121", text_type::kError, now);
        refuseNew(frame, size, from, kNoAppearanceCause, cause_code::kUserBusy, now);
        return;
    }

    const uint32_t format = chooseFormat(readOffer(*ies), formatPreferences());
    if (format == 0) {
        refuseNew(frame, size, from, kNoCodecCause, cause_code::kBearerCapabilityNotAvailable, now);
        return;
    }
    // A server that encrypts must also be sure of us: its calls are
    // challenged with the secret of our registration there.
    const std::string called = ies->string(ie::kCalledNumber).value_or("");
    const Registration* encrypting = encryptingRegistrationAt(from, called);
    const uint16_t offer = ies->u16(ie::kEncryption).value_or(0);
    const bool offered = (offer & encryption::kAes128) != 0;
    if (encrypting && encrypting->encryption == TAVOX_ENCRYPTION_REQUIRE && !offered) {
        diagnose(Diagnostic::kClearCall, kClearCallRefusedText, text_type::kStatus, now);
        refuseNew(frame, size, from, kEncryptionRequiredCause, cause_code::kCallRejected, now);
        return;
    }
    const std::optional<uint16_t> number = allocateCallNumber();
    if (!number) {
        return;
    }

    // The slot is held, unshown, until the caller acknowledges the ACCEPT.
    // The ACCEPT acknowledges the NEW too, so one datagram answers one.
    Call& c = calls_[static_cast<size_t>(slot)];
    c = Call{};
    c.incoming = true;
    c.proven = *proven;
    c.offered = now;
    c.format = format;
    c.remote = orUnknown(ies->string(ie::kCallingNumber));
    c.remoteName = orUnknown(ies->string(ie::kCallingName));
    c.local = orUnknown(ies->string(ie::kCalledNumber));
    c.localContext = ies->string(ie::kCalledContext).value_or("");
    c.session.emplace(*number, from, now);
    c.session->setRemoteCall(frame.sourceCall);
    Outbox unused;
    c.session->receive(frame, now, unused);
    if (encrypting && offered && challengeIncoming(c, *encrypting, offer, true, now)) {
        return;
    }
    // A server we hold a secret with must show it knows it before its call
    // may be answered unasked; a wrong answer refuses the call.
    const Registration* account = encrypting ? encrypting : registrationAt(from, called);
    c.accountSecret = account && !account->secret.empty();
    if (c.accountSecret && challengeIncoming(c, *account, 0, false, now)) {
        return;
    }

    Ies accept;
    accept.addU32(ie::kFormat, format);
    addFormat2(accept, ie::kFormat2, format);
    c.session->send(frame_type::kIax, cmd::kAccept, accept.encode(), now, outbox_);
    touchCall(c);
}

void Client::confirmIncoming(int callNo, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    c.confirmed = true;
    c.state = call_state::kActive | call_state::kRinging;
    c.accepted = true;
    c.nextPing = now + options_.pingInterval;
    useFormat(c, c.format);
    c.session->send(frame_type::kControl, control::kRinging, {}, now, outbox_);
    touchCall(c);

    text("122", callNo);
    text("CB(iaxc_service_network)", callNo, text_type::kNotice);
    emitState(callNo);
    text("123", callNo);
}

void Client::handleCallFrame(int callNo, const FullFrame& frame, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    touchCall(c);
    Session& session = *c.session;
    switch (frame.type) {
        case frame_type::kIax: {
            const std::optional<Ies> ies = Ies::parse(frame.payload);
            switch (frame.subclass) {
                case cmd::kAccept:
                    if (!c.incoming && !acceptClear(callNo, now)) {
                        return;
                    }
                    if (ies) {
                        const uint32_t format = ies->u32(ie::kFormat)
                                                    .value_or(static_cast<uint32_t>(
                                                        format2(*ies, ie::kFormat2).value_or(0)));
                        if (format != 0) {
                            c.format = format;
                        }
                    }
                    useFormat(c, c.format);
                    c.accepted = true;
                    c.nextPing = now + options_.pingInterval;
                    // The program learns that the server has the call: the
                    // far end may take long to ring.
                    if (!c.incoming) {
                        emitState(callNo, call_state::kAccepted);
                    }
                    return;
                case cmd::kAuthReq: {
                    const uint16_t methods = ies ? ies->u16(ie::kAuthMethods).value_or(0) : 0;
                    const std::optional<std::string> challenge =
                        ies ? ies->string(ie::kChallenge) : std::nullopt;
                    if ((methods & auth_method::kMd5) == 0 || !challenge) {
                        text("Call refused: the server asks for the password in plain text", callNo,
                             text_type::kError);
                        text("108", callNo);
                        hangUp(callNo, "Authentication method not supported",
                               cause_code::kCallRejected, now);
                        return;
                    }
                    if (!acceptClear(callNo, now)) {
                        return;
                    }
                    Ies reply;
                    reply.addString(ie::kMd5Result, md5Answer(*challenge, c.secret));
                    session.send(frame_type::kIax, cmd::kAuthRep, reply.encode(), now, outbox_);
                    if (session.encrypted()) {
                        emitState(callNo);
                    }
                    return;
                }
                case cmd::kRtKey: {
                    // The peer's frames come with a new key from now on.
                    const Bytes* key = ies ? ies->raw(ie::kChallenge) : nullptr;
                    if (key && key->size() == kKeyBytes) {
                        Key next{};
                        std::copy(key->begin(), key->end(), next.begin());
                        session.takeReceiveKey(next);
                    }
                    return;
                }
                case cmd::kHangup:
                    text("107", callNo);
                    reportCause(callNo, ies);
                    freeCall(callNo);
                    return;
                case cmd::kReject:
                    text("108", callNo);
                    reportCause(callNo, ies);
                    freeCall(callNo);
                    return;
                case cmd::kInval:
                    // The peer no longer knows the call.
                    text("107", callNo);
                    freeCall(callNo);
                    return;
                case cmd::kPing:
                    session.send(frame_type::kIax, cmd::kPong, {}, now, outbox_, frame.timestamp);
                    return;
                case cmd::kLagRq:
                    session.send(frame_type::kIax, cmd::kLagRp, {}, now, outbox_, frame.timestamp);
                    return;
                case cmd::kTxReq:
                    // Media stays on the server path.
                    session.send(frame_type::kIax, cmd::kTxRej, {}, now, outbox_);
                    return;
                case cmd::kQuelch:
                case cmd::kUnquelch:
                    peerQuelch(c, frame.subclass == cmd::kQuelch);
                    return;
                case cmd::kPong:
                case cmd::kLagRp:
                case cmd::kTxRel:
                case cmd::kTxReady:
                case cmd::kTxRej:
                case cmd::kTxCnt:
                case cmd::kTxAcc:
                case cmd::kUnsupport:
                case cmd::kMwi:
                case cmd::kVnak:
                    return;
                default:
                    text("111", callNo);
                    return;
            }
        }
        case frame_type::kControl:
            switch (frame.subclass) {
                case control::kRinging:
                    if ((c.state & call_state::kComplete) == 0) {
                        c.state |= call_state::kRinging;
                        text("109", callNo);
                        emitState(callNo);
                    }
                    return;
                case control::kAnswer:
                    c.state = (c.state & ~call_state::kRinging) | call_state::kComplete;
                    text("110", callNo);
                    emitState(callNo);
                    return;
                case control::kBusy:
                    text("108", callNo);
                    reportCause(callNo, cause_code::kUserBusy, {});
                    hangUp(callNo, "Busy", cause_code::kUserBusy, now);
                    return;
                case control::kCongestion:
                    text("108", callNo);
                    reportCause(callNo, cause_code::kNoCircuitAvailable, {});
                    hangUp(callNo, "Congestion", cause_code::kNoCircuitAvailable, now);
                    return;
                case control::kHangup:
                    text("107", callNo);
                    hangUp(callNo, kHangupCause, cause_code::kNormalClearing, now);
                    return;
                case control::kHold:
                case control::kUnhold:
                    peerHold(callNo, frame.subclass == control::kHold);
                    return;
                default:
                    return;  // progress, proceeding, stop sounds ...
            }
        case frame_type::kDtmfEnd:
            // One digit for a BEGIN and END pair, or an END alone: the BEGIN
            // only tells that a digit is under way.
            text("DTMF" + std::to_string(frame.subclass), callNo);
            return;
        case frame_type::kVoice:
            handleVoice(callNo, frame.subclass, frame.timestamp, frame.payload);
            return;
        default:
            return;  // DTMF begin, text, comfort noise ...
    }
}

void Client::receive(std::span<const uint8_t> received, const Address& from, TimePoint now) {
    std::span<const uint8_t> datagram = received;
    const Session* encrypted = encryptedSessionFor(received, from);
    if (encrypted && answerUnread(*encrypted, received, now)) {
        return;
    }
    if (encrypted) {
        // No MAC: a frame under a wrong key opens to garbage, which the
        // parsers and sequence rules drop.
        if (!encrypted->open(received, openedScratch_)) {
            unreadable(*encrypted, received, now);
            return;
        }
        datagram = openedScratch_;
    }
    const std::optional<Frame> parsed = parseFrame(datagram);
    if (!parsed) {
        if (encrypted) {
            unreadable(*encrypted, received, now);
        }
        return;
    }
    if (const auto* mini = std::get_if<MiniFrame>(&*parsed)) {
        handleMiniFrame(*mini, from);
        return;
    }
    const FullFrame& frame = std::get<FullFrame>(*parsed);

    if (frame.destCall == 0) {
        // A peer that has not learned our call number yet (its NEW repeated,
        // or a hang-up before our ACCEPT reached it) names only its own.
        for (size_t i = 0; i < calls_.size(); ++i) {
            Call& c = calls_[i];
            if (c.session && c.incoming && c.session->peer() == from &&
                c.session->remoteCall() == frame.sourceCall) {
                // Until the caller has shown it knows our call number, a
                // frame without it proves nothing. A repeated NEW means our
                // ACCEPT was lost: it goes again, one datagram for one.
                touchCall(c);
                if (!c.confirmed) {
                    if (frame.subclass == cmd::kNew) {
                        c.session->resend(now, outbox_);
                    }
                    return;
                }
                if (c.session->receive(frame, now, outbox_) == Session::Verdict::Deliver &&
                    frame.subclass != cmd::kNew) {
                    handleCallFrame(static_cast<int>(i), frame, now);
                }
                return;
            }
        }
        if (frame.type != frame_type::kIax) {
            return;
        }
        if (frame.subclass == cmd::kNew) {
            handleIncomingNew(frame, datagram.size(), from, now);
        } else if (frame.subclass == cmd::kRegReq) {
            diagnose(Diagnostic::kUnknownRegistration,
                     "Registration requested by someone, but we don't understand!",
                     text_type::kStatus, now);
        }
        return;
    }

    // Call tokens come before any session exists on the server side.
    if (frame.type == frame_type::kIax && frame.subclass == cmd::kCallToken) {
        if (const std::optional<Ies> ies = Ies::parse(frame.payload)) {
            handleCallToken(frame, *ies, from, now);
        }
        return;
    }

    // A session accepts frames only from its peer, and once the peer's call
    // number is known, only for that call number.
    const auto belongs = [&](const Session& s) {
        return s.localCall() == frame.destCall && s.peer() == from &&
               (s.remoteCall() == 0 || s.remoteCall() == frame.sourceCall);
    };

    for (size_t i = 0; i < calls_.size(); ++i) {
        Call& c = calls_[i];
        if (!c.session || !belongs(*c.session)) {
            continue;
        }
        if (c.session->remoteCall() == 0) {
            c.session->setRemoteCall(frame.sourceCall);
        }
        keyOnAgreement(c, frame);
        const Session::Verdict verdict = c.session->receive(frame, now, outbox_);
        touchCall(c);
        if (c.incoming && !c.confirmed) {
            if (c.challenged) {
                answerChallenge(static_cast<int>(i), frame, verdict, now);
                return;
            }
            if (!c.session->settled()) {
                return;
            }
            confirmIncoming(static_cast<int>(i), now);
        }
        if (verdict == Session::Verdict::Deliver) {
            handleCallFrame(static_cast<int>(i), frame, now);
        }
        return;
    }
    for (Registration& reg : registrations_) {
        if (!reg.session || !belongs(*reg.session)) {
            continue;
        }
        const std::optional<Ies> ies = Ies::parse(frame.payload);
        if (!ies) {
            return;
        }
        if (reg.session->remoteCall() == 0) {
            reg.session->setRemoteCall(frame.sourceCall);
        }
        touchRegistration(reg);
        if (reg.session->receive(frame, now, outbox_) == Session::Verdict::Deliver) {
            handleRegistrationFrame(reg, frame, *ies, now);
        }
        return;
    }
    for (Closing& c : closing_) {
        if (belongs(c.session)) {
            c.session.receive(frame, now, outbox_);
            touch(TimerKey::Kind::kClosing, c.id);
            return;
        }
    }
    if (frame.type == frame_type::kIax &&
        (frame.subclass == cmd::kRegAck || frame.subclass == cmd::kRegRej ||
         frame.subclass == cmd::kRegAuth)) {
        const bool stray =
            std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
                return r.session && r.session->localCall() == frame.destCall;
            });
        if (!stray) {
            diagnose(Diagnostic::kStrayRegistrationReply, "115", text_type::kError, now);
        }
    }
}

// --- voice -------------------------------------------------------------------

void Client::useFormat(Call& c, uint32_t format) {
    // Only a format the media side can play gets a codec.
    const uint32_t playable =
        std::has_single_bit(format) && (format & options_.playableFormats) != 0 ? format : 0;
    if (c.voiceFormat == playable && playable != 0) {
        return;
    }
    const bool fresh = !c.voiceStarted;
    c.voiceStarted = true;
    c.voiceFormat = playable;
    c.sending = false;
    if (playable != 0 && voiceSink_) {
        voiceSink_->voiceFormat(static_cast<int>(&c - calls_.data()), playable, fresh);
    }
}

void Client::handleVoice(int callNo, uint32_t format, uint32_t timestamp,
                         std::span<const uint8_t> payload) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if ((c.state & call_state::kActive) == 0) {
        return;
    }
    // The peer may change codec within the call's agreed set.
    if (format != 0 && std::has_single_bit(format) && format != c.format) {
        c.format = format;
        useFormat(c, format);
    }
    if (c.voiceFormat == 0) {
        return;
    }
    c.receivedTimestamp = timestamp;
    if (voiceSink_) {
        voiceSink_->voiceReceived(callNo, VoiceFrame{c.format, timestamp, payload});
    }
}

void Client::handleMiniFrame(const MiniFrame& frame, const Address& from) {
    for (size_t i = 0; i < calls_.size(); ++i) {
        Call& c = calls_[i];
        if (!c.session || c.session->peer() != from ||
            c.session->remoteCall() != frame.sourceCall) {
            continue;
        }
        // A mini frame carries the low 16 bits of the timestamp; the upper
        // bits come from the last voice frame, moving on when they wrap.
        uint32_t timestamp = (c.receivedTimestamp & 0xFFFF0000u) | frame.timestamp;
        if (timestamp + 0x8000u < c.receivedTimestamp) {
            timestamp += 0x10000u;
        }
        handleVoice(static_cast<int>(i), c.format, timestamp, frame.payload);
        return;
    }
}

bool Client::mediaWanted() const {
    return std::any_of(calls_.begin(), calls_.end(), [](const Call& c) {
        return (c.state & call_state::kComplete) != 0 && c.voiceFormat != 0 && c.session;
    });
}

Client::VoiceRoute Client::voiceRoute(int callNo) const {
    VoiceRoute route;
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return route;
    }
    const Call& c = calls_[static_cast<size_t>(callNo)];
    route.voice = c.voiceFormat != 0;
    route.flowing = (c.state & call_state::kComplete) != 0 && route.voice && c.session;
    // A call on hold neither hears the microphone nor is heard; a quelched
    // one is heard but sends nothing.
    route.heard = route.flowing && callNo == selected_ && !c.held;
    route.sends = route.heard && !c.quelched;
    return route;
}

void Client::sendVoice(int callNo, uint32_t format, uint32_t at, std::span<const uint8_t> payload,
                       TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if (!c.session) {
        return;
    }
    if (!c.clockStarted) {
        c.sendBase = c.session->timestampAt(now) - at;
        c.clockStarted = true;
    }
    const uint32_t timestamp = c.sendBase + at;
    if (payload.empty()) {
        return;  // silence is not sent, but its time passes
    }
    // A full frame starts the audio and marks each wrap of the 16-bit
    // timestamp that mini frames carry.
    if (!c.sending || (timestamp >> 16) != c.sentHighBits) {
        // A callee that rotates keys sends its first key just before its
        // first voice.
        if (!c.sending && c.peerTakesNewKey && c.session->encrypted() && !c.nextKeyRotation) {
            rotateKey(c, now);
        }
        c.session->send(frame_type::kVoice, format, Bytes(payload.begin(), payload.end()), now,
                        outbox_, timestamp);
        touchCall(c);
        c.sending = true;
        c.sentHighBits = timestamp >> 16;
        return;
    }
    const MiniFrame mini{c.session->localCall(), static_cast<uint16_t>(timestamp & 0xFFFF),
                         payload};
    Bytes& datagram = newDatagram(c.session->peer());
    encodeMiniFrame(mini, datagram);
    if (!c.session->sealMini(datagram)) {
        outbox_.pop_back();  // never in clear; the peer conceals the gap
    }
}

}  // namespace tavox
