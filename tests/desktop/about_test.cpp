#include "desktop/about.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace pelora::desktop {
namespace {

constexpr int kFirstLanguage = 1;  // English in the Language menu
constexpr int kLastLanguage = 11;  // Swedish

QStringList aboutLines(int languageIndex) {
    Localization texts;
    texts.setLanguageIndex(languageIndex);
    return AboutText(texts, QStringLiteral("0.1.0g")).split(QLatin1Char('\n'));
}

// Whatever the language, the box names the program and its version first,
// every part the program is built from with its copyright holders (their
// licences ask for that), and last who translated it.
TEST(AboutTest, EveryLanguageNamesTheVersionEachPartAndTheTranslator) {
    const char* const parts[] = {
        "tavox",
        "PortAudio",
        "Ross Bencina",
        "Phil Burk",
        "06.10",
        "Jutta Degener",
        "Carsten Bormann",
        "Speex",
        "Jean-Marc Valin",
        "iLBC",
        "OpenSSL",
        "The OpenSSL Project Authors",
        "Qt",
        "The Qt Company",
    };
    for (int index = kFirstLanguage; index <= kLastLanguage; ++index) {
        SCOPED_TRACE(index);
        const QStringList lines = aboutLines(index);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("PELORA Phone ")))
            << lines.first().toStdString();
        EXPECT_TRUE(lines.first().endsWith(QStringLiteral(" 0.1.0g")))
            << lines.first().toStdString();
        const QString all = lines.join(QLatin1Char('\n'));
        for (const char* part : parts) {
            EXPECT_TRUE(all.contains(QLatin1String(part))) << part;
        }
        EXPECT_TRUE(lines.last().contains(QStringLiteral("the Pelora team")))
            << lines.last().toStdString();
    }
}

// A translated box is in its own language: past the program's name line and
// its fixed copyright line, no sentence is the English one.
TEST(AboutTest, ATranslationSharesNoSentenceWithEnglish) {
    const QStringList english = aboutLines(kFirstLanguage);
    ASSERT_GE(english.size(), 3);
    const QString copyright = english[1];
    for (int index = kFirstLanguage + 1; index <= kLastLanguage; ++index) {
        SCOPED_TRACE(index);
        const QStringList lines = aboutLines(index);
        EXPECT_EQ(lines.size(), english.size());
        for (qsizetype n = 1; n < lines.size(); ++n) {
            if (!lines[n].isEmpty() && lines[n] != copyright) {
                EXPECT_FALSE(english.contains(lines[n])) << lines[n].toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace pelora::desktop
