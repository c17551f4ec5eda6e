/*
 * Tests of the Client engine against a scripted server, checking which frames the client sends and
 * which events it reports for each step. The fixture holds one Client, fed from `now`, plus a
 * VoicePath over its calls; tests answer the client either through a Session (reply, then deliver)
 * or with hand-built FullFrames passed to receive. Each test then drains the client's outbox and
 * events: sent() checks that no datagram holds the secret "s3cret", and events() checks that no
 * text or remote name holds it. A call or registration to a name sends nothing until the program
 * answers its Lookup through resolved.
 */
#include "protocol/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/event_lists.h"
#include "protocol/constants.h"
#include "protocol/md5.h"
#include "voice_path.h"

namespace tavox {
namespace {

using namespace iax;
using std::chrono::seconds;

// The server, written as its address in most tests; kServerName stands for
// it where a name is looked up.
const Address kServer{0x0A000002, 4569};
// A host the client cannot take as an address, so calls and registrations to it wait for a Lookup
// answered by resolved.
const char* const kServerName = "pbx";
// Every test clock starts here and only moves when a test changes `now` or passes a later time.
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

// Only for outboxes that hold nothing but full frames; a mini frame here would make std::get
// throw.
std::vector<FullFrame> fullFrames(const Outbox& out) {
    std::vector<FullFrame> frames;
    for (const Datagram& d : out) {
        // Every datagram the client sends must be addressed to kServer, so this also checks that
        // dial strings and looked-up names reach it.
        EXPECT_EQ(d.to, kServer);
        frames.push_back(std::get<FullFrame>(*parseFrame(d.bytes)));
    }
    return frames;
}

// The frames of an outbox other than ACKs.
std::vector<FullFrame> requests(const Outbox& out) {
    // ACKs are dropped so that a test can count only the requests the client made of its own
    // accord.
    std::vector<FullFrame> frames = fullFrames(out);
    std::erase_if(frames, [](const FullFrame& f) {
        return f.type == frame_type::kIax && f.subclass == cmd::kAck;
    });
    return frames;
}

// A scripted server: one session per exchange, driven by hand.
class ClientTest : public ::testing::Test {
protected:
    // Two call slots, so a third call or an incoming call with both slots in use finds no room;
    // iLBC is left out of the playable formats, so it is neither offered nor accepted.
    ClientOptions options() {
        ClientOptions o;
        o.calls = 2;
        o.playableFormats = format::kUlaw | format::kAlaw | format::kGsm | format::kSpeex;
        return o;
    }

    // Answers a client request as the server: a session for it, on first use.
    Outbox reply(Session& server, const FullFrame& request, uint32_t subclass, const Ies& ies,
                 uint8_t type = frame_type::kIax) {
        // The session takes the client's call number first, so its reply is addressed to that
        // call.
        Outbox out;
        server.setRemoteCall(request.sourceCall);
        // Feeding the request to the session keeps its sequence numbers in step with the client's;
        // whatever this produces is cleared so that only the reply is delivered.
        server.receive(request, now, out);
        out.clear();
        server.send(type, subclass, ies.encode(), now, out);
        return out;
    }

    // Every datagram arrives as if from kServer, so the client matches it against calls to that
    // address.
    void deliver(const Outbox& fromServer) {
        for (const Datagram& d : fromServer) {
            client.receive(d.bytes, kServer, now);
        }
    }

    // Takes the client's output and checks no secret ever leaves.
    Outbox sent() {
        // A raw byte search: the secret must not appear in any datagram, whatever frame it
        // carries.
        Outbox out = client.takeOutbox();
        for (const Datagram& d : out) {
            const std::string bytes(d.bytes.begin(), d.bytes.end());
            EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
        }
        return out;
    }

    // Texts and remote names are both checked because a dial string such as user:secret@host
    // carries the secret.
    std::vector<Event> events() {
        std::vector<Event> e = client.takeEvents();
        for (const Event& event : e) {
            if (const auto* t = std::get_if<TextEvent>(&event)) {
                EXPECT_EQ(t->text.find("s3cret"), std::string::npos);
            }
            if (const auto* s = std::get_if<CallStateEvent>(&event)) {
                EXPECT_EQ(s->remoteName.find("s3cret"), std::string::npos);
            }
        }
        return e;
    }

