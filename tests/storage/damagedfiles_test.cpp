// What the user keeps when a file is damaged, mixed in its encodings, or
// cannot be read: servers and passwords, call records, phonebook entries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <vector>

#include "storage/calllist.h"
#include "storage/phonebook.h"
#include "storage/profile.h"
#include "storage/settings.h"
#include "storage/textfile.h"
#include "support/tempdir.h"
#include "support/unreadable.h"

namespace pelora::storage {
namespace {

// Scrambles to characters past ASCII, which used to break in a 1252 reading.
const ServerSettings kServer{u"Office"_qs, u"pbx.example:4570"_qs, u"alice"_qs,
                             u"p~a|s}s/\u00e4"_qs, u"from-int"_qs};

// Baseline settings: a CID name with a non-ASCII letter plus server 1 filled from kServer, turned
// into profile text.
QString settingsText() {
    ProfileText text;
    text.setValue(section::kGeneral, key::kCidName, u"J\u00fcrgen"_qs);
    SetServerSettings(text, 1, kServer);
    return text.toText();
}

// The settings with a line that a Windows editor added in its own code page.
QByteArray withCp1252Line() {
    // The settings are encoded as UTF-8, then a CIDNUMBER line is inserted after the section
    // header. Its ü is a single Windows-1252 byte, which is not valid UTF-8.
    return encodeFileText(settingsText())
        .replace("[GENERAL]\r\n",
                 "[GENERAL]\r\nCIDNUMBER=M\xfc"
                 "ller\r\n");
}

// Encodes the text as UTF-16 in the given byte order, with or without the byte order mark.
QByteArray utf16(const QString& text, QStringEncoder::Encoding encoding, bool withMark) {
    QStringEncoder encoder(
        encoding, withMark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return encoder.encode(text);
}

// Bytes as a disk error or a wrong copy leaves them, the same in every run,
// with a line of the file's own kind somewhere in the middle.
QByteArray randomBytesHolding(const QByteArray& line, qsizetype size = 64 * 1024) {
    // A fixed seed makes the bytes the same in every run, so a failure can be reproduced.
    QRandomGenerator random(20261214);
    QByteArray bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(random.bounded(256));
    }
    // The line is wrapped in CRLF and placed halfway through the buffer, so a reader that picks
    // line-shaped text out of junk would find it.
    bytes.insert(size / 2, "\r\n" + line + "\r\n");
    return bytes;
}

// Compares every field of server 1 with kServer, so a lost or mis-decoded password fails here.
void expectServer(const ProfileFile& profile) {
    const ServerSettings read = ReadServerSettings(profile, 1);
    EXPECT_EQ(read.alias, kServer.alias);
    EXPECT_EQ(read.host, kServer.host);
    EXPECT_EQ(read.userName, kServer.userName);
    EXPECT_EQ(read.password, kServer.password);
    EXPECT_EQ(read.context, kServer.context);
}

// In every case, writing one value rewrites the whole file. A fresh reader must then find the
// server, the name and the new version, the name must be stored as UTF-8, and nothing may be moved
// aside or reported.
TEST(DamagedSettingsTest, ReadableSettingsSurviveARewrite) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8", encodeFileText(settingsText())},
        // A line added by a Windows editor among the UTF-8 lines.
        {"a stray Windows-1252 line", withCp1252Line()},
        {"CR-only line ends", encodeFileText(QString(settingsText()).remove(u'\n'))},
        {"LF-only line ends", encodeFileText(QString(settingsText()).remove(u'\r'))},
        {"UTF-16LE with its mark", utf16(settingsText(), QStringEncoder::Utf16LE, true)},
        {"UTF-16BE with its mark", utf16(settingsText(), QStringEncoder::Utf16BE, true)},
        {"a NUL inside a value", encodeFileText(settingsText()) + "NOTE=a\0b\r\n"_qba},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.cfg");
        test::writeBytes(path, c.bytes);
        FileProblems problems;
        ProfileFile profile(path);
        // Problems found while reading or writing are collected here so the test can count and
        // inspect them.
        profile.setProblems(&problems);
        ASSERT_TRUE(profile.writeText(section::kGeneral, key::kVersion, "1.0g"));
        // Read again from the rewritten file, by a fresh reader.
        const ProfileFile again(path);
        expectServer(again);
        EXPECT_EQ(again.readText(section::kGeneral, key::kCidName, ""), u"J\u00fcrgen"_qs);
        EXPECT_EQ(again.readText(section::kGeneral, key::kVersion, ""), "1.0g");
        // The bytes C3 BC are ü in UTF-8, so the rewrite turned the whole file into UTF-8.
        EXPECT_TRUE(test::readBytes(path).contains("J\xc3\xbcrgen"));
        EXPECT_FALSE(QFile::exists(path + ".bad"));
        EXPECT_TRUE(problems.takeNew().isEmpty());
    }
}

