// The engine through its C interface against the project's IAX2 server, over
// real UDP on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "engine/engine_harness.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wav.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

class EngineServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = startServer(dir.file("users.conf").toStdString(),
                             "# test users\n"
                             "user alice s3cret msgcount=515\n"
                             "user bob b0b msgcount=3\n"
                             "user plain pl41n auth=plaintext\n"
                             "user dave pa/ss@x\n",
                             host);
        ASSERT_TRUE(server) << "the test server did not start";
        ASSERT_EQ(recorder().start(), 0);
    }

    void TearDown() override {
        recorder().react({});
        recorder().stop();
        if (server) {
            server->stop();
        }
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }

    void registerAlice() {
        IAX_Register("alice", "s3cret", host.c_str());
        ASSERT_TRUE(recorder().waitFor(
            [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 5s));
    }

    // Places a call to an extension as alice and waits until it is answered.
    void callAnswered(const std::string& extension, int callNo = 0) {
        IAX_Call(("alice:s3cret@" + host + "/" + extension).c_str());
        ASSERT_TRUE(
            recorder().waitForState(callNo, kActive | kOutgoing | kComplete | kSelected, 5s))
            << extension;
    }

    TempDir dir;
    std::unique_ptr<Process> server;
    std::string host;
};

TEST_F(EngineServerTest, RegistrationReportsHostAndMessageCount) {
    IAX_Register("alice", "s3cret", host.c_str());
    const std::optional<EngineEvent> ok = recorder().waitFor(
        [](const EngineEvent& e) {
            return e.kind == EngineEvent::kText && e.text.rfind("RegReplyOk from host: ", 0) == 0;
        },
        5s);
    ASSERT_TRUE(ok);
    const std::optional<EngineEvent> ack = recorder().waitFor(
        [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 5s);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->text, host);
    EXPECT_EQ(ack->count, 515);
    EXPECT_TRUE(server->waitFor("registered alice", 2s));
}

// A program in C, written to the published header, with an engine of its own.
TEST_F(EngineServerTest, AProgramInCReadsHostAndMessageCount) {
    Process program({TAVOX_C_API, host},
                    {"TAVOX_PORT=" + std::to_string(freeUdpPort()), "TAVOX_AUDIO_DRIVER=file"});
    EXPECT_TRUE(program.waitFor("passed", 15s)) << [&] {
        std::string said;
        for (const std::string& line : program.lines()) {
            said += line + "\n";
        }
        return said;
    }();
    // It prints its verdict just before it ends: wait for that, not a signal.
    std::optional<int> status;
    for (int i = 0; i < 500 && !(status = program.exited()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 0);
}

TEST_F(EngineServerTest, WrongSecretAndPlainTextOnlyServerAreRejected) {
    IAX_Register("alice", "wrong", host.c_str());
    EXPECT_TRUE(recorder().waitForText("117", 5s));
    IAX_Register("plain", "pl41n", host.c_str());
    EXPECT_TRUE(recorder().waitForText("117", 5s));
    const std::vector<EngineEvent> all = recorder().all();
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(),
                      [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }),
        0);
}

