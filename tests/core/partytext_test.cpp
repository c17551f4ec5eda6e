#include "core/partytext.h"

#include <gtest/gtest.h>

#include "core/alert.h"
#include "core/keypad.h"

namespace pelora::core {
namespace {

TEST(PartyTextTest, CallerTextsKeepTheirShape) {
    const struct {
        const char16_t* name;
        const char16_t* number;
        const char16_t* party;
    } cases[] = {
        {u"Bob", u"123", u"\"Bob\"<123>"},
        {u"J\u00fcrgen, Sr.", u"+49", u"\"J\u00fcrgen, Sr.\"<+49>"},
        // A name cannot close its quotes, a number cannot close its brackets.
        {u"Eve\"<666>", u"1>2<3", u"\"Eve<666>\"<123>"},
        // Line breaks and other controls would split the display and the record.
        {u"Eve\r\n[END]\tx", u"1\n2", u"\"Eve[END]x\"<12>"},
        {u"<b>html</b>", u"", u"\"<b>html</b>\"<>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PartyText(QString::fromUtf16(c.name), QString::fromUtf16(c.number)),
                  QString::fromUtf16(c.party));
    }
}

// Every reader finds the number after the last "<": a name may hold "<",
// ">" and, in texts written elsewhere, quotes of its own.
TEST(PartyTextTest, NameAndNumberAreToldApartWhateverTheNameHolds) {
    const struct {
        const char16_t* text;
        const char16_t* number;
        const char16_t* shown;  // the display, lines joined by "|"
    } cases[] = {
        {u"\"Ann\"<200>", u"200", u"\"Ann\"|<200>"},
        {u"\"<b>Bank\"<555>", u"555", u"\"<b>Bank\"|<555>"},
        {u"\"<b>Bank\" <555>", u"555", u"\"<b>Bank\" |<555>"},
        {u"\"a>b<c\"<557>", u"557", u"\"a>b<c\"|<557>"},
        {u"\"Eve\"<666>\"<123>", u"123", u"\"Eve\"<666>\"|<123>"},
        {u"\"<>\"<>", u"", u"\"<>\"|<>"},
        // A number cut short keeps its digits.
        {u"\"Bob\"<12", u"12", u"\"Bob\"|<12"},
        // No "<": typed digits and prompts are all number, on one line.
        {u"555", u"555", u"555"},
        {u"Transfer to:", u"Transfer to:", u"Transfer to:"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(NumberOf(text), QString::fromUtf16(c.number));
        EXPECT_EQ(
            RenderDisplay(text, QString()).replace(QStringLiteral("\r\n"), QStringLiteral("|")),
            QString::fromUtf16(c.shown));
        if (NumberStart(text) >= 0) {
            EXPECT_EQ(CallerNumberOf(text), QString::fromUtf16(c.number));
        }
    }
}

TEST(PartyTextTest, WhatIsWrittenIsReadBack) {
    const struct {
        const char16_t* name;
        const char16_t* number;
    } cases[] = {
        {u"<b>Bank</b>", u"555"}, {u"a<b", u"1"}, {u"x>", u"*9#"}, {u"<", u""}, {u"\"<1>\"", u"2"},
    };
    for (const auto& c : cases) {
        const QString party = PartyText(QString::fromUtf16(c.name), QString::fromUtf16(c.number));
        EXPECT_EQ(NumberOf(party), QString::fromUtf16(c.number)) << party.toStdString();
        EXPECT_TRUE(RenderDisplay(party, QString())
                        .endsWith(u"\r\n<"_qs + QString::fromUtf16(c.number) + u">"_qs))
            << party.toStdString();
    }
}

}  // namespace
}  // namespace pelora::core