    // Runs the call-token handshake for the client's first request: the request goes out with an
    // empty token and destCall 0, the server answers CALLTOKEN, and the client sends the same
    // request again carrying the token. It returns that second request, which the caller then
    // answers.
    FullFrame tokenRound(uint32_t subclass) {
        std::vector<FullFrame> first = requests(sent());
        EXPECT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].subclass, subclass);
        // The server has no call number yet, so the request names none.
        EXPECT_EQ(first[0].destCall, 0);
        EXPECT_EQ(Ies::parse(first[0].payload)->raw(ie::kCallToken)->size(), 0u);
        FullFrame token;
        token.destCall = first[0].sourceCall;
        token.type = frame_type::kIax;
        token.subclass = cmd::kCallToken;
        // The token is opaque to the client, which must echo it unchanged.
        token.payload = Ies().addString(ie::kCallToken, "1700000000?abcdef").encode();
        client.receive(encodeFullFrame(token), kServer, now);
        std::vector<FullFrame> again = requests(sent());
        EXPECT_EQ(again.size(), 1u);
        // The request that carries the token starts the sequence again at 0, so the attempt that
        // had no token is not counted.
        EXPECT_EQ(again[0].oseq, 0);
        EXPECT_EQ(again[0].destCall, 0);
        EXPECT_EQ(Ies::parse(again[0].payload)->string(ie::kCallToken), "1700000000?abcdef");
        return again[0];
    }

    TimePoint now = kStart;
    // Tests that loop over cases assign a fresh Client here, so nothing carries over between
    // cases.
    Client client{options(), kStart};
    // Ticked by hand in the voice tests; it must outlive the client calls it drives.
    VoicePath voicePath{client};  // the media of client's calls
};

TEST_F(ClientTest, RegistrationWithTokenAndMd5ReportsTheMessageCount) {
    client.registerUser("alice", "s3cret", "10.0.0.2:4569", now);
    const FullFrame regreq = tokenRound(cmd::kRegReq);
    // With no refresh set, the first REGREQ asks for 300 seconds.
    EXPECT_EQ(Ies::parse(regreq.payload)->u16(ie::kRefresh), 300);

    // 77 becomes the server's call number, which the client must then name as destCall.
    Session server(77, Address{}, now);
    // Auth methods 3 is answered with an MD5 result, while 1 alone (two tests down) gets no answer
    // at all.
    deliver(reply(server, regreq, cmd::kRegAuth,
                  Ies().addU16(ie::kAuthMethods, 3).addString(ie::kChallenge, "12345")));
    const std::vector<FullFrame> answer = requests(sent());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].destCall, 77);
    // 1 because the REGREQ that carried the token went out as 0.
    EXPECT_EQ(answer[0].oseq, 1);
    const Ies ies = *Ies::parse(answer[0].payload);
    EXPECT_EQ(ies.string(ie::kMd5Result), md5Answer("12345", "s3cret"));
    // Only the hash of challenge and secret goes out, never the password itself.
    EXPECT_FALSE(ies.has(ie::kPassword));

    // The server grants 60 seconds rather than the 300 asked, and the event text reports the 60.
    deliver(reply(server, answer[0], cmd::kRegAck,
                  Ies().addU16(ie::kRefresh, 60).addU16(ie::kMsgCount, 515)));
    // The client's only frame is the ACK of the REGACK.
    const std::vector<FullFrame> acks = fullFrames(sent());
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].subclass, cmd::kAck);
    const std::vector<Event> e = events();
    EXPECT_EQ(texts(e), std::vector<std::string>{"RegReplyOk from host: 10.0.0.2:4569(60)\n"});
    // The text comes first, then the RegistrationEvent that carries the message count unchanged.
    ASSERT_EQ(e.size(), 2u);
    const auto& ack = std::get<RegistrationEvent>(e[1]);
    EXPECT_EQ(ack.host, "10.0.0.2:4569");
    EXPECT_EQ(ack.user, "alice");
    EXPECT_EQ(ack.messageCount, 515);
}

// The server never answers here, so only the client's own schedule drives the requests.
TEST_F(ClientTest, RefreshIsSixtySecondsAfterEachRequestAskingForSixty) {
    client.registerUser("alice", "s3cret", "10.0.0.2:4569", now);
    EXPECT_EQ(Ies::parse(requests(sent()).at(0).payload)->u16(ie::kRefresh), 300);
    std::vector<long long> requestTimes;
    std::vector<uint16_t> refreshAsked;
    // Over 200 seconds a new request goes out at 60, 120 and 180, each asking for 60 seconds.
    for (int second = 1; second <= 200; ++second) {
        now = kStart + seconds(second);
        client.onTimer(now);
        for (const FullFrame& f : requests(sent())) {
            // Repeats of an unanswered REGREQ are marked retransmitted and skipped; only fresh
            // requests count.
            if (f.subclass == cmd::kRegReq && !f.retransmitted) {
                requestTimes.push_back(second);
                refreshAsked.push_back(*Ies::parse(f.payload)->u16(ie::kRefresh));
            }
        }
    }
    EXPECT_EQ(requestTimes, (std::vector<long long>{60, 120, 180}));
    EXPECT_EQ(refreshAsked, (std::vector<uint16_t>{60, 60, 60}));
}

