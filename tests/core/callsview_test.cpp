/*
 * Writes a call list file for each test, opens a CallsView over it, and checks what the view shows
 * and does. The checks cover which records each filter keeps and in what order, the cell texts,
 * header-click sorting, damaged lines, a missing header, dial requests made through the phonebook
 * and the server aliases, and deletions that rewrite the file. Open must run before rows are read,
 * and it reads the file again each time. Row indices always refer to the view's current order, and
 * Delete and DeleteAll change both the file and the rows.
 */
#include "core/callsview.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

// Oldest first, as the phone appends them; every kind, servers in and out of
// 1..8, a lower-case name and dates that sort wrongly as text.
const QList<QByteArray> kLines = {
    R"("Ann"<200>,03-Dec-2024,09:15:00,00:01:15,1,1)",
    R"("Bob"<300>,28-Jan-2025,18:00:05,00:00:00,5,2)",
    R"("cy"<400>,28-Jan-2025,07:30:00,00:00:20,3,9)",
    R"(Unknown,02-Feb-2025,12:00:00,00:00:10,4,0)",
    R"("Dee"<500>,15-Jan-2025,23:59:59,00:10:00,2,3)",
    R"("Eve"<600>,01-Jan-2025,10:00:00,00:00:01,7,8)",
};

// The lines are wrapped in the [CALLS] header and the [END] line with CRLF endings. This is the
// form the tests expect the file to take after a delete.
QByteArray callList(const QList<QByteArray>& lines) {
    QByteArray text = "[CALLS]\r\n";
    for (const QByteArray& line : lines) {
        text += line + "\r\n";
    }
    return text + "[END]\r\n";
}

// Only servers 1, 2, 3 and 8 get an alias, so the records on server 0 and server 9 show an empty
// server cell.
ServerAliases someAliases() {
    ServerAliases aliases;
    aliases.alias[1] = QStringLiteral("Home");
    aliases.alias[2] = QStringLiteral("Office");
    aliases.alias[3] = QStringLiteral("Lab");
    aliases.alias[8] = QStringLiteral("Far");
    return aliases;
}

// The phonebook knows only the numbers 200 and 500. A dial request for any other number gets the
// name "Unknown".
const QString kPhonebook =
    QStringLiteral("[PHONEBOOK]\r\n1,200,Annie,1\r\n2,500,Dora,3\r\n[END]\r\n");

// "Ann" for "Ann"<200>; a text without a quoted name as it stands.
QString nameIn(const QString& remote) {
    // section(1, 1) takes the text between the first two quotes.
    return remote.startsWith(QLatin1Char('"')) ? remote.section(QLatin1Char('"'), 1, 1) : remote;
}

class CallsViewTest : public ::testing::Test {
protected:
    // The list is written before the view is built, and each call returns a freshly opened view.
    // An Open failure is reported, not fatal.
    CallsView open(int filter, const QList<QByteArray>& lines = kLines) {
        test::writeBytes(path, callList(lines));
        CallsView view(list, filter, someAliases(), kPhonebook);
        EXPECT_TRUE(view.Open()) << view.error().toStdString();
        return view;
    }
    // The rows' names, top down: "Ann Bob".
    static std::string names(const CallsView& view) {
        QStringList shown;
        for (const CallsRow& row : view.rows()) {
            shown << nameIn(row.record.remote);
        }
        return shown.join(QLatin1Char(' ')).toStdString();
    }
    // A row's texts under the view's headers, "|" between them.
    static std::string cells(const CallsView& view, qsizetype row) {
        QStringList shown;
        for (int c = 0; c < view.headers().size(); ++c) {
            shown << view.rows()[row].text(c);
        }
        return shown.join(QLatin1Char('|')).toStdString();
    }
    std::string file() const { return test::readBytes(path).toStdString(); }

    test::TempDir dir;
    QString path = dir.file(QStringLiteral("pelora.cl"));
    storage::CallList list{path};
};

