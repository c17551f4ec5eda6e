/*
 * Exercises PhonebookForm over a storage::Phonebook file that the fixture writes with a
 * "[PHONEBOOK]" line first and an "[END]" line last, each entry being
 * "position,number,name,server" ended by CRLF. The form keeps three parallel boxes (position,
 * name, number), a server alias list, an edit mode entered and left through AddOrSave, a search
 * that walks matches, and Delete and Dial actions. Saves and deletes are checked against the bytes
 * written back to the file, so insertion order, replacement and refusals are all observed on disk.
 */
#include "core/phonebookform.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

using Box = PhonebookForm::Box;
using Result = PhonebookForm::SaveResult;

// Servers 1 "Home" and 2 "Work" can be chosen; 3 "Lab" has no address.
ServerAliases aliases() {
    // Lab gets an alias but is not listed, so aliasList holds only Home and Work, and alias index
    // 0 means server 1 and index 1 means server 2.
    ServerAliases a;
    a.alias[1] = "Home";
    a.alias[2] = "Work";
    a.alias[3] = "Lab";
    a.listed[1] = a.listed[2] = true;
    return a;
}

// Each test gets its own temporary directory; the phonebook is bound to pelora.pb there before any
// file exists, and open() creates that file.
class PhonebookFormTest : public ::testing::Test {
protected:
    // A phonebook file holding these entry lines (each ended by CRLF).
    PhonebookForm open(const QString& lines, int defaultServer = 2) {
        test::writeBytes(path, ("[PHONEBOOK]\r\n" + lines + "[END]\r\n").toUtf8());
        // The book has to be reloaded after writing, or the form would be built over the old
        // contents.
        book.load();
        PhonebookForm form(book, aliases(), defaultServer);
        EXPECT_TRUE(form.Open());
        return form;
    }
    // The entry lines of the file, as written.
    QString fileEntries() const {
        const QString text = QString::fromUtf8(test::readBytes(path));
        // "[PHONEBOOK]" is 11 characters plus CRLF, so 13 are cut from the front; "[END]" is 5
        // plus CRLF, so 7 are cut from the back.
        return text.mid(13).chopped(7);  // between "[PHONEBOOK]\r\n" and "[END]\r\n"
    }
    // Lists every entry in the form's order, whatever is selected.
    static QStringList column(const PhonebookForm& form, Box box) {
        QStringList items;
        for (const storage::PhonebookEntry& e : form.entries()) {
            items << (box == Box::Position ? e.position : box == Box::Name ? e.name : e.number);
        }
        return items;
    }
    // An entry counts as selected only when all three boxes share its index and show its fields.
    static void expectSelected(const PhonebookForm& form, int index, const char* position,
                               const char* name, const char* number) {
        EXPECT_EQ(form.index(Box::Position), index);
        EXPECT_EQ(form.index(Box::Name), index);
        EXPECT_EQ(form.index(Box::Number), index);
        EXPECT_EQ(form.text(Box::Position), position);
        EXPECT_EQ(form.text(Box::Name), name);
        EXPECT_EQ(form.text(Box::Number), number);
    }
    // Add/Edit, type the new entry, Save.
    static Result add(PhonebookForm& form, const QString& position, const QString& name,
                      const QString& number) {
        // The first AddOrSave only enters edit mode, so the typing below keeps the other boxes
        // instead of clearing them; the second AddOrSave is the save.
        EXPECT_EQ(form.AddOrSave(), Result::EditStarted);
        form.Typed(Box::Position, position);
        form.Typed(Box::Name, name);
        form.Typed(Box::Number, number);
        return form.AddOrSave();
    }

    test::TempDir dir;
    QString path = dir.file("pelora.pb");
    storage::Phonebook book{path};
};

// Positions 1, 2 and 4 leave a gap at 3; the servers are 1, 3 (not listed) and 10.
const QString kThree = "1,100,Ann,1\r\n2,200,Dan,3\r\n4,400,Tom,10\r\n";

TEST_F(PhonebookFormTest, OpensWithTheEntriesInFileOrderAndTheFirstSelected) {
    // Position 7 stays before 2: the form keeps the file's order rather than sorting.
    const PhonebookForm form = open("7,700,Zed,1\r\n2,200,Bob,2\r\n");
    EXPECT_EQ(column(form, Box::Position), QStringList({"7", "2"}));
    EXPECT_EQ(column(form, Box::Name), QStringList({"Zed", "Bob"}));
    EXPECT_EQ(column(form, Box::Number), QStringList({"700", "200"}));
    EXPECT_EQ(form.aliasList(), QStringList({"Home", "Work"}));
    expectSelected(form, 0, "7", "Zed", "700");
    EXPECT_EQ(form.aliasIndex(), 0);
    EXPECT_FALSE(form.searchEnabled());
    EXPECT_EQ(form.addCaption(), Text::AddEdit);
}