TEST_F(ClientTest, PlainTextOnlyServerIsRefusedWithoutSendingTheSecret) {
    client.registerUser("alice", "s3cret", "10.0.0.2", now);
    const FullFrame regreq = tokenRound(cmd::kRegReq);
    Session server(78, Address{}, now);
    // Auth methods 1 alone gets no AUTHREP, so no answer and no secret leaves for this server.
    deliver(reply(server, regreq, cmd::kRegAuth, Ies().addU16(ie::kAuthMethods, 1)));
    EXPECT_TRUE(requests(sent()).empty());
    const std::vector<std::string> t = texts(events());
    ASSERT_FALSE(t.empty());
    // The refusal is the last text reported.
    EXPECT_EQ(t.back(), "117");
}

TEST_F(ClientTest, MalformedHostsAndFullSlots) {
    // Port 0, an empty host and a dial string with too many colons are each refused with a text
    // before any lookup or datagram.
    client.registerUser("alice", "s3cret", "10.0.0.2:0", now);
    client.call("alice:s3cret@:4569/600", now);
    client.call("not a:dial:string:", now);
    EXPECT_EQ(texts(events()), (std::vector<std::string>{"105", "113", "113"}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(client.takeLookups().empty());

    // This call takes slot 0 and is selected; selectCall(-1) then leaves no call selected.
    client.call("10.0.0.2/1", now);
    client.selectCall(-1, now);
    client.call("10.0.0.2/2", now);
    // Both slots are busy now, so this call is refused with "112"; selectCall(2) is out of range
    // for two slots and gives "102".
    client.call("10.0.0.2/3", now);
    client.selectCall(2, now);
    const std::vector<Event> e = events();
    EXPECT_EQ(texts(e), (std::vector<std::string>{"112", "102"}));
    const std::vector<CallStateEvent> s = states(e);
    ASSERT_EQ(s.size(), 2u);
    // The selected slot was none, so the second call took the first free one.
    EXPECT_EQ(s[0].callNo, 0);
    EXPECT_EQ(s[1].callNo, 1);
    EXPECT_EQ(s[1].state, call_state::kActive | call_state::kOutgoing | call_state::kSelected);
    EXPECT_EQ(client.selectedCall(), 1);
}

TEST_F(ClientTest, OutgoingCallEventsInOrder) {
    client.setCallerId("Alice", "201");
    // The dial string is user:secret@host/number@context; the secret must not reach the offer or
    // the events.
    client.call("alice:s3cret@10.0.0.2/600@internal", now);
    const FullFrame newFrame = tokenRound(cmd::kNew);
    const Ies offer = *Ies::parse(newFrame.payload);
    EXPECT_EQ(offer.string(ie::kCalledNumber), "600");
    EXPECT_EQ(offer.string(ie::kCalledContext), "internal");
    EXPECT_EQ(offer.string(ie::kCallingName), "Alice");
    EXPECT_EQ(offer.string(ie::kUsername), "alice");
    // The capability offered equals the playable formats given in options().
    EXPECT_EQ(offer.u32(ie::kCapability), format::kUlaw | format::kAlaw | format::kGsm |
                                              format::kSpeex);  // no iLBC: it cannot be played
    EXPECT_EQ(offer.u32(ie::kFormat), format::kSpeex);
    EXPECT_EQ(offer.u16(ie::kVersion), 2);

    Session server(90, Address{}, now);
    // Auth methods 2 with challenge "987": the AUTHREP must carry md5Answer of that challenge and
    // the secret.
    deliver(reply(server, newFrame, cmd::kAuthReq,
                  Ies().addU16(ie::kAuthMethods, 2).addString(ie::kChallenge, "987")));
    const std::vector<FullFrame> authrep = requests(sent());
    ASSERT_EQ(authrep.size(), 1u);
    EXPECT_EQ(authrep[0].subclass, cmd::kAuthRep);
    EXPECT_EQ(Ies::parse(authrep[0].payload)->string(ie::kMd5Result), md5Answer("987", "s3cret"));

    deliver(reply(server, authrep[0], cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw)));
    // Four frames go in one outbox and are delivered in this order.
    Outbox more;
    server.send(frame_type::kControl, control::kRinging, {}, now, more);
    server.send(frame_type::kControl, control::kAnswer, {}, now, more);
    server.send(frame_type::kDtmfEnd, '5', {}, now, more);
    server.send(frame_type::kIax, cmd::kHangup, Ies().addString(ie::kCause, "bye").encode(), now,
                more);
    deliver(more);
    // One ACK for the ACCEPT and one for each of the four frames above.
    EXPECT_EQ(fullFrames(sent()).size(), 5u);  // one ACK each

    const std::vector<Event> e = events();
    // "DTMF53" is "DTMF" followed by the decimal code of '5'; a HANGUP with no cause code reports
    // code 0 before its text.
    EXPECT_EQ(texts(e), (std::vector<std::string>{"109", "110", "DTMF53", "107", "Cause 0 bye"}));
    const std::vector<CallStateEvent> s = states(e);
    ASSERT_EQ(s.size(), 5u);
    const int outgoing = call_state::kActive | call_state::kOutgoing | call_state::kSelected;
    EXPECT_EQ(s[0].state, outgoing);
    EXPECT_EQ(s[0].remote, "600");
    // The remote name is the dial string with the secret removed.
    EXPECT_EQ(s[0].remoteName, "alice@10.0.0.2/600@internal");
    EXPECT_EQ(s[0].local, "Alice");
    // No context was set on the caller's side, so "default" is reported.
    EXPECT_EQ(s[0].localContext, "default");
    // The ACCEPT is reported once, with the codec the server chose.
    EXPECT_EQ(s[1].state, outgoing | call_state::kAccepted);
    EXPECT_EQ(s[1].format, static_cast<int>(format::kUlaw));
    EXPECT_EQ(s[2].state, outgoing | call_state::kRinging);
    EXPECT_EQ(s[3].state, outgoing | call_state::kComplete);
    EXPECT_EQ(s[3].format, static_cast<int>(format::kUlaw));
    EXPECT_EQ(s[4].state, call_state::kFree);
}

// Each way a far end ends a call it was put through to, and the reason the
// program is told after the message number.
TEST_F(ClientTest, FarEndsReasonFollowsItsMessage) {
    // Each case is the frame the server ends the call with and the texts expected: the message
    // number, then "Cause <code> <text>" only when a cause was given.
    const struct {
        const char* name;
        uint8_t type;
        uint32_t subclass;
        Ies ies;
        std::vector<std::string> texts;
    } cases[] = {
        {"reject with text and code",
         frame_type::kIax,
         cmd::kReject,
         Ies().addString(ie::kCause, "No such context/extension").addU8(ie::kCauseCode, 1),
         {"108", "Cause 1 No such context/extension"}},
        {"reject with a code only",
         frame_type::kIax,
         cmd::kReject,
         Ies().addU8(ie::kCauseCode, 21),
         {"108", "Cause 21 "}},
        {"reject with nothing", frame_type::kIax, cmd::kReject, Ies(), {"108"}},
        {"hangup with a code only",
         frame_type::kIax,
         cmd::kHangup,
         Ies().addU8(ie::kCauseCode, 17),
         {"107", "Cause 17 "}},
        {"hangup with nothing", frame_type::kIax, cmd::kHangup, Ies(), {"107"}},
        {"busy", frame_type::kControl, control::kBusy, Ies(), {"108", "Cause 17 "}},
        {"congestion", frame_type::kControl, control::kCongestion, Ies(), {"108", "Cause 34 "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per case, so slot 0 is free and the call-token round happens again.
        client = Client(options(), now);
        client.call("alice:s3cret@10.0.0.2/700", now);
        const FullFrame newFrame = tokenRound(cmd::kNew);
        Session server(90, Address{}, now);
        // GSM is accepted so that the call is up before the case's ending frame arrives.
        deliver(reply(server, newFrame, cmd::kAccept, Ies().addU32(ie::kFormat, format::kGsm)));
        // The events and frames of the setup are drained, so only the ending is checked.
        events();
        sent();
        Outbox end;
        server.send(c.type, c.subclass, c.ies.encode(), now, end);
        deliver(end);
        EXPECT_EQ(texts(events()), c.texts);
        EXPECT_EQ(client.callState(0), call_state::kFree);
        // Busy and congestion are answered with a HANGUP carrying their cause.
        if (c.type == frame_type::kControl) {
            const std::vector<FullFrame> hangup = requests(sent());
            ASSERT_EQ(hangup.size(), 1u);
            EXPECT_EQ(hangup[0].subclass, cmd::kHangup);
            EXPECT_EQ(Ies::parse(hangup[0].payload)->u8(ie::kCauseCode),
                      c.subclass == control::kBusy ? 17 : 34);
        }
    }
}

// --- servers given by name ----------------------------------------------------

TEST_F(ClientTest, CallToANameIsShownAtOnceAndGoesOutOnceLookedUp) {
    client.call(std::string("alice:s3cret@") + kServerName + "/600", now);
    const std::vector<Event> e = events();
    ASSERT_EQ(e.size(), 1u);
    // The call is shown while the name is still looked up: active, outgoing and selected.
    const auto& dialling = std::get<CallStateEvent>(e[0]);
    EXPECT_EQ(dialling.state, call_state::kActive | call_state::kOutgoing | call_state::kSelected);
    EXPECT_EQ(dialling.remoteName, std::string("alice@") + kServerName + "/600");
    EXPECT_EQ(client.selectedCall(), 0);
    // Nothing can go out before the address is known.
    EXPECT_TRUE(sent().empty());
    const std::vector<Client::Lookup> lookups = client.takeLookups();
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].host, kServerName);
    // A lookup is handed out once; taking again yields nothing.
    EXPECT_TRUE(client.takeLookups().empty());

    // Until the answer, the call has nobody to talk to: whatever the program
    // does with it, nothing goes out, and there is no time to keep.
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"select", [&] { client.selectCall(0, now); }},
        {"answer", [&] { client.answer(0, now); }},
        {"dtmf", [&] { client.sendDtmf('1', now); }},
        {"transfer", [&] { client.blindTransfer(0, "601", now); }},
        {"timers", [&] { client.onTimer(now + seconds(30)); }},
        {"voice",
         [&] {
             const std::vector<int16_t> microphone(media::kFrameSamples, 1000);
             std::vector<int16_t> speaker;
             EXPECT_FALSE(voicePath.tick(microphone.data(), speaker, now));
         }},
    };
    // Each command runs on the unresolved call and must send nothing.
    for (const auto& [name, command] : commands) {
        command();
        EXPECT_TRUE(sent().empty()) << name;
    }
    // No media is wanted and no deadline is set until the NEW is sent.
    EXPECT_FALSE(client.mediaWanted());
    EXPECT_FALSE(client.nextDeadline());
    // Only the selection produced a state event.
    EXPECT_EQ(states(events()).size(), 1u);  // the selection's

    // Resolving with the server's IP sends the NEW, starting with the call-token round.
    client.resolved(lookups[0].id, kServer.ip, now);
    // tokenRound checks the NEW goes to the address found.
    const FullFrame newFrame = tokenRound(cmd::kNew);
    const Ies offer = *Ies::parse(newFrame.payload);
    EXPECT_EQ(offer.string(ie::kCalledNumber), "600");
    EXPECT_EQ(offer.string(ie::kUsername), "alice");
    // The call was already shown, so sending the NEW reports nothing new.
    EXPECT_TRUE(events().empty());
    // The NEW waits for an answer, so a deadline exists now.
    EXPECT_TRUE(client.nextDeadline());
}