// After the rewrite, the Windows-1252 line reads back as ü rather than as a replacement character.
TEST(DamagedSettingsTest, StrayLineIsKeptInItsOwnCharacters) {
    test::TempDir dir;
    const QString path = dir.file("pelora.cfg");
    test::writeBytes(path, withCp1252Line());
    ASSERT_TRUE(ProfileFile(path).writeText(section::kGeneral, key::kVersion, "1.0g"));
    EXPECT_EQ(ProfileFile(path).readText(section::kGeneral, key::kCidNumber, ""),
              u"M\u00fcller"_qs);
}

// Here the file cannot be read as settings. Before the first write the original goes to path.bad,
// replacing any older copy, and the user is told once in a message that must be seen.
TEST(DamagedSettingsTest, UnparsableSettingsAreKeptAsideBeforeTheFirstRewrite) {
    QByteArray junk;
    // 151 is odd, so i * 151 + 7 modulo 256 goes through all 256 byte values as i runs from 0 to
    // 255; the 512 bytes hold each value twice.
    for (int i = 0; i < 512; ++i) {
        junk.append(static_cast<char>((i * 151 + 7) % 256));
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"binary junk", junk},
        {"UTF-16 without its mark", utf16(settingsText(), QStringEncoder::Utf16LE, false)},
        {"NULs only", QByteArray(64, '\0')},
        {"random bytes holding a [GENERAL] line",
         randomBytesHolding("[GENERAL]\r\nCIDNAME=Random")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.cfg");
        test::writeBytes(path, c.bytes);
        // A stale copy is planted so the test can show that the newest original replaces it.
        test::writeBytes(path + ".bad", "an older copy");
        FileProblems problems;
        ProfileFile profile(path);
        profile.setProblems(&problems);
        // Nothing is read from the junk, so the default comes back.
        EXPECT_EQ(profile.readText(section::kGeneral, key::kCidName, "default"), "default");
        ASSERT_TRUE(profile.writeText(section::kGeneral, key::kVersion, "1.0g"));
        // The newest original is beside the new file.
        EXPECT_EQ(test::readBytes(path + ".bad"), c.bytes);
        EXPECT_EQ(ProfileFile(path).readText(section::kGeneral, key::kVersion, ""), "1.0g");
        // The new file holds what was written, nothing of the junk.
        EXPECT_EQ(test::readBytes(path), "[GENERAL]\r\nVERSION=1.0g\r\n");
        const QStringList told = problems.takeNew();
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains("pelora.cfg.bad")) << told[0].toStdString();
        // The same message is also queued as one that must be seen.
        EXPECT_EQ(problems.takeMustBeSeen(), told);
        // The copy is made once.
        ASSERT_TRUE(profile.writeText(section::kGeneral, key::kCidName, "Ann"));
        EXPECT_EQ(test::readBytes(path + ".bad"), c.bytes);
        EXPECT_TRUE(problems.takeNew().isEmpty());
    }
}

