// The test server's protocol core, without I/O: datagrams, stdin commands and
// time come in; datagrams and log lines go out. main.cpp does the sockets.
//
// Every call leg (and every registration or POKE exchange) is one Session
// from the engine's protocol library, keyed by the server's call number.
//
// Log lines (one event each; tests wait for them, keep them stable):
//   listening on IP:PORT                 (printed by main when ready)
//   registered USER IP:PORT refresh=N
//   unregistered USER                    (REGREQ with refresh 0, or REGREL)
//   expired USER                         (no refresh in time)
//   regrej USER                          (wrong secret or unknown user)
//   call CALLER -> CALLED                (an authenticated caller dialled CALLED;
//                                         for stdin calls CALLER is CALLERNUM)
//   reject USER CAUSE                    (a call of USER was refused, by the server
//                                         or by USER's phone)
//   ringing USER                         (USER's phone rings for a server call)
//   answer WHO                           (extension WHO or the phone of user WHO answered)
//   busy WHO                             (extension 602, a script's busy or congestion,
//                                         or the phone of user WHO is busy)
//   dtmf USER D                          (USER sent the DTMF digit D)
//   transfer USER -> DEST
//   hangup USER                          (a call leg of USER ended, either side)
//   timeout USER                         (USER's phone stopped answering; this
//                                         leg logs no hangup line)
//   msgcount USER N                      (the stdin command took effect)
//   error TEXT                           (a stdin command was not understood)
//   encrypted USER                       (a call leg of USER is encrypted: after its
//                                         correct AUTHREP, or ours for a server call)
//   rtkey USER                           (the server sent USER's leg a new key)
//   rtkey-in USER                        (USER's phone sent the server a new key)
// USER is "-" when a request named no user. Secrets and keys are never logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "config.h"
#include "protocol/frame.h"
#include "protocol/ies.h"
#include "protocol/session.h"
#include "tokens.h"

namespace iaxserver {

using tavox::iax::Address;
using tavox::iax::Bytes;
using tavox::iax::Outbox;
using tavox::iax::TimePoint;

using Log = std::function<void(const std::string&)>;

struct ServerOptions {
    bool callTokens = true;
    // How often the server sends an encrypted caller a new key: unset for
    // a random time between kMinKeyRotation and kMaxKeyRotation, as
    // Asterisk does; zero for never.
    std::optional<std::chrono::seconds> keyRotation;
};

class Server {
public:
    Server(Config config, ServerOptions options, Log log);

