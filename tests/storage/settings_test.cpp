/*
 * Checks the typed settings built on ProfileFile. ReadGeneralSettings fills in defaults for
 * anything absent, and server settings are stored under keys prefixed with the server number. The
 * server tests write through WriteServerSettings or SetServerSettings and read back through
 * ReadServerSettings. They check that the password does not appear in the file as written, that
 * the encryption mode and call tokens are stored per server in clear, and how missing or bad
 * values for those two keys read back.
 */
#include "storage/settings.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

TEST(SettingsTest, MissingFileGivesTheDefaults) {
    test::TempDir dir;
    // Reading defaults from a missing file must not create it.
    const GeneralSettings s = ReadGeneralSettings(ProfileFile(dir.file("pelora.cfg")));
    EXPECT_EQ(s.language, 0);
    EXPECT_EQ(s.playDevice, "No play audio device selected");
    EXPECT_EQ(s.recordDevice, "No rec audio device selected");
    EXPECT_EQ(s.ringDevice, "No ring audio device selected");
    EXPECT_EQ(s.preferredFormat, 2);
    EXPECT_EQ(s.allowedFormats, 1550);
    EXPECT_EQ(s.silenceThreshold, -99);
    EXPECT_TRUE(s.denoise);
    EXPECT_FALSE(s.gainControl);
    EXPECT_TRUE(s.beep);
    EXPECT_EQ(s.callerName, "PELORA");
    EXPECT_EQ(s.callerNumber, "56088439");
    EXPECT_EQ(s.regType, 0);
    EXPECT_TRUE(s.keyMap.startsWith("1|1|049,2|2|050,"));
    EXPECT_TRUE(s.keyMap.endsWith("AppEna|p|112,MONITOR|y|121,"));
    EXPECT_FALSE(QFile::exists(dir.file("pelora.cfg")));
}

TEST(SettingsTest, StoredValuesAreReadUnderEitherSpellingOfTheSection) {
    test::TempDir dir;
    test::writeBytes(dir.file("pelora.cfg"),
                     "[GENERAL]\r\nDENOISE=0\r\nPLAY=  Headset  \r\nCIDNAME= Ann \r\n"
                     "[General]\r\nAGC=1\r\n");
    const GeneralSettings s = ReadGeneralSettings(ProfileFile(dir.file("pelora.cfg")));
    EXPECT_FALSE(s.denoise);
    EXPECT_EQ(s.playDevice, "Headset");
    EXPECT_EQ(s.callerName, "Ann");
    // The second header names the same section; its keys come after the first.
    EXPECT_FALSE(s.gainControl);
}

TEST(SettingsTest, ServersRoundTripScrambled) {
    test::TempDir dir;
    const ProfileFile profile(dir.file("pelora.cfg"));
    // The fields are alias, host, user name, password and context, the context left empty.
    const ServerSettings written{"Home", "pbx.local:4569", "alice", "s3cret", ""};
    ASSERT_TRUE(WriteServerSettings(profile, 3, written));
    const ServerSettings read = ReadServerSettings(profile, 3);
    EXPECT_EQ(read.alias, written.alias);
    EXPECT_EQ(read.host, written.host);
    EXPECT_EQ(read.userName, written.userName);
    EXPECT_EQ(read.password, written.password);
    EXPECT_EQ(read.context, QString());
    // The password is not in the file in the clear; the empty context is empty.
    const QByteArray file = test::readBytes(dir.file("pelora.cfg"));
    EXPECT_FALSE(file.contains("s3cret"));
    // Server keys carry the server number as a prefix, for example 3CONTEXT and 3SERVER for server
    // 3.
    EXPECT_TRUE(file.contains("3CONTEXT=\r\n"));
    EXPECT_TRUE(file.contains("3SERVER="));
    // A server never written reads back with an empty alias.
    EXPECT_EQ(ReadServerSettings(profile, 4).alias, QString());
}

