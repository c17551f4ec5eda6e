/*
 * Checks how call records are written as text, how a call list is read back, and how a CallList
 * keeps its file on disk. Each record goes through FormatCallRecord as one CRLF-ended line of six
 * comma-separated fields. ParseCallList reads those lines between the [CALLS] header and the [END]
 * marker. The file tests bind a CallList to a path in a fresh temporary folder. Each test calls
 * load before anything else, then drives append, remove, clear or save, and compares the exact
 * bytes on disk.
 */
#include "storage/calllist.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

// Party text as a quoted name followed by a number in angle brackets; it is both the input to the
// formatter and the remote expected back from the parser.
const QString kBob = u"\"Bob\"<123>"_qs;

// The fields are remote, date, start time, duration, call kind and server; the duration is now
// minus the start moment, so 14:05:09 to 14:06:24 gives 75 s, written as 00:01:15.
TEST(CallRecordTest, FormatsTheSixFields) {
    const QDate day(2005, 3, 3);
    // An invalid startDate and startTime mean the call has no start moment; the third case shows
    // that the date and time then come from now and the duration is zero.
    const struct {
        QDate startDate;
        QTime startTime;
        QDateTime now;
        int kind;
        const char* line;
    } cases[] = {
        // Answered incoming call of 75 seconds.
        {day, QTime(14, 5, 9), QDateTime(day, QTime(14, 6, 24)), kCallIncomingAnswered,
         "\"Bob\"<123>,03-Mar-2005,14:05:09,00:01:15,1,2\r\n"},
        // Missed: the moment it began to ring, and the ringing time.
        {day, QTime(9, 0, 0), QDateTime(day, QTime(9, 0, 20)), kCallMissed,
         "\"Bob\"<123>,03-Mar-2005,09:00:00,00:00:20,3,2\r\n"},
        // Outgoing, far end rang, never answered: no start moment.
        {QDate(), QTime(), QDateTime(QDate(2024, 12, 1), QTime(23, 59, 58)),
         kCallOutgoingUnanswered, "\"Bob\"<123>,01-Dec-2024,23:59:58,00:00:00,5,2\r\n"},
        // A call over midnight keeps counting.
        {day, QTime(23, 59, 0), QDateTime(QDate(2005, 3, 4), QTime(0, 1, 0)), kCallOutgoingAnswered,
         "\"Bob\"<123>,03-Mar-2005,23:59:00,00:02:00,2,2\r\n"},
    };
    for (const auto& c : cases) {
        // The last argument, 2, is written unchanged as the sixth field, and kind is written
        // unchanged as the fifth.
        EXPECT_EQ(FormatCallRecord(kBob, c.startDate, c.startTime, c.now, c.kind, 2), c.line);
    }
    // An empty remote is written as Unknown, so the first field is never empty.
    EXPECT_TRUE(FormatCallRecord("", QDate(), QTime(), QDateTime::currentDateTime(), 4, 1)
                    .startsWith("Unknown,"));
    // Without a clock reading the record still gets today's date.
    const QString undated = FormatCallRecord("x", QDate(), QTime(), QDateTime(), 4, 1);
    // Only the year is compared, which keeps the check independent of the day the test runs.
    EXPECT_TRUE(undated.contains(QDate::currentDate().toString("yyyy"))) << undated.toStdString();
    // 90061 s is 25 h, 1 min and 1 s; the hours do not wrap at 24, so long calls keep their full
    // length.
    EXPECT_EQ(formatHms(90061), "25:01:01");
}