// drop is null when the call is not ended before the answer; answer holds the IP the lookup gives,
// or nullopt when it fails.
struct LateLookupCase {
    const char* name;
    std::function<void(Client&, TimePoint)> drop;  // ends the call before the answer; or none
    std::optional<uint32_t> answer;
    std::vector<std::string> textsAfterAnswer;
};

TEST_F(ClientTest, FailedLookupEndsTheCallAndOneForAGoneCallChangesNothing) {
    const LateLookupCase cases[] = {
        {"fails", nullptr, std::nullopt, {"113"}},
        {"hung up", [](Client& c, TimePoint t) { c.dumpCall(t); }, kServer.ip, {}},
        {"all dumped", [](Client& c, TimePoint t) { c.dumpAllCalls(t); }, kServer.ip, {}},
        {"rejected", [](Client& c, TimePoint t) { c.rejectCall(t); }, kServer.ip, {}},
        {"hung up, failing", [](Client& c, TimePoint t) { c.dumpCall(t); }, std::nullopt, {}},
    };
    for (const LateLookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh client, so the lookup id and slot 0 belong to this case.
        client = Client(options(), now);
        client.call(std::string(kServerName) + "/600", now);
        const uint64_t id = client.takeLookups().at(0).id;
        events();
        if (c.drop) {
            // The call is ended while its name is still being looked up.
            c.drop(client, now);
            EXPECT_EQ(states(events()).at(0).state, call_state::kFree);
            // The call had never been sent, so ending it sends nothing either.
            EXPECT_TRUE(sent().empty()) << "a call never placed was hung up";
            // The slot is taken again before the late answer comes.
            client.call("10.0.0.2/700", now);
            EXPECT_EQ(requests(sent()).size(), 1u);
            events();
        }
        const int before = client.callState(0);
        // The late answer is matched by lookup id, not by slot, so it must not touch the new call
        // in slot 0.
        client.resolved(id, c.answer, now);
        const std::vector<Event> e = events();
        EXPECT_EQ(texts(e), c.textsAfterAnswer);
        EXPECT_TRUE(sent().empty());
        if (c.drop) {
            EXPECT_TRUE(e.empty());
            EXPECT_EQ(client.callState(0), before);
        } else {
            // A failed lookup with no drop frees the call with "113" and leaves no call selected.
            const std::vector<CallStateEvent> s = states(e);
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0].callNo, 0);
            EXPECT_EQ(s[0].state, call_state::kFree);
            EXPECT_EQ(client.selectedCall(), -1);
        }
    }
}