// Each single-kind view has five columns, and only the all view adds the type column. Rows are
// ordered by the moment of the call, so the 02-Feb-2025 record tops the all view and the 2024
// record ends it.
TEST_F(CallsViewTest, EachViewShowsItsKindNewestFirstUnderItsCaption) {
    const struct {
        int filter;
        Text caption;
        const char* names;
        bool typeColumn;
    } cases[] = {
        {kCallsIncoming, Text::IncomingCallsList, "Ann", false},
        {kCallsOutgoing, Text::OutgoingCallsList, "Dee", false},
        {kCallsMissed, Text::MissedCallsList, "cy", false},
        {kCallsRejected, Text::RejectedCallsList, "Unknown", false},
        // By the moment of the call: as text, 28-Jan would come above 02-Feb.
        {kCallsAll, Text::AllCallsList, "Unknown Bob cy Dee Eve Ann", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const CallsView view = open(c.filter);
        EXPECT_EQ(view.caption(), c.caption);
        EXPECT_EQ(names(view), c.names);
        QList<Text> titles;
        for (const CallsHeader& h : view.headers()) {
            titles << h.title;
        }
        QList<Text> expectedTitles{Text::CallerId, Text::Date, Text::Time, Text::Duration,
                                   Text::Server};
        if (c.typeColumn) {
            expectedTitles << Text::Type;
        }
        EXPECT_EQ(titles, expectedTitles);
    }
}

// Kind numbers become letters: 1 I, 2 O, 3 M, 4 R, 5 D, and kind 7 gets no letter. Servers 0 and 9
// have no alias, so their server cell is empty.
TEST_F(CallsViewTest, RowsShowTheFieldsTheServerAliasAndTheKindLetter) {
    const CallsView view = open(kCallsAll);
    const std::vector<std::string> expected = {
        "Unknown|02-Feb-2025|12:00:00|00:00:10||R",
        R"("Bob"<300>|28-Jan-2025|18:00:05|00:00:00|Office|D)",
        R"("cy"<400>|28-Jan-2025|07:30:00|00:00:20||M)",
        R"("Dee"<500>|15-Jan-2025|23:59:59|00:10:00|Lab|O)",
        R"("Eve"<600>|01-Jan-2025|10:00:00|00:00:01|Far|)",
        R"("Ann"<200>|03-Dec-2024|09:15:00|00:01:15|Home|I)",
    };
    ASSERT_EQ(view.rows().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(cells(view, i), expected[i]);
    }
}

// A damaged line shows what can be read; lines without a comma are no calls.
TEST_F(CallsViewTest, DamagedLinesShowWhatCanBeRead) {
    // The short line holds only a name and a date, so its other four cells are empty, and its
    // 05-Feb date puts it first. "rubbish" has no comma and gives no row.
    const CallsView view = open(kCallsAll, {R"("Gus"<700>,05-Feb-2025)", "rubbish", kLines[0]});
    ASSERT_EQ(view.rows().size(), 2);
    EXPECT_EQ(cells(view, 0), R"("Gus"<700>|05-Feb-2025||||)");
    EXPECT_EQ(cells(view, 1), R"("Ann"<200>|03-Dec-2024|09:15:00|00:01:15|Home|I)");
}

TEST_F(CallsViewTest, ListWithoutItsHeaderIsKeptAsideAndOpensEmpty) {
    CallsView view = open(kCallsAll);
    ASSERT_EQ(view.rows().size(), kLines.size());
    // Open reads the file again: the window never shows an older list.
    test::writeBytes(path, kLines[0] + "\r\n[END]\r\n");
    EXPECT_TRUE(view.Open());
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_EQ(test::readBytes(path + ".bad"), kLines[0] + "\r\n[END]\r\n");
}

TEST_F(CallsViewTest, HeaderClicksSortAndInvertTheOrder) {
    const struct {
        QList<int> clicks;
        const char* names;
    } cases[] = {
        {{kColumnDate}, "Ann Eve Dee cy Bob Unknown"},
        {{kColumnDate, kColumnDate}, "Unknown Bob cy Dee Eve Ann"},
        // Letter case aside.
        {{kColumnCaller}, "Ann Bob cy Dee Eve Unknown"},
        {{kColumnCaller, kColumnCaller}, "Unknown Eve Dee cy Bob Ann"},
        {{kColumnTime}, "cy Ann Eve Unknown Bob Dee"},
        // Another column starts ascending again.
        {{kColumnCaller, kColumnDuration}, "Bob Eve Unknown cy Ann Dee"},
        // Equal texts keep the file's order.
        {{kColumnServer}, "cy Unknown Eve Ann Dee Bob"},
        {{kColumnType, kColumnType}, "Unknown Dee cy Ann Bob Eve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        CallsView view = open(kCallsAll);
        for (const int column : c.clicks) {
            view.SortBy(column);
        }
        EXPECT_EQ(names(view), c.names);
    }
}

// Dates that cannot be read count as the oldest, whichever way the list sorts.
TEST_F(CallsViewTest, UnreadableDatesSortAsTheOldest) {
    // The dates "yesterday" and "31-Foo-2025" cannot be read. Newest first puts them below every
    // real date, and the ascending date click puts them on top.
    CallsView view = open(kCallsAll, {R"(Hal,yesterday,10:00:00,00:00:01,1,1)", kLines[1],
                                      R"(Ivy,31-Foo-2025,,,1,1)", kLines[0]});
    EXPECT_EQ(names(view), "Bob Ann Hal Ivy");
    view.SortBy(kColumnDate);
    EXPECT_EQ(names(view), "Ivy Hal Ann Bob");
}

// The selected indices follow the opening order (0 Unknown, 1 Bob, 2 cy, 3 Dee, 4 Eve, 5 Ann), and
// the topmost selected row wins, so {4, 2} dials row 2. The name comes from the phonebook by
// number. Server 9 maps to 0, and an empty selection gives nullopt.
TEST_F(CallsViewTest, DialTakesTheFirstSelectedRowOnItsServer) {
    const struct {
        QList<int> selected;  // rows in the opening order (see above)
        const char* name;
        const char* number;
        int server;
    } cases[] = {
        {{5}, "Annie", "200", 1},
        {{3}, "Dora", "500", 3},
        // Without "<" the whole text is the number; no alias, no server.
        {{0}, "Unknown", "Unknown", 0},
        // Not in the phonebook, server 9 is none of the eight.
        {{4, 2}, "Unknown", "400", 0},
    };
    const CallsView view = open(kCallsAll);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<DialRequest> request = view.DialRequestFor(c.selected);
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->name.toStdString(), c.name);
        EXPECT_EQ(request->number.toStdString(), c.number);
        EXPECT_EQ(request->server, c.server);
    }
    EXPECT_FALSE(view.DialRequestFor({}).has_value());
}

