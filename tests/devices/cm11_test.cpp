#include "devices/cm11.h"

#include <gtest/gtest.h>

#include "cm11sim.h"

namespace pelora::devices::cm11 {
namespace {

using namespace std::chrono_literals;
using cm11sim::Options;
using cm11sim::PtySimulator;

constexpr int kHouseA = 1, kHouseC = 3, kHouseJ = 10, kHouseP = 16;

// The link against the simulator on a pty, as the X10 action sets it up.
struct Link {
    explicit Link(Options options = {}) : simulator(std::move(options)) {
        EXPECT_TRUE(simulator.ok());
        EXPECT_TRUE(port.Open(simulator.slavePath())) << port.errorText().toStdString();
        EXPECT_TRUE(port.Configure(kX10Baud, kDataBits));
    }
    SendOutcome send(int house, int unit, X10Function function) {
        return SendX10Command(port, house, unit, function, kX10ActionDimPercent);
    }
    PtySimulator simulator;
    SerialPort port;
};

QStringList lines(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* text : texts) {
        out << QString::fromLatin1(text);
    }
    return out;
}

TEST(Cm11Exchange, TheWorkedExampleByteForByte) {
    Link link;
    const SendOutcome outcome = link.send(kHouseC, 12, X10Function::On);
    EXPECT_TRUE(outcome.ok()) << outcome.detail.toStdString();
    EXPECT_EQ(link.simulator.transcript(),
              lines({"> 04 2B", "< 2F", "> 00", "< 55", "> 06 22", "< 28", "> 00", "< 55"}));
    EXPECT_EQ(link.simulator.commands(), lines({"C12 on"}));
}

TEST(Cm11Exchange, HeadersAndWrappingChecksums) {
    const struct {
        int house, unit;
        X10Function function;
        QStringList transcript;
        const char* command;
    } cases[] = {
        // Dim and bright carry 7 steps: address header 0x3C, function 0x3E.
        {kHouseA, 1, X10Function::Dim,
         lines({"> 3C 66", "< A2", "> 00", "< 55", "> 3E 64", "< A2", "> 00", "< 55"}), "A1 dim 7"},
        // 0x3E + 0xF4 wraps to 0x32.
        {kHouseJ, 1, X10Function::Dim,
         lines({"> 3C F6", "< 32", "> 00", "< 55", "> 3E F4", "< 32", "> 00", "< 55"}), "J1 dim 7"},
        {kHouseJ, 1, X10Function::Bright,
         lines({"> 3C F6", "< 32", "> 00", "< 55", "> 3E F5", "< 33", "> 00", "< 55"}), "J1 bri 7"},
        {kHouseP, 16, X10Function::AllLightsOff,
         lines({"> 04 CC", "< D0", "> 00", "< 55", "> 06 C6", "< CC", "> 00", "< 55"}),
         "P16 all-l-off"},
    };
    for (const auto& c : cases) {
        Link link;
        EXPECT_TRUE(link.send(c.house, c.unit, c.function).ok()) << c.command;
        EXPECT_EQ(link.simulator.transcript(), c.transcript) << c.command;
        EXPECT_EQ(link.simulator.commands(), lines({c.command}));
    }
}

TEST(Cm11Exchange, UploadPollsAreServedWithinTheFirstAttempt) {
    // More polls than there are attempts: had they used attempts up, the
    // command would fail.
    Options options;
    options.uploadPolls = 5;
    Link link(options);
    EXPECT_TRUE(link.send(kHouseC, 12, X10Function::On).ok());
    const QStringList transcript = link.simulator.transcript();
    ASSERT_GE(transcript.size(), 4);
    EXPECT_EQ(transcript.mid(0, 4), lines({"> 04 2B", "< 5A", "> C3", "< 02 00 6E"}));
    EXPECT_EQ(transcript.count(QStringLiteral("< 5A")), 5);
    EXPECT_EQ(transcript.count(QStringLiteral("> 04 2B")), 6);
    EXPECT_EQ(transcript.mid(transcript.size() - 8),
              lines({"> 04 2B", "< 2F", "> 00", "< 55", "> 06 22", "< 28", "> 00", "< 55"}));
    EXPECT_EQ(link.simulator.commands(), lines({"C12 on"}));
}

TEST(Cm11Exchange, ATimeRequestIsAnsweredAndTheAddressSentAgain) {
    Options options;
    options.timeRequests = 1;
    Link link(options);
    EXPECT_TRUE(link.send(kHouseC, 12, X10Function::On).ok());
    EXPECT_EQ(link.simulator.transcript(),
              lines({"> 04 2B", "< A5", "> 9B 00 00 00 00 00 07 00", "< 55", "> 04 2B", "< 2F",
                     "> 00", "< 55", "> 06 22", "< 28", "> 00", "< 55"}));
    EXPECT_EQ(link.simulator.timeMessages(), 1);
    EXPECT_EQ(link.simulator.commands(), lines({"C12 on"}));
}

TEST(Cm11Exchange, AWrongChecksumIsNeverAcknowledged) {
    const struct {
        int badChecksums;
        bool confirmed;
        int headers;
    } cases[] = {{1, true, 3}, {2, true, 4}, {3, false, 3}};
    for (const auto& c : cases) {
        Options options;
        options.badChecksums = c.badChecksums;
        Link link(options);
        const SendOutcome outcome = link.send(kHouseC, 12, X10Function::On);
        EXPECT_EQ(outcome.ok(), c.confirmed) << c.badChecksums;
        EXPECT_EQ(link.simulator.acknowledgedBadChecksums(), 0);
        EXPECT_EQ(link.simulator.headers(), c.headers);
        EXPECT_EQ(link.simulator.commands(), c.confirmed ? lines({"C12 on"}) : QStringList());
    }
}

TEST(Cm11Exchange, ASilentInterfaceFailsAfterThreeAttemptsWithinTheBound) {
    Options options;
    options.silent = true;
    Link link(options);
    const auto start = std::chrono::steady_clock::now();
    const SendOutcome outcome = link.send(kHouseC, 12, X10Function::On);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.result, SendResult::NotConfirmed);
    EXPECT_FALSE(outcome.detail.isEmpty());
    EXPECT_EQ(link.simulator.transcript(), lines({"> 04 2B 04 2B 04 2B"}));
    // Three attempts of 10 polls 100 ms apart, and a drain each: about 3 s.
    EXPECT_LT(took, 20s);
}