TEST_F(ClientTest, RegistrationToANameWaitsForItsLookup) {
    const struct {
        const char* name;
        std::optional<uint32_t> answer;
        std::vector<std::string> texts;
    } cases[] = {{"found", kServer.ip, {}}, {"not found", std::nullopt, {"105"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client = Client(options(), now);
        // A registration to a name reports nothing until its lookup is answered.
        client.registerUser("alice", "s3cret", kServerName, now);
        EXPECT_TRUE(events().empty());
        const std::vector<Client::Lookup> lookups = client.takeLookups();
        ASSERT_EQ(lookups.size(), 1u);
        EXPECT_EQ(lookups[0].host, kServerName);
        // Neither sent nor refreshed while the name is looked up.
        EXPECT_FALSE(client.nextDeadline());
        client.onTimer(now + seconds(90));
        EXPECT_TRUE(sent().empty());

        // Found, the REGREQ goes out with its token round; not found, "105" is reported and the
        // registration is dropped for good.
        client.resolved(lookups[0].id, c.answer, now);
        EXPECT_EQ(texts(events()), c.texts);
        if (c.answer) {
            const FullFrame regreq = tokenRound(cmd::kRegReq);
            EXPECT_EQ(Ies::parse(regreq.payload)->u16(ie::kRefresh), 300);
        } else {
            // Dropped: nothing ever goes out for it.
            EXPECT_TRUE(sent().empty());
            EXPECT_FALSE(client.nextDeadline());
            client.onTimer(now + seconds(200));
            EXPECT_TRUE(sent().empty());
        }
        // A second answer for the same lookup changes nothing.
        client.resolved(lookups[0].id, c.answer, now);
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(sent().empty());
    }
}

class IncomingTest : public ClientTest {
protected:
    FullFrame incomingNew(uint16_t source, uint32_t fmt, uint32_t capability) {
        FullFrame f;
        f.sourceCall = source;
        f.type = frame_type::kIax;
        f.subclass = cmd::kNew;
        f.payload = Ies()
                        .addU16(ie::kVersion, 2)
                        .addString(ie::kCallingNumber, "200")
                        .addString(ie::kCallingName, "Ann")
                        .addString(ie::kCalledNumber, "alice")
                        .addString(ie::kCalledContext, "10.0.0.2")
                        .addU32(ie::kFormat, fmt)
                        .addU32(ie::kCapability, capability)
                        .encode();
        return f;
    }

    // The caller acknowledges our ACCEPT, naming our call number.
    void confirm(const FullFrame& accept, const Address& from = kServer) {
        FullFrame ack;
        ack.sourceCall = accept.destCall;
        ack.destCall = accept.sourceCall;
        ack.timestamp = accept.timestamp;
        ack.oseq = 1;
        ack.iseq = 1;
        ack.type = frame_type::kIax;
        ack.subclass = cmd::kAck;
        client.receive(encodeFullFrame(ack), from, now);
    }
};

TEST_F(IncomingTest, AnnouncedInOrderAndAnsweredBySelecting) {
    const FullFrame offer = incomingNew(300, format::kAlaw, format::kAlaw | format::kUlaw);
    // Although the client prefers GSM, the ACCEPT below takes the caller's own format, A-law.
    client.setFormats(format::kGsm, 1550);
    client.receive(encodeFullFrame(offer), kServer, now);
    // One ACCEPT, which acknowledges the NEW; nothing is shown until the
    // caller acknowledges it in turn.
    const std::vector<FullFrame> out = fullFrames(sent());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].subclass, cmd::kAccept);
    // iseq 1 acknowledges the NEW, which went out as 0, so no separate ACK is needed.
    EXPECT_EQ(out[0].iseq, 1);
    EXPECT_EQ(Ies::parse(out[0].payload)->u32(ie::kFormat), format::kAlaw);
    EXPECT_TRUE(events().empty());
    // The call takes no slot and is not shown until the ACCEPT is acknowledged.
    EXPECT_EQ(client.callState(0), call_state::kFree);

    // The confirmation makes the client send RINGING and report the call.
    confirm(out[0]);
    const std::vector<FullFrame> ringing = fullFrames(sent());
    ASSERT_EQ(ringing.size(), 1u);
    EXPECT_EQ(ringing[0].type, frame_type::kControl);
    EXPECT_EQ(ringing[0].subclass, control::kRinging);

    std::vector<Event> e = events();
    // Two texts, then the ringing call's state, then a last text.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(std::get<TextEvent>(e[0]).text, "122");
    EXPECT_EQ(std::get<TextEvent>(e[1]).text, "CB(iaxc_service_network)");
    const auto& shown = std::get<CallStateEvent>(e[2]);
    EXPECT_EQ(shown.state, call_state::kActive | call_state::kRinging);
    EXPECT_EQ(shown.remote, "200");
    EXPECT_EQ(shown.remoteName, "Ann");
    EXPECT_EQ(shown.local, "alice");
    EXPECT_EQ(shown.localContext, "10.0.0.2");
    EXPECT_EQ(std::get<TextEvent>(e[3]).text, "123");

    // The server repeats its NEW: acknowledged again, nothing new happens.
    client.receive(encodeFullFrame(offer), kServer, now);
    EXPECT_EQ(fullFrames(sent()).size(), 1u);
    EXPECT_TRUE(events().empty());

    // Selecting a ringing incoming call answers it.
    client.selectCall(0, now);
    const std::vector<FullFrame> answer = requests(sent());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].subclass, control::kAnswer);
    e = events();
    EXPECT_EQ(texts(e), std::vector<std::string>{"CB(iaxc_answer_call)"});
    EXPECT_EQ(states(e).at(0).state,
              call_state::kActive | call_state::kComplete | call_state::kSelected);
    // Answering the answered call again sends and reports nothing.
    client.answer(0, now);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(events().empty());

    // DTMF: the low byte of the code, on the selected call; its BEGIN goes
    // at once (the END follows on a timer).
    client.sendDtmf(256 + '1', now);
    const std::vector<FullFrame> dtmf = requests(sent());
    ASSERT_EQ(dtmf.size(), 1u);
    EXPECT_EQ(dtmf[0].type, frame_type::kDtmfBegin);
    EXPECT_EQ(dtmf[0].subclass, uint32_t{'1'});

    // The selected call is rejected, with a fixed cause text.
    client.rejectCall(now);
    const std::vector<FullFrame> reject = requests(sent());
    ASSERT_EQ(reject.size(), 1u);
    EXPECT_EQ(reject[0].subclass, cmd::kReject);
    EXPECT_EQ(Ies::parse(reject[0].payload)->string(ie::kCause), "Call rejected manually.");
    EXPECT_EQ(states(events()).at(0).state, call_state::kFree);
}