// A non-empty folder takes the name of the copy, so the original cannot be moved aside. The write
// then fails and the file stays as it was.
TEST(DamagedSettingsTest, WithoutRoomForTheCopyTheOriginalStays) {
    test::TempDir dir;
    const QString path = dir.file("pelora.cfg");
    const QByteArray junk("\x01\x02\x03\x00junk", 8);
    test::writeBytes(path, junk);
    // A folder in the way of the copy.
    ASSERT_TRUE(QDir(dir.path()).mkdir("pelora.cfg.bad"));
    test::writeBytes(dir.file("pelora.cfg.bad/x"), "x");
    FileProblems problems;
    ProfileFile profile(path);
    profile.setProblems(&problems);
    EXPECT_FALSE(profile.writeText(section::kGeneral, key::kVersion, "1.0g"));
    EXPECT_EQ(test::readBytes(path), junk);
    // The session goes on with what was set.
    EXPECT_EQ(profile.readText(section::kGeneral, key::kVersion, ""), "1.0g");
    EXPECT_EQ(problems.takeNew().size(), 1);
}

// With known sections set, a file that has none of them is not settings and is moved aside.
// Section names match regardless of letter case, and one known section among others is enough.
TEST(DamagedSettingsTest, AFileWithNoneOfTheProgramsSectionsIsNotSettings) {
    const QStringList known = {section::kGeneral, section::kRegistration};
    const struct {
        const char* name;
        QByteArray bytes;
        bool settings;
    } cases[] = {
        {"another program's file", "[Desktop Entry]\r\nName=Other\r\nExec=other\r\n", false},
        {"a known section in other letter case", "[general]\r\nCIDNAME=Ann\r\n", true},
        {"a known section among others", "[Other]\r\na=1\r\n[REGISTRATION]\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.cfg");
        test::writeBytes(path, c.bytes);
        ProfileFile profile(path);
        profile.setKnownSections(known);
        ASSERT_TRUE(profile.writeText(section::kGeneral, key::kVersion, "1.0g"));
        EXPECT_EQ(QFile::exists(path + ".bad"), !c.settings);
        // The file's first eight bytes survive in the rewrite only when the file was taken as
        // settings.
        EXPECT_EQ(test::readBytes(path).contains(c.bytes.left(8)), c.settings);
    }
}

