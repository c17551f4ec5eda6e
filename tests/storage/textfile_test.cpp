#include "storage/textfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <random>
#include <thread>

#include "storage/profile.h"
#include "support/tempdir.h"

namespace pelora::storage {
namespace {

TEST(DecodeFileTextTest, ReadsUtf8AndFallsBackToWindows1252) {
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"plain", u"plain"_qs},
        {"J\xc3\xb6rg \xe0\xb8\x81", u"J\u00f6rg \u0e01"_qs},
        {"\xef\xbb\xbfwith bom", u"with bom"_qs},
        // Not UTF-8: each byte is a Windows-1252 character.
        {"J\xf6rg \x80 \x9c", u"J\u00f6rg \u20ac \u0153"_qs},
        // Bytes that code page leaves undefined survive as C1 controls.
        {"\x81\x8d\x8f\x90\x9d", u"\u0081\u008d\u008f\u0090\u009d"_qs},
        // Overlong and surrogate encodings are not valid UTF-8.
        {"\xc0\xaf", u"\u00c0\u00af"_qs},
        {"\xed\xa0\x80", u"\u00ed\u00a0\u20ac"_qs},
        // A cut multi-byte sequence at the end.
        {"abc\xc3", u"abc\u00c3"_qs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeFileText(c.bytes), c.text) << c.bytes.toHex().constData();
    }
}

TEST(DecodeFileTextTest, DecidesLineByLine) {
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        // One Windows-1252 line among UTF-8 lines spoils none of them.
        {"J\xc3\xbcrgen\r\nM\xfcller\r\n\xe2\x82\xac\r\n",
         u"J\u00fcrgen\r\nM\u00fcller\r\n\u20ac\r\n"_qs},
        {"M\xfcller\rJ\xc3\xbcrgen", u"M\u00fcller\rJ\u00fcrgen"_qs},
        {"M\xfcller\nJ\xc3\xbcrgen\n", u"M\u00fcller\nJ\u00fcrgen\n"_qs},
        // UTF-16 with its byte-order mark, either way round.
        {"\xff\xfe"
         "a\0\xfc\0\r\0\n\0"_qba,
         u"a\u00fc\r\n"_qs},
        {"\xfe\xff\0a\0\xfc"_qba, u"a\u00fc"_qs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeFileText(c.bytes), c.text) << c.bytes.toHex().constData();
    }
}

TEST(TextFileTest, AtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    test::writeBytes(path, "old");
    ASSERT_TRUE(writeFileAtomically(path, encodeFileText(u"n\u00e9w"_qs)));
    EXPECT_EQ(test::readBytes(path), "n\xc3\xa9w");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pelora.pb"});
}

TEST(TextFileTest, FailedAtomicWriteKeepsTheOldFileAndCleansUp) {
    test::TempDir dir;
    // A folder in the way: the final rename fails.
    const QString path = dir.file("busy");
    ASSERT_TRUE(QDir(dir.path()).mkdir("busy"));
    test::writeBytes(dir.file("busy/inside"), "keep");
    EXPECT_FALSE(writeFileAtomically(path, "new"));
    EXPECT_EQ(test::readBytes(dir.file("busy/inside")), "keep");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

TEST(TextFileTest, StaleTemporaryFilesOfTheNamedFilesAreRemoved) {
    test::TempDir dir;
    for (const char* name :
         {"pelora.cfg", "pelora.cfg.tmp-a1B2c3", "pelora.cl.tmp-ZZZZZZ", "pelora.cfg.backup",
          "pelora.cfg.tmp-short", "other.tmp-a1B2c3", "pelora.cfg.bad"}) {
        test::writeBytes(dir.file(name), "x");
    }
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path(), {"pelora.cfg", "pelora.cl"}), 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).join(" ").toStdString(),
              "other.tmp-a1B2c3 pelora.cfg pelora.cfg.backup pelora.cfg.bad pelora.cfg.tmp-short");
}

// A process killed at any moment of a save leaves the old or the new file,
// never a cut one; what it leaves beside it goes at the next start.
TEST(TextFileTest, SavesKilledAtAnyMomentLeaveAWholeFile) {
    test::TempDir dir;
    const QString path = dir.file("pelora.cfg");
    const QString filler(4000, QLatin1Char('x'));
    ASSERT_TRUE(ProfileFile(path).writeText("GENERAL", "FILLER", filler));
    std::mt19937 random(12345);
    constexpr int kKills = 60;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const ProfileFile profile(path);
            for (int n = 0;; ++n) {
                profile.writeInt("GENERAL", "COUNT", n);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const ProfileFile profile(path);
        ASSERT_EQ(profile.readText("GENERAL", "FILLER", "", 5000), filler) << "after kill " << kill;
    }
    removeStaleTemporaryFiles(dir.path(), {"pelora.cfg"});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pelora.cfg"});
}

TEST(TextFileTest, AppendCreatesAndExtends) {
    test::TempDir dir;
    const QString path = dir.file("pelora.log");
    ASSERT_TRUE(appendToFile(path, "a\r\n"));
    ASSERT_TRUE(appendToFile(path, "b\r\n"));
    EXPECT_EQ(test::readBytes(path), "a\r\nb\r\n");
    EXPECT_FALSE(readTextFile(dir.file("absent")).has_value());
}

}  // namespace
}  // namespace pelora::storage