TEST_F(PhonebookFormTest, DoesNotOpenWithoutThePhonebookLine) {
    // A file without it is kept aside when read; a text can still lack it.
    book.load();
    // The text is replaced after loading, so the form sees entries but no "[PHONEBOOK]" line.
    book.setText("1,100,Ann,1\r\n[END]\r\n");
    PhonebookForm form(book, aliases(), 1);
    EXPECT_FALSE(form.Open());
    EXPECT_TRUE(form.entries().isEmpty());
}

TEST_F(PhonebookFormTest, ChoosingAPositionOrANameSelectsTheWholeEntry) {
    for (Box box : {Box::Position, Box::Name}) {
        // A fresh form for each box, so the first pass leaves no selection behind for the second.
        PhonebookForm form = open(kThree);
        form.Chosen(box, 1);
        expectSelected(form, 1, "2", "Dan", "200");
        // Server 3 has no alias in the list: the alias stays on Home.
        EXPECT_EQ(form.aliasIndex(), 0);
        form.Chosen(box, 2);
        expectSelected(form, 2, "4", "Tom", "400");
        EXPECT_EQ(form.aliasIndex(), 1) << "server 10 is server 2 marked for auto-answer";
        form.Chosen(box, 0);
        EXPECT_EQ(form.aliasIndex(), 0);
        EXPECT_EQ(form.Dial()->name, "Ann");
    }
}

TEST_F(PhonebookFormTest, ChoosingANumberChangesOnlyTheNumberBox) {
    PhonebookForm form = open(kThree);
    // Only the number box moves; the entry to dial stays Ann, whose number is 100.
    form.Chosen(Box::Number, 2);
    EXPECT_EQ(form.text(Box::Number), "400");
    EXPECT_EQ(form.index(Box::Number), 2);
    EXPECT_EQ(form.text(Box::Name), "Ann");
    EXPECT_EQ(form.index(Box::Position), 0);
    EXPECT_EQ(form.Dial()->number, "100");
}

TEST_F(PhonebookFormTest, TypingEmptiesTheOtherBoxesAndArmsTheSearch) {
    const struct {
        Box typed;
        bool aliasKept;
    } cases[] = {{Box::Position, true}, {Box::Name, false}, {Box::Number, false}};
    for (const auto& c : cases) {
        PhonebookForm form = open(kThree);
        form.Typed(c.typed, "9");
        for (Box box : {Box::Position, Box::Name, Box::Number}) {
            EXPECT_EQ(form.text(box), box == c.typed ? "9" : "");
            EXPECT_EQ(form.index(box), -1);
        }
        EXPECT_EQ(form.aliasIndex(), c.aliasKept ? 0 : -1);
        EXPECT_TRUE(form.searchEnabled());
        EXPECT_FALSE(form.CanDelete());
    }
}

TEST_F(PhonebookFormTest, TypingInEditModeKeepsTheOtherBoxes) {
    PhonebookForm form = open(kThree);
    form.AddOrSave();
    form.Typed(Box::Name, "Eve");
    EXPECT_EQ(form.text(Box::Position), "1");
    EXPECT_EQ(form.text(Box::Number), "100");
    EXPECT_EQ(form.aliasIndex(), 0);
    EXPECT_FALSE(form.searchEnabled());
}

TEST_F(PhonebookFormTest, EmptyPositionTakesTheFirstGapInOrder) {
    PhonebookForm form = open(kThree);
    // With no position typed, 3 is the first one not used after 1 and 2, and Eve is written
    // between Dan and Tom with server 1 from the Home alias at index 0.
    EXPECT_EQ(add(form, "", "Eve", "300"), Result::Saved);
    EXPECT_EQ(fileEntries(), "1,100,Ann,1\r\n2,200,Dan,3\r\n3,300,Eve,1\r\n4,400,Tom,10\r\n");
    expectSelected(form, 2, "3", "Eve", "300");
    EXPECT_FALSE(form.editing());
    EXPECT_EQ(form.addCaption(), Text::Add);
    EXPECT_TRUE(form.dialEnabled());
}

