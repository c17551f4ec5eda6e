#include "core/appstate.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

TEST(RegTypeTest, DefaultServerAndRegistrationBits) {
    const struct {
        int regType;
        int defaultServer;
        std::vector<int> mustRegister;
    } cases[] = {
        {0, 1, {}},
        {2, 1, {1}},
        {3584 + 4, 8, {2}},
        {3584 + 10, 8, {1, 3}},
        {512 + 510, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
        {1, 1, {}},  // bit 0 names no server
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultServerOf(c.regType), c.defaultServer) << c.regType;
        std::vector<int> registering;
        for (int n = 0; n <= kServerCount + 1; ++n) {
            if (MustRegister(c.regType, n)) {
                registering.push_back(n);
            }
        }
        EXPECT_EQ(registering, c.mustRegister) << c.regType;
    }
    EXPECT_EQ(WithDefaultServer(3584 + 10, 3), 1024 + 10);
    EXPECT_EQ(DefaultServerOf(WithDefaultServer(6, 5)), 5);
}

TEST(IndicatorTest, SetAndClearBits) {
    EXPECT_EQ(WithoutIndicator(indicator::kAll, indicator::kCodecDiffers), 12287);
    EXPECT_EQ(WithoutIndicator(0, indicator::kMissedCalls), 0);
    EXPECT_EQ(WithIndicator(0, indicator::kMissedCalls), 512);
    EXPECT_EQ(WithIndicator(WithIndicator(0, 3), 3), 8);
}

TEST(AppStateTest, ActiveCallCountFollowsBothAppearances) {
    AppState state;
    state.CallAppearances[2].Active = 1;
    state.CurrentAppearance = 2;
    state.updateActiveCallCount();
    EXPECT_EQ(state.ActiveCallCount, 1);
    state.CallAppearances[1].Active = 1;
    state.updateActiveCallCount();
    EXPECT_EQ(state.ActiveCallCount, 2);
    state.CallAppearances[2].clear();
    state.updateActiveCallCount();
    EXPECT_EQ(state.ActiveCallCount, 1);
}

TEST(AppStateTest, TickCounterStopsAt101) {
    AppState state;
    for (int i = 0; i < 150; ++i) {
        state.countTick();
    }
    EXPECT_EQ(state.TickCounter, 101);
    state.TickCounter = 0;
    state.countTick();
    EXPECT_EQ(state.TickCounter, 1);
}

TEST(AppStateTest, ServerIsConfiguredWithAliasHostAndUser) {
    ServerRecord s{"Home", "pbx", "alice", "", "", ""};
    EXPECT_TRUE(s.isConfigured());
    s.UserName.clear();
    EXPECT_FALSE(s.isConfigured());
}

}  // namespace
}  // namespace pelora::core
