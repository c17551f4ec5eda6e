#include "desktop/texttable.h"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <set>

namespace pelora::desktop {
namespace {

// Texts a language does not have; English serves for them.
std::set<int> missingIn(int language) {
    switch (language) {
        case 4:  // French
        case 6:  // Italian
            return {IdOf(Text::AvailableCodecs), IdOf(Text::DefaultCodec)};
        case 5:  // Spanish
            return {IdOf(Text::Description)};
        default:
            return {};
    }
}

TEST(TextTableTest, EveryLanguageFileParsesCompletely) {
    for (int language = 0; language < kLanguageCount; ++language) {
        QFile file(QStringLiteral(":/lang/") + languageInfo(language).file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << languageInfo(language).file;
        QStringList errors;
        const QHash<int, QString> texts =
            TextTable::parseLanguageFile(QString::fromUtf8(file.readAll()), &errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        const std::set<int> missing = missingIn(language);
        for (int id = kFirstTextId; id <= kLastTextId; ++id) {
            EXPECT_EQ(texts.contains(id), !missing.contains(id))
                << languageInfo(language).name << " " << id;
        }
    }
}

TEST(TextTableTest, TextsByAbsoluteId) {
    const TextTable& table = TextTable::builtIn();
    const struct {
        int id;
        const char16_t* text;
    } cases[] = {
        {101, u"Not Available"},
        {110, u"Call answered"},
        {187, u"Translated by: "},
        {208, u" missed call(s)"},
        {331, u"Default codec"},
        {336, u"Encrypted call (AES-128)"},
        {2332, u"Verschlüsselung"},
        {9335, u"จำเป็น"},
        // Missing translations fall back to English.
        {4330, u"Available codecs"},
        {6331, u"Default codec"},
        {5299, u"Description"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.text(c.id), QString::fromUtf16(c.text)) << c.id;
    }
    EXPECT_FALSE(table.text(100).has_value());
    EXPECT_FALSE(table.text(kLastTextId + 1).has_value());
    EXPECT_FALSE(table.text(11101).has_value());
}

TEST(TextTableTest, TranslationsUseTheirOwnLettersAndKeepJoiningSpaces) {
    const TextTable& table = TextTable::builtIn();
    // Romanian diacritics, Czech háčky and Thai script appear as such.
    const QString romanian = [&] {
        QString all;
        for (int id = kFirstTextId; id <= kLastTextId; ++id) {
            all += table.text(1000 + id).value_or(QString());
        }
        return all;
    }();
    for (const char16_t letter : {u'ă', u'ț', u'ș', u'î'}) {
        EXPECT_TRUE(romanian.contains(QChar(letter))) << static_cast<int>(letter);
    }
    const QString thai = *table.text(9110);
    EXPECT_TRUE(std::all_of(thai.cbegin(), thai.cend(), [](QChar c) {
        return c.unicode() >= 0x0E00 && c.unicode() <= 0x0E7F;
    })) << thai.toStdString();
    for (int language = 1; language < kLanguageCount; ++language) {
        for (int id : {187, 207, 208, 302, 303}) {
            const QString english = *table.text(id);
            const QString text = *table.text(id + 1000 * language);
            EXPECT_EQ(text.startsWith(' '), english.startsWith(' ')) << language << " " << id;
            EXPECT_EQ(text.endsWith(' '), english.endsWith(' ')) << language << " " << id;
            EXPECT_NE(text.trimmed(), QString()) << language << " " << id;
        }
        // A real translation, not a copy of the English table.
        EXPECT_NE(table.text(1000 * language + 110), table.text(110)) << language;
    }
}

TEST(TextTableTest, MalformedLinesAreReportedAndSkipped) {
    QStringList errors;
    const QHash<int, QString> texts = TextTable::parseLanguageFile(
        "# comment\n"
        "101 \"ok \\\"quoted\\\" \\\\ \"\r\n"
        "102 unquoted\n"
        "99 \"out of range\"\n"
        "103 \"unterminated\n"
        "\n"
        "104 \"\"\n"
        // The English file's name column is read past; only a name counts.
        "105 CallAnswered \"named\"\n"
        "106 lowerCase \"not a name\"\n"
        "107 Two Words \"not a name\"",
        &errors);
    EXPECT_EQ(texts.size(), 3);
    EXPECT_EQ(texts.value(101), "ok \"quoted\" \\ ");
    EXPECT_EQ(texts.value(104), "");
    EXPECT_EQ(texts.value(105), "named");
    EXPECT_EQ(errors.size(), 5);
}

TEST(TextTableTest, MenuTitlesBecomeWindowTitlesWithoutTheirMarker) {
    const struct {
        const char* title;
        const char* plain;
    } cases[] = {
        {"Pho&nebook", "Phonebook"},
        {"&Hilfe", "Hilfe"},
        {"Tom && Jerry", "Tom & Jerry"},
        {"A&&&B", "A&B"},
        {"\u0E2A\u0E21\u0E38\u0E14 (&N)", "\u0E2A\u0E21\u0E38\u0E14"},
        {"Plain", "Plain"},
        {"Ends&", "Ends&"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutMnemonic(QString::fromUtf8(c.title)), QString::fromUtf8(c.plain))
            << c.title;
    }
}

}  // namespace
}  // namespace pelora::desktop
