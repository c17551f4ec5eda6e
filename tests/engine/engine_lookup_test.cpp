// Host names looked up while calls go on. A lookup never holds up the engine,
// so a slow DNS server does not cut a running call, and a lookup that ends
// after its call is gone changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "engine/engine_harness.h"
#include "engine/slow_lookup.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wav.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

constexpr int kDialling = kActive | kOutgoing | kSelected;

constexpr int kSampleRate = 8000;
constexpr double kTone = 1004;
constexpr double kToneAmplitude = 0.3;
// The tone echoed through u-law both ways measures over 30 dB; silence or
// noise far less.
constexpr double kEchoSnrFloorDb = 20;
// An echo call lasts well past a slow lookup started early in it.
constexpr auto kLookupAfter = 500ms;
constexpr auto kCallLength = kLookupAfter + kSlowLookupTime + 1500ms;
// How much less a call with a lookup in it may record than one without: a
// little scheduling noise. A lookup that held the engine up would cut
// nearly all of kSlowLookupTime.
constexpr size_t kAllowedLoss = kSampleRate / 2;

class EngineLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        microphone = dir.file("microphone.wav").toStdString();
        speaker = dir.file("speaker.wav").toStdString();
        // Each call plays the file from its start: the tone outlasts any call.
        const double toneSeconds = std::chrono::duration<double>(2 * kCallLength).count();
        writeWav(microphone, sineTone(kTone, kToneAmplitude, toneSeconds));
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_AUDIO_IN", microphone.c_str(), 1);
        ::setenv("TAVOX_AUDIO_OUT", speaker.c_str(), 1);
        server = startServer(dir.file("users.conf").toStdString(), "user alice s3cret\n", host);
        ASSERT_TRUE(server) << "the test server did not start";
        port = host.substr(host.find(':'));
        ASSERT_EQ(recorder().start(), 0);
        // A steady tone is what noise reduction removes.
        IAX_SetFilters(0);
        IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    }

    void TearDown() override {
        recorder().stop();
        if (server) {
            server->stop();
        }
        ::unsetenv("TAVOX_AUDIO_DRIVER");
        ::unsetenv("TAVOX_AUDIO_IN");
        ::unsetenv("TAVOX_AUDIO_OUT");
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }

    // A call to the server's echo, kCallLength long, that runs `during` on
    // another thread a moment after it is answered (so that a command that
    // blocks cannot stretch the call); what was heard in it, empty when the
    // call failed.
    std::vector<int16_t> echoCall(const std::function<void()>& during) {
        IAX_Call(("alice:s3cret@" + host + "/600").c_str());
        if (!recorder().waitForState(0, kDialling | kComplete, 5s)) {
            return {};
        }
        std::thread command([&] {
            std::this_thread::sleep_for(kLookupAfter);
            during();
        });
        std::this_thread::sleep_for(kCallLength);
        IAX_DumpCall();
        command.join();
        if (!recorder().waitForState(0, TAVOX_CALL_FREE, 2s)) {
            return {};
        }
        return readWav(speaker);
    }

    // Every call-state event for callNo after the first one that is free.
    std::vector<int> statesAfterFree(int callNo) {
        std::vector<int> after;
        bool freed = false;
        for (const EngineEvent& e : recorder().all()) {
            if (e.kind == EngineEvent::kState && e.callNo == callNo) {
                if (freed) {
                    after.push_back(e.state);
                }
                freed = freed || e.state == TAVOX_CALL_FREE;
            }
        }
        return after;
    }

    TempDir dir;
    std::string microphone, speaker;
    std::unique_ptr<Process> server;
    std::string host;  // IP:PORT
    std::string port;  // :PORT
};

TEST_F(EngineLookupTest, SlowLookupDoesNotCutARunningCall) {
    const std::vector<int16_t> alone = echoCall([] {});
    const int lookupsBefore = slowLookupsStarted();
    const std::string slowHost = kSlowLookupName + port;
    const std::vector<int16_t> withLookup =
        echoCall([&] { IAX_Register("alice", "s3cret", slowHost.c_str()); });
    ASSERT_GT(alone.size(), static_cast<size_t>(kSampleRate)) << "the echo call failed";
    ASSERT_FALSE(withLookup.empty()) << "the echo call failed";
    // The echoed tone is what was heard, not silence.
    const std::vector<int16_t> lastSecond(withLookup.end() - kSampleRate, withLookup.end());
    EXPECT_GT(medianBlockSnr(lastSecond, kTone), kEchoSnrFloorDb);
    // The registration waited for its slow lookup, then went through.
    EXPECT_EQ(slowLookupsStarted(), lookupsBefore + 1);
    const std::vector<EngineEvent> all = recorder().all();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const EngineEvent& e) {
        return e.kind == EngineEvent::kRegistration && e.text == slowHost;
    }));
    std::printf("heard %zu samples alone, %zu with a slow lookup\n", alone.size(),
                withLookup.size());
    EXPECT_GE(withLookup.size() + kAllowedLoss, alone.size());
}

