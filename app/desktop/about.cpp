#include "about.h"

namespace pelora::desktop {

QString AboutText(const Localization& texts, const QString& versionText) {
    QString text = QStringLiteral("PELORA Phone ") + texts.LoadText(175) + QLatin1Char(' ') +
                   versionText + QLatin1Char('\n');
    text += QStringLiteral("Copyright (C) 2026 the Pelora developers. Free software.\n\n");
    // The notices of the parts the engine is built from.
    for (int id = 176; id <= 186; ++id) {
        text += texts.LoadText(id) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n') + texts.LoadText(187) + texts.TranslatorCredit() +
            QStringLiteral(" (") + texts.LoadText(236) + QLatin1Char(')');
    return text;
}

}  // namespace pelora::desktop
