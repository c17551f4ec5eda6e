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
        EXPECT_TRUE(text.startsWith(QStringLiteral("PELORA Phone ") + l.LoadText(175) +
                                    QStringLiteral(" 0.1.0g\n")))
            << index;
        EXPECT_TRUE(text.endsWith(l.LoadText(187) + l.TranslatorCredit() + QStringLiteral(" (") +
                                  l.LoadText(236) + QStringLiteral(")")))
            << index;
        EXPECT_TRUE(text.contains(l.LoadText(176))) << index;
        if (index > 1) {
            EXPECT_NE(l.LoadText(236), english.LoadText(236)) << index;
        }
    }
}

}  // namespace
}  // namespace pelora::desktop