TEST_F(EngineLookupTest, CallToASlowNameIsShownAtOnceAndConnectsOnceLookedUp) {
    const int lookupsBefore = slowLookupsFinished();
    IAX_Call(("alice:s3cret@" + std::string(kSlowLookupName) + port + "/600").c_str());
    const std::optional<EngineEvent> dialling = recorder().waitForState(0, kDialling, 5s);
    ASSERT_TRUE(dialling);
    EXPECT_EQ(slowLookupsFinished(), lookupsBefore) << "the call was shown only after its lookup";
    EXPECT_EQ(dialling->remoteName, std::string("alice@") + kSlowLookupName + port + "/600");
    EXPECT_TRUE(recorder().waitForText("109", kSlowLookupTime + 5s));
    EXPECT_TRUE(recorder().waitForState(0, kDialling | kRinging, 1s));
    EXPECT_TRUE(recorder().waitForText("110", 5s));
    EXPECT_TRUE(recorder().waitForState(0, kDialling | kComplete, 1s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(server->waitFor("hangup alice", 3s));
}

TEST_F(EngineLookupTest, NameThatDoesNotResolveEndsTheCallOrRegistration) {
    IAX_Register("alice", "s3cret", kFailingLookupName);
    EXPECT_TRUE(recorder().waitForText("105", 5s));
    IAX_Call(("alice:s3cret@" + std::string(kFailingLookupName) + "/600").c_str());
    EXPECT_TRUE(recorder().waitForState(0, kDialling, 5s));
    EXPECT_TRUE(recorder().waitForText("113", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 1s));
}

struct DropCase {
    const char* name;
    std::function<void()> drop;  // ends the call while its name is looked up
};

class LateLookupTest : public EngineLookupTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(LateLookupTest, ChangesNothingOnceTheCallIsGone) {
    const int lookupsBefore = slowLookupsFinished();
    const int startedBefore = slowLookupsStarted();
    IAX_Call(("alice:s3cret@" + std::string(kSlowLookupName) + port + "/600").c_str());
    ASSERT_TRUE(recorder().waitForState(0, kDialling, 5s));
    ASSERT_TRUE(waitForSlowLookupsStarted(startedBefore + 1, 5s));
    GetParam().drop();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    ASSERT_TRUE(waitForSlowLookups(lookupsBefore + 1, kSlowLookupTime + 5s));
    // The answer came: nothing is sent and the program hears of no call.
    EXPECT_FALSE(server->waitFor("call alice", 1s));
    EXPECT_EQ(statesAfterFree(0), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(Drops, LateLookupTest,
                         ::testing::Values(DropCase{"HangUp", [] { IAX_DumpCall(); }},
                                           DropCase{"DumpAll", [] { IAX_DumpAllCalls(); }},
                                           DropCase{"Reject", [] { IAX_RejectCall(); }}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineLookupTest, AnswerFromBeforeARestartIsNotTakenForTheNewEngine) {
    const int lookupsBefore = slowLookupsFinished();
    const int startedBefore = slowLookupsStarted();
    const std::string dial = "alice:s3cret@" + std::string(kSlowLookupName) + port + "/600";
    IAX_Call(dial.c_str());
    ASSERT_TRUE(recorder().waitForState(0, kDialling, 5s));
    // Restarted before the lookup began, the old engine would leave no
    // answer behind to test with.
    ASSERT_TRUE(waitForSlowLookupsStarted(startedBefore + 1, 5s));
    recorder().stop();
    ASSERT_EQ(recorder().start(), 0);
    // The new engine numbers its lookups afresh: this one has the number of
    // the old one, and waits for it to end.
    IAX_Call(dial.c_str());
    ASSERT_TRUE(recorder().waitForState(0, kDialling, 5s));
    ASSERT_TRUE(waitForSlowLookups(lookupsBefore + 1, kSlowLookupTime + 5s));
    EXPECT_FALSE(server->waitFor("call alice", 1s)) << "the old answer placed the new call";
    ASSERT_TRUE(waitForSlowLookups(lookupsBefore + 2, kSlowLookupTime + 5s));
    EXPECT_TRUE(recorder().waitForText("110", 5s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

}  // namespace
}  // namespace pelora::test
