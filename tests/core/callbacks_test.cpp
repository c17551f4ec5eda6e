// The engine-thread side: the callbacks only queue, and the queue keeps the
// engine's order.
#include "core/callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pelora::core {
namespace {

class CallbacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callbacks find the queue through this context. Every test drains the same queue the
        // callbacks write into.
        context.queue = &queue;
        // Each wake the callbacks request bumps the counter, so a test can tell queued events from
        // merged ones by the wake count.
        context.wake = [this] { ++wakes; };
        SetCallbackContext(&context);
    }
    // Clearing the context here means no later test inherits this fixture's queue, which goes away
    // with the fixture.
    void TearDown() override { SetCallbackContext(nullptr); }

    EngineEventQueue queue;
    CallbackContext context;
    // It is atomic because in the threaded test the wake runs on the engine thread while the main
    // thread reads.
    std::atomic<int> wakes{0};
};

TEST_F(CallbacksTest, EventsKeepTheirOrderAndTheirArguments) {
    // The engine passes UTF-16 strings. The queued events hold them converted, so the test
    // compares them with narrow literals.
    TextCallback(1, -1, u"122");
    CallStateCallback(1, 10, 4, u"200", u"Ann", u"alice", u"10.0.0.2");
    AccountRegistrationCallback(u"pbx", u"alice", 515);
    const std::vector<EngineEvent> events = queue.drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<TextEvent>(events[0]).message, "122");
    const auto& state = std::get<CallStateEvent>(events[1]);
    EXPECT_EQ(state.callNo, 1);
    EXPECT_EQ(state.state, 10);
    EXPECT_EQ(state.format, 4);
    EXPECT_EQ(state.remote, "200");
    EXPECT_EQ(state.remoteName, "Ann");
    EXPECT_EQ(state.local, "alice");
    EXPECT_EQ(state.localContext, "10.0.0.2");
    EXPECT_EQ(std::get<RegistrationEvent>(events[2]).host, "pbx");
    EXPECT_EQ(std::get<RegistrationEvent>(events[2]).user, "alice");
    EXPECT_EQ(std::get<RegistrationEvent>(events[2]).messageCount, 515);
    // Three events were queued separately, so there is one wake each. The second drain is empty
    // because drain takes everything.
    EXPECT_EQ(wakes, 3);
    EXPECT_TRUE(queue.drain().empty());
}

// A levels event that arrives while an earlier one still waits overwrites the earlier one's values
// in its place. Here (-10,-20) becomes (-11,-21) and then (-12,-22), and it stays ahead of the
// text that came between.
TEST_F(CallbacksTest, LevelsMergeTheNewestWinsInItsPlace) {
    LevelsCallback(-10, -20);
    TextCallback(1, -1, u"110");
    LevelsCallback(-11, -21);
    LevelsCallback(-12, -22);
    const std::vector<EngineEvent> events = queue.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<LevelsEvent>(events[0]).input, -12);
    EXPECT_EQ(std::get<LevelsEvent>(events[0]).output, -22);
    EXPECT_EQ(wakes, 2);  // a merged event needs no wake of its own
    // Once taken, the next levels queue anew.
    LevelsCallback(-13, -23);
    EXPECT_EQ(queue.drain().size(), 1u);
}

TEST_F(CallbacksTest, EmptyTextsAndAFloodOfTextsAreDropped) {
    TextCallback(1, -1, u"");
    TextCallback(1, -1, nullptr);
    EXPECT_TRUE(queue.drain().empty());
    // The loop pushes 50 texts beyond the admission limit, and only kMaxWaitingTexts of them are
    // kept while nothing drains. The call-state event after them is still admitted, so the drain
    // holds limit + 1 events, with the call state last.
    for (size_t i = 0; i < EngineEventAdmission::kMaxWaitingTexts + 50; ++i) {
        TextCallback(1, -1, u"RegReplyOk");
    }
    // A call's end is never lost to the flood.
    CallStateCallback(0, 0, 0, u"", u"", u"", u"");
    const std::vector<EngineEvent> events = queue.drain();
    EXPECT_EQ(events.size(), EngineEventAdmission::kMaxWaitingTexts + 1);
    EXPECT_TRUE(std::holds_alternative<CallStateEvent>(events.back()));
}

TEST_F(CallbacksTest, WithoutAContextEventsAreDropped) {
    // Without a context the callback has nowhere to queue. It still returns 0, and it asks for no
    // wake.
    SetCallbackContext(nullptr);
    EXPECT_EQ(CallStateCallback(0, 2, 4, u"", u"", u"", u""), 0);
    EXPECT_TRUE(queue.drain().empty());
    EXPECT_EQ(wakes, 0);
}

// The engine thread uses the loop index as the format. The main thread keeps draining until it has
// all 2000, so the formats must come out as 0..1999 with no gap or swap.
TEST_F(CallbacksTest, AnEngineThreadAndTheUserInterfaceThreadShareOnlyTheQueue) {
    constexpr int kEvents = 2000;
    std::thread engine([] {
        for (int i = 0; i < kEvents; ++i) {
            CallStateCallback(i % 2, 2, i, u"200", u"Ann", u"alice", u"");
        }
    });
    std::vector<int> formats;
    while (formats.size() < kEvents) {
        for (const EngineEvent& e : queue.drain()) {
            formats.push_back(std::get<CallStateEvent>(e).format);
        }
    }
    engine.join();
    for (int i = 0; i < kEvents; ++i) {
        ASSERT_EQ(formats[static_cast<size_t>(i)], i);
    }
}

}  // namespace
}  // namespace pelora::core
