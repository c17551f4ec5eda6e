// Whether a settings file holds a password in any form: in clear, or as any
// value that unscrambles to it.
#pragma once

#include <QString>
#include <QStringList>

#include "storage/configcodec.h"
#include "support/tempdir.h"

namespace pelora::test {

inline bool fileHoldsPassword(const QString& path, const QString& password) {
    const QString text = QString::fromUtf8(readBytes(path));
    if (text.contains(password)) {
        return true;
    }
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && storage::DecodeConfigValue(line.mid(equals + 1)).contains(password)) {
            return true;
        }
    }
    return false;
}

}  // namespace pelora::test