// Each test reads a file it has no rights to. TearDown restores the rights and then checks that
// the bytes are unchanged and that no other file was left in the folder.
class UnreadableFileTest : public ::testing::Test {
protected:
    // Writes the file and takes its rights away; skips when the machine does
    // not let a test do that.
    void prepare(const QString& name, const QByteArray& bytes) {
        path = dir.file(name);
        original = bytes;
        test::writeBytes(path, bytes);
        // When the rights cannot be taken away, the test is skipped instead of failing.
        if (!test::makeUnreadable(path)) {
            GTEST_SKIP() << "files cannot be made unreadable here";
        }
    }
    void TearDown() override {
        test::makeReadable(path);
        // Whatever the session did, the file is as it was.
        EXPECT_EQ(test::readBytes(path), original);
        // The folder must still hold just the one file: no .bad copy and no leftover temporary
        // file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    }

    test::TempDir dir;
    test::FileRightsEnforced enforced;
    FileProblems problems;
    QString path;
    QByteArray original;
};

// Reading gives defaults, and writes fail without touching the file. The values written stay
// readable in memory, including a server's password.
TEST_F(UnreadableFileTest, SettingsAreKeptInMemoryAndToldOnce) {
    prepare("pelora.cfg", encodeFileText(settingsText()));
    ProfileFile profile(path);
    profile.setProblems(&problems);
    EXPECT_EQ(profile.readText(section::kGeneral, key::kCidName, "PELORA"), "PELORA");
    EXPECT_FALSE(profile.writeText(section::kGeneral, key::kVersion, "1.0g"));
    EXPECT_FALSE(WriteServerSettings(profile, 2, kServer));
    EXPECT_EQ(profile.readText(section::kGeneral, key::kVersion, ""), "1.0g");
    EXPECT_EQ(ReadServerSettings(profile, 2).password, kServer.password);
    EXPECT_TRUE(profile.heldInMemory());
    const QStringList told = problems.takeNew();
    ASSERT_EQ(told.size(), 1);
    // One message names the file; a later failed write adds no second message.
    EXPECT_TRUE(told[0].contains("pelora.cfg"));
    EXPECT_FALSE(profile.writeText(section::kGeneral, key::kCidName, "Ann"));
    EXPECT_TRUE(problems.takeNew().isEmpty());
}

// The append fails on disk, but the call stays in the list's text, and a later load keeps that
// in-memory text instead of dropping it.
TEST_F(UnreadableFileTest, CallListKeepsNewCallsInMemory) {
    prepare("pelora.cl", "[CALLS]\r\n200,01-Jan-2026,10:00:00,00:00:05,1,1\r\n[END]\r\n");
    CallList calls(path);
    calls.setProblems(&problems);
    calls.load();
    const QString line = "300,02-Jan-2026,11:00:00,00:00:07,2,1\r\n";
    EXPECT_FALSE(calls.AppendCallRecord(line));
    EXPECT_TRUE(calls.text().contains(line));
    // Opening the Calls window reads again; the call is not forgotten.
    calls.load();
    EXPECT_TRUE(calls.text().contains(line));
    EXPECT_EQ(problems.takeNew().size(), 1);
}

// The save fails and is reported once; TearDown then confirms that the file was not replaced.
TEST_F(UnreadableFileTest, PhonebookIsNotReplaced) {
    prepare("pelora.pb", "[PHONEBOOK]\r\n1,123,Bob,2\r\n[END]\r\n");
    Phonebook book(path);
    book.setProblems(&problems);
    book.load();
    book.setText(book.text() + "2,456,Ann,1\r\n[END]");
    EXPECT_FALSE(book.SavePhonebook());
    EXPECT_EQ(problems.takeNew().size(), 1);
}

// In each case the list is loaded, one call is appended, and a fresh reader checks that the
// earlier records kept their order and their decoded text.
TEST(DamagedCallListTest, RecordsSurviveTheNextCall) {
    const QByteArray utf8Record = "\"J\xc3\xbcrgen\"<200>,01-Jan-2026,10:00:00,00:00:05,1,1";
    const QByteArray cp1252Record = "\"M\xfcller\"<201>,01-Jan-2026,10:01:00,00:00:06,3,2";
    const QByteArray forgedEnd = "[END],01-Jan-2026,10:02:00,00:00:00,3,1";
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList remotes;  // of the records before the new one
    } cases[] = {
        {"UTF-8 and Windows-1252 records",
         "[CALLS]\r\n" + utf8Record + "\r\n" + cp1252Record + "\r\n[END]\r\n",
         {u"\"J\u00fcrgen\"<200>"_qs, u"\"M\u00fcller\"<201>"_qs}},
        {"CR-only line ends", "[CALLS]\r" + utf8Record + "\r[END]\r", {u"\"J\u00fcrgen\"<200>"_qs}},
        {"LF-only line ends", "[CALLS]\n" + utf8Record + "\n[END]\n", {u"\"J\u00fcrgen\"<200>"_qs}},
        {"no line break after the marker",
         "[CALLS]\r\n" + utf8Record + "\r\n[END]",
         {u"\"J\u00fcrgen\"<200>"_qs}},
        {"a record named like the marker",
         "[CALLS]\r\n" + forgedEnd + "\r\n" + utf8Record + "\r\n[END]\r\n",
         {"[END]", u"\"J\u00fcrgen\"<200>"_qs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.cl");
        test::writeBytes(path, c.bytes);
        CallList calls(path);
        calls.load();
        // The append rewrites the whole file, so every line break is written back as CRLF.
        ASSERT_TRUE(calls.AppendCallRecord("300,02-Jan-2026,11:00:00,00:00:07,2,1\r\n"));
        CallList again(path);
        again.load();
        const QList<CallRecord> records = ParseCallList(again.text());
        ASSERT_EQ(records.size(), c.remotes.size() + 1);
        for (qsizetype i = 0; i < c.remotes.size(); ++i) {
            EXPECT_EQ(records[i].remote, c.remotes[i]);
        }
        EXPECT_EQ(records.last().remote, "300");
        // The appended record sits right before [END], and the file now ends in CRLF even where
        // the original used CR, LF or no break.
        EXPECT_TRUE(again.text().endsWith("300,02-Jan-2026,11:00:00,00:00:07,2,1\r\n[END]\r\n"));
    }
}

// Lists that are no list: empty, another kind of file, random bytes (with
// and without the marker lines of the list among them).
struct DamagedList {
    const char* name;
    QByteArray bytes;
};

// The header text is passed in so the same damaged inputs serve both the call list and the
// phonebook.
std::vector<DamagedList> damagedLists(const QByteArray& header) {
    return {
        {"an empty file", QByteArray()},
        {"a program", QByteArray("\x7f"
                                 "ELF\x02\x01\x01\x00 not a list",
                                 19)},
        {"random bytes", randomBytesHolding("no markers")},
        {"random bytes holding the marker lines", randomBytesHolding(header + "\r\n[END]")},
        {"a text without the header", "1,2,3,4\r\n[END]\r\n"},
    };
}

// Loading replaces the stale .bad copy with the original and starts an empty list. The next call
// writes a clean list, and later loads and appends neither copy again nor report again.
TEST(DamagedCallListTest, IsKeptAsideAndTheNextCallIsRecorded) {
    const QString call = "300,02-Jan-2026,11:00:00,00:00:07,2,1\r\n";
    for (const DamagedList& c : damagedLists("[CALLS]")) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.cl");
        test::writeBytes(path, c.bytes);
        test::writeBytes(path + ".bad", "an older copy");
        FileProblems problems;
        CallList calls(path);
        calls.setProblems(&problems);
        calls.load();
        EXPECT_EQ(calls.text(), kEmptyCallList);
        EXPECT_EQ(test::readBytes(path + ".bad"), c.bytes);
        ASSERT_TRUE(calls.AppendCallRecord(call));
        // The file holds only the two markers and the new call.
        EXPECT_EQ(test::readBytes(path), ("[CALLS]\r\n" + call + "[END]\r\n").toUtf8());
        // The Calls window reads the new list; the copy stays as it was.
        calls.load();
        ASSERT_TRUE(calls.AppendCallRecord(call));
        // The second load read back the new list, so it now holds the two appended calls.
        EXPECT_EQ(ParseCallList(calls.text()).size(), 2);
        EXPECT_EQ(test::readBytes(path + ".bad"), c.bytes);
        const QStringList told = problems.takeMustBeSeen();
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains("pelora.cl.bad")) << told[0].toStdString();
        EXPECT_EQ(problems.takeNew(), told);
    }
}