TEST_F(CallsViewTest, DialFindsTheNumberWhateverTheNameHolds) {
    // The number is taken from the angle brackets that follow the quoted name, so a "<" or ">"
    // inside the quotes, or a space before the bracket, does not change it. The names come from
    // the phonebook, not from the record.
    const CallsView view = open(kCallsAll, {R"("<b>Bank"<555>,03-Dec-2024,09:15:00,00:01:15,3,2)",
                                            R"("<b>Bank" <556>,03-Dec-2024,09:16:00,00:01:15,3,2)",
                                            R"("a>b<c"<200>,03-Dec-2024,09:17:00,00:01:15,3,1)"});
    const struct {
        int row;
        const char* name;
        const char* number;
        int server;
    } cases[] = {// newest first
                 {2, "Unknown", "555", 2},
                 {1, "Unknown", "556", 2},
                 {0, "Annie", "200", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<DialRequest> request = view.DialRequestFor({c.row});
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->name.toStdString(), c.name);
        EXPECT_EQ(request->number.toStdString(), c.number);
        EXPECT_EQ(request->server, c.server);
    }
}

TEST_F(CallsViewTest, DeleteRemovesTheSelectedLinesAndKeepsTheOrder) {
    CallsView view = open(kCallsAll);
    // After sorting by caller, positions 4 and 1 are Eve and Bob. Their file lines, kLines[5] and
    // kLines[1], are removed, and the remaining lines keep the file's order.
    view.SortBy(kColumnCaller);  // Ann, Bob, cy, Dee, Eve, Unknown
    EXPECT_TRUE(view.Delete({4, 1}));
    EXPECT_EQ(file(), callList({kLines[0], kLines[2], kLines[3], kLines[4]}).toStdString());
    EXPECT_EQ(names(view), "Ann cy Dee Unknown");
}

