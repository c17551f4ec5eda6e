#include "about.h"

namespace pelora::desktop {

namespace {

// The notices of the parts the engine is built from.
constexpr Text kNotices[] = {
    Text::AboutContains, Text::AboutTavox,        Text::AboutPortAudio,  Text::AboutGsm,
    Text::AboutSpeex,    Text::AboutIlbc,         Text::AboutOpenSsl,    Text::AboutQt,
    Text::AboutLicences, Text::AboutLicenceTexts, Text::AboutNoWarranty,
};

}  // namespace

QString AboutText(const Localization& texts, const QString& versionText) {
    QString text = QStringLiteral("PELORA Phone ") + texts.LoadText(Text::Version) +
                   QLatin1Char(' ') + versionText + QLatin1Char('\n');
    text += QStringLiteral("Copyright (C) 2026 the Pelora developers. Free software.\n\n");
    for (Text notice : kNotices) {
        text += texts.LoadText(notice) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n') + texts.LoadText(Text::TranslatedBy) + texts.TranslatorCredit() +
            QStringLiteral(" (") + texts.LoadText(Text::LanguageCode) + QLatin1Char(')');
    return text;
}

}  // namespace pelora::desktop