// Whatever a caller sends as name or number, the record is one line of six
// fields that reads back with its type and server.
TEST(CallRecordTest, CallerTextCannotBreakTheRecord) {
    // Party texts carrying line breaks with a forged record, the end marker, commas in both name
    // and number, markup, and NUL, tab and NEL control characters.
    const QString hostile[] = {
        u"\"Eve\r\n+1900,01-Jan-2026,10:00:00,01:00:00,2,1\"<666>"_qs,
        u"\"[END]\"<1>"_qs,
        u"\"a,b,c\"<1,2>"_qs,
        u"\"<b>Bold</b>\"<7>"_qs,
        u"\"nul\u0000tab\t\u0085\"<8>"_qs,
        u"\r\n"_qs,
    };
    // The start is left invalid, so the date field must come from this fixed moment whatever the
    // remote holds.
    const QDateTime now(QDate(2026, 1, 2), QTime(12, 0, 0));
    for (const QString& remote : hostile) {
        const QString line = FormatCallRecord(remote, QDate(), QTime(), now, 3, 2);
        // Exactly five commas means exactly six fields, so every comma in the remote must have
        // been removed.
        EXPECT_EQ(line.count(QLatin1Char(',')), 5) << line.toStdString();
        // The newline may appear only as the last character, and the single CR only before it, so
        // no break from the remote survives.
        EXPECT_EQ(line.indexOf(QLatin1Char('\n')), line.size() - 1) << line.toStdString();
        EXPECT_EQ(line.count(QLatin1Char('\r')), 1) << line.toStdString();
        // The line is wrapped in the list's own markers; an embedded [END] or forged record would
        // show up as a wrong record count.
        const QList<CallRecord> records = ParseCallList("[CALLS]\r\n" + line + "[END]\r\n");
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].type, 3);
        EXPECT_EQ(records[0].server, 2);
        EXPECT_EQ(records[0].date, "02-Jan-2026");
    }
    // A comma is removed together with nothing else, so the space after it stays.
    EXPECT_EQ(CallRecordField(u"\"Smith, John\"<1>"_qs), u"\"Smith John\"<1>"_qs);
    // Non-ASCII letters and angle-bracket markup pass through unchanged; only the characters that
    // would break the record are dropped.
    EXPECT_EQ(CallRecordField(u"\"J\u00fcrgen <b>\"<1>"_qs), u"\"J\u00fcrgen <b>\"<1>"_qs);
}

// Fields are taken by position from the left: lines without any comma are skipped, extra fields
// are ignored, missing fields are empty, and nothing after [END] is read.
TEST(CallListParseTest, ReadsRecordsUntilTheEndMarker) {
    const QString text =
        u"[CALLS]\r\n"
        "\"Bob\"<123>,03-Mar-2005,14:05:09,00:01:15,1,2\r\n"
        "damaged line without commas\r\n"
        "\"Smith, J\"<9>,01-Jan-2020,10:00:00,00:00:05,2,1\r\n"
        "short,line\r\n"
        "x,d,t,dur,abc,7z\r\n"
        "[END]\r\n"
        "after,the,end,marker,1,1\r\n"_qs;
    const QList<CallRecord> records = ParseCallList(text);
    // Six lines lie between the markers; the line without commas is the only one dropped.
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].remote, kBob);
    EXPECT_EQ(records[0].date, "03-Mar-2005");
    EXPECT_EQ(records[0].time, "14:05:09");
    EXPECT_EQ(records[0].duration, "00:01:15");
    EXPECT_EQ(records[0].type, 1);
    EXPECT_EQ(records[0].server, 2);
    // A comma in the party text shifts the fields of its own line only.
    EXPECT_EQ(records[1].remote, "\"Smith");
    EXPECT_EQ(records[1].date, " J\"<9>");
    EXPECT_EQ(records[1].type, 0);
    EXPECT_EQ(records[1].server, 2);
    // With only two fields, time is empty and the server falls back to 0.
    EXPECT_EQ(records[2].remote, "short");
    EXPECT_EQ(records[2].date, "line");
    EXPECT_EQ(records[2].time, "");
    EXPECT_EQ(records[2].server, 0);
    // Numeric fields take their leading digits, so abc gives 0 and 7z gives 7.
    EXPECT_EQ(records[3].type, 0);
    EXPECT_EQ(records[3].server, 7);
    // Without a [CALLS] header there are no records, even when a line has all six fields.
    EXPECT_TRUE(ParseCallList("no header,at,all\r\n").isEmpty());
}

// The members are built in declaration order, so the folder exists before the path is taken from
// it and the list is bound to that path.
class CallListFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QString path = dir.file("pelora.cl");
    CallList list{path};
};

// Loading a missing file creates it holding just the two markers, each ended by CRLF.
TEST_F(CallListFileTest, MissingFileIsCreatedEmpty) {
    list.load();
    EXPECT_EQ(list.text(), kEmptyCallList);
    EXPECT_EQ(test::readBytes(path), "[CALLS]\r\n[END]\r\n");
}

// The new record goes right before [END], and the junk and blank line after the marker are not
// written back.
TEST_F(CallListFileTest, AppendAddsBeforeTheEndMarkerAndDropsWhatFollowsIt) {
    test::writeBytes(path, "[CALLS]\r\na,1,2,3,1,1\r\n[END]\r\njunk\r\n\r\n");
    list.load();
    ASSERT_TRUE(list.AppendCallRecord("b,4,5,6,2,2\r\n"));
    EXPECT_EQ(test::readBytes(path), "[CALLS]\r\na,1,2,3,1,1\r\nb,4,5,6,2,2\r\n[END]\r\n");
}

