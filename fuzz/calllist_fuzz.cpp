// Any call list text parses into records that each stay on their own line,
// and any caller text makes exactly one record of six fields.
#include <cstddef>
#include <cstdint>

#include "storage/calllist.h"
#include "storage/textfile.h"
#include "storage/textsearch.h"

using namespace pelora::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = withCrLf(decodeFileText(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))));
    const QList<CallRecord> records = ParseCallList(text);
    for (const CallRecord& r : records) {
        if (r.remote.contains(QLatin1Char('\n')) || r.date.contains(QLatin1Char(','))) {
            __builtin_trap();
        }
    }
    // The same bytes as a caller's party text.
    const QDateTime now(QDate(2026, 1, 2), QTime(12, 0, 0));
    const QString line = FormatCallRecord(text, QDate(), QTime(), now, kCallMissed, 2);
    const QList<CallRecord> own =
        ParseCallList(QStringLiteral("[CALLS]\r\n") + line + QStringLiteral("[END]\r\n"));
    if (own.size() != 1 || own[0].type != kCallMissed || own[0].server != 2 ||
        line.count(QLatin1Char(',')) != 5) {
        __builtin_trap();
    }
    return 0;
}
