// Any settings file parses, and a write changes exactly the key it names.
#include <cstddef>
#include <cstdint>

#include "storage/profile.h"
#include "storage/textfile.h"

using pelora::storage::ProfileText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = pelora::storage::decodeFileText(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    ProfileText profile = ProfileText::parse(text);
    const QString sections[] = {QStringLiteral("GENERAL"), QStringLiteral("x10")};
    for (const QString& section : sections) {
        for (const QString& key : profile.keys(section)) {
            (void)profile.value(section, key);
        }
    }
    const QString before =
        profile.value(QStringLiteral("X10"), QStringLiteral("X1")).value_or(QString());
    if (!profile.setValue(QStringLiteral("GENERAL"), QStringLiteral("PLAY"),
                          QStringLiteral("fuzz value"))) {
        __builtin_trap();
    }
    const ProfileText reread = ProfileText::parse(profile.toText());
    if (reread.value(QStringLiteral("general"), QStringLiteral("play")) !=
        QStringLiteral("fuzz value")) {
        __builtin_trap();
    }
    // Another section's key is untouched by the write.
    if (reread.value(QStringLiteral("X10"), QStringLiteral("X1")).value_or(QString()) != before) {
        __builtin_trap();
    }
    return 0;
}
