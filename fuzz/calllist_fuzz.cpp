// Any call list text parses into records that each stay on their own line.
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
    return 0;
}