// With a non-empty folder in the copy's place, the damaged file is not replaced. Calls then stay
// in memory across load, and one must-be-seen message is queued.
TEST(DamagedCallListTest, WithoutRoomForTheCopyTheOriginalStaysAndCallsStayInMemory) {
    test::TempDir dir;
    const QString path = dir.file("pelora.cl");
    const QByteArray junk("\x01\x02\x03\x00junk", 8);
    test::writeBytes(path, junk);
    ASSERT_TRUE(QDir(dir.path()).mkdir("pelora.cl.bad"));
    test::writeBytes(dir.file("pelora.cl.bad/x"), "x");
    FileProblems problems;
    CallList calls(path);
    calls.setProblems(&problems);
    calls.load();
    const QString line = "300,02-Jan-2026,11:00:00,00:00:07,2,1\r\n";
    EXPECT_FALSE(calls.AppendCallRecord(line));
    EXPECT_TRUE(calls.text().contains(line));
    calls.load();
    EXPECT_TRUE(calls.text().contains(line));
    EXPECT_EQ(test::readBytes(path), junk);
    EXPECT_EQ(problems.takeMustBeSeen().size(), 1);
}

// The file is given to the user id held in kNobody. The test is skipped where changing the owner
// is not allowed.
TEST(DamagedCallListTest, AListOfAnotherUserBecomesOursWithItsRecordsAndTheUserIsTold) {
    test::TempDir dir;
    const QString path = dir.file("pelora.cl");
    const QByteArray old = "[CALLS]\r\n200,01-Jan-2026,10:00:00,00:00:05,1,1\r\n[END]\r\n";
    test::writeBytes(path, old);
    constexpr uid_t kNobody = 65534;
    if (::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0) {
        GTEST_SKIP() << "files cannot be given to another user here";
    }
    FileProblems problems;
    CallList calls(path);
    calls.setProblems(&problems);
    calls.load();
    const QString line = "300,02-Jan-2026,11:00:00,00:00:07,2,1\r\n";
    // Both appends must succeed even though the file belonged to another user.
    ASSERT_TRUE(calls.AppendCallRecord(line));
    ASSERT_TRUE(calls.AppendCallRecord(line));
    EXPECT_EQ(test::readBytes(path),
              old.left(old.size() - 7) + (line + line).toUtf8() + "[END]\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // After the appends the file belongs to the user running the test.
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Told once, naming the owner it had.
    const QStringList told = problems.takeNew();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("pelora.cl")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QString::number(kNobody)) || told[0].contains("nobody"))
        << told[0].toStdString();
}