TEST_F(CallsViewTest, TwoIdenticalRecordsSelectedTogetherRemoveOneLineEach) {
    // The twin differs from kLines[0] only in its duration. Selecting both rows must remove each
    // row's own line, not the first matching line twice.
    const QByteArray twin = R"("Ann"<200>,03-Dec-2024,09:15:00,00:00:07,1,1)";
    CallsView view = open(kCallsIncoming, {kLines[0], kLines[1], twin, kLines[2]});
    ASSERT_EQ(view.rows().size(), 2);
    EXPECT_TRUE(view.Delete({0, 1}));
    EXPECT_EQ(file(), callList({kLines[1], kLines[2]}).toStdString());
    EXPECT_TRUE(view.rows().isEmpty());
}

TEST_F(CallsViewTest, DeleteWithoutSelectionLeavesTheFile) {
    // Written by hand: the file is not rewritten in the program's form.
    const QByteArray text = callList(kLines) + "\r\n";
    test::writeBytes(path, text);
    CallsView view(list, kCallsAll, someAliases(), kPhonebook);
    ASSERT_TRUE(view.Open());
    // Empty and out-of-range selections return false. The hand-written text stays byte for byte,
    // its trailing blank line included.
    EXPECT_FALSE(view.Delete({}));
    EXPECT_FALSE(view.Delete({-1, 6}));
    EXPECT_EQ(file(), text.toStdString());
    EXPECT_EQ(view.rows().size(), kLines.size());
}

// Saving cuts after the last "]"; without its end line that is inside a
// record or the header, and the calls after it must not go with it.
TEST_F(CallsViewTest, DeleteInAListWithoutItsEndLineKeepsTheOtherCalls) {
    const QByteArray withBracket = R"("[x]"<9>,01-Feb-2025,08:00:00,00:00:03,1,1)";
    test::writeBytes(path, "[CALLS]\r\n" + kLines[0] + "\r\n" + withBracket + "\r\n" + kLines[1]);
    CallsView view(list, kCallsAll, someAliases(), kPhonebook);
    ASSERT_TRUE(view.Open());
    ASSERT_EQ(names(view), "[x] Bob Ann");
    // Row 2 is the 2024 record, kLines[0]. The bracketed record and the one after it must survive,
    // and the file is now closed with [END].
    EXPECT_TRUE(view.Delete({2}));
    EXPECT_EQ(file(), callList({withBracket, kLines[1]}).toStdString());
}

// DeleteAll removes only the records the filter shows: the incoming view drops kLines[0], the
// missed view drops kLines[2], and the all view leaves just the header and the end line.
TEST_F(CallsViewTest, DeleteAllRemovesWhatTheViewShows) {
    const struct {
        int filter;
        QList<QByteArray> kept;
    } cases[] = {
        {kCallsIncoming, {kLines[1], kLines[2], kLines[3], kLines[4], kLines[5]}},
        {kCallsMissed, {kLines[0], kLines[1], kLines[3], kLines[4], kLines[5]}},
        {kCallsAll, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        CallsView view = open(c.filter);
        EXPECT_TRUE(view.DeleteAll());
        EXPECT_EQ(file(), callList(c.kept).toStdString());
        EXPECT_TRUE(view.rows().isEmpty());
    }
}

}  // namespace
}  // namespace pelora::core
