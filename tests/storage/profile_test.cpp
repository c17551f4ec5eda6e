/*
 * Checks ProfileFile, which reads and writes a sectioned key=value text file. Reads fall back to
 * the caller's default when the file, section or key is missing. Writes rewrite the whole file:
 * they change or add only the written key and leave the other lines as they were, apart from line
 * endings and text encoding. Section and key names match ignoring case and surrounding spaces.
 * Writes that would put a line break or a separator into a name or value are refused.
 */
#include "storage/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

using test::readBytes;
using test::TempDir;
using test::writeBytes;

class ProfileTest : public ::testing::Test {
protected:
    // dir, path and profile must stay in this order, since each member's initializer uses the one
    // before it.
    TempDir dir;
    QString path = dir.file("pelora.cfg");
    ProfileFile profile{path};
};

TEST_F(ProfileTest, MissingFileReadsDefaultsAndFirstWriteCreatesItOwnerOnly) {
    EXPECT_EQ(profile.readText("GENERAL", "PLAY", "none"), "none");
    EXPECT_EQ(profile.readInt("GENERAL", "DENOISE", 99), 99);
    // Reading a missing file does not create it.
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(profile.writeText("GENERAL", "VERSION", "0.1.0g"));
    EXPECT_EQ(readBytes(path), "[GENERAL]\r\nVERSION=0.1.0g\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // A file created by a write gets mode 0600, read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pelora.cfg"});
}

TEST_F(ProfileTest, SectionsAndKeysIgnoreCaseAndSurroundingSpaces) {
    writeBytes(path, "[ General ]\r\n  Language = 3 \r\n");
    EXPECT_EQ(profile.readInt("GENERAL", "LANGUAGE", 0), 3);
    ASSERT_TRUE(profile.writeInt("general", "language", 4));
    // The key keeps the file's spelling; nothing is added.
    EXPECT_EQ(readBytes(path), "[ General ]\r\nLanguage=4\r\n");
}

