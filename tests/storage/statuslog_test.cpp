/*
 * Checks StatusLog, which collects text in memory, possibly from several threads. WriteStatusLog
 * appends the collected text to the file as one record, stamped with the time in the system
 * locale's short format, and then empties the collection. A failed write keeps what was collected.
 * The collection is capped at kMaxPending and keeps the newest text.
 */
#include "storage/statuslog.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <thread>

#include "support/tempdir.h"

namespace pelora::storage {
namespace {

QString shortTime(const QTime& t) {
    // Builds the same time stamp the log writes, so the expected text follows the machine's
    // locale.
    return QLocale::system().toString(t, QLocale::ShortFormat);
}

TEST(StatusLogTest, EachWriteAppendsOneRecordAndEmptiesTheCollection) {
    test::TempDir dir;
    StatusLog log(dir.file("pelora.log"));
    const QTime now(14, 5, 9);
    log.collect("110");
    // Collected pieces are joined as they are; the record is the time, a colon and two spaces, the
    // text, then CRLF.
    log.collect("\r\n(14:05:09):   -> RIZEZERUR: ->Call answered");
    ASSERT_TRUE(log.WriteStatusLog(now));
    EXPECT_EQ(log.pending(), "");
    log.collect("DTMF49");
    ASSERT_TRUE(log.WriteStatusLog(now));

    const QString expected = shortTime(now) + ":  110\r\n(14:05:09):   -> RIZEZERUR: ->Call " +
                             "answered\r\n" + shortTime(now) + ":  DTMF49\r\n";
    EXPECT_EQ(QString::fromUtf8(test::readBytes(dir.file("pelora.log"))), expected);
}

TEST(StatusLogTest, FailedWriteKeepsTheCollectionAndDeleteOfAMissingFileIsFine) {
    test::TempDir dir;
    StatusLog log(dir.file("no/such/folder/pelora.log"));
    log.collect("kept");
    // A write into a missing folder fails and leaves the pending text as it was.
    EXPECT_FALSE(log.WriteStatusLog(QTime(1, 2)));
    EXPECT_EQ(log.pending(), "kept");
    // Deleting a file that does not exist still counts as success.
    EXPECT_TRUE(log.deleteFile());

    StatusLog real(dir.file("pelora.log"));
    ASSERT_TRUE(real.WriteStatusLog(QTime(1, 2)));
    EXPECT_TRUE(QFile::exists(real.path()));
    EXPECT_TRUE(real.deleteFile());
    EXPECT_FALSE(QFile::exists(real.path()));
}

TEST(StatusLogTest, CollectionKeepsTheNewestTextWithinItsCap) {
    test::TempDir dir;
    StatusLog log(dir.file("pelora.log"));
    // Two threads collect at once, as the engine and the loop do.
    const QString chunk(1000, QLatin1Char('a'));
    // Two threads each add 700 chunks of 1000 characters, 1,400,000 in all, so the cap must cut
    // the oldest text while the final "last" survives.
    std::thread other([&] {
        for (int i = 0; i < 700; ++i) {
            log.collect(chunk);
        }
    });
    for (int i = 0; i < 700; ++i) {
        log.collect(chunk);
    }
    other.join();
    log.collect("last");
    const QString pending = log.pending();
    EXPECT_EQ(pending.size(), StatusLog::kMaxPending);
    EXPECT_TRUE(pending.endsWith("last"));
}

}  // namespace
}  // namespace pelora::storage