TEST_F(IncomingTest, NoFreeSlotOrNoCommonCodecIsRejected) {
    // Two outgoing calls fill both slots before the incoming NEW arrives.
    client.call("10.0.0.2/1", now);
    client.call("10.0.0.2/2", now);
    sent();
    events();
    client.receive(encodeFullFrame(incomingNew(301, format::kUlaw, format::kUlaw)), kServer, now);
    std::vector<FullFrame> out = requests(sent());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].subclass, cmd::kReject);
    EXPECT_EQ(Ies::parse(out[0].payload)->string(ie::kCause), "Too many calls, we're busy!");
    EXPECT_EQ(texts(events()), std::vector<std::string>{"121"});

    // Both calls are dumped, one "114" each, so the next NEW finds a free slot.
    client.dumpAllCalls(now);
    EXPECT_EQ(texts(events()), (std::vector<std::string>{"114", "114"}));
    sent();
    // The slot is free but iLBC is not playable, so the NEW is rejected for its codec instead.
    client.receive(encodeFullFrame(incomingNew(302, format::kIlbc, format::kIlbc)), kServer, now);
    out = requests(sent());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Ies::parse(out[0].payload)->string(ie::kCause), "Could not negotiate common codec");
}

TEST_F(IncomingTest, FramesFromElsewhereOrForUnknownCallsChangeNothing) {
    client.receive(encodeFullFrame(incomingNew(303, format::kUlaw, format::kUlaw)), kServer, now);
    const FullFrame accept = fullFrames(sent()).at(0);
    confirm(accept);
    sent();
    events();

    FullFrame hangup;
    hangup.sourceCall = 303;
    hangup.destCall = accept.sourceCall;
    hangup.oseq = 1;
    hangup.iseq = 2;
    hangup.type = frame_type::kIax;
    hangup.subclass = cmd::kHangup;
    // From another address, for another call, and cut short.
    client.receive(encodeFullFrame(hangup), Address{kServer.ip, 9999}, now);
    FullFrame other = hangup;
    // A call number the client never gave out matches no call.
    other.destCall = static_cast<uint16_t>(accept.sourceCall + 1);
    client.receive(encodeFullFrame(other), kServer, now);
    Bytes cut = encodeFullFrame(hangup);
    // Seven bytes is too short for a full frame, so it is dropped.
    cut.resize(7);
    client.receive(cut, kServer, now);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(client.callState(0), call_state::kActive | call_state::kRinging);

    // The peer may not know our call number yet: its own identifies the call.
    hangup.destCall = 0;
    client.receive(encodeFullFrame(hangup), kServer, now);
    EXPECT_EQ(texts(events()), std::vector<std::string>{"107"});
    EXPECT_EQ(client.callState(0), call_state::kFree);
}

