#include "devices/x10link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cm11sim.h"
#include "storage/settings.h"
#include "support/tempdir.h"

namespace pelora::devices {
namespace {

using namespace std::chrono_literals;
using cm11sim::Options;
using cm11sim::PtySimulator;

const std::map<Text, QString> kTexts = {
    {Text::Error, QStringLiteral("ERROR")},
    {Text::CannotOpenX10Port, QStringLiteral("Cannot open COM port for X10 interface (CM11/12)!")},
    {Text::X10DeviceUnavailable, QStringLiteral("X10 Device unavailable!")},
};

// A settings file whose X10 port is the simulator's pty, with a few devices.
class X10LinkTest : public ::testing::Test {
protected:
    void start(Options options = {}) {
        simulator = std::make_unique<PtySimulator>(options);
        ASSERT_TRUE(simulator->ok());
        profile.writeText(kSerialPortsSection, QStringLiteral("COM3"), simulator->slavePath());
        profile.writeInt(storage::section::kGeneral, storage::key::kX10Com, 3);
        profile.writeText(kX10Section, QStringLiteral("X1"), QStringLiteral("a1,Lamp"));
        profile.writeText(kX10Section, QStringLiteral("X2"), QStringLiteral("c12,Garden lights"));
    }
    X10Setup setup() const { return ReadX10Setup(profile, SerialPorts(profile, data.path())); }
    X10Services services() {
        X10Services s;
        s.loadText = [](Text text) {
            const auto it = kTexts.find(text);
            return it == kTexts.end() ? QString() : it->second;
        };
        s.tone = [this](int hz, int ms) {
            std::lock_guard lock(tonesMutex);
            tones.push_back({hz, ms});
        };
        return s;
    }
    QString run(const QString& remainder) { return RunX10Action(remainder, setup(), services()); }

    test::TempDir data;
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
    std::unique_ptr<PtySimulator> simulator;
    std::mutex tonesMutex;
    std::vector<std::pair<int, int>> tones;
};

TEST_F(X10LinkTest, StatusTextsOfActions) {
    start();
    const struct {
        const char* remainder;
        const char* status;
        const char* command;
    } cases[] = {
        {"Lamp&on", "Lamp on. : A/1/on", "A1 on"},
        {"GARDEN LIGHTS&Off", "GARDEN LIGHTS Off. : C/12/Off", "C12 off"},
        {"lamp&DIM", "lamp DIM. : A/1/DIM/33", "A1 dim 7"},
        {"Lamp&bri", "Lamp bri. : A/1/bri/33", "A1 bri 7"},
        {"Lamp", "Cannot open COM port for X10 interface (CM11/12)!", nullptr},
        {"Lamp&blink", "Cannot open COM port for X10 interface (CM11/12)!", nullptr},
        {"Lamp &on", "X10 Device unavailable!", nullptr},
        {"Heater&on", "X10 Device unavailable!", nullptr},
    };
    QStringList commands;
    for (const auto& c : cases) {
        EXPECT_EQ(run(QString::fromLatin1(c.remainder)), QString::fromLatin1(c.status));
        if (c.command) {
            commands << QString::fromLatin1(c.command);
        }
    }
    EXPECT_EQ(simulator->commands(), commands);
}

TEST_F(X10LinkTest, BeepsAtTheStartAndOnConfirmationOnlyWhenBeepIsOn) {
    const struct {
        int beep;
        std::vector<std::pair<int, int>> tones;
    } cases[] = {
        {1, {{kStartToneHz, kToneMs}, {kConfirmedToneHz, kToneMs}}},
        {0, {}},
    };
    for (const auto& c : cases) {
        start();
        profile.writeInt(storage::section::kGeneral, storage::key::kBeep, c.beep);
        tones.clear();
        EXPECT_EQ(run(QStringLiteral("Lamp&on")), QStringLiteral("Lamp on. : A/1/on"));
        EXPECT_EQ(tones, c.tones);
    }
}

TEST_F(X10LinkTest, AnUnconfirmedCommandGivesTheErrorLine) {
    Options options;
    options.silent = true;
    start(options);
    EXPECT_EQ(run(QStringLiteral("Garden lights&on")), QStringLiteral(" X10 ERROR: C/12/on"));
    EXPECT_EQ(tones, (std::vector<std::pair<int, int>>{{kStartToneHz, kToneMs}}));
}

TEST_F(X10LinkTest, PortProblemsSayWhatIsWrong) {
    start();
    const QString cannot = kTexts.at(Text::CannotOpenX10Port);
    test::writeBytes(data.file(QStringLiteral("plain")), "not a port");
    const struct {
        int number;
        QString device;
        const char* reason;
    } cases[] = {
        {0, QString(), "No X10 port is chosen."},
        {4, QString(), "COM4 is not assigned to a serial device."},
        {3, data.file(QStringLiteral("plain")), "is not a serial port."},
        {3, data.file(QStringLiteral("gone")), "There is no serial device at"},
    };
    for (const auto& c : cases) {
        profile.writeInt(storage::section::kGeneral, storage::key::kX10Com, c.number);
        if (!c.device.isEmpty()) {
            profile.writeText(kSerialPortsSection, QStringLiteral("COM3"), c.device);
        }
        const QString status = run(QStringLiteral("Lamp&on"));
        EXPECT_TRUE(status.startsWith(cannot)) << status.toStdString();
        EXPECT_TRUE(status.contains(QString::fromLatin1(c.reason))) << status.toStdString();
    }
    EXPECT_TRUE(tones.empty());
}

TEST_F(X10LinkTest, ALineThatDiesMidActionIsReportedWithTheReason) {
    Options options;
    options.hangUpAfter = 2;
    start(options);
    const QString status = run(QStringLiteral("Lamp&on"));
    EXPECT_TRUE(status.startsWith(QStringLiteral(" X10 ERROR: A/1/on (")));
    EXPECT_TRUE(status.contains(QStringLiteral("gone away"))) << status.toStdString();
}

TEST_F(X10LinkTest, TheWorkerReportsEveryActionInOrder) {
    start();
    std::mutex mutex;
    QStringList reports;
    X10Worker worker(services(), [&](const QString& status) {
        std::lock_guard lock(mutex);
        reports << status;
    });
    worker.Run(QStringLiteral("Lamp&on"), setup());
    worker.Run(QStringLiteral("Heater&on"), setup());
    worker.Run(QStringLiteral("Garden lights&off"), setup());
    ASSERT_TRUE(worker.WaitUntilIdle(30s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (QStringList{QStringLiteral("Lamp on. : A/1/on"),
                                    QStringLiteral("X10 Device unavailable!"),
                                    QStringLiteral("Garden lights off. : C/12/off")}));
}

TEST_F(X10LinkTest, StoppingTheWorkerCutsAnExchangeShortWithoutAReport) {
    Options options;
    options.silent = true;
    start(options);
    std::atomic<int> reports{0};
    {
        X10Worker worker(services(), [&](const QString&) { ++reports; });
        worker.Run(QStringLiteral("Lamp&on"), setup());
        worker.Run(QStringLiteral("Lamp&off"), setup());
        // Destroyed once the first exchange is under way.
        for (int i = 0; i < 1000 && simulator->transcript().isEmpty(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(simulator->transcript().isEmpty());
}

}  // namespace
}  // namespace pelora::devices
