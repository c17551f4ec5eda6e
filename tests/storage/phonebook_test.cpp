#include "storage/phonebook.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

const QString kBook =
    u"[PHONEBOOK]\r\n1,123,Bob,2\r\n05,555,Zed,1\r\n12,600,Ann,10\r\n"
    u"20,ABC1,Office,3\r\n30,777,Odd,xx\r\n31,778,Far,21\r\n[END]\r\n"_qs;

TEST(PhonebookTest, LoadMemoryEntry) {
    const struct {
        int position;
        int server;
        const char* number;
        const char* name;
    } cases[] = {
        {1, 2, "123", "Bob"},  {12, 2, "600", "Ann"},  // carries the auto-answer mark
        {3, 0, "", ""},                                // absent
        {5, 0, "", ""},                                // written as 05: not found by 5
        {30, 0, "777", "Odd"},                         // non-numeric server: unusable
        {31, 0, "778", "Far"},                         // server out of range: unusable
    };
    for (const auto& c : cases) {
        const MemoryEntry e = LoadMemoryEntry(kBook, c.position);
        EXPECT_EQ(e.server, c.server) << c.position;
        EXPECT_EQ(e.number, c.number) << c.position;
        EXPECT_EQ(e.name, c.name) << c.position;
    }
}

TEST(PhonebookTest, LookUpName) {
    EXPECT_EQ(LookUpName(kBook, "600", "before"), "Ann");
    EXPECT_EQ(LookUpName(kBook, "601", "before"), "Unknown");
    EXPECT_EQ(LookUpName(kBook, "abc1", "before"), "Office");
    EXPECT_EQ(LookUpName("no header\r\n1,600,Ann,1\r\n", "600", "before"), "before");
    // A damaged last line without a server field ends the name at its line.
    EXPECT_EQ(LookUpName("[PHONEBOOK]\r\n1,600,Ann\r\n2,700,Bo,1\r\n[END]", "600", ""), "Ann");
}

TEST(PhonebookTest, PhonebookServerOfKeepsTheMark) {
    EXPECT_EQ(PhonebookServerOf(kBook, 12), 10);
    EXPECT_EQ(PhonebookServerOf(kBook, 1), 2);
    EXPECT_EQ(PhonebookServerOf(kBook, 4), 0);
    EXPECT_EQ(PhonebookServerOf(kBook, 30), 0);
}

TEST(PhonebookTest, MissingFileIsCreatedEmptyAndSaveEndsWithOneLineBreak) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    Phonebook book(path);
    book.load();
    EXPECT_EQ(book.text(), kEmptyPhonebook);
    EXPECT_TRUE(book.hasHeader());
    EXPECT_EQ(test::readBytes(path), "[PHONEBOOK]\r\n[END]\r\n");

    book.setText(u"[PHONEBOOK]\r\n1,123,B\u00f6b,2\r\n[END]\r\n\r\n\r\n"_qs);
    ASSERT_TRUE(book.SavePhonebook());
    EXPECT_EQ(test::readBytes(path),
              "[PHONEBOOK]\r\n1,123,B\xc3\xb6"
              "b,2\r\n[END]\r\n");
}

TEST(PhonebookTest, LoadReadsOldFilesAndBareLineFeeds) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    // Windows-1252 bytes and LF-only lines from an editor.
    test::writeBytes(path, "[PHONEBOOK]\n1,123,J\xf6rg,2\n[END]\n");
    Phonebook book(path);
    book.load();
    const MemoryEntry e = LoadMemoryEntry(book.text(), 1);
    EXPECT_EQ(e.name, u"J\u00f6rg"_qs);
    EXPECT_EQ(e.server, 2);
    // Loading does not rewrite the file.
    EXPECT_EQ(test::readBytes(path), "[PHONEBOOK]\n1,123,J\xf6rg,2\n[END]\n");
}

TEST(PhonebookTest, AutoAnswerMarksMatchTheNumberFieldOnly) {
    const char* const kMarkedBook =
        "[PHONEBOOK]\r\n1,600,Ann,1\r\n2,555,Bea,9\r\n3,ab1,Cy,12\r\n"
        "4,777,Dee\r\n[END]\r\n";
    const struct {
        const char* number;
        bool answered;
    } cases[] = {
        {"555", true},      {"600", false},  // not marked
        {"55", false},                       // the whole field
        {"AB1", true},                       // letter case aside
        {"777", false},                      // no server field
        {"Ann", false},  // a name is not a number, not even the one before a marked entry
        {"Bea", false},     {"1", false},  // nor is a position
        {"555,Bea", false}, {"555\r\n2", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            MarkedForAutoAnswer(QString::fromLatin1(kMarkedBook), QString::fromLatin1(c.number)),
            c.answered)
            << c.number;
    }
    EXPECT_FALSE(MarkedForAutoAnswer(QStringLiteral("[PHONEBOOK]\r\n[END]\r\n"), "555"));
    EXPECT_FALSE(MarkedForAutoAnswer(QStringLiteral("2,555,Bea,9\r\n"), "555"));  // no header
}

}  // namespace
}  // namespace pelora::storage