    void receive(std::span<const uint8_t> datagram, const Address& from, TimePoint now);
    void onTimer(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;
    // One line from stdin. False once the line was "quit".
    bool command(std::string_view line, TimePoint now);
    // Hangs up every call; the frames are sent once, nobody waits for ACKs.
    void shutdown(TimePoint now);
    Outbox takeOutbox();

    static constexpr std::chrono::seconds kPingInterval{5};
    // A finished leg stays long enough to ACK every repeat of the peer's
    // last frame: a peer retransmits for about 15 s.
    static constexpr std::chrono::seconds kLinger{16};
    // An exchange whose challenge is never answered is dropped.
    static constexpr std::chrono::seconds kChallengeTimeout{30};
    static constexpr std::chrono::milliseconds kRingTime{200};
    static constexpr std::chrono::milliseconds kVoiceInterval{20};
    static constexpr uint16_t kMinRefresh = 60;
    static constexpr uint16_t kMaxRefresh = 3600;
    static constexpr std::chrono::seconds kRegistrationGrace{10};
    static constexpr std::chrono::seconds kMinKeyRotation{120};
    static constexpr std::chrono::seconds kMaxKeyRotation{300};

private:
    enum class Kind { Registration, Poke, Inbound, Outbound };
    enum class State {
        Challenged,  // our REGAUTH or AUTHREQ awaits its answer
        Calling,     // outbound: our NEW is not accepted yet
        Early,       // accepted, not answered
        Up,          // answered
        Closing,     // finished: only ACKs repeats until the peer has our last frame
    };
    // What a call leg is connected to when it has no partner leg.
    enum class Extension { None, Echo, ToneDtmf, Busy, Reject, RingForever, HangupSoon, Scripted };
    enum class Timer { None, Answer, Busy, HangUp, GiveUp, Script };

    struct Leg {
        Leg(uint16_t call, Address peer, TimePoint now) : session(call, peer, now) {}

        tavox::iax::Session session;
        Kind kind = Kind::Inbound;
        State state = State::Challenged;
        std::string user = "-";  // the party at the far end of this leg
        std::string challenge;
        // The AUTHREQ of an encrypted call as it went out, in clear: sent
        // again when the answer does not decrypt, as Asterisk does.
        Bytes clearChallenge;
        uint16_t refresh = kMinRefresh;  // registrations: as asked for
        std::string called;              // the extension or user this leg is connected to
        uint32_t offeredFormat = 0;      // inbound NEW: FORMAT and CAPABILITY
        uint32_t offeredCapability = 0;
        uint32_t format = 0;  // the codec of the call
        Extension extension = Extension::None;
        size_t scriptStep = 0;            // Scripted: the next step to run
        std::optional<uint16_t> partner;  // the bridged leg
        TimePoint nextPing{};
        Timer timer = Timer::None;
        TimePoint timerAt{};
        std::string timerCause;
        uint8_t timerCauseCode = 0;
        // Media this leg receives (mini frames carry only 16 timestamp bits).
        uint32_t rxVoiceTimestamp = 0;
        uint32_t rxVoiceFormat = 0;
        // Media this leg sends.
        bool sentFullVoice = false;
        uint32_t txVoiceTimestamp = 0;
        uint32_t txVoiceFormat = 0;
        std::optional<TimePoint> nextTone;
        TimePoint lingerUntil{};
        // Encryption: what an inbound NEW offered (ENCRYPTION bits); whether
        // the server rotates its key on this leg, and when next (unset until
        // the first voice frame, which the first new key precedes).
        uint16_t encryptionOffer = 0;
        // Outbound: the NEW's elements, sent again with a call token.
        tavox::iax::Ies request;
        bool rotatesKey = false;
        std::optional<TimePoint> nextKeyRotation;
    };

    // The voice of one frame, on its way to a leg.
    struct Voice {
        bool full = false;
        uint32_t timestamp = 0;
        uint32_t format = 0;
        std::span<const uint8_t> payload;
    };

    // server.cpp: dispatch, legs, timers, commands.
    uint16_t allocateCallNumber();
    Leg* findLeg(uint16_t call);
    Leg& addLeg(Kind kind, const Address& peer, TimePoint now);
    void onRequest(const tavox::iax::FullFrame& frame, const tavox::iax::Ies& ies,
                   const Address& from, TimePoint now);
    void replyWithoutCall(const tavox::iax::FullFrame& request, const Address& to,
                          uint32_t subclass, Bytes payload);
    void onMiniFrame(const tavox::iax::MiniFrame& frame, const Address& from, TimePoint now);
    // A phone the server calls asks for proof of our address: the NEW goes
    // again with its token, as Asterisk does.
    void onCallToken(const tavox::iax::FullFrame& frame, const tavox::iax::Ies& ies,
                     const Address& from, TimePoint now);
    // Sends a final frame and keeps the leg only to finish the exchange.
    void close(Leg& leg, uint32_t subclass, const tavox::iax::Ies& ies, TimePoint now);
    void retire(Leg& leg, TimePoint now);
    void log(const std::string& line) const;

    // registrar.cpp: REGREQ / REGAUTH / REGACK and who is where.
    void startRegistration(Leg& leg, const tavox::iax::Ies& ies, TimePoint now);
    void onRegistrationFrame(Leg& leg, const tavox::iax::FullFrame& frame,
                             const tavox::iax::Ies& ies, TimePoint now);
    // encryption: the ENCRYPTION bits to put in an AUTHREQ (0: none).
    void sendChallenge(Leg& leg, uint32_t subclass, TimePoint now, uint16_t encryption = 0);
    bool authenticated(const std::string& user, const std::string& challenge,
                       const tavox::iax::Ies& answer) const;
    std::optional<Address> registeredAddress(const std::string& user, TimePoint now) const;
    void expireRegistrations(TimePoint now);

    // calls.cpp: calls from clients, extensions, server calls and bridges.
    std::optional<Extension> extensionFor(std::string_view number) const;
    void startInbound(Leg& leg, const tavox::iax::Ies& ies, TimePoint now);
    void onCallFrame(Leg& leg, const tavox::iax::FullFrame& frame, const tavox::iax::Ies& ies,
                     TimePoint now);
    void onIaxFrame(Leg& leg, const tavox::iax::FullFrame& frame, const tavox::iax::Ies& ies,
                    TimePoint now);
    void onControlFrame(Leg& leg, uint32_t subclass, TimePoint now);
    void onAuthenticated(Leg& leg, TimePoint now);
    void connect(Leg& leg, const std::string& destination, bool answered, TimePoint now);
    void startExtension(Leg& leg, Extension extension, bool answered, TimePoint now);
    Leg* placeCall(const std::string& callee, const std::string& callingNumber,
                   const std::string& callingName, uint32_t format, uint32_t capability,
                   TimePoint now);
    void answer(Leg& leg, TimePoint now);
    void onTransfer(Leg& leg, const tavox::iax::Ies& ies, TimePoint now);
    void onVoice(Leg& leg, const Voice& voice, TimePoint now);
    void sendVoice(Leg& leg, const Voice& voice, TimePoint now);
    void sendTone(Leg& leg, TimePoint now);
    void onDtmf(Leg& leg, uint32_t digit, TimePoint now);
    void onTimerDue(Leg& leg, TimePoint now);
    // Ends a call leg by the server: HANGUP (or REJECT while not answered,
    // when asked) with a cause, and the partner leg the same way.
    void hangUp(Leg& leg, const std::string& cause, uint8_t causeCode, TimePoint now,
                bool rejectIfUnanswered = false);
    // The peer of the leg ended it (HANGUP, REJECT, INVAL or silence).
    void peerEnded(Leg& leg, const std::string& cause, uint8_t causeCode, bool rejected,
                   TimePoint now);
    void endPartner(Leg& leg, const std::string& cause, uint8_t causeCode, bool rejected,
                    TimePoint now);
    Leg* partnerOf(const Leg& leg);

    // scripts.cpp: scripted extensions (scenario.h).
    // Before the ACCEPT: the script's codec, or its REJECT. False when the
    // call was refused.
    bool prepareScripted(Leg& leg, TimePoint now);
    // Runs the steps up to the next wait (or the end of the call).
    void runScript(Leg& leg, TimePoint now);
    // A HANGUP or REJECT step: the call ends with the step's cause.
    void endByScript(Leg& leg, const ScriptStep& step, TimePoint now);

    // encryption.cpp: AES-128 call legs as Asterisk keys them.
    const User* userOf(const Leg& leg) const;
    // Inbound: the NEW offered AES-128 and the user allows it.
    bool agreesToEncrypt(const Leg& leg) const;
    // Whether a frame opened under a challenged leg's key can be the
    // caller's answer (or its ACK or HANGUP) rather than garbage.
    static bool answersChallenge(const tavox::iax::Frame& frame);
    void askAgainInClear(const Leg& leg);
    // Inbound, right after the AUTHREQ: everything later is encrypted.
    void keyInbound(Leg& leg);
    // Outbound, before the AUTHREP: keys the leg when the phone's AUTHREQ
    // asks for it. False when the user requires encryption and it did not.
    bool keyOutbound(Leg& leg, const tavox::iax::Ies& authReq, const std::string& challenge);
    // The user requires encryption and this leg is in clear.
    bool encryptionMissing(const Leg& leg) const;
    // ENCRYPTION bits for a NEW to callee (0: none).
    uint16_t encryptionOfferFor(const std::string& callee) const;
    // The encrypted call leg a datagram from `from` belongs to, if any.
    Leg* encryptedLegFor(std::span<const uint8_t> datagram, const Address& from);
    void rotateKeyBeforeVoice(Leg& leg, TimePoint now);
    void rotateKey(Leg& leg, TimePoint now);
    void takeKey(Leg& leg, const tavox::iax::Ies& ies);
    std::chrono::seconds keyRotationInterval();

    Config config_;
    ServerOptions options_;
    Log log_;
    CallTokens tokens_;
    std::map<uint16_t, Leg> legs_;  // node-based: a Leg& survives other inserts
    struct Registration {
        Address address;
        TimePoint expires;
    };
    std::map<std::string, Registration> registrations_;
    uint16_t nextCallNumber_ = 1;
    Outbox outbox_;
    Bytes opened_;  // the clear form of the datagram in hand, storage reused
    std::mt19937 random_{std::random_device{}()};
};

// For log lines: printable ASCII only (spaces too when asked), "-" when empty.
std::string printable(std::string_view text, bool spaces = false);

}  // namespace iaxserver
