/*
 * The server's protocol core without I/O. receive turns each datagram into a frame, first
 * decrypting it when it belongs to an encrypted leg. Frames with destination call 0 go to
 * onRequest, which may open a leg; other frames go to the leg keyed by their destination call,
 * whose Session filters them by sequence before the registration or call handlers see them. Every
 * outgoing datagram is appended to outbox_ and is collected with takeOutbox. onTimer drives
 * retransmission, leg timers, pings, key rotation and tones and erases finished legs; nextDeadline
 * says when onTimer should run next.
 */
#include "server.h"

#include <charconv>
#include <ctime>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "protocol/constants.h"

namespace iaxserver {

using namespace tavox::iax;

std::string printable(std::string_view text, bool spaces) {
    constexpr size_t kMaxLength = 64;
    std::string out;
    // Input is cut to 64 characters first. Control characters, DEL and bytes from 0x80 up become
    // '?' whether char is signed or not, so "a\tb" gives "a?b". Only empty input yields "-", since
    // nothing is ever dropped.
    for (const char c : text.substr(0, kMaxLength)) {
        out += ((c > ' ' || (spaces && c == ' ')) && c < 0x7F) ? c : '?';
    }
    return out.empty() ? "-" : out;
}

namespace {

constexpr size_t kHexEscapeDigits = 2;
constexpr unsigned kHexBase = 16;

// C-style escapes (\\ \r \n \t \" \xHH), so tests can send any bytes as
// caller number and name; nullopt for a malformed escape.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape, so the whole text is rejected.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\':
            case '"':
                out += text[i];
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                // Exactly two hex digits are required. substr clamps at the end, so "\x4" yields a
                // one-digit view and fails the size check, and "\x4g" fails because from_chars
                // stops early. "\x0a" gives byte 10.
                const std::string_view hex = text.substr(i + 1, kHexEscapeDigits);
                unsigned value = 0;
                const auto [end, ec] =
                    std::from_chars(hex.data(), hex.data() + hex.size(), value, kHexBase);
                if (hex.size() != kHexEscapeDigits || ec != std::errc() ||
                    end != hex.data() + hex.size()) {
                    return std::nullopt;
                }
                out += static_cast<char>(value);
                // Skips the two digits; the loop's ++i then moves past the last of them.
                i += kHexEscapeDigits;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

}  // namespace

Server::Server(Config config, ServerOptions options, Log log)
    : config_(std::move(config)), options_(options), log_(std::move(log)) {}

void Server::log(const std::string& line) const {
    if (log_) {
        log_(line);
    }
}

Outbox Server::takeOutbox() {
    // The caller gets everything queued so far, and outbox_ is left empty for the next round.
    return std::exchange(outbox_, {});
}

// --- legs --------------------------------------------------------------------

uint16_t Server::allocateCallNumber() {
    // Numbers go round before they are reused, so a late frame of an old leg
    // does not reach a new one.
    while (legs_.contains(nextCallNumber_)) {
        // Numbers wrap from kMaxCallNumber back to 1, so 0 is never handed out. 0 is what receive
        // treats as "no call yet" in a frame's destination.
        nextCallNumber_ = nextCallNumber_ >= kMaxCallNumber ? 1 : nextCallNumber_ + 1;
    }
    const uint16_t number = nextCallNumber_;
    // The counter also moves past the number just taken. With nextCallNumber_ at kMaxCallNumber
    // and free, that number is returned and the next search starts at 1.
    nextCallNumber_ = nextCallNumber_ >= kMaxCallNumber ? 1 : nextCallNumber_ + 1;
    return number;
}

Server::Leg* Server::findLeg(uint16_t call) {
    const auto it = legs_.find(call);
    return it == legs_.end() ? nullptr : &it->second;
}

Server::Leg& Server::addLeg(Kind kind, const Address& peer, TimePoint now) {
    const uint16_t call = allocateCallNumber();
    // The Leg is built in place from (call, peer, now). The returned reference stays valid as
    // legs_ grows, because std::map does not move its nodes.
    Leg& leg = legs_.try_emplace(call, call, peer, now).first->second;
    leg.kind = kind;
    return leg;
}

Server::Leg* Server::partnerOf(const Leg& leg) {
    Leg* const partner = leg.partner ? findLeg(*leg.partner) : nullptr;
    // A partner that is already closing counts as no partner, so nothing is bridged or ended
    // twice.
    return partner && partner->state != State::Closing ? partner : nullptr;
}

void Server::retire(Leg& leg, TimePoint now) {
    // The leg stops its timer and tone but stays in legs_ until lingerUntil. onTimer erases it
    // only once its session has also settled.
    leg.state = State::Closing;
    leg.timer = Timer::None;
    leg.nextTone.reset();
    leg.lingerUntil = now + kLinger;
}

void Server::close(Leg& leg, uint32_t subclass, const Ies& ies, TimePoint now) {
    leg.session.send(frame_type::kIax, subclass, ies.encode(), now, outbox_);
    retire(leg, now);
}

// --- frames in ---------------------------------------------------------------

void Server::receive(std::span<const uint8_t> datagram, const Address& from, TimePoint now) {
    // Encrypted legs are looked up before parsing, because their datagrams cannot be parsed until
    // they are decrypted.
    Leg* const encrypted = encryptedLegFor(datagram, from);
    if (encrypted) {
        // What does not decrypt, or decrypts to no frame, was made with
        // another key (or none): dropped like any malformed datagram.
        if (!encrypted->session.open(datagram, opened_)) {
            // A caller may acknowledge the challenge before it takes the key.
            const std::optional<Frame> clear = parseFrame(datagram);
            const auto* full = clear ? std::get_if<FullFrame>(&*clear) : nullptr;
            if (!full || full->type != frame_type::kIax || full->subclass != cmd::kAck) {
                askAgainInClear(*encrypted);
            }
            return;
        }
        // From here on datagram views opened_, which the next open overwrites.
        datagram = opened_;
    }
    const std::optional<Frame> parsed = parseFrame(datagram);
    if (!parsed) {
        if (encrypted) {
            askAgainInClear(*encrypted);
        }
        return;
    }
    // While the challenge is open, a decrypted frame that cannot be the answer is treated like one
    // made with another key.
    if (encrypted && encrypted->state == State::Challenged && !answersChallenge(*parsed)) {
        askAgainInClear(*encrypted);
        return;
    }
    if (const auto* mini = std::get_if<MiniFrame>(&*parsed)) {
        onMiniFrame(*mini, from, now);
        return;
    }
    const FullFrame& frame = std::get<FullFrame>(*parsed);

    // IAX frames carry information elements; a frame whose elements do not
    // parse is dropped before it can change anything.
    std::optional<Ies> ies = Ies();
    // Only IAX frames carry elements; other frame types go on with an empty Ies.
    if (frame.type == frame_type::kIax) {
        ies = Ies::parse(frame.payload);
        if (!ies) {
            return;
        }
    }

    // Destination call 0 starts a new exchange. Only IAX requests are considered, and anything
    // else is dropped.
    if (frame.destCall == 0) {
        if (frame.type == frame_type::kIax) {
            onRequest(frame, *ies, from, now);
        }
        return;
    }

    // CALLTOKEN is handled before the leg checks below.
    if (frame.type == frame_type::kIax && frame.subclass == cmd::kCallToken) {
        onCallToken(frame, *ies, from, now);
        return;
    }
    Leg* const leg = findLeg(frame.destCall);
    // The frame must reach an existing leg, come from that leg's peer, and, once the remote call
    // is known, carry it as source call. Anything else is dropped silently.
    if (!leg || !(leg->session.peer() == from) ||
        (leg->session.remoteCall() != 0 && leg->session.remoteCall() != frame.sourceCall)) {
        return;
    }
    if (leg->session.remoteCall() == 0) {
        leg->session.setRemoteCall(frame.sourceCall);  // the first reply to our NEW
    }
    // Only frames the session delivers in order reach the handlers; a closing leg lets its session
    // acknowledge but acts on nothing.
    if (leg->session.receive(frame, now, outbox_) != Session::Verdict::Deliver ||
        leg->state == State::Closing) {
        return;
    }
    switch (leg->kind) {
        case Kind::Registration:
            onRegistrationFrame(*leg, frame, *ies, now);
            return;
        case Kind::Inbound:
        case Kind::Outbound:
            onCallFrame(*leg, frame, *ies, now);
            return;
        case Kind::Poke:
            return;
    }
}

void Server::replyWithoutCall(const FullFrame& request, const Address& to, uint32_t subclass,
                              Bytes payload) {
    // No call is opened: source call 0, sent once, acknowledging the request.
    FullFrame reply;
    reply.sourceCall = 0;
    reply.destCall = request.sourceCall;
    reply.timestamp = request.timestamp;
    reply.oseq = 0;
    // Acknowledges the request as received; the uint8_t cast wraps 255 + 1 to 0.
    reply.iseq = static_cast<uint8_t>(request.oseq + 1);
    reply.type = frame_type::kIax;
    reply.subclass = subclass;
    reply.payload = std::move(payload);
    outbox_.push_back({to, encodeFullFrame(reply)});
}

void Server::onRequest(const FullFrame& frame, const Ies& ies, const Address& from, TimePoint now) {
    const uint32_t what = frame.subclass;
    if (what != cmd::kNew && what != cmd::kRegReq && what != cmd::kRegRel && what != cmd::kPoke) {
        return;
    }
    // A repeat of a request that already opened a leg goes to that leg, which
    // acknowledges it again instead of opening a second one.
    for (auto& [call, leg] : legs_) {
        // Outbound legs are skipped because their exchanges start with our NEW. A closing leg
        // matches only a retransmission, so a fresh request from the same peer and source call
        // opens a new leg.
        if (leg.kind != Kind::Outbound && leg.session.peer() == from &&
            leg.session.remoteCall() == frame.sourceCall &&
            (leg.state != State::Closing || frame.retransmitted)) {
            leg.session.receive(frame, now, outbox_);
            return;
        }
    }

    // POKE gets a leg only to acknowledge the request and send PONG with the POKE's timestamp. The
    // leg is retired at once and lingers to answer repeats.
    if (what == cmd::kPoke) {
        Leg& leg = addLeg(Kind::Poke, from, now);
        leg.session.setRemoteCall(frame.sourceCall);
        leg.session.receive(frame, now, outbox_);
        leg.session.send(frame_type::kIax, cmd::kPong, {}, now, outbox_, frame.timestamp);
        retire(leg, now);
        return;
    }

    // Without a CALLTOKEN element the request is refused. An empty token is answered with a
    // freshly issued one, and an invalid non-empty token is ignored without reply. Only a valid
    // token goes on to open a leg.
    if (options_.callTokens) {
        const uint32_t refusal = what == cmd::kNew ? cmd::kReject : cmd::kRegRej;
        const Bytes* token = ies.raw(ie::kCallToken);
        if (!token) {
            replyWithoutCall(frame, from, refusal, {});
            return;
        }
        if (token->empty()) {
            Ies reply;
            reply.addString(ie::kCallToken, tokens_.issue(from, std::time(nullptr)));
            replyWithoutCall(frame, from, cmd::kCallToken, reply.encode());
            return;
        }
        const std::string_view text(reinterpret_cast<const char*>(token->data()), token->size());
        if (!tokens_.valid(text, from, std::time(nullptr))) {
            return;  // forged, stale or from another address
        }
    }

    // The request must be the first frame of its exchange (out-sequence 0);
    // otherwise a trial session answers the VNAK and nothing is opened.
    Session trial(0, from, now);
    trial.setRemoteCall(frame.sourceCall);
    Outbox replies;
    if (trial.receive(frame, now, replies) != Session::Verdict::Deliver) {
        outbox_.insert(outbox_.end(), replies.begin(), replies.end());
        return;
    }
    Leg& leg = addLeg(what == cmd::kNew ? Kind::Inbound : Kind::Registration, from, now);
    leg.session.setRemoteCall(frame.sourceCall);
    // The real leg receives the frame again, so its own session counts and acknowledges it.
    leg.session.receive(frame, now, outbox_);
    if (what == cmd::kNew) {
        startInbound(leg, ies, now);
    } else {
        startRegistration(leg, ies, now);
    }
}

void Server::onMiniFrame(const MiniFrame& frame, const Address& from, TimePoint now) {
    for (auto& [call, leg] : legs_) {
        // Mini frames have no destination call, so the leg is found by peer and source call. Legs
        // whose remote call is still 0 never match.
        if ((leg.kind == Kind::Inbound || leg.kind == Kind::Outbound) &&
            leg.session.peer() == from && leg.session.remoteCall() == frame.sourceCall &&
            leg.session.remoteCall() != 0) {
            // The first matching leg decides; voice for a leg that is neither early nor up is
            // dropped.
            if (leg.state != State::Early && leg.state != State::Up) {
                return;
            }
            // Extend the 16-bit timestamp with the high bits of the last one.
            const uint32_t last = leg.rxVoiceTimestamp;
            // Example: last 0x0001FFF0 and mini timestamp 0x0010 give 0x00010010. That plus 0x8000
            // is below last, so the 16-bit counter wrapped and ts becomes 0x00020010.
            uint32_t ts = (last & 0xFFFF0000u) | frame.timestamp;
            if (ts + 0x8000u < last) {
                ts += 0x10000u;
            }
            leg.rxVoiceTimestamp = ts;
            // Uses the format of the last full voice frame, or the call's format before one
            // arrived.
            const uint32_t format = leg.rxVoiceFormat != 0 ? leg.rxVoiceFormat : leg.format;
            onVoice(leg, Voice{false, ts, format, frame.payload}, now);
            return;
        }
    }
}

// --- time --------------------------------------------------------------------

void Server::onTimer(TimePoint now) {
    // The call numbers are copied first because handlers below erase legs. Each one is looked up
    // again in case an earlier step removed it.
    std::vector<uint16_t> calls;
    for (const auto& [call, leg] : legs_) {
        calls.push_back(call);
    }
    for (const uint16_t call : calls) {
        Leg* leg = findLeg(call);
        if (!leg) {
            continue;
        }
        if (!leg->session.onTimer(now, outbox_)) {
            // The peer stopped acknowledging: it is gone. It still gets one
            // HANGUP (never retransmitted: the leg goes now) in case only
            // the way back is broken.
            if (leg->state != State::Closing &&
                (leg->kind == Kind::Inbound || leg->kind == Kind::Outbound)) {
                log("timeout " + printable(leg->user));
                leg->session.send(frame_type::kIax, cmd::kHangup,
                                  causeIes("Timeout", cause_code::kNormalClearing).encode(), now,
                                  outbox_);
                // The state is set directly rather than through retire, since the leg is erased
                // just below and never lingers.
                leg->state = State::Closing;
                endPartner(*leg, "Timeout", cause_code::kNormalClearing, false, now);
            }
            legs_.erase(call);
            continue;
        }
        if (leg->state == State::Closing) {
            if (leg->session.settled() && now >= leg->lingerUntil) {
                legs_.erase(call);
            }
            continue;
        }
        if (leg->timer != Timer::None && now >= leg->timerAt) {
            onTimerDue(*leg, now);
            // onTimerDue may have erased the leg, which leaves leg dangling, so nothing more is
            // done with it.
            if (!findLeg(call)) {
                continue;
            }
        }
        // Pings run only on live calls; each one schedules the next kPingInterval later.
        if ((leg->state == State::Early || leg->state == State::Up) && now >= leg->nextPing) {
            leg->session.send(frame_type::kIax, cmd::kPing, {}, now, outbox_);
            leg->nextPing = now + kPingInterval;
        }
        if (leg->nextKeyRotation && now >= *leg->nextKeyRotation) {
            rotateKey(*leg, now);
        }
        if (leg->nextTone && now >= *leg->nextTone) {
            sendTone(*leg, now);
        }
    }
    expireRegistrations(now);
}

std::optional<TimePoint> Server::nextDeadline() const {
    std::optional<TimePoint> next;
    // Keeps the earliest of all candidates; unset ones are ignored, so nextTone and
    // nextKeyRotation can be passed as they are.
    const auto consider = [&](std::optional<TimePoint> t) {
        if (t && (!next || *t < *next)) {
            next = t;
        }
    };
    for (const auto& [call, leg] : legs_) {
        consider(leg.session.nextDeadline());
        // A closing leg waits only on its session and its linger time; its timers and pings no
        // longer count.
        if (leg.state == State::Closing) {
            consider(leg.lingerUntil);
            continue;
        }
        if (leg.timer != Timer::None) {
            consider(leg.timerAt);
        }
        if (leg.state == State::Early || leg.state == State::Up) {
            consider(leg.nextPing);
        }
        consider(leg.nextTone);
        consider(leg.nextKeyRotation);
    }
    for (const auto& [user, registration] : registrations_) {
        consider(registration.expires);
    }
    return next;
}

// --- commands ----------------------------------------------------------------

bool Server::command(std::string_view line, TimePoint now) {
    std::istringstream in{std::string(line)};
    std::string verb;
    // A blank line is ignored and the server keeps running.
    if (!(in >> verb)) {
        return true;
    }
    if (verb == "quit") {
        return false;
    }
    if (verb == "msgcount") {
        std::string user;
        std::string count;
        in >> user >> count;
        unsigned value = 0;
        // A missing count leaves the string empty, and from_chars then reports an error, so the
        // second message is logged.
        const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
        const auto it = config_.users.find(user);
        if (it == config_.users.end()) {
            log("error unknown user " + printable(user));
        } else if (ec != std::errc() || end != count.data() + count.size() || value > 0xFFFF) {
            log("error msgcount needs a number from 0 to 65535");
        } else {
            it->second.msgCount = static_cast<uint16_t>(value);
            log("msgcount " + user + " " + std::to_string(value));
        }
        return true;
    }
    if (verb == "call") {
        std::string user;
        // Without arguments the caller number is "600". getline takes the rest of the line, spaces
        // included, as the name, which defaults to "Echo".
        std::string number = "600";
        std::string name;
        in >> user >> number;
        std::getline(in >> std::ws, name);
        if (name.empty()) {
            name = "Echo";
        }
        const std::optional<std::string> callerNumber = unescape(number);
        const std::optional<std::string> callerName = unescape(name);
        if (!callerNumber || !callerName) {
            // The number is checked first, so the message shows whichever of the two failed to
            // unescape.
            log("error bad escape in " + printable(callerNumber ? name : number, true));
            return true;
        }
        // The user must be configured and have a registration current at now; otherwise no call is
        // placed.
        if (!config_.users.contains(user) || !registeredAddress(user, now)) {
            log("error " + printable(user) + " is not registered");
            return true;
        }
        using namespace tavox::iax::format;
        log("call " + printable(*callerNumber) + " -> " + user);
        placeCall(user, *callerNumber, *callerName, kUlaw, kUlaw | kAlaw | kGsm | kSpeex, now);
        return true;
    }
    if (verb == "hangup") {
        std::string user;
        in >> user;
        bool found = false;
        // Every live call leg of the user is hung up, so one command can end several calls.
        for (auto& [call, leg] : legs_) {
            if ((leg.kind == Kind::Inbound || leg.kind == Kind::Outbound) &&
                leg.state != State::Closing && leg.user == user) {
                hangUp(leg, "Normal clearing", cause_code::kNormalClearing, now);
                found = true;
            }
        }
        if (!found) {
            log("error no call of " + printable(user));
        }
        return true;
    }
    if (verb == "dtmf") {
        std::string user;
        std::string digits;
        in >> user >> digits;
        // Example: "12*#" passes, while "1E" or an empty word fails, and then nothing is sent.
        const bool valid =
            !digits.empty() && digits.find_first_not_of("0123456789ABCD*#") == std::string::npos;
        if (!valid) {
            log("error dtmf needs digits from 0-9, A-D, * and #");
            return true;
        }
        bool found = false;
        for (auto& [call, leg] : legs_) {
            if ((leg.kind == Kind::Inbound || leg.kind == Kind::Outbound) &&
                leg.state == State::Up && leg.user == user) {
                for (const char digit : digits) {
                    // Each digit goes as its own DTMF end frame with the digit's character as
                    // subclass, and only on answered legs.
                    leg.session.send(frame_type::kDtmfEnd, static_cast<uint8_t>(digit), {}, now,
                                     outbox_);
                }
                found = true;
            }
        }
        if (!found) {
            log("error no answered call of " + printable(user));
        }
        return true;
    }
    log("error unknown command " + printable(verb));
    return true;
}

void Server::shutdown(TimePoint now) {
    // Closing legs are skipped, so no leg is hung up twice.
    for (auto& [call, leg] : legs_) {
        if ((leg.kind == Kind::Inbound || leg.kind == Kind::Outbound) &&
            leg.state != State::Closing) {
            hangUp(leg, "Server shutting down", cause_code::kNormalClearing, now);
        }
    }
}

}  // namespace iaxserver
