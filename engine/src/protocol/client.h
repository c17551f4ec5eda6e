// The IAX2 client: registrations and a fixed number of call slots, as a
// state machine without I/O. Datagrams, time and the answers to name lookups
// come in; datagrams, events, names to look up and the next deadline go out.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "call_tokens.h"
#include "diagnostics.h"
#include "dialstring.h"
#include "events.h"
#include "ies.h"
#include "registration.h"
#include "server_rules.h"
#include "session.h"
#include "voice_sink.h"

namespace tavox {

using iax::Address;
using iax::Outbox;
using iax::TimePoint;

struct ClientOptions {
    int calls = 2;
    // Formats the media layer can play; only these are ever offered.
    uint32_t playableFormats = 0;
    std::chrono::seconds pingInterval{10};
    std::chrono::seconds refreshInterval{60};
};

class Client final : private RegistrationLink {
public:
    Client(ClientOptions options, TimePoint now);

    // Settings.
    void setFormats(uint32_t preferred, uint32_t allowed);
    void setCallerId(std::string name, std::string number);
    // The encryption wanted with a server (TAVOX_ENCRYPTION_*), for calls
    // and registrations made from now on. False for a bad host or mode.
    bool setEncryption(const std::string& host, int mode) {
        return serverRules_.setEncryption(host, mode);
    }
    // Whether calls from a server must prove their source with a call token
    // (on unless turned off), for registrations made from now on. False for
    // a bad host.
    bool setCallTokens(const std::string& host, bool required) {
        return serverRules_.setCallTokens(host, required);
    }

    // Commands, each with the slot rules the program relies on.
    void call(const std::string& dialString, TimePoint now);
    void registerUser(const std::string& user, const std::string& secret, const std::string& host,
                      TimePoint now);
    void answer(int callNo, TimePoint now);
    void selectCall(int callNo, TimePoint now);
    void dumpCall(TimePoint now);
    void dumpAllCalls(TimePoint now);
    void rejectCall(TimePoint now);
    // A DTMF digit as one press: BEGIN now, END kDtmfOneShot later.
    void sendDtmf(int digit, TimePoint now);
    // A DTMF key held down and let go: BEGIN on the selected call, END on
    // the call that got the BEGIN, so the digit lasts as long as the key.
    void startDtmf(int digit, TimePoint now);
    void stopDtmf(int digit, TimePoint now);
    // Puts an answered call on hold (HOLD, and QUELCH so that the server
    // plays its music instead of our silence) or takes it off. Selecting
    // another call holds the one left behind and takes the selected one off
    // hold. False for a call that cannot be held.
    bool holdCall(int callNo, bool on, TimePoint now);
    // On hold by either side; held here: by us.
    bool onHold(int callNo) const;
    bool heldHere(int callNo) const;
    void blindTransfer(int callNo, const std::string& destination, TimePoint now);

    // Inputs.
    void receive(std::span<const uint8_t> datagram, const Address& from, TimePoint now);
    // Does what is due: only the calls, registrations and ended sessions
    // whose deadline has come are looked at, so idle ones cost nothing.
    void onTimer(TimePoint now);

    // Voice. A call carries audio once answered; only the selected call is
    // heard and hears the microphone. The codecs are the media side's: the
    // client hands received voice to the sink and frames what it is given.
    bool mediaWanted() const;
    size_t slots() const { return calls_.size(); }
    // Where received voice goes; none drops it.
    void setVoiceSink(VoiceSink* sink) { voiceSink_ = sink; }
    struct VoiceRoute {
        bool voice = false;    // the call has a codec
        bool flowing = false;  // answered: voice goes both ways
        bool heard = false;    // selected and not held: to the speaker
        bool sends = false;    // heard and not quelched: the microphone goes out
    };
    // In the header: the voice path asks for every call every 20 ms.
    VoiceRoute voiceRoute(int callNo) const {
        VoiceRoute route;
        if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
            return route;
        }
        const Call& c = calls_[static_cast<size_t>(callNo)];
        route.voice = c.voiceFormat != 0;
        route.flowing = (c.state & call_state::kComplete) != 0 && route.voice && c.session;
        // A call on hold neither hears the microphone nor is heard; a
        // quelched one is heard but sends nothing.
        route.heard = route.flowing && callNo == selected_ && !c.held;
        route.sends = route.heard && !c.quelched;
        return route;
    }
    // One frame of the call's voice in format, at milliseconds since its
    // first frame: a full frame when the voice starts and at each wrap of
    // the 16-bit timestamp, a mini frame between. Empty payload: silence,
    // not sent, whose time passes.
    void sendVoice(int callNo, uint32_t format, uint32_t at, std::span<const uint8_t> payload,
                   TimePoint now);
    // Reports a text (a message number or a free text) in order with the
    // other events.
    void text(std::string text, int callNo = -1, int type = text_type::kStatus);
    // Adds an event from the media layer in order with the others.
    void post(Event event) { events_.push_back(std::move(event)); }