// A file whose first line is not the header is moved aside unchanged to path.bad, and a new list
// is started that holds only the new record.
TEST_F(CallListFileTest, AFileWithoutItsHeaderIsKeptAndANewListRecords) {
    const QByteArray damaged = "a,1,2,3,1,1\r\n[END]\r\n";
    test::writeBytes(path, damaged);
    list.load();
    EXPECT_TRUE(list.AppendCallRecord("b,4,5,6,2,2\r\n"));
    EXPECT_EQ(test::readBytes(path), "[CALLS]\r\nb,4,5,6,2,2\r\n[END]\r\n");
    EXPECT_EQ(test::readBytes(path + ".bad"), damaged);
}

// Each cut file is repaired in place, with no .bad copy: a missing end line is added, a
// half-written last record gets its CRLF, and a stray [END] before the header is kept as text.
TEST_F(CallListFileTest, AFileCutBeforeItsEndLineGetsItBackAndRecords) {
    const struct {
        QByteArray cut;
        QByteArray recorded;
    } cases[] = {
        {"[CALLS]\r\na,1,2,3,1,1\r\n", "[CALLS]\r\na,1,2,3,1,1\r\nb,4,5,6,2,2\r\n[END]\r\n"},
        {"[CALLS]\r\na,1,2,3", "[CALLS]\r\na,1,2,3\r\nb,4,5,6,2,2\r\n[END]\r\n"},
        {"[END]\r\n[CALLS]\r\n", "[END]\r\n[CALLS]\r\nb,4,5,6,2,2\r\n[END]\r\n"},
    };
    // The cases share one path; each write replaces the file that the previous case left.
    for (const auto& c : cases) {
        test::writeBytes(path, c.cut);
        list.load();
        EXPECT_TRUE(list.AppendCallRecord("b,4,5,6,2,2\r\n"));
        EXPECT_EQ(test::readBytes(path), c.recorded);
        EXPECT_FALSE(QFile::exists(path + ".bad"));
    }
}

// Here the header is missing from the text in memory, not from the loaded file, so the append
// fails and writes nothing.
TEST_F(CallListFileTest, AppendToATextWithoutMarkersRecordsNothing) {
    list.load();
    // A text saved by hand without its header.
    ASSERT_TRUE(list.SaveCallList("a,1,2,3,1,1\r\n[END]"));
    EXPECT_FALSE(list.AppendCallRecord("b,4,5,6,2,2\r\n"));
    // SaveCallList gave the text a trailing CRLF, and the failed append left the file as it was.
    EXPECT_EQ(test::readBytes(path), "a,1,2,3,1,1\r\n[END]\r\n");
}

// A record is matched on remote, date and time together; the X-prefixed line differs only in its
// remote.
TEST_F(CallListFileTest, RemoveTakesOnlyTheFirstOfTwoEqualRecords) {
    test::writeBytes(path,
                     "[CALLS]\r\n"
                     "X\"Bob\"<123>,03-Mar-2005,14:05:09,00:00:01,2,1\r\n"
                     "\"Bob\"<123>,03-Mar-2005,14:05:09,00:01:15,1,2\r\n"
                     "\"Bob\"<123>,03-Mar-2005,14:05:09,00:02:00,1,2\r\n"
                     "[END]\r\n");
    list.load();
    // Only the first of the two matching lines, the one lasting 00:01:15, is removed; the change
    // stays in memory until SaveCallList.
    EXPECT_TRUE(list.RemoveCallRecord(kBob, "03-Mar-2005", "14:05:09"));
    // No record has this date, so nothing is removed and the call returns false.
    EXPECT_FALSE(list.RemoveCallRecord(kBob, "04-Mar-2005", "14:05:09"));
    ASSERT_TRUE(list.SaveCallList(list.text()));
    EXPECT_EQ(test::readBytes(path),
              "[CALLS]\r\n"
              "X\"Bob\"<123>,03-Mar-2005,14:05:09,00:00:01,2,1\r\n"
              "\"Bob\"<123>,03-Mar-2005,14:05:09,00:02:00,1,2\r\n"
              "[END]\r\n");
}

// Clearing leaves both markers; the extra blank lines passed to SaveCallList shrink to a single
// CRLF after [END].
TEST_F(CallListFileTest, ClearingLeavesTheTwoMarkersAndOneLineBreak) {
    test::writeBytes(path, "[CALLS]\r\na,1,2,3,1,1\r\n[END]\r\n");
    list.load();
    list.ClearCallList();
    ASSERT_TRUE(list.SaveCallList(list.text() + "\r\n\r\n"));
    EXPECT_EQ(test::readBytes(path), "[CALLS]\r\n[END]\r\n");
}

}  // namespace
}  // namespace pelora::storage