TEST_F(PhonebookFormTest, LeadingZeroIsAnotherPositionAfterTheSameNumber) {
    PhonebookForm form = open("5,500,Bob,1\r\n6,600,Cy,1\r\n");
    // "05" is a different position from "5", so it is not a replacement; it is written after 5 and
    // before 6.
    EXPECT_EQ(add(form, "05", "Eve", "501"), Result::Saved);
    EXPECT_EQ(fileEntries(), "5,500,Bob,1\r\n05,501,Eve,1\r\n6,600,Cy,1\r\n");
    expectSelected(form, 1, "05", "Eve", "501");
}

TEST_F(PhonebookFormTest, SavedServerIsTheChosenAliasOrTheDefault) {
    const struct {
        int aliasIndex;
        int defaultServer;
        const char* line;
    } cases[] = {
        {1, 3, "9,900,Eve,2\r\n"},   // Work
        {-1, 3, "9,900,Eve,3\r\n"},  // none chosen: the default, never 9
        {-1, 0, "9,900,Eve,1\r\n"},  // a default outside 1..8 counts as 1
    };
    // Each case opens an empty phonebook with its own default server, so the single written line
    // is the whole file.
    for (const auto& c : cases) {
        PhonebookForm form = open("", c.defaultServer);
        form.AliasChosen(c.aliasIndex);
        EXPECT_EQ(add(form, "9", "Eve", "900"), Result::Saved);
        EXPECT_EQ(fileEntries(), c.line);
    }
}

TEST_F(PhonebookFormTest, RefusalsKeepEditModeAndTheFile) {
    const struct {
        const char* position;
        const char* name;
        const char* number;
        Text text;
    } cases[] = {
        {"ab", "Eve", "300", Text::InvalidPositionNumber},
        {"0", "Eve", "300", Text::InvalidPositionNumber},
        {"3", "Eve", "3,00", Text::InvalidPhoneNumber},
        {"3", "  ", "300", Text::InvalidName},
        {"3", "Eve,Ann", "300", Text::InvalidName},
    };
    for (const auto& c : cases) {
        PhonebookForm form = open(kThree);
        EXPECT_EQ(add(form, c.position, c.name, c.number), Result::Refused) << c.position;
        EXPECT_EQ(form.refusalText(), c.text) << c.position;
        EXPECT_TRUE(form.editing());
        EXPECT_EQ(form.addCaption(), Text::Save);
        EXPECT_EQ(fileEntries(), kThree);
    }
}

TEST_F(PhonebookFormTest, UsedPositionIsReplacedInPlaceOnlyWhenConfirmed) {
    PhonebookForm form = open(kThree);
    // Position 2 belongs to Dan, so the form asks before replacing, and nothing is written until
    // AddOrSave(true).
    EXPECT_EQ(add(form, "2", "Eve", "222"), Result::AskReplace);
    EXPECT_EQ(fileEntries(), kThree);
    EXPECT_TRUE(form.editing());
    // Declined, then Save again: still asks.
    EXPECT_EQ(form.AddOrSave(), Result::AskReplace);
    EXPECT_EQ(form.AddOrSave(true), Result::Saved);
    // The replaced entry stays at Dan's place in the file and takes server 1 from the Home alias.
    EXPECT_EQ(fileEntries(), "1,100,Ann,1\r\n2,222,Eve,1\r\n4,400,Tom,10\r\n");
    expectSelected(form, 1, "2", "Eve", "222");
}

TEST_F(PhonebookFormTest, ReplacingDropsTheAutoAnswerMark) {
    PhonebookForm form = open(kThree);
    // With no alias chosen, the save falls back to the fixture's default server 2, so Tom's 10
    // becomes 2.
    form.AliasChosen(-1);
    EXPECT_EQ(add(form, "4", "Tom", "401"), Result::AskReplace);
    EXPECT_EQ(form.AddOrSave(true), Result::Saved);
    EXPECT_EQ(fileEntries(), "1,100,Ann,1\r\n2,200,Dan,3\r\n4,401,Tom,2\r\n");
}

TEST_F(PhonebookFormTest, NothingIsSavedWhenThePhonebookLineIsGone) {
    PhonebookForm form = open(kThree);
    // The "[PHONEBOOK]" line is removed under the open form, so the save has nowhere to go and
    // edit mode is kept.
    book.setText("1,100,Ann,1\r\n[END]\r\n");
    EXPECT_EQ(add(form, "", "Eve", "300"), Result::NotSaved);
    EXPECT_TRUE(form.editing());
    EXPECT_EQ(fileEntries(), kThree);
}

