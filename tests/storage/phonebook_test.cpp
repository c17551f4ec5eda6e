/*
 * Checks the phonebook text format and the Phonebook class that loads, edits and saves it. A book
 * is a [PHONEBOOK] header, entry lines of position, number, name and server separated by commas,
 * and an [END] line, all ending in CRLF. Free functions such as LoadMemoryEntry, LookUpName,
 * PhonebookServerOf and MarkedForAutoAnswer read from the text alone. Phonebook holds the text in
 * memory, and its edits write the file so that a fresh load gives back the same text.
 */
#include "storage/phonebook.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

// The fixture mixes plain entries with a leading-zero position (05), a letter number (ABC1),
// server 10, a non-numeric server (xx) and server 21.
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
    // For an unusable server field the entry still returns its number and name, and only the
    // server comes back as 0.
    for (const auto& c : cases) {
        const MemoryEntry e = LoadMemoryEntry(kBook, c.position);
        EXPECT_EQ(e.server, c.server) << c.position;
        EXPECT_EQ(e.number, c.number) << c.position;
        EXPECT_EQ(e.name, c.name) << c.position;
    }
}

TEST(PhonebookTest, LookUpName) {
    // On a miss, a book with a header answers "Unknown". A text without the header returns the
    // caller's fallback ("before") unchanged.
    EXPECT_EQ(LookUpName(kBook, "600", "before"), "Ann");
    EXPECT_EQ(LookUpName(kBook, "601", "before"), "Unknown");
    // Number matching ignores letter case: "abc1" finds "ABC1".
    EXPECT_EQ(LookUpName(kBook, "abc1", "before"), "Office");
    EXPECT_EQ(LookUpName("no header\r\n1,600,Ann,1\r\n", "600", "before"), "before");
    // A damaged last line without a server field ends the name at its line.
    EXPECT_EQ(LookUpName("[PHONEBOOK]\r\n1,600,Ann\r\n2,700,Bo,1\r\n[END]", "600", ""), "Ann");
}

TEST(PhonebookTest, PhonebookServerOfKeepsTheMark) {
    // Position 12 keeps its stored 10 here, while LoadMemoryEntry reports server 2 for it. Absent
    // position 4 and non-numeric position 30 both give 0.
    EXPECT_EQ(PhonebookServerOf(kBook, 12), 10);
    EXPECT_EQ(PhonebookServerOf(kBook, 1), 2);
    EXPECT_EQ(PhonebookServerOf(kBook, 4), 0);
    EXPECT_EQ(PhonebookServerOf(kBook, 30), 0);
}

TEST(PhonebookTest, MissingFileIsCreatedEmptyAndSaveEndsWithOneLineBreak) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    // load on a missing file writes an empty book with header and end line, so the file exists
    // afterwards.
    Phonebook book(path);
    book.load();
    EXPECT_EQ(book.text(), kEmptyPhonebook);
    EXPECT_TRUE(book.hasHeader());
    EXPECT_EQ(test::readBytes(path), "[PHONEBOOK]\r\n[END]\r\n");

    // The two trailing blank lines are dropped on save, and the non-ASCII name is written as UTF-8
    // bytes.
    book.setText(u"[PHONEBOOK]\r\n1,123,B\u00f6b,2\r\n[END]\r\n\r\n\r\n"_qs);
    ASSERT_TRUE(book.SavePhonebook());
    EXPECT_EQ(test::readBytes(path),
              "[PHONEBOOK]\r\n1,123,B\xc3\xb6"
              "b,2\r\n[END]\r\n");
}

