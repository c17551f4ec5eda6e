// The per-server settings and the rate limit of diagnostics, apart from the
// client that uses them.
#include "protocol/server_rules.h"

#include <gtest/gtest.h>

#include "protocol/diagnostics.h"

namespace tavox {
namespace {

// Dereferences the parse result, so every text given must parse as a host or host:port.
iax::HostPort server(const char* text) {
    return *iax::parseHostPort(text);
}

TEST(ServerRulesTest, EachServerKeepsItsOwnEncryptionAndCallTokens) {
    ServerRules rules;
    EXPECT_EQ(rules.encryptionFor(server("10.0.0.2")), TAVOX_ENCRYPTION_OFF);
    EXPECT_TRUE(rules.callTokensFor(server("10.0.0.2")));
    EXPECT_FALSE(rules.encryptionAsked());

    EXPECT_TRUE(rules.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_REQUIRE));
    EXPECT_TRUE(rules.setCallTokens("10.0.0.2", false));
    // A host with an explicit port is a server of its own. Setting only its call tokens leaves its
    // encryption at the default, off.
    EXPECT_TRUE(rules.setCallTokens("10.0.0.3:4570", false));
    EXPECT_EQ(rules.encryptionFor(server("10.0.0.2")), TAVOX_ENCRYPTION_REQUIRE);
    EXPECT_FALSE(rules.callTokensFor(server("10.0.0.2")));
    EXPECT_EQ(rules.encryptionFor(server("10.0.0.3:4570")), TAVOX_ENCRYPTION_OFF);
    EXPECT_FALSE(rules.callTokensFor(server("10.0.0.3:4570")));
    // A server never set keeps the defaults: call tokens on, encryption off.
    EXPECT_TRUE(rules.callTokensFor(server("10.0.0.4")));

    // Bad input changes nothing.
    EXPECT_FALSE(rules.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_REQUIRE + 1));
    EXPECT_FALSE(rules.setEncryption("", TAVOX_ENCRYPTION_OFF));
    EXPECT_FALSE(rules.setCallTokens("", true));
    EXPECT_EQ(rules.encryptionFor(server("10.0.0.2")), TAVOX_ENCRYPTION_REQUIRE);

    // Once asked for, encryption stays looked for: calls keyed meanwhile
    // stay encrypted.
    EXPECT_TRUE(rules.setEncryption("10.0.0.2", TAVOX_ENCRYPTION_OFF));
    EXPECT_EQ(rules.encryptionFor(server("10.0.0.2")), TAVOX_ENCRYPTION_OFF);
    EXPECT_TRUE(rules.encryptionAsked());
}

// Every event must hold a TextEvent; std::get throws std::bad_variant_access otherwise.
std::vector<std::string> texts(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        out.push_back(std::get<TextEvent>(e).text);
    }
    return out;
}

TEST(DiagnosticsTest, AFewLinesAWindowThenOneCountingTheRest) {
    Diagnostics diagnostics;
    std::vector<Event> events;
    const iax::TimePoint start = iax::TimePoint{} + std::chrono::hours(1);
    const int extra = 5;
    // kPerSecond + 5 busy reports at one instant: the first kPerSecond become events, and the 5
    // extra are only counted.
    for (int i = 0; i < Diagnostics::kPerSecond + extra; ++i) {
        diagnostics.report(Diagnostics::Kind::kBusy, "busy", text_type::kError, start, events);
    }
    // Another kind has a window of its own.
    diagnostics.report(Diagnostics::Kind::kClearCall, "clear", text_type::kStatus, start, events);
    EXPECT_EQ(events.size(), static_cast<size_t>(Diagnostics::kPerSecond + 1));
    // kPerSecond busy lines plus one clear line make kPerSecond + 1 events; the deadline is the
    // end of the window opened at start.
    ASSERT_EQ(diagnostics.nextDeadline(), start + Diagnostics::kWindow);

    events.clear();
    diagnostics.onTimer(start + Diagnostics::kWindow - std::chrono::milliseconds(1), events);
    EXPECT_TRUE(events.empty());
    // At exactly the window's end a summary counts the 5 suppressed lines, while 1 ms earlier
    // nothing fired. No deadline remains afterwards.
    diagnostics.onTimer(start + Diagnostics::kWindow, events);
    EXPECT_EQ(texts(events),
              std::vector<std::string>{std::to_string(extra) + " similar lines suppressed"});
    EXPECT_FALSE(diagnostics.nextDeadline());
}

}  // namespace
}  // namespace tavox