TEST(Cm11Exchange, ALineThatDiesMidExchangeFailsAtOnceWithTheReason) {
    Options options;
    options.hangUpAfter = 2;  // takes the address message, then goes dead
    Link link(options);
    const SendOutcome outcome = link.send(kHouseC, 12, X10Function::On);
    EXPECT_EQ(outcome.result, SendResult::PortFailed);
    EXPECT_EQ(outcome.portError, SerialError::Vanished);
    EXPECT_TRUE(outcome.detail.contains(QStringLiteral("gone away")));
}

TEST(Cm11Exchange, AddressesOutsideTheTableSendNothing) {
    Link link;
    for (const auto& [house, unit] : {std::pair{0, 1}, std::pair{1, 17}, std::pair{17, 1}}) {
        EXPECT_EQ(link.send(house, unit, X10Function::On).result, SendResult::NotConfirmed);
    }
    EXPECT_TRUE(link.simulator.transcript().isEmpty());
}

TEST(Cm11Exchange, AStoppedPauseEndsTheExchange) {
    Options options;
    options.silent = true;
    Link link(options);
    int pauses = 0;
    const Pause stopAfterTwo = [&](std::chrono::milliseconds) { return ++pauses <= 2; };
    const SendOutcome outcome =
        SendX10Command(link.port, kHouseC, 12, X10Function::On, 0, stopAfterTwo);
    EXPECT_EQ(outcome.result, SendResult::Stopped);
    EXPECT_EQ(pauses, 3);
}

}  // namespace
}  // namespace pelora::devices::cm11
