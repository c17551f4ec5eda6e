#include "core/registration.h"

#include <gtest/gtest.h>

#include "storage/settings.h"
#include "support/tempdir.h"

namespace pelora::core {
namespace {

class RegistrationTest : public ::testing::Test {
protected:
    RegistrationTest() {
        state.ServerTable[1] = ServerRecord{"One", "pbx1", "u1", "p1", "", "10.0.0.1"};
        state.ServerTable[2] = ServerRecord{"Two", "pbx2", "u2", "p2", "", "10.0.0.2"};
        state.ServerTable[3] = ServerRecord{"  ", "pbx3", "u3", "p3", "", ""};
        state.ServerTable[4] = ServerRecord{"Four", "pbx4", "u4", "p4", "", ""};
        // Servers 1, 2 and 3 must register; 4 is configured but not asked to.
        state.setRegType(2 + 4 + 8 + 512);
        for (int n = 1; n <= 4; ++n) {
            state.window.ServerLights[n] = ServerLight::Configured;
        }
    }

    AppState state;
    desktop::Localization texts;
    QStringList registered;
    QStringList engineCalls;  // encryption modes and registrations, in order
    Registrations regs{state, texts,
                       [this](const QString& u, const QString& p, const QString& h) {
                           registered << u + ":" + p + "@" + h;
                           engineCalls << "register " + h;
                       },
                       [this](const QString& host, int mode) {
                           engineCalls << "encrypt " + host + " " + QString::number(mode);
                       },
                       [this](const QString& host, bool required) {
                           engineCalls << "tokens " + host + (required ? " on" : " off");
                       }};
};

// Every server with a host gets its mode, whether it registers or not, as
// the host is written for the registration and dial strings.
TEST_F(RegistrationTest, EncryptionModesGoToTheEngineForEveryHost) {
    namespace mode = storage::encryption;
    state.ServerTable[1].Encryption = mode::kRequired;
    state.ServerTable[2].Encryption = mode::kWhenAgreed;
    state.ServerTable[4].Host = "pbx4:4570";
    state.ServerTable[5] = ServerRecord{"Five", "", "u5", "p5", "", ""};  // no host
    state.ServerTable[5].Encryption = mode::kRequired;
    regs.TellEncryption();
    EXPECT_EQ(engineCalls, (QStringList{"encrypt pbx1 2", "encrypt pbx2 1", "encrypt pbx3 0",
                                        "encrypt pbx4:4570 0"}));
}

// Two positions on one host are one server to the engine: the strictest of
// their modes holds, wherever it stands.
TEST_F(RegistrationTest, PositionsSharingAHostGetTheStrictestMode) {
    namespace mode = storage::encryption;
    const struct {
        int first;
        int second;
        int told;
    } cases[] = {
        {mode::kOff, mode::kRequired, mode::kRequired},
        {mode::kRequired, mode::kOff, mode::kRequired},
        {mode::kWhenAgreed, mode::kOff, mode::kWhenAgreed},
        {mode::kOff, mode::kOff, mode::kOff},
    };
    for (const auto& c : cases) {
        engineCalls.clear();
        state.ServerTable[1].Encryption = c.first;
        state.ServerTable[4].Host = "PBX1";  // the engine ignores case in names
        state.ServerTable[4].Encryption = c.second;
        regs.TellEncryption();
        EXPECT_EQ(engineCalls, (QStringList{"encrypt pbx1 " + QString::number(c.told),
                                            "encrypt pbx2 0", "encrypt pbx3 0"}))
            << c.first << " " << c.second;
    }
}

// Every host is told; one that several positions share is checked when any
// of them wants it, so a position switched off never opens another's door.
TEST_F(RegistrationTest, CallTokensGoToTheEngineForEveryHostOnWhenAnyWantsThem) {
    const struct {
        bool first;
        bool shared;
        const char* told;
    } cases[] = {
        {true, true, "tokens pbx1 on"},
        {false, true, "tokens pbx1 on"},
        {true, false, "tokens pbx1 on"},
        {false, false, "tokens pbx1 off"},
    };
    for (const auto& c : cases) {
        engineCalls.clear();
        state.ServerTable[1].CallTokens = c.first;
        state.ServerTable[4].Host = "PBX1";
        state.ServerTable[4].CallTokens = c.shared;
        state.ServerTable[2].CallTokens = false;
        regs.TellCallTokens();
        EXPECT_EQ(engineCalls, (QStringList{c.told, "tokens pbx2 off", "tokens pbx3 on"}))
            << c.first << " " << c.shared;
    }
}

TEST_F(RegistrationTest, PassRegistersTheServersThatTakePart) {
    QStringList splash;
    regs.RegistrationPass([&](const QString& text) { splash << text; });
    // Server 3 has no alias once trimmed; server 4's bit is clear.
    EXPECT_EQ(registered, (QStringList{"u1:p1@pbx1", "u2:p2@pbx2"}));
    EXPECT_EQ(splash, (QStringList{"Register : One", "Register : Two"}));
    EXPECT_EQ(state.window.ServerLights[1], ServerLight::Overdue);
    EXPECT_EQ(state.window.ServerLights[3], ServerLight::Configured);
    EXPECT_EQ(state.window.ServerLights[4], ServerLight::Configured);
    EXPECT_EQ(regs.tooltip(1),
              "One\r\n\r\n New message(s): ?\r\n Old message(s): ?\r\n"
              "-------------------------\r\nRegistration: never");
    EXPECT_EQ(state.SelectedServer, 2);
    EXPECT_TRUE(regs.checking());
}

TEST_F(RegistrationTest, AcknowledgedServersAgeAndTurnRedAfter17Ticks) {
    regs.RegistrationPass();
    state.window.ServerLights[1] = ServerLight::Registered;  // acknowledged
    state.RegistrationAge[1] = 0;
    state.NewMessages[1] = 2;
    for (int tick = 1; tick <= 17; ++tick) {
        regs.CheckTick();
        EXPECT_EQ(state.window.ServerLights[1], ServerLight::Registered) << tick;
    }
    EXPECT_TRUE(regs.tooltip(1).endsWith("Registration: 85s.")) << regs.tooltip(1).toStdString();
    EXPECT_TRUE(regs.tooltip(1).contains(" New message(s): 2"));
    EXPECT_NE(state.IndicatorMask & (1 << 1), 0);
    regs.CheckTick();
    EXPECT_EQ(state.window.ServerLights[1], ServerLight::Overdue);
    EXPECT_TRUE(regs.tooltip(1).endsWith("never"));

    // Server 3 was never registered, yet it is aged and turns red.
    EXPECT_EQ(state.RegistrationAge[3], 18);
    EXPECT_EQ(state.window.ServerLights[3], ServerLight::Overdue);
    // Server 4's bit is clear: never aged, still white.
    EXPECT_EQ(state.RegistrationAge[4], 0);
    EXPECT_EQ(state.window.ServerLights[4], ServerLight::Configured);
}

TEST_F(RegistrationTest, MessageTotals) {
    state.NewMessages[1] = 2;
    state.NewMessages[2] = 3;
    state.OldMessages[2] = 1;
    const QString summary = regs.UpdateMessageSummary();
    EXPECT_EQ(regs.newMessagesTooltip(), "You have 5 New message(s)");
    EXPECT_EQ(regs.oldMessagesTooltip(), "You have 1 Old message(s)");
    EXPECT_EQ(state.IndicatorMask, (1 << indicator::kNewMessages) | (1 << indicator::kOldMessages));
    EXPECT_EQ(summary, "You have :\r\n0 Missed Call(s)\r\n5 New message(s)\r\n1 Old message(s)");

    // The public directory as server 3 drops servers 1 and 2 from the totals.
    state.ServerTable[3].Host = storage::defaults::kDirectoryHost;
    regs.UpdateMessageSummary();
    EXPECT_EQ(regs.newMessagesTooltip(), "You have 0 New message(s)");
    EXPECT_EQ(state.IndicatorMask, 0);
}

TEST_F(RegistrationTest, SaveWritesRegTypeAndTheServersScrambled) {
    test::TempDir dir;
    const storage::ProfileFile profile(dir.file("pelora.cfg"));
    state.ServerTable[2].Encryption = storage::encryption::kRequired;
    ASSERT_TRUE(regs.SaveRegistrations(profile));
    EXPECT_EQ(profile.readInt("GENERAL", "REGTYPE", 0), 2 + 4 + 8 + 512);
    EXPECT_EQ(storage::ReadServerSettings(profile, 2).password, "p2");
    EXPECT_EQ(storage::ReadServerSettings(profile, 4).host, "pbx4");
    EXPECT_EQ(storage::ReadServerSettings(profile, 1).encryption, storage::encryption::kOff);
    EXPECT_EQ(storage::ReadServerSettings(profile, 2).encryption, storage::encryption::kRequired);
    EXPECT_FALSE(test::readBytes(dir.file("pelora.cfg")).contains("pbx4"));
}

}  // namespace
}  // namespace pelora::core