TEST(PhonebookTest, SaveKeepsEntriesOfABookThatLostItsEndLine) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    Phonebook book(path);
    const struct {
        const char* text;
        const char* saved;
    } cases[] = {
        {"[PHONEBOOK]\r\n1,600,Ann,1\r\n2,700,Bo,2\r\n",
         "[PHONEBOOK]\r\n1,600,Ann,1\r\n2,700,Bo,2\r\n[END]\r\n"},
        // A cut inside the last line keeps what is there of it.
        {"[PHONEBOOK]\r\n1,600,Ann,1\r\n2,70", "[PHONEBOOK]\r\n1,600,Ann,1\r\n2,70\r\n[END]\r\n"},
        // A "]" in a name is not the end of the book.
        {"[PHONEBOOK]\r\n1,600,[Ann],1\r\n2,700,Bo,2\r\n",
         "[PHONEBOOK]\r\n1,600,[Ann],1\r\n2,700,Bo,2\r\n[END]\r\n"},
    };
    // The same Phonebook is reused for each case; setText replaces the whole text before each
    // save.
    for (const auto& c : cases) {
        book.setText(QString::fromUtf8(c.text));
        ASSERT_TRUE(book.SavePhonebook()) << c.text;
        EXPECT_EQ(test::readBytes(path), c.saved) << c.text;
    }
}

TEST(PhonebookTest, LoadReadsOldFilesAndBareLineFeeds) {
    test::TempDir dir;
    const QString path = dir.file("pelora.pb");
    // Windows-1252 bytes and LF-only lines from an editor.
    test::writeBytes(path, "[PHONEBOOK]\n1,123,J\xf6rg,2\n[END]\n");
    Phonebook book(path);
    book.load();
    const MemoryEntry e = LoadMemoryEntry(book.text(), 1);
    // The Windows-1252 byte is read into the right letter and the bare LF line ends still split
    // the entries.
    EXPECT_EQ(e.name, u"J\u00f6rg"_qs);
    EXPECT_EQ(e.server, 2);
    // Loading does not rewrite the file.
    EXPECT_EQ(test::readBytes(path), "[PHONEBOOK]\n1,123,J\xf6rg,2\n[END]\n");
}

// The number argument is compared only against the whole number field, ignoring letter case. In
// this book, entries whose server fields are 9 and 12 count as marked, one with server 1 does not,
// and one without a server field is never marked.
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
    // An empty book, and a text without its header, mark nothing.
    EXPECT_FALSE(MarkedForAutoAnswer(QStringLiteral("[PHONEBOOK]\r\n[END]\r\n"), "555"));
    EXPECT_FALSE(MarkedForAutoAnswer(QStringLiteral("2,555,Bea,9\r\n"), "555"));  // no header
}

// The entry lines of a book, one a string, as the file holds them.
QStringList entryLines(const Phonebook& book) {
    // Splitting on CRLF with SkipEmptyParts drops the blank tail, then the header and end lines
    // are removed by exact match.
    QStringList lines = book.text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("[PHONEBOOK]"));
    lines.removeAll(QStringLiteral("[END]"));
    return lines;
}