TEST_F(PhonebookFormTest, SearchWalksTheMatchesThenStartsOver) {
    PhonebookForm form = open(kThree);
    // "an" matches Ann and Dan but not Tom, so the search is not case-sensitive.
    form.Typed(Box::Name, "an");
    ASSERT_TRUE(form.Search());
    expectSelected(form, 0, "1", "Ann", "100");
    EXPECT_TRUE(form.searchEnabled());
    ASSERT_TRUE(form.Search());
    expectSelected(form, 1, "2", "Dan", "200");
    EXPECT_TRUE(form.searchEnabled());
    EXPECT_FALSE(form.Search());  // Tom does not match
    EXPECT_FALSE(form.searchEnabled());
    // A new search takes the first box with text: position 2 of Dan.
    ASSERT_TRUE(form.Search());
    EXPECT_EQ(form.index(Box::Name), 1);
}

TEST_F(PhonebookFormTest, SearchTakesTheFirstBoxWithText) {
    const struct {
        Box typed;
        const char* text;
        int match;  // -1: none
    } cases[] = {
        {Box::Position, "4", 2}, {Box::Number, "0", 0},  {Box::Name, "TOM", 2},
        {Box::Name, "", -1},     {Box::Number, "5", -1},
    };
    for (const auto& c : cases) {
        PhonebookForm form = open(kThree);
        form.Typed(c.typed, c.text);
        EXPECT_EQ(form.Search(), c.match >= 0) << c.text;
        EXPECT_EQ(form.index(Box::Name), c.match) << c.text;
        // A match on the last entry ends the search.
        EXPECT_EQ(form.searchEnabled(), c.match == 0) << c.text;
    }
}

TEST_F(PhonebookFormTest, DeleteRemovesExactlyTheSelectedPosition) {
    // The positions 5, 05 and 50 share digits; only the exact text "05" is removed, then the first
    // entry is selected.
    PhonebookForm form = open("5,500,Bob,1\r\n05,501,Eve,1\r\n50,550,Cy,1\r\n");
    form.Chosen(Box::Name, 1);
    ASSERT_TRUE(form.CanDelete());
    EXPECT_TRUE(form.Delete());
    EXPECT_EQ(fileEntries(), "5,500,Bob,1\r\n50,550,Cy,1\r\n");
    EXPECT_EQ(column(form, Box::Position), QStringList({"5", "50"}));
    expectSelected(form, 0, "5", "Bob", "500");
}

TEST_F(PhonebookFormTest, DeleteNeedsAnEntrySelectedInAllThreeBoxes) {
    PhonebookForm form = open(kThree);
    form.Typed(Box::Position, "1");
    // Typing cleared the selection; choosing a number alone does not select an entry in all three
    // boxes.
    form.Chosen(Box::Number, 0);
    EXPECT_FALSE(form.CanDelete());
    EXPECT_FALSE(form.Delete());
    form.Chosen(Box::Position, 0);
    form.AddOrSave();
    EXPECT_FALSE(form.Delete()) << "edit mode";
    EXPECT_EQ(fileEntries(), kThree);
}

TEST_F(PhonebookFormTest, DialHandsTheLastSelectedEntryOnTheChosenServer) {
    PhonebookForm form = open(kThree);
    form.Chosen(Box::Position, 1);
    form.AliasChosen(0);
    // Alias index 0 is Home, so the request goes to server 1.
    std::optional<DialRequest> request = form.Dial();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->name, "Dan");
    EXPECT_EQ(request->number, "200");
    EXPECT_EQ(request->server, 1);
    // Typing a number clears the alias but not the entry to dial.
    form.Typed(Box::Number, "555");
    request = form.Dial();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->number, "200");
    EXPECT_EQ(request->server, 0);
    form.AddOrSave();
    EXPECT_FALSE(form.Dial()) << "edit mode";
    EXPECT_FALSE(form.dialEnabled());
    EXPECT_FALSE(form.deleteEnabled());
}

TEST_F(PhonebookFormTest, EmptyPhonebookHasNothingToDial) {
    // With no entries nothing is selected, so Dial has nothing to send.
    PhonebookForm form = open("");
    EXPECT_EQ(form.index(Box::Position), -1);
    EXPECT_FALSE(form.Dial());
}

}  // namespace
}  // namespace pelora::core