    // Host names. A server given by name is looked up outside the client: a
    // call or registration to it waits (the call holds its slot) until the
    // answer comes back through resolved() under the lookup's id.
    struct Lookup {
        uint64_t id = 0;
        std::string host;
    };
    // The IPv4 address (host order), or nullopt when the name does not
    // resolve. An answer for a call or registration that is gone is ignored.
    void resolved(uint64_t id, std::optional<uint32_t> ip, TimePoint now);

    // Outputs.
    Outbox takeOutbox();
    // The datagrams to send, without handing them over: once they are sent,
    // sent() keeps their storage for the next ones, so that voice does not
    // allocate every 20 ms.
    const Outbox& outbox() const { return outbox_; }
    void sent();
    std::vector<Event> takeEvents();
    // Swaps the events made so far with into's contents, which the caller
    // has emptied: each side keeps reusing its storage.
    void swapEvents(std::vector<Event>& into) { events_.swap(into); }
    std::vector<Lookup> takeLookups();
    std::optional<TimePoint> nextDeadline() const;

    int selectedCall() const { return selected_; }
    int callState(int callNo) const;
    // Where the call's frames come from and go to; none for a free slot or a
    // call still waiting for its server's address.
    std::optional<Address> callPeer(int callNo) const;
    // An incoming call whose caller proved its source address with a call
    // token and, when it came from a server we registered with a secret,
    // answered that account's challenge: one that may be answered unasked.
    bool callVerified(int callNo) const;
    static constexpr std::chrono::seconds kLinger{10};
    // Registrations due this soon refresh with one that is due.
    static constexpr std::chrono::seconds kRefreshGatherWindow{10};
    // Ended sessions kept to finish their last exchange; past this the
    // oldest is dropped, so no traffic can grow the list without bound.
    static constexpr size_t kMaxClosing = 64;
    // Random picks of a call number before scanning for a free one.
    static constexpr int kCallNumberTries = 16;
    // An incoming call whose caller has not acknowledged our ACCEPT for this
    // long gives its slot to a newer call.
    static constexpr std::chrono::seconds kUnconfirmedGrace{2};
    // An unconfirmed incoming call is dropped after about as long as a
    // caller keeps repeating its NEW.
    static constexpr std::chrono::seconds kConfirmTimeout{15};
    // Diagnostics about unsolicited traffic: this many of a kind a second,
    // then one line counting the rest.
    static constexpr int kDiagnosticsPerSecond = Diagnostics::kPerSecond;
    static constexpr std::chrono::seconds kDiagnosticWindow = Diagnostics::kWindow;
    static constexpr size_t kTouchesReserved = 64;
    // What one call may send in one pass: its voice, an ACK, a PONG and a
    // PING of its own.
    static constexpr size_t kDatagramsPerCallAtOnce = 4;
    // A callee that rotates its key does so this often, at random within
    // the range, as IAX2 peers do.
    static constexpr std::chrono::seconds kMinKeyRotation{120};
    static constexpr std::chrono::seconds kMaxKeyRotation{300};
    // Engine message numbers of the encryption outcomes.
    // The cause a peer reads when we will not carry a call in clear.
    static constexpr const char* kEncryptionRequiredCause = "Encryption required";
    static constexpr const char* kGoesOnInClearText = "337";
    static constexpr const char* kNotEncryptedHungUpText = "338";
    static constexpr const char* kClearCallRefusedText = "339";
    static constexpr const char* kChallengeFailedText = "340";
    static constexpr const char* kAnswerUnreadText = "341";
    // Engine message numbers of a call going on and off hold (either side).
    static constexpr const char* kOnHoldText = "342";
    static constexpr const char* kOffHoldText = "343";
    // How long a digit sent as one press lasts between its BEGIN and END.
    static constexpr std::chrono::milliseconds kDtmfOneShot{100};
    static constexpr const char* kNoCallTokenText = "344";
    // The cause given when we, or the peer's HANGUP control, end a call.
    static constexpr const char* kHangupCause = "Dumped Call";

