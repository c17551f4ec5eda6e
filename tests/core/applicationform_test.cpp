#include "core/applicationform.h"

#include <gtest/gtest.h>

#include "core/automation.h"
#include "support/tempdir.h"

namespace pelora::core {
namespace {

using Outcome = ApplicationForm::Outcome;

class ApplicationFormTest : public ::testing::Test {
protected:
    ApplicationForm loaded() {
        ApplicationForm form(profile);
        form.Load();
        return form;
    }
    QString entry(int slot) const {
        return profile.readText(kApplicationSection, ApplicationKey(slot), QString());
    }
    void setEntry(int slot, const QString& value) {
        profile.writeText(kApplicationSection, ApplicationKey(slot), value);
    }
    static Outcome save(ApplicationForm& form, const QString& alias, const QString& command,
                        bool display) {
        form.EditAlias(alias);
        form.EditCommand(command);
        form.SetDisplay(display);
        return form.Save();
    }

    test::TempDir data;
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
};

TEST_F(ApplicationFormTest, SavedEntriesCarryTheDisplayMarkExceptSounds) {
    ApplicationForm form = loaded();
    EXPECT_TRUE(form.aliases().isEmpty());
    EXPECT_FALSE(form.saveEnabled());
    EXPECT_FALSE(form.displayEnabled());
    EXPECT_EQ(save(form, "Radio", "C:\\Tools\\radio.exe", true), Outcome::Written);
    EXPECT_EQ(entry(1), "@C:\\Tools\\radio.exe,Radio");
    EXPECT_EQ(save(form, "Ring", "C:\\Media\\bell.WAV", true), Outcome::Written);
    EXPECT_EQ(entry(2), "C:\\Media\\bell.WAV,Ring");
    EXPECT_EQ(save(form, "Quiet", "/usr/bin/quiet", false), Outcome::Written);
    EXPECT_EQ(entry(3), "/usr/bin/quiet,Quiet");
    EXPECT_FALSE(form.saveEnabled());

    // Choosing an alias shows its entry, the mark as the check box.
    form.Load();
    EXPECT_EQ(form.aliases(), QStringList({"Radio", "Ring", "Quiet"}));
    EXPECT_EQ(form.command(), "C:\\Tools\\radio.exe");
    EXPECT_TRUE(form.display());
    form.ChooseAlias(2);
    EXPECT_EQ(form.command(), "/usr/bin/quiet");
    EXPECT_FALSE(form.display());
    EXPECT_TRUE(form.deleteEnabled());
}

TEST_F(ApplicationFormTest, DeletedEntryReadsNotUsedAndItsSlotIsTakenNext) {
    setEntry(1, "@radio,Radio");
    setEntry(2, "tv,TV");
    setEntry(4, "after,AfterGap");  // past the first blank: not listed
    ApplicationForm form = loaded();
    EXPECT_EQ(form.aliases(), QStringList({"Radio", "TV"}));
    EXPECT_EQ(form.Delete(), Outcome::Written);
    EXPECT_EQ(entry(1), "Not used");
    EXPECT_EQ(form.aliases(), QStringList({"TV"}));
    EXPECT_EQ(save(form, "Fan", "fan", false), Outcome::Written);
    EXPECT_EQ(entry(1), "fan,Fan");
    EXPECT_EQ(form.aliases(), QStringList({"Fan", "TV"}));
    EXPECT_EQ(form.alias(), "Fan");
}

TEST_F(ApplicationFormTest, ExistingAliasOrCommandIsRefused) {
    setEntry(1, "@C:\\Tools\\radio.exe,Radio");
    setEntry(2, "Not used");
    setEntry(3, "tv,TV");
    ApplicationForm form = loaded();
    const struct {
        const char* alias;
        const char* command;
        bool display;
    } refused[] = {
        {"Radio", "other.exe", false},
        {"Other", "C:\\Tools\\radio.exe", false},  // stored with the mark
        {"Other", "C:\\Tools\\radio.exe", true},
        {"Other", "tv", true},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(save(form, c.alias, c.command, c.display), Outcome::Refused) << c.alias;
        EXPECT_EQ(form.refusalText(), Text::CommandNameExists);
    }
    EXPECT_EQ(entry(2), "Not used");
    // Nothing to store, or what could not be read back.
    EXPECT_EQ(save(form, "", "x", false), Outcome::Nothing);
    EXPECT_EQ(save(form, "X", " ", false), Outcome::Nothing);
    EXPECT_EQ(save(form, "X", "@", true), Outcome::Nothing);
    EXPECT_EQ(save(form, "A,B", "x", false), Outcome::Refused);
    EXPECT_EQ(entry(2), "Not used");
}

TEST_F(ApplicationFormTest, ChosenFilesAreCheckedUnlessSounds) {
    ApplicationForm form = loaded();
    EXPECT_EQ(form.ChooseFile("C:\\My Files\\a&b.exe"), Outcome::Refused);
    EXPECT_EQ(form.refusalText(), Text::InvalidFileName);
    EXPECT_EQ(form.command(), "");
    EXPECT_EQ(form.ChooseFile(" C:\\My Files\\a&b.wav "), Outcome::Nothing);
    EXPECT_EQ(form.command(), "C:\\My Files\\a&b.wav");
    EXPECT_TRUE(form.saveEnabled());
    EXPECT_TRUE(form.displayEnabled());
    EXPECT_FALSE(form.deleteEnabled());
    EXPECT_EQ(form.ChooseFile(""), Outcome::Nothing);
    EXPECT_EQ(form.command(), "C:\\My Files\\a&b.wav");
}

TEST_F(ApplicationFormTest, ListHoldsAHundredEntries) {
    for (int slot = 1; slot <= kApplicationSlots; ++slot) {
        setEntry(slot, QStringLiteral("p%1,P%1").arg(slot));
    }
    ApplicationForm form = loaded();
    EXPECT_EQ(form.aliases().size(), kApplicationSlots);
    EXPECT_EQ(save(form, "More", "more", false), Outcome::Refused);
    EXPECT_FALSE(form.refusalMessage().isEmpty());
    EXPECT_EQ(entry(kApplicationSlots + 1), "");
}

}  // namespace
}  // namespace pelora::core