TEST_F(ClientTest, VanishedPeerTimesTheCallOut) {
    client.call("10.0.0.2/600", now);
    const FullFrame newFrame = requests(sent()).at(0);
    Session server(91, Address{}, now);
    deliver(reply(server, newFrame, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw)));
    sent();
    events();
    // The server goes silent: pings go unanswered until the call is cleared.
    std::vector<std::string> t;
    // The loop stops at the first text, or after 40 seconds without one.
    for (int second = 1; second <= 40 && t.empty(); ++second) {
        now = kStart + seconds(second);
        client.onTimer(now);
        sent();
        t = texts(events());
    }
    // "103" is the only text when the call is cleared for lack of answers.
    EXPECT_EQ(t, std::vector<std::string>{"103"});
    EXPECT_EQ(client.callState(0), call_state::kFree);
}

TEST_F(ClientTest, FramesAwaitingAnAckAreRepeatedWhenDueAndNotBefore) {
    // Each command's frame must reach the timers: unacknowledged, it is the
    // next deadline and goes again then, not a moment before.
    const struct {
        const char* name;
        std::function<void()> send;
        uint8_t type;
        uint32_t subclass;
    } cases[] = {
        {"DTMF", [&] { client.startDtmf('5', now); }, frame_type::kDtmfBegin, '5'},
        {"transfer", [&] { client.blindTransfer(0, "601", now); }, frame_type::kIax,
         cmd::kTransfer},
        {"hang-up", [&] { client.dumpCall(now); }, frame_type::kIax, cmd::kHangup},
    };
    for (const auto& c : cases) {
        // A fresh client per case whose call is complete, so each command acts on a call that is
        // up.
        client = Client(options(), now);
        client.setFormats(format::kUlaw, format::kUlaw);
        client.call("10.0.0.2/600", now);
        const FullFrame newFrame = requests(sent()).at(0);
        Session server(92, Address{}, now);
        deliver(reply(server, newFrame, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw)));
        Outbox answer;
        server.send(frame_type::kControl, control::kAnswer, {}, now, answer);
        deliver(answer);
        sent();
        ASSERT_NE(client.callState(0) & call_state::kComplete, 0) << c.name;

        // A pass in between: the timers are up to date before the command.
        now += seconds(1);
        client.onTimer(now);
        ASSERT_TRUE(sent().empty()) << c.name;
        c.send();
        const std::vector<FullFrame> first = requests(sent());
        ASSERT_EQ(first.size(), 1u) << c.name;
        // The command's frame must set the next deadline at now plus kFirstRetransmit.
        EXPECT_EQ(client.nextDeadline(), now + Session::kFirstRetransmit) << c.name;
        // One millisecond early nothing is repeated; at the deadline the same frame goes again,
        // with its oseq unchanged.
        client.onTimer(now + Session::kFirstRetransmit - Millis(1));
        EXPECT_TRUE(sent().empty()) << c.name;
        client.onTimer(now + Session::kFirstRetransmit);
        const std::vector<FullFrame> again = requests(sent());
        ASSERT_EQ(again.size(), 1u) << c.name;
        EXPECT_TRUE(again[0].retransmitted) << c.name;
        EXPECT_EQ(again[0].type, c.type) << c.name;
        EXPECT_EQ(again[0].subclass, c.subclass) << c.name;
        EXPECT_EQ(again[0].oseq, first[0].oseq) << c.name;
    }
}