TEST_F(EngineServerTest, OutgoingCallRingsIsAnsweredAndHungUp) {
    IAX_SetCallerID("Alice", "201");
    IAX_Call(("alice:s3cret@" + host + "/600").c_str());
    const std::optional<EngineEvent> dialled =
        recorder().waitForState(0, kActive | kOutgoing | kSelected, 5s);
    ASSERT_TRUE(dialled);
    EXPECT_EQ(dialled->remote, "600");
    EXPECT_EQ(dialled->remoteName, "alice@" + host + "/600");
    EXPECT_EQ(dialled->local, "Alice");
    EXPECT_EQ(dialled->localContext, "default");
    EXPECT_TRUE(recorder().waitForText("109", 5s));
    EXPECT_TRUE(recorder().waitForState(0, kActive | kOutgoing | kRinging | kSelected, 1s));
    EXPECT_TRUE(recorder().waitForText("110", 5s));
    EXPECT_TRUE(recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 1s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForText("114", 2s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(server->waitFor("hangup alice", 3s));
}

TEST_F(EngineServerTest, IncomingCallIsAnnouncedAnsweredAndEndedByTheFarEnd) {
    registerAlice();
    server->write("call alice 200 Ann");
    ASSERT_TRUE(recorder().waitForText("122", 5s));
    EXPECT_TRUE(recorder().waitForText("CB(iaxc_service_network)", 1s));
    const std::optional<EngineEvent> ringing =
        recorder().waitFor([](const EngineEvent& e) { return e.kind == EngineEvent::kState; }, 1s);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->state, kActive | kRinging);
    EXPECT_EQ(ringing->remote, "200");
    EXPECT_EQ(ringing->remoteName, "Ann");
    EXPECT_EQ(ringing->local, "alice");
    EXPECT_TRUE(recorder().waitForText("123", 1s));

    IAX_SelectCall(ringing->callNo);
    EXPECT_TRUE(recorder().waitForText("CB(iaxc_answer_call)", 2s));
    EXPECT_TRUE(recorder().waitForState(ringing->callNo, kActive | kComplete | kSelected, 2s));
    EXPECT_TRUE(server->waitFor("answer", 3s));

    server->write("hangup alice");
    EXPECT_TRUE(recorder().waitForText("107", 5s));
    EXPECT_TRUE(recorder().waitForState(ringing->callNo, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineServerTest, CallerNumbersAndNamesArriveAsUnicode) {
    registerAlice();
    // A malformed escape places no call: the first call to ring is the next.
    server->write("call alice 200 bad\\q");
    EXPECT_TRUE(server->waitFor("error bad escape", 2s));
    const struct {
        const char* command;  // the server's CALLERNUM and CALLERNAME, escaped
        const char* number;   // what the program is told, in UTF-8
        const char* name;
    } cases[] = {
        {"200 J\\xfcrgen", "200", "J\xc3\xbcrgen"},
        {"200 Zo\xc3\xab Tr\xc3\xa2n", "200", "Zo\xc3\xab Tr\xc3\xa2n"},
        {"\\x32\\x30\\x31 \\x80 Caf\\xe9", "201", "\xe2\x82\xac Caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        server->write(std::string("call alice ") + c.command);
        const std::optional<EngineEvent> ringing = recorder().waitFor(
            [](const EngineEvent& e) {
                return e.kind == EngineEvent::kState && (e.state & kRinging) != 0;
            },
            5s);
        ASSERT_TRUE(ringing) << c.command;
        EXPECT_EQ(ringing->remote, c.number) << c.command;
        EXPECT_EQ(ringing->remoteName, c.name) << c.command;
        server->write("hangup alice");
        ASSERT_TRUE(recorder().waitForState(ringing->callNo, TAVOX_CALL_FREE, 5s)) << c.command;
    }
}

TEST_F(EngineServerTest, SecretHoldingSlashAndAtRegistersAndCalls) {
    IAX_Register("dave", "pa/ss@x", host.c_str());
    ASSERT_TRUE(recorder().waitFor(
        [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 5s));
    EXPECT_TRUE(server->waitFor("registered dave", 2s));
    IAX_Call(("dave:pa/ss@x@" + host + "/600").c_str());
    const std::optional<EngineEvent> answered =
        recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 5s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->remote, "600");
    EXPECT_EQ(answered->remoteName, "dave@" + host + "/600");
    EXPECT_TRUE(server->waitFor("call dave -> 600", 2s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineServerTest, IncomingCallRejectedLocally) {
    registerAlice();
    server->write("call alice 200 Ann");
    ASSERT_TRUE(recorder().waitForText("123", 5s));
    // Selecting answers a ringing call; the reject follows.
    IAX_SelectCall(0);
    IAX_RejectCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(server->waitFor("reject alice Call rejected manually.", 3s));
}

TEST_F(EngineServerTest, CallStateEventsNameTheirCallsPeerAsItWasThen) {
    registerAlice();
    // The call ends before its ringing event is delivered: the peer is still
    // the one the event reports, not the free slot's.
    recorder().react([](const EngineEvent& e) {
        if (e.kind == EngineEvent::kText && e.text == "122") {
            IAX_DumpAllCalls();
        }
    });
    server->write("call alice 200 Ann");
    const std::optional<EngineEvent> ringing = recorder().waitForState(0, kActive | kRinging, 5s);
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(ringing->peerFound);
    EXPECT_EQ(ringing->peer, host);
    const std::optional<EngineEvent> freed = recorder().waitForState(0, TAVOX_CALL_FREE, 2s);
    ASSERT_TRUE(freed);
    EXPECT_FALSE(freed->peerFound);
    recorder().react({});

    // An outgoing call's events name the server it goes to.
    IAX_Call(("alice:s3cret@" + host + "/600").c_str());
    const std::optional<EngineEvent> answered =
        recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 5s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->peer, host);
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    // Outside a callback there is no event to ask about.
    char peer[32] = "unchanged";
    EXPECT_EQ(IAX_GetCallStatePeer(peer, static_cast<int>(sizeof peer)), -1);
    EXPECT_STREQ(peer, "unchanged");
}

TEST_F(EngineServerTest, FarEndRejectsIsBusyOrHangsUp) {
    for (const char* extension : {"603", "602"}) {
        IAX_Call(("alice:s3cret@" + host + "/" + extension).c_str());
        EXPECT_TRUE(recorder().waitForText("108", 5s)) << extension;
        EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s)) << extension;
    }
    callAnswered("605");
    EXPECT_TRUE(recorder().waitForText("107", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineServerTest, DtmfGoesBothWays) {
    callAnswered("601");
    IAX_SendDTMF(256 + '5');  // only the low byte counts
    EXPECT_TRUE(server->waitFor("dtmf alice 5", 3s));
    EXPECT_TRUE(recorder().waitForText("DTMF53", 3s));
    IAX_DumpAllCalls();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineServerTest, BlindTransferHandsTheCallOver) {
    callAnswered("600");
    IAX_BlindTransferCall(0, "601");
    EXPECT_TRUE(server->waitFor("transfer alice -> 601", 3s));
    EXPECT_TRUE(recorder().waitForText("107", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineServerTest, TwoCallsAndSelection) {
    callAnswered("600", 0);
    // The selected slot is busy, so the second call takes the free one.
    callAnswered("601", 1);
    IAX_SelectCall(0);
    EXPECT_TRUE(recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 2s));
    IAX_SelectCall(5);
    EXPECT_TRUE(recorder().waitForText("102", 2s));
    IAX_DumpAllCalls();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(recorder().waitForState(1, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineServerTest, ThirtyTwoCallsOnOneEngineEachKeepTheirAudio) {
    // The server's tone extension sends voice on every call at once; only
    // the selected call is heard, so each is selected in turn: its tone must
    // show in the output level, and what is played must have no gaps.
    constexpr int kCalls = 32;
    // The tone is about -12 dB; a call whose audio is gone plays silence.
    constexpr int kHeardDb = -20;
    // A healthy engine leaves no gap on loopback; a loaded machine a few.
    constexpr double kMaxGapShare = 0.05;
    // Left out at each end of the recording's part that covers the turns.
    constexpr auto kMargin = 300ms;
    constexpr size_t kSamplesPerMs = 8;
    const std::string speaker = dir.file("speaker.wav").toStdString();
    recorder().stop();
    ::setenv("TAVOX_AUDIO_OUT", speaker.c_str(), 1);
    ASSERT_EQ(recorder().start(kCalls), 0);
    ::unsetenv("TAVOX_AUDIO_OUT");
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    for (int i = 0; i < kCalls; ++i) {
        callAnswered("601", i);
    }
    const auto levels = [](const EngineEvent& e) { return e.kind == EngineEvent::kLevels; };
    const auto turnsBegin = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        IAX_SelectCall(i);
        ASSERT_TRUE(recorder().waitForState(i, kActive | kOutgoing | kComplete | kSelected, 5s));
        // The first report may still cover the call selected before.
        ASSERT_TRUE(recorder().waitFor(levels, 5s)) << "call " << i;
        EXPECT_TRUE(recorder().waitFor(
            [&](const EngineEvent& e) { return levels(e) && e.format > kHeardDb; }, 5s))
            << "call " << i << " is silent";
    }
    const auto turns = std::chrono::steady_clock::now() - turnsBegin;
    IAX_DumpAllCalls();
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_TRUE(recorder().waitForState(i, TAVOX_CALL_FREE, 5s)) << "call " << i;
    }
    recorder().stop();  // the recording is complete once the engine stops

    // The recording ends with the calls; its last part covers the turns.
    const std::vector<int16_t> played = readWav(speaker);
    const auto samplesOf = [](auto duration) {
        return static_cast<size_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) *
               kSamplesPerMs;
    };
    ASSERT_GT(played.size(), samplesOf(turns));
    ASSERT_GT(turns, 3 * kMargin);
    const auto end = played.end() - static_cast<std::ptrdiff_t>(samplesOf(kMargin));
    const auto begin = played.end() - static_cast<std::ptrdiff_t>(samplesOf(turns - kMargin));
    EXPECT_LT(gapShare(std::vector<int16_t>(begin, end)), kMaxGapShare);
}

TEST_F(EngineServerTest, EventsKeepTheirOrderWhenPassesOverlapAndCallbacksCallIn) {
    // A second thread passes alongside the engine's, every callback passes
    // again, and the answer's callback hangs up.
    std::atomic<bool> done{false};
    std::thread passer([&] {
        while (!done) {
            IAX_ProcessCalls();
            IAX_milliSleep(1);
        }
    });
    recorder().react([](const EngineEvent& e) {
        IAX_ProcessCalls();
        if (e.kind == EngineEvent::kState && (e.state & kComplete) != 0) {
            IAX_DumpCall();
        }
    });
    IAX_Call(("alice:s3cret@" + host + "/600").c_str());
    const bool freed = recorder().waitForState(0, TAVOX_CALL_FREE, 5s).has_value();
    recorder().react({});
    done = true;
    passer.join();
    ASSERT_TRUE(freed);

    const auto state = [](int bits) { return "state " + std::to_string(bits); };
    std::vector<std::string> seen;
    for (const EngineEvent& e : recorder().all()) {
        if (e.kind == EngineEvent::kText) {
            seen.push_back(e.text);
        } else if (e.kind == EngineEvent::kState) {
            seen.push_back(state(e.state));
        }
    }
    const int dialling = kActive | kOutgoing | kSelected;
    EXPECT_EQ(seen, (std::vector<std::string>{
                        state(dialling), state(dialling | TAVOX_CALL_ACCEPTED), "109",
                        state(dialling | kRinging), "110", state(dialling | kComplete), "114",
                        state(TAVOX_CALL_FREE)}));
    EXPECT_FALSE(recorder().overlapped());
    EXPECT_TRUE(server->waitFor("hangup alice", 3s));
}

TEST_F(EngineServerTest, VanishedServerTimesTheCallOut) {
    callAnswered("600");
    server->signal(SIGSTOP);
    EXPECT_TRUE(recorder().waitForText("103", 40s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    server->signal(SIGCONT);
}

TEST_F(EngineServerTest, CapturedTrafficIsWellFormedIax2AndHoldsNoSecret) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "capturing needs root";
    }
    const std::string pcap = dir.file("call.pcap").toStdString();
    Capture capture(pcap, {std::stoi(host.substr(host.find(':') + 1)), recorder().port()});
    registerAlice();
    callAnswered("601");
    IAX_SendDTMF('7');
    EXPECT_TRUE(recorder().waitForText("DTMF55", 3s));
    IAX_DumpCall();
    ASSERT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));

    EXPECT_GT(capture.frames(), 20u);
    EXPECT_EQ(capture.problems(), std::vector<std::string>{});
    EXPECT_FALSE(readBytes(QString::fromStdString(pcap)).contains("s3cret"));
}

TEST_F(EngineServerTest, SetUpCompletesThroughTwentyPercentLoss) {
    Process relay(
        {UDP_RELAY, "--listen", "127.0.0.1:0", "--to", host, "--drop", "0.2", "--seed", "7"});
    const std::optional<std::string> ready = relay.waitFor("relay ", 5s);
    ASSERT_TRUE(ready);
    const std::string via = ready->substr(6, ready->find(" ->") - 6);

    IAX_Register("alice", "s3cret", via.c_str());
    ASSERT_TRUE(recorder().waitFor(
        [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 30s));
    IAX_Call(("alice:s3cret@" + via + "/600").c_str());
    ASSERT_TRUE(recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 30s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 5s));
}

}  // namespace
}  // namespace pelora::test
