#include "desktop/about.h"

#include <gtest/gtest.h>

namespace pelora::desktop {
namespace {

TEST(AboutTest, EveryLanguageShowsItsOwnVersionCreditAndCode) {
    Localization english;
    english.setLanguageIndex(1);
    for (int index = 1; index <= 11; ++index) {
        Localization l;
        l.setLanguageIndex(index);
        const QString text = AboutText(l, QStringLiteral("0.1.0g"));
        EXPECT_TRUE(text.startsWith(QStringLiteral("PELORA Phone ") + l.LoadText(Text::Version) +
                                    QStringLiteral(" 0.1.0g\n")))
            << index;
        EXPECT_TRUE(text.endsWith(l.LoadText(Text::TranslatedBy) + l.TranslatorCredit() +
                                  QStringLiteral(" (") + l.LoadText(Text::LanguageCode) +
                                  QStringLiteral(")")))
            << index;
        EXPECT_TRUE(text.contains(l.LoadText(Text::AboutContains))) << index;
        if (index > 1) {
            EXPECT_NE(l.LoadText(Text::LanguageCode), english.LoadText(Text::LanguageCode))
                << index;
        }
    }
}

}  // namespace
}  // namespace pelora::desktop