TEST_F(ClientTest, VoiceStartsAndWrapsWithFullFramesAndMiniFramesBetween) {
    client.setFormats(format::kUlaw, format::kUlaw);
    client.call("10.0.0.2/600", now);
    const FullFrame newFrame = requests(sent()).at(0);
    Session server(92, Address{}, now);
    deliver(reply(server, newFrame, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw)));
    Outbox answer;
    server.send(frame_type::kControl, control::kAnswer, {}, now, answer);
    deliver(answer);
    sent();
    ASSERT_TRUE(client.mediaWanted());

    const std::vector<int16_t> microphone(media::kFrameSamples, 1000);
    std::vector<int16_t> speaker;
    std::vector<uint32_t> fullAt;  // timestamps of full voice frames
    uint32_t lastMini = 0;
    size_t minis = 0;
    // 3400 ticks of 20 ms make 68 s, past the 65.536 s at which a 16-bit millisecond timestamp
    // wraps.
    for (int tick = 0; tick < 3400; ++tick) {
        now += Millis(20);
        voicePath.tick(microphone.data(), speaker, now);
        EXPECT_EQ(speaker.size(), media::kFrameSamples);
        for (const Datagram& d : client.takeOutbox()) {
            const Frame frame = *parseFrame(d.bytes);
            if (const auto* mini = std::get_if<MiniFrame>(&frame)) {
                // 20 ms of μ-law is one byte per sample, 160 bytes.
                EXPECT_EQ(mini->payload.size(), 160u);
                lastMini = mini->timestamp;
                ++minis;
            } else if (std::get<FullFrame>(frame).type == frame_type::kVoice) {
                fullAt.push_back(std::get<FullFrame>(frame).timestamp);
                EXPECT_EQ(std::get<FullFrame>(frame).subclass, format::kUlaw);
            }
        }
    }
    // One full frame to start, one when the 16-bit timestamp wraps after
    // 65.536 s; everything else goes as mini frames.
    ASSERT_EQ(fullAt.size(), 2u);
    // Timestamps are in milliseconds: the first full frame falls before 0x10000 and the second
    // within 20 ms after it.
    EXPECT_LT(fullAt[0], 0x10000u);
    EXPECT_GE(fullAt[1], 0x10000u);
    EXPECT_LT(fullAt[1] - 0x10000u, 20u);
    // 3400 frames in all, two of them full, leaves 3398 mini frames.
    EXPECT_EQ(minis, 3400u - 2u);
    // Mini frames carry only the low 16 bits of the timestamp, so even after the wrap they stay
    // below 0x10000.
    EXPECT_LT(lastMini, 0x10000u);
}

}  // namespace
}  // namespace tavox
