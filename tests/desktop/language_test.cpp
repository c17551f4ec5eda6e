#include "desktop/language.h"

#include <gtest/gtest.h>

#include "storage/settings.h"
#include "support/tempdir.h"

namespace pelora::desktop {
namespace {

TEST(LocalizationTest, MenuIndexGivesOffsetLocaleAndCharset) {
    const struct {
        int index;
        int offset;
        int localeId;
        int charset;
        const char* code;
    } cases[] = {
        {0, 0, 2057, 0, "EN"},
        {1, 0, 2057, 0, "EN"},
        {2, 1000, 1048, 238, "RO"},
        {3, 2000, 1031, 0, "DE"},
        {4, 3000, 1043, 0, "NL"},
        {5, 4000, 1036, 0, "FR"},
        {6, 5000, 1034, 0, "ES"},
        {7, 6000, 1040, 0, "IT"},
        {8, 7000, 1046, 0, "PT"},
        {9, 8000, 1029, 238, "CZ"},
        {10, 9000, 1054, 222, "THAI"},
        {11, 10000, 1053, 0, "SE"},
        // A damaged setting gives English rather than blank captions.
        {12, 0, 2057, 0, "EN"},
        {-1, 0, 2057, 0, "EN"},
    };
    Localization l;
    for (const auto& c : cases) {
        l.setLanguageIndex(c.index);
        EXPECT_EQ(l.LanguageOffset(), c.offset) << c.index;
        EXPECT_EQ(l.LocaleId(), c.localeId) << c.index;
        EXPECT_EQ(CharsetOfLocale(l.LocaleId()), c.charset) << c.index;
        EXPECT_EQ(l.LoadText(Text::LanguageCode), c.code) << c.index;
        EXPECT_FALSE(l.TranslatorCredit().isEmpty());
    }
}

TEST(LocalizationTest, ApplyLanguageStoresTheIndex) {
    test::TempDir dir;
    const storage::ProfileFile profile(dir.file("pelora.cfg"));
    Localization l;
    l.ApplyLanguage(profile, 3);
    EXPECT_EQ(profile.readInt("General", "Language", -1), 3);
    EXPECT_EQ(l.LoadText(Text::About), "Über");
}

}  // namespace
}  // namespace pelora::desktop