    // Ended sessions still finishing their last exchange.
    size_t lingering() const { return closing_.size(); }
    // Call slots held, by calls shown or not yet confirmed.
    size_t heldSlots() const {
        return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [](const Call& c) {
            return c.session.has_value() || c.lookup != 0;
        }));
    }

private:
    // Deadlines of the calls, registrations and ended sessions, earliest
    // first in a heap. An owner's entry is replaced, not updated: the old one
    // stays in the heap, known as stale by its serial number, and is dropped
    // when it comes up.
    struct TimerKey {
        enum class Kind : uint8_t { kCall, kRegistration, kClosing, kDiagnostics };
        Kind kind = Kind::kCall;
        uint64_t id = 0;  // call slot, registration or closing id
    };
    struct Timer {
        TimePoint due;
        TimerKey key;
        uint64_t serial = 0;
    };

    struct Call {
        // Cached bookkeeping, kept current by nextDeadline() and onTimer().
        mutable TimerSlot timer;
        int state = call_state::kFree;
        bool incoming = false;
        // An incoming call is shown only once its caller acknowledged our
        // ACCEPT: a spoofed NEW never gets that far.
        bool confirmed = false;
        TimePoint offered{};  // when our ACCEPT went out
        bool accepted = false;
        uint32_t format = 0;
        std::string remote;
        std::string remoteName;
        std::string local;
        std::string localContext;
        std::string user;
        std::string secret;
        // Encryption: the mode asked for the call's server, and for an
        // incoming call the answer its caller must give to our challenge.
        int encryption = TAVOX_ENCRYPTION_OFF;
        std::string expectedAnswer;
        std::string keyChallenge;      // the server's challenge our key came from
        bool challenged = false;       // our AUTHREQ awaits the caller's answer
        bool verified = false;         // the caller answered it rightly
        bool proven = false;           // the NEW carried our call token
        bool accountSecret = false;    // from a server we registered with a secret
        bool toldClear = false;        // the fallback to clear was reported
        bool peerTakesNewKey = false;  // the caller offered to take our RTKEY
        std::optional<TimePoint> nextKeyRotation;
        // DTMF: the digit whose BEGIN went out and whose END has not, and
        // when a one-press digit's END is due.
        std::optional<uint8_t> dtmfDown;
        std::optional<TimePoint> dtmfEndDue;
        // The peer asked us to stop sending voice (QUELCH), or holds the
        // call; we hold it (no voice either way).
        bool quelched = false;
        bool heldByPeer = false;
        bool held = false;
        iax::Ies request;     // the NEW, kept for a call-token resend
        Address server;       // where the NEW goes; no address yet while looked up
        uint64_t lookup = 0;  // the server's name is being looked up; no session yet
        std::optional<iax::Session> session;
        TimePoint nextPing{};

        // Voice: the codec's format (0: none), and the send clock's start.
        uint32_t voiceFormat = 0;
        bool voiceStarted = false;  // a codec was chosen: later ones are changes
        uint32_t sendBase = 0;      // timestamp of the first frame sent
        bool clockStarted = false;
        bool sending = false;            // a full voice frame has gone out
        uint32_t sentHighBits = 0;       // upper 16 bits of the last full frame's timestamp
        uint32_t receivedTimestamp = 0;  // of the last voice frame heard
    };

    // A random free call number, so that a blind spoofer must guess; none
    // when every number is taken.
    std::optional<uint16_t> allocateCallNumber() override;
    void report(Event event) override { events_.push_back(std::move(event)); }
    iax::Outbox& outgoing() override { return outbox_; }
    bool callNumberInUse(uint16_t number) const;
    // The server's address when the host is written as one; otherwise the
    // port alone, and lookup receives the id of the lookup asked for it.
    Address addressOf(const iax::HostPort& hostPort, uint64_t& lookup);
    uint32_t offerableFormats() const;
    // The offerable formats, most wanted first: the preferred one, then the
    // others from the lowest bit up.
    std::vector<uint32_t> formatPreferences() const;
    // The codec elements of a NEW: FORMAT, CAPABILITY, their 64-bit forms
    // and the preference list.
    void addCodecOffer(iax::Ies& request, uint32_t format) const;
    void sendDtmfBegin(Call& c, uint8_t code, TimePoint now);
    void finishDtmf(Call& c, TimePoint now);
    // Selecting another call holds the answered call left behind.
    void switchHold(int from, int to, TimePoint now);
    // QUELCH/UNQUELCH and HOLD/UNHOLD from the peer.
    void peerQuelch(Call& c, bool on);
    void peerHold(int callNo, bool on);
    void reportHold(int callNo, bool wasHeld);
    // The registration whose server sent a datagram from there and wants
    // encryption, that of the called user first; none when no such
    // registration exists.
    const Registration* encryptingRegistrationAt(const Address& from,
                                                 const std::string& called) const;
    // The session an encrypted datagram belongs to, found by its clear call
    // numbers; none when it belongs to no encrypted session.
    const iax::Session* encryptedSessionFor(std::span<const uint8_t> datagram,
                                            const Address& from) const;
    // An outgoing call's AUTHREQ that agrees to encrypt keys the session
    // before the AUTHREQ is acknowledged, so that the ACK goes encrypted.
    void keyOnAgreement(Call& c, const iax::FullFrame& frame);
    // An outgoing call that will not be encrypted: reported once; hung up
    // when encryption is required. False when the call was hung up.
    bool acceptClear(int callNo, TimePoint now);
    // The account the server at from calls for: the called user's first.
    const Registration* registrationAt(const Address& from, const std::string& called) const;
    // With encrypt, false when no key can be made (no MD5): the call then
    // goes in clear.
    bool challengeIncoming(Call& c, const Registration& reg, uint16_t offer, bool encrypt,
                           TimePoint now);
    // The caller's first frames under our key must answer the challenge:
    // anything else, or what does not open, means it lacks the secret.
    void answerChallenge(int callNo, const iax::FullFrame& frame, iax::Session::Verdict verdict,
                         TimePoint now);
    void failChallenge(int callNo, TimePoint now);
    // A server that could not read our encrypted answer (our secret is not
    // the one it knows) asks again in clear: the call is given up at once.
    // True when datagram was that.
    bool answerUnread(const iax::Session& session, std::span<const uint8_t> datagram,
                      TimePoint now);
    void unreadable(const iax::Session& session, std::span<const uint8_t> datagram, TimePoint now);
    void rotateKey(Call& c, TimePoint now);
    TimePoint nextRotationAfter(TimePoint now);

    // The far end's reason for ending the call (TAVOX_TEXT_CAUSE), after
    // its message number; nothing when its frame gave none.
    void reportCause(int callNo, uint8_t code, const std::string& cause);
    void reportCause(int callNo, const std::optional<iax::Ies>& ies);
    // news: bits that only this event carries (kAccepted).
    void emitState(int callNo, int news = 0);
    void freeCall(int callNo);
    void hangUp(int callNo, const std::string& cause, uint8_t causeCode, TimePoint now);
    void closeWith(iax::Session session, uint32_t subclass, const std::string& cause,
                   uint8_t causeCode, TimePoint now);

    // False when no call number is free.
    bool sendNew(Call& c, TimePoint now);
    void handleCallFrame(int callNo, const iax::FullFrame& frame, TimePoint now);
    void handleIncomingNew(const iax::FullFrame& frame, size_t size, const Address& from,
                           TimePoint now);
    // Refuses a NEW with one REJECT no larger than the NEW and never
    // repeated: no session is kept and nothing is amplified.
    void refuseNew(const iax::FullFrame& frame, size_t size, const Address& from,
                   const std::string& cause, uint8_t causeCode, TimePoint now);
    // A proven caller may take at once the slot of an unproven one that has
    // not confirmed yet.
    int slotForIncoming(TimePoint now, bool proven) const;
    // Call tokens: whether a NEW may take a slot. True when it carries a
    // valid token, false when it may come in unproven (a peer that asked
    // for no token and is no server that requires them); none when the NEW
    // has been answered without a slot (a token, a refusal) or dropped.
    std::optional<bool> admitNew(const iax::FullFrame& frame, const iax::Ies& ies, size_t size,
                                 const Address& from, TimePoint now);
    bool callTokensRequiredFrom(const Address& from) const;
    // One CALLTOKEN frame, never larger than the NEW it answers.
    void sendCallToken(const iax::FullFrame& frame, size_t size, const Address& from,
                       TimePoint now);
    void confirmIncoming(int callNo, TimePoint now);
    void handleCallToken(const iax::FullFrame& frame, const iax::Ies& ies, const Address& from,
                         TimePoint now);
    void handleVoice(int callNo, uint32_t format, uint32_t timestamp,
                     std::span<const uint8_t> payload);
    void handleMiniFrame(const iax::MiniFrame& frame, const Address& from);
    // Hands voice of the call in its own format on to the sink.
    void passVoice(int callNo, Call& c, uint32_t timestamp, std::span<const uint8_t> payload);
    // The call's codec from now on, told to the voice sink.
    void useFormat(Call& c, uint32_t format);

    ClientOptions options_;
    uint32_t preferred_ = 512;
    uint32_t allowed_ = 1550;
    std::string callerName_ = "PELORA";
    std::string callerNumber_ = "56088439";
    std::vector<Call> calls_;
    int selected_ = -1;
    std::vector<Registration> registrations_;
    // Sessions that ended: they retransmit their final frame until it is
    // acknowledged and answer repeats of the peer's last frames for a while.
    struct Closing {
        iax::Session session;
        TimePoint lingerUntil;
        uint64_t id = 0;
        mutable TimerSlot timer;
    };
    void retire(iax::Session session, TimePoint now) override;
    std::vector<Closing> closing_;
    std::mt19937 random_;  // seeded from the system's random source

    // Rate-limited diagnostics about traffic nobody asked for.
    using Diagnostic = Diagnostics::Kind;
    void diagnose(Diagnostic kind, std::string message, int type, TimePoint now);
    Diagnostics diagnostics_;
    // Timers. An owner whose deadlines may have moved is touched; the
    // touched are given their new deadline before the heap is next looked at.
    void touch(TimerKey::Kind kind, uint64_t id) const { touched_.push_back({kind, id}); }
    void touchCall(const Call& c) const;
    void touchRegistration(const Registration& r) const {
        touch(TimerKey::Kind::kRegistration, r.id);
    }
    void settleTimers() const;
    void rearm(const TimerKey& key) const;
    TimerSlot* slotOf(const TimerKey& key) const;
    std::optional<TimePoint> deadlineOf(const TimerKey& key) const;
    void service(const TimerKey& key, TimePoint now);
    void serviceCall(int callNo, TimePoint now);
    void serviceClosing(uint64_t id, TimePoint now);
    void refreshTogether(const Registration& refreshed, TimePoint now);
    mutable std::vector<Timer> timers_;  // a heap, earliest first
    mutable std::vector<TimerKey> touched_;
    mutable uint64_t nextTimerSerial_ = 1;
    mutable TimerSlot diagnosticsTimer_;
    uint64_t nextOwnerId_ = 1;

    Outbox outbox_;
    std::vector<Event> events_;
    std::vector<Lookup> lookups_;
    uint64_t nextLookup_ = 1;  // 0 marks "no lookup"
    VoiceSink* voiceSink_ = nullptr;
    iax::Bytes openedScratch_;  // the clear form of an encrypted datagram

    ServerRules serverRules_;
    iax::CallTokens callTokens_;
};

}  // namespace tavox