// profileInt reads the leading decimal number. It allows one leading sign and leading spaces,
// stops at the first other character, and clamps values beyond the int range to INT_MAX or
// INT_MIN. "0x10" stops at the x and gives 0.
TEST(ProfileIntTest, ReadsTheLeadingDecimalNumber) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"12", 12},
        {"-7", -7},
        {"12abc", 12},
        {"abc", 0},
        {"--3", 0},
        {"+5", 5},
        {" 42", 42},
        {"3.9", 3},
        {"0x10", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profileInt(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

TEST_F(ProfileTest, IntegerKeysFallBackOnlyWhenMissingOrEmpty) {
    writeBytes(path, "[GENERAL]\r\nFORMAT=\r\nSILENCE=loud\r\nREGTYPE=3594\r\n");
    EXPECT_EQ(profile.readInt("GENERAL", "FORMAT", 2), 2);
    // A present but non-numeric value reads as 0, not as the default; only a missing or empty
    // value gives the default.
    EXPECT_EQ(profile.readInt("GENERAL", "SILENCE", -99), 0);
    EXPECT_EQ(profile.readInt("GENERAL", "REGTYPE", 0), 3594);
    EXPECT_EQ(profile.readInt("GENERAL", "ABSENT", -5), -5);
}

TEST_F(ProfileTest, TextIsCutToItsBuffer) {
    const QString longValue(600, QLatin1Char('k'));
    ASSERT_TRUE(profile.writeText("GENERAL", "KEYMAP", longValue));
    // Texts are cut to the buffer size less one. The default buffer gives 254 of the 600
    // characters and kKeyMapBufferSize gives 511. The fallback value is cut the same way.
    EXPECT_EQ(profile.readText("GENERAL", "KEYMAP", "").size(), 254);
    EXPECT_EQ(profile.readText("GENERAL", "KEYMAP", "", ProfileFile::kKeyMapBufferSize).size(),
              511);
    EXPECT_EQ(profile.readText("GENERAL", "ABSENT", longValue).size(), 254);
}

TEST_F(ProfileTest, ValuesLoseOnePairOfEnclosingQuotes) {
    // Only a matching pair of quotes around the whole value is removed; a lone leading quote, or a
    // value that is just one quote, stays as it is.
    writeBytes(path, "[A]\r\nd=\"two words\"\r\ns='x'\r\nm=\"half\r\nq=\"\r\n");
    EXPECT_EQ(profile.readText("A", "d", ""), "two words");
    EXPECT_EQ(profile.readText("A", "s", ""), "x");
    EXPECT_EQ(profile.readText("A", "m", ""), "\"half");
    EXPECT_EQ(profile.readText("A", "q", ""), "\"");
}

// A damaged file: garbage and binary bytes, a line without "=", an overlong
// line, a repeated section, an unclosed header, no final line break.
const QByteArray kDamaged =
    "; settings\r\n"
    "garbage without equals\r\n"
    "[GENERAL]\r\n"
    "\x01\x02\xff\xfe binary\r\n"
    "PLAY=Speakers\r\n"
    "just a line\n" +
    QByteArray(5000, 'z') +
    "\r\n"
    "\r\n"
    "[general]\r\n"
    "REC=Second\r\n"
    "PLAY=Shadowed\r\n"
    "[unclosed\r\n"
    "RING=Bell\r\n"
    "[X10]\r\n"
    "X1=lamp";

TEST_F(ProfileTest, DamagedFileReadsByTheRules) {
    writeBytes(path, kDamaged);
    // The first section of a name is the one read.
    EXPECT_EQ(profile.readText("GENERAL", "PLAY", "-"), "Speakers");
    EXPECT_EQ(profile.readText("GENERAL", "REC", "-"), "-");
    EXPECT_EQ(profile.readText("GENERAL", "RING", "-"), "-");
    EXPECT_EQ(profile.readText("X10", "X1", "-"), "lamp");
    EXPECT_EQ(profile.keys("X10"), QStringList{"X1"});
}

TEST_F(ProfileTest, RewriteOfADamagedFileChangesOnlyTheWrittenKey) {
    writeBytes(path, kDamaged);
    ASSERT_TRUE(profile.writeText("GENERAL", "PLAY", "Headset"));
    ASSERT_TRUE(profile.writeText("X10", "X2", "fan"));

    // The expected bytes are built from kDamaged with the same edits a rewrite makes.
    QByteArray expected = kDamaged;
    expected.replace("PLAY=Speakers", "PLAY=Headset");
    // Lines end in CRLF after a rewrite; the file was not valid UTF-8, so its
    // bytes were read as Windows-1252 and are written back as UTF-8.
    expected.replace("just a line\n", "just a line\r\n");
    expected.replace("\xff\xfe", "\xc3\xbf\xc3\xbe");
    // X2 goes to the end of X10. Since the last line had no line break, the rewrite ends it with
    // CRLF before the new line.
    expected += "\r\nX2=fan\r\n";
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(ProfileTest, NewKeyGoesToTheEndOfItsSectionAndNewSectionToTheEndOfTheFile) {
    writeBytes(path, "[GENERAL]\r\nPLAY=a\r\n\r\n[X10]\r\nX1=b\r\n");
    // REC is placed right after PLAY, before the blank line. The new section is separated from the
    // previous one by a blank line.
    ASSERT_TRUE(profile.writeText("general", "REC", "c"));
    ASSERT_TRUE(profile.writeText("Monitoring", "M1", "d"));
    EXPECT_EQ(readBytes(path),
              "[GENERAL]\r\nPLAY=a\r\nREC=c\r\n\r\n[X10]\r\nX1=b\r\n\r\n[Monitoring]\r\nM1=d\r\n");
}

TEST_F(ProfileTest, WriteThatWouldBreakTheFileIsRefusedAndChangesNothing) {
    writeBytes(path, "[GENERAL]\r\nCIDNAME=Ann\r\n");
    // A line break in a value, "=" in a key, an empty key or "]" in a section name would each
    // break the file, so all are refused.
    EXPECT_FALSE(profile.writeText("GENERAL", "CIDNAME", "Bob\r\n[REGISTRATION]"));
    EXPECT_FALSE(profile.writeText("GENERAL", "A=B", "x"));
    EXPECT_FALSE(profile.writeText("GENERAL", "", "x"));
    EXPECT_FALSE(profile.writeText("NEW]", "K", "x"));
    EXPECT_EQ(readBytes(path), "[GENERAL]\r\nCIDNAME=Ann\r\n");
}

TEST_F(ProfileTest, RemoveKeyDeletesOnlyThatLine) {
    writeBytes(path, "[Application]\r\nA1=one\r\nA2=two\r\n");
    // Key and section match ignoring case, and a missing key gives false with the file unchanged.
    EXPECT_TRUE(profile.removeKey("APPLICATION", "a1"));
    EXPECT_FALSE(profile.removeKey("APPLICATION", "a9"));
    EXPECT_EQ(readBytes(path), "[Application]\r\nA2=two\r\n");
}

TEST_F(ProfileTest, WriteIntoAnUnwritableFolderFailsAndReportsIt) {
    // Missing parent folders are not created, so the write fails.
    ProfileFile nowhere(dir.file("missing/sub/pelora.cfg"));
    EXPECT_FALSE(nowhere.writeText("GENERAL", "X", "1"));
}

}  // namespace
}  // namespace pelora::storage