TEST(SettingsTest, EncryptionModeRoundTripsPerServerInClear) {
    test::TempDir dir;
    const ProfileFile profile(dir.file("pelora.cfg"));
    // modes[n - 1] gives server n its own mode, so servers 1 to 3 each store a different value.
    const int modes[] = {encryption::kOff, encryption::kWhenAgreed, encryption::kRequired};
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(WriteServerSettings(profile, n, {"S", "pbx", "u", "p", "", modes[n - 1]}));
    }
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(ReadServerSettings(profile, n).encryption, modes[n - 1]) << n;
    }
    const QByteArray file = test::readBytes(dir.file("pelora.cfg"));
    // The file holds the mode as a plain number: kWhenAgreed as 1 and kRequired as 2.
    EXPECT_TRUE(file.contains("2Encryption=1\r\n"));
    EXPECT_TRUE(file.contains("3Encryption=2\r\n"));
    // Saving the other keys again keeps one line for the mode.
    ASSERT_TRUE(WriteServerSettings(profile, 3, {"S", "pbx", "u", "p", "", encryption::kOff}));
    EXPECT_EQ(test::readBytes(dir.file("pelora.cfg")).count("3Encryption="), 1);
    EXPECT_EQ(ReadServerSettings(profile, 3).encryption, encryption::kOff);
}

TEST(SettingsTest, EncryptionMissingOrInvalidIsOff) {
    const struct {
        const char* line;  // the server's key line, or none
        int mode;
    } cases[] = {
        {"", encryption::kOff},  // a file from before the key
        {"1Encryption=2", encryption::kRequired},
        {"1ENCRYPTION = 1 ", encryption::kWhenAgreed},
        {"1Encryption=", encryption::kOff},
        {"1Encryption=3", encryption::kOff},
        {"1Encryption=-1", encryption::kOff},
        {"1Encryption=2x", encryption::kOff},
        {"1Encryption=yes", encryption::kOff},
        {"1Encryption=99999999999999", encryption::kOff},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        // The alias of an older file, scrambled as it always was.
        ProfileText text;
        // The text is built in memory, then the Encryption key is removed so that the case line
        // appended below is the only one.
        ASSERT_TRUE(SetServerSettings(text, 1, {"Old", "pbx", "u", "p", ""}));
        ASSERT_TRUE(text.removeKey(section::kRegistration, "1Encryption"));
        QByteArray bytes = text.toText().toUtf8();
        // An empty case line means the key is left out altogether.
        if (*c.line != 0) {
            bytes += QByteArray(c.line) + "\r\n";
        }
        test::writeBytes(dir.file("pelora.cfg"), bytes);
        const ServerSettings read = ReadServerSettings(ProfileFile(dir.file("pelora.cfg")), 1);
        EXPECT_EQ(read.encryption, c.mode) << c.line;
        // The alias still reads back, so a bad Encryption value leaves the other keys alone.
        EXPECT_EQ(read.alias, "Old") << c.line;
    }
}

// Off only where the file says 0: a file from before the key, or a value
// that is anything else, leaves the server's calls checked.
TEST(SettingsTest, CallTokensAreOnUnlessTheFileSaysOff) {
    const struct {
        const char* line;  // the server's key line, or none
        bool on;
    } cases[] = {
        {"", true},
        {"1CallTokens=0", false},
        {"1CALLTOKENS = 0 ", false},
        {"1CallTokens=1", true},
        {"1CallTokens=", true},
        {"1CallTokens=no", true},
        {"1CallTokens=00", true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        ProfileText text;
        ASSERT_TRUE(SetServerSettings(text, 1, {"Old", "pbx", "u", "p", ""}));
        ASSERT_TRUE(text.removeKey(section::kRegistration, "1CallTokens"));
        QByteArray bytes = text.toText().toUtf8();
        if (*c.line != 0) {
            bytes += QByteArray(c.line) + "\r\n";
        }
        test::writeBytes(dir.file("pelora.cfg"), bytes);
        EXPECT_EQ(ReadServerSettings(ProfileFile(dir.file("pelora.cfg")), 1).callTokens, c.on)
            << c.line;
    }

    test::TempDir dir;
    const ProfileFile profile(dir.file("pelora.cfg"));
    ASSERT_TRUE(
        WriteServerSettings(profile, 2, {"S", "pbx", "u", "p", "", encryption::kOff, false}));
    EXPECT_TRUE(test::readBytes(dir.file("pelora.cfg")).contains("2CallTokens=0\r\n"));
    EXPECT_FALSE(ReadServerSettings(profile, 2).callTokens);
    ASSERT_TRUE(
        WriteServerSettings(profile, 2, {"S", "pbx", "u", "p", "", encryption::kOff, true}));
    // Switching it back on rewrites the same line rather than adding one.
    EXPECT_EQ(test::readBytes(dir.file("pelora.cfg")).count("2CallTokens="), 1);
    EXPECT_TRUE(ReadServerSettings(profile, 2).callTokens);
}

}  // namespace
}  // namespace pelora::storage