// PutEntry inserts by ascending position, and replaces only the entry whose position text is
// identical. So "05" and "5" are different entries, with "5" placed after "05" and both before 7.
TEST(PhonebookEditTest, EntriesGoInAscendingPositionOrder) {
    const struct {
        const char* what;
        QString before;  // entry lines, CRLF-separated
        PhonebookEntry entry;
        QStringList after;
    } cases[] = {
        {"into an empty book", "", {"7", "700", "Gus", 1}, {"7,700,Gus,1"}},
        {"into the gap",
         "1,1,A,1\r\n2,2,B,1\r\n4,4,D,1\r\n",
         {"3", "3", "C", 2},
         {"1,1,A,1", "2,2,B,1", "3,3,C,2", "4,4,D,1"}},
        {"first", "4,4,D,1\r\n", {"1", "1", "A", 1}, {"1,1,A,1", "4,4,D,1"}},
        {"last", "1,1,A,1\r\n", {"9", "9", "I", 9}, {"1,1,A,1", "9,9,I,9"}},
        // "05" is not "5": the new entry goes after it, the old one stays.
        {"beside a leading zero",
         "05,555,Zed,1\r\n7,7,G,1\r\n",
         {"5", "5", "Five", 1},
         {"05,555,Zed,1", "5,5,Five,1", "7,7,G,1"}},
        {"replaced in its place",
         "1,1,A,1\r\n05,555,Zed,1\r\n7,7,G,1\r\n",
         {"05", "556", "Zoe", 3},
         {"1,1,A,1", "05,556,Zoe,3", "7,7,G,1"}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Phonebook book(dir.file("pelora.pb"));
        // Each before string ends in CRLF, so the [END] line starts a line of its own.
        book.setText("[PHONEBOOK]\r\n" + c.before + "[END]\r\n");
        ASSERT_TRUE(book.PutEntry(c.entry)) << c.what;
        EXPECT_EQ(entryLines(book), c.after) << c.what;
        // Saved as it stands.
        Phonebook again(dir.file("pelora.pb"));
        again.load();
        EXPECT_EQ(again.text(), book.text()) << c.what;
        EXPECT_TRUE(again.text().endsWith("[END]\r\n")) << c.what;
    }
}

TEST(PhonebookEditTest, FreePositionsUsedPositionsAndRemoval) {
    test::TempDir dir;
    Phonebook book(dir.file("pelora.pb"));
    book.setText("[PHONEBOOK]\r\n1,1,A,1\r\n2,2,B,1\r\n4,4,D,1\r\n12,12,L,1\r\n[END]\r\n");
    // Positions 1, 2, 4 and 12 are used, so the lowest unused one is 3; an empty list gives "1".
    EXPECT_EQ(FirstFreePosition(PhonebookEntries(book.text())), "3");
    EXPECT_EQ(FirstFreePosition({}), "1");
    EXPECT_TRUE(book.PositionUsed("12"));
    // PositionUsed compares the position text exactly, so "012" does not match "12".
    EXPECT_FALSE(book.PositionUsed("012"));
    // Only the entry of exactly that position goes, not 12.
    ASSERT_TRUE(book.RemoveEntry("1"));
    EXPECT_EQ(entryLines(book), (QStringList{"2,2,B,1", "4,4,D,1", "12,12,L,1"}));
    EXPECT_FALSE(book.RemoveEntry("3"));
    // After "1" is removed it is again the lowest free position.
    EXPECT_EQ(FirstFreePosition(PhonebookEntries(book.text())), "1");
    // A book without its header takes no edits.
    book.setText("garbage\r\n");
    // A text without the header is refused, and the refused edit leaves the text exactly as it
    // was.
    EXPECT_FALSE(book.PutEntry({"1", "1", "A", 1}));
    EXPECT_EQ(book.text(), "garbage\r\n");
}

// CheckEntry reports the first field that would break a line. An empty position is accepted, as is
// a leading zero such as "05". Zero, signs, letters, line breaks, commas and a value too long for
// an int are refused as positions. A number with a comma or a line break is refused, and so is a
// name that is blank, holds a comma, or holds a line break.
TEST(PhonebookEditTest, EntriesThatWouldBreakTheFileAreRefused) {
    const struct {
        const char* position;
        const char* number;
        const char* name;
        EntryRefusal refusal;
    } cases[] = {
        {"", "600", "Ann", EntryRefusal::None},
        {"12", "600", "Ann", EntryRefusal::None},
        {"0", "600", "Ann", EntryRefusal::Position},
        {"x", "600", "Ann", EntryRefusal::Position},
        {"1\n2", "600", "Ann", EntryRefusal::Position},
        {"1,2", "600", "Ann", EntryRefusal::Position},  // would shift the fields
        {"7abc", "600", "Ann", EntryRefusal::Position},
        {"-3", "600", "Ann", EntryRefusal::Position},
        {"99999999999", "600", "Ann", EntryRefusal::Position},
        {"05", "600", "Ann", EntryRefusal::None},
        {"3\n", "600", "Ann", EntryRefusal::Position},
        {"1", "6,00", "Ann", EntryRefusal::Number},
        {"1", "600\r\n", "Ann", EntryRefusal::Number},
        {"1", "600", "  ", EntryRefusal::Name},
        {"1", "600", "Ann, Bob", EntryRefusal::Name},
        {"1", "600", "Ann\r\n2,666,Eve,9", EntryRefusal::Name},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckEntry(c.position, c.number, c.name), c.refusal)
            << c.position << "|" << c.number << "|" << c.name;
    }
}

}  // namespace
}  // namespace pelora::storage