// Loading a damaged phonebook copies it aside, writes the empty phonebook in its place with the
// header, and lets a new entry be saved and read back.
TEST(DamagedPhonebookTest, IsKeptAsideAndStartsEmpty) {
    for (const DamagedList& c : damagedLists("[PHONEBOOK]")) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.pb");
        test::writeBytes(path, c.bytes);
        FileProblems problems;
        Phonebook book(path);
        book.setProblems(&problems);
        book.load();
        EXPECT_EQ(book.text(), kEmptyPhonebook);
        EXPECT_TRUE(book.hasHeader());
        EXPECT_EQ(test::readBytes(path), kEmptyPhonebook.toUtf8());
        EXPECT_EQ(test::readBytes(path + ".bad"), c.bytes);
        // PutEntry writes to disk; the fresh reader below proves that entry 1 reached the file.
        ASSERT_TRUE(book.PutEntry({"1", "123", "Bob", 2}));
        Phonebook again(path);
        again.load();
        EXPECT_EQ(LoadMemoryEntry(again.text(), 1).name, "Bob");
        const QStringList told = problems.takeMustBeSeen();
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].contains("pelora.pb.bad")) << told[0].toStdString();
    }
}

// Entries written in either encoding, with CR-only line ends, or with a NUL inside a name must
// read back after a save.
TEST(DamagedPhonebookTest, EntriesSurviveASave) {
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"UTF-8 and Windows-1252 entries",
         "[PHONEBOOK]\r\n1,123,J\xc3\xbcrgen,2\r\n2,456,M\xfcller,1\r\n[END]\r\n"},
        {"CR-only line ends", "[PHONEBOOK]\r1,123,J\xc3\xbcrgen,2\r2,456,M\xfcller,1\r[END]\r"},
        {"a NUL in a name",
         "[PHONEBOOK]\r\n1,123,J\xc3\xbcrgen,2\r\n2,456,M\xfcller\0,1\r\n[END]\r\n"_qba},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString path = dir.file("pelora.pb");
        test::writeBytes(path, c.bytes);
        Phonebook book(path);
        book.load();
        ASSERT_TRUE(book.SavePhonebook());
        Phonebook again(path);
        again.load();
        const MemoryEntry first = LoadMemoryEntry(again.text(), 1);
        EXPECT_EQ(first.name, u"J\u00fcrgen"_qs);
        EXPECT_EQ(first.server, 2);
        const MemoryEntry second = LoadMemoryEntry(again.text(), 2);
        EXPECT_EQ(second.number, "456");
        // Only the start of the name is compared, so the check passes whether or not the NUL
        // survives.
        EXPECT_TRUE(second.name.startsWith(u"M\u00fcller"_qs));
        EXPECT_EQ(second.server, 1);
    }
}

}  // namespace
}  // namespace pelora::storage
