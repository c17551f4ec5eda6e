/*
 * Tests the monitoring form against a profile file in a temporary folder. Each test writes rules,
 * X10 devices and applications straight into the profile's sections, loads a form over them, and
 * checks the form's lists and the outcomes of Add, Delete and Clean. It also reads back the slots
 * left in the file. The form reads its feature mask through a lambda on each Load, so a test can
 * change the options and call Load again to see the lists follow.
 */
#include "core/monitorform.h"

#include <gtest/gtest.h>

#include "core/automation.h"
#include "devices/x10devices.h"
#include "storage/settings.h"
#include "support/tempdir.h"

namespace pelora::core {
namespace {

using Outcome = MonitorForm::Outcome;
// The X10 and applications features both on, which is the fixture's default mask.
constexpr int kBoth = storage::option::kX10 | storage::option::kApplications;

class MonitorFormTest : public ::testing::Test {
protected:
    // The lambda captures this, so the form reads the fixture's options member each time it loads,
    // not a copy taken here.
    MonitorForm loaded() {
        MonitorForm form(profile, [this] { return options; });
        form.Load();
        return form;
    }
    QString rule(int slot) const {
        return profile.readText(kMonitoringSection, MonitorKey(slot), QString());
    }
    void setRule(int slot, const QString& value) {
        profile.writeText(kMonitoringSection, MonitorKey(slot), value);
    }
    void setDevice(int slot, const QString& value) {
        profile.writeText(devices::kX10Section, devices::X10SlotKey(slot), value);
    }
    void setApplication(int slot, const QString& value) {
        profile.writeText(kApplicationSection, ApplicationKey(slot), value);
    }
    // Types a trigger, chooses device and command by their texts, presses Add.
    static Outcome add(MonitorForm& form, const QString& trigger, const QString& device,
                       const QString& command) {
        // A text not in the list makes indexOf return -1, which is passed to the form as the
        // choice; the last Add in the duplicates test reaches its Nothing outcome this way.
        form.ChooseDevice(static_cast<int>(form.devices().indexOf(device)));
        form.ChooseCommand(static_cast<int>(form.commands().indexOf(command)));
        form.SetTrigger(trigger);
        return form.Add();
    }

    test::TempDir data;
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
    // Read by the form's feature lambda at each Load; tests change it and then call Load again.
    int options = kBoth;
};

TEST_F(MonitorFormTest, DevicesCommandsAndRulesFollowTheFeatures) {
    setDevice(1, "a1,Lamp");
    setDevice(2, "   ");
    setDevice(3, "b2,Fan");
    setApplication(1, "@radio,Radio");
    setApplication(2, "Not used");
    setApplication(3, "bell.wav,Bell");
    setRule(1, "123,X10&Lamp&On");
    setRule(3, "dtmf5,Application&Radio");
    setRule(4, "99,Other&thing");

    MonitorForm form = loaded();
    // The blank device entry gives no device, and the unused application adds no command. The list
    // holds Lamp and Fan, then one Application entry for all the applications.
    EXPECT_EQ(form.devices(), QStringList({"X10&Lamp", "X10&Fan", "Application"}));
    EXPECT_EQ(form.deviceIndex(), 0);
    EXPECT_EQ(form.commands(), kX10CommandWords);
    form.ChooseDevice(2);
    EXPECT_EQ(form.commands(), QStringList({"Radio", "Bell"}));
    EXPECT_EQ(form.commandIndex(), 0);
    // Rule 4's type is neither X10 nor Application, so it stays out of the list even with both
    // features on.
    EXPECT_EQ(form.events(), QStringList({"123,X10&Lamp&On", "dtmf5,Application&Radio"}));

    // With X10 off, its device and its rule drop out of the lists at the next Load.
    options = storage::option::kApplications;
    form.Load();
    EXPECT_EQ(form.devices(), QStringList({"Application"}));
    EXPECT_EQ(form.events(), QStringList({"dtmf5,Application&Radio"}));

    options = 0;
    form.Load();
    EXPECT_TRUE(form.devices().isEmpty());
    EXPECT_TRUE(form.commands().isEmpty());
    EXPECT_TRUE(form.events().isEmpty());
    // No rule is listed, so no event is chosen.
    EXPECT_EQ(form.eventIndex(), -1);
}

TEST_F(MonitorFormTest, AddChecksTheTriggerAndRefusesDuplicates) {
    setDevice(1, "a1,Lamp");
    setRule(1, "123,X10&Lamp&On");
    setRule(3, "555,X10&Lamp&Dim");
    MonitorForm form = loaded();

    // The cases are a letter after dtmf, a letter among digits, an empty text, dtmf with nothing
    // after it, and a space. Each is refused and cleared from the trigger field.
    for (const char* refused : {"dtmfa", "12a4", "", "dtmf", "1 2"}) {
        EXPECT_EQ(add(form, QString::fromUtf8(refused), "X10&Lamp", "On"), Outcome::Refused)
            << refused;
        EXPECT_EQ(form.refusalText(), Text::InvalidCallerIdNumber);
        EXPECT_EQ(form.trigger(), "");
    }
    // Letter case aside, and also after a free slot.
    EXPECT_EQ(add(form, "123", "X10&Lamp", "On"), Outcome::Refused);
    EXPECT_EQ(form.refusalText(), Text::EventExists);
    // 555 sits in slot 3, past the free slot 2, so the duplicate search has to go beyond the first
    // empty slot.
    EXPECT_EQ(add(form, "555", "X10&Lamp", "Dim"), Outcome::Refused);

    // A new rule goes into the first empty slot. That is slot 2 here, and slot 4 next because slot
    // 3 is taken.
    EXPECT_EQ(add(form, "dtmf*", "X10&Lamp", "Off"), Outcome::Written);
    EXPECT_EQ(rule(2), "dtmf*,X10&Lamp&Off");
    // An uppercase DTMF prefix is accepted and stored exactly as typed.
    EXPECT_EQ(add(form, "DTMF#", "X10&Lamp", "All-L-On"), Outcome::Written);
    EXPECT_EQ(rule(4), "DTMF#,X10&Lamp&All-L-On");
    EXPECT_EQ(form.events().size(), 4);
    EXPECT_EQ(add(form, "dtmf*", "X10&Lamp", "OFF"), Outcome::Nothing);  // no such command
}

TEST_F(MonitorFormTest, FullListStoresNothing) {
    setDevice(1, "a1,Lamp");
    // Every slot from 1 to kMonitorSlots is filled, so Add has nowhere to write.
    for (int slot = 1; slot <= kMonitorSlots; ++slot) {
        setRule(slot, QStringLiteral("%1,X10&Lamp&On").arg(slot));
    }
    MonitorForm form = loaded();
    // With no free slot, Add reports Nothing and the last slot keeps its rule.
    EXPECT_EQ(add(form, "1000", "X10&Lamp", "On"), Outcome::Nothing);
    EXPECT_EQ(rule(kMonitorSlots), QStringLiteral("%1,X10&Lamp&On").arg(kMonitorSlots));
}

TEST_F(MonitorFormTest, DeleteEmptiesEverySlotOfTheRule) {
    setDevice(1, "a1,Lamp");
    setRule(1, "123,X10&Lamp&On");
    setRule(2, "456,X10&Lamp&On");
    setRule(5, "123,X10&Lamp&On");
    setRule(6, "123,x10&lamp&on");
    MonitorForm form = loaded();
    // Event 0 is slot 1's rule. Deleting it empties slot 5 as well, which holds the same text, but
    // keeps slot 6, whose letters differ in case.
    form.ChooseEvent(0);
    EXPECT_EQ(form.chosenAction(), "X10&Lamp&On");
    EXPECT_EQ(form.Delete(), Outcome::Written);
    EXPECT_EQ(rule(1), "");
    EXPECT_EQ(rule(2), "456,X10&Lamp&On");
    EXPECT_EQ(rule(5), "");
    EXPECT_EQ(rule(6), "123,x10&lamp&on");  // only the exact text
    EXPECT_EQ(form.events(), QStringList({"456,X10&Lamp&On", "123,x10&lamp&on"}));
}

TEST_F(MonitorFormTest, CleanRemovesRulesThatCannotRun) {
    // A rule's device is found regardless of case, so fan matches Fan, but Lamp does not match
    // Lamp 2.
    setDevice(1, "a1,Lamp 2");
    setDevice(2, "b3,Fan");
    setApplication(1, "@/opt/radio,Radio");
    setApplication(2, "Not used");
    // Rule 2 names the application by Radio and rule 3 by /opt/rad, and both are expected to
    // survive.
    const QStringList kept = {"1,X10&fan&On", "2,Application&Radio", "3,Application&/opt/rad"};
    const QStringList orphans = {
        "4,X10&Lamp&On",           // "Lamp" only begins another device's name
        "5,X10&Heater&Off",        // no such device
        "6,X10&Fan",               // no command
        "7,Application&Not used",  // a deleted entry
        "8,Application&TV",        // no such application
        "9,App&Radio",             // not a type an action knows
        "10,nothing",              // no action at all
        "11",                      // no comma
    };
    // The kept rules fill slots 1 to 3 and the orphans slots 4 to 11, which leaves slot at 12 for
    // the repeat below.
    int slot = 1;
    for (const QString& value : kept + orphans) {
        setRule(slot++, value);
    }
    // The report lists each rule once, every slot of it is emptied.
    setRule(slot, orphans.first());
    options = 0;  // the list cleaned is every rule, features on or off
    MonitorForm form = loaded();
    const MonitorForm::CleanReport report = form.Clean();
    EXPECT_EQ(report.outcome, Outcome::Written);
    EXPECT_EQ(report.deleted, orphans);
    for (int n = 1; n <= slot; ++n) {
        // Slots 1 to 3 keep their rules, and slots 4 to 12, the repeat included, are now empty.
        EXPECT_EQ(rule(n), n <= kept.size() ? kept[n - 1] : QString()) << n;
    }
    // A second Clean finds nothing to remove and writes nothing.
    const MonitorForm::CleanReport again = form.Clean();
    EXPECT_EQ(again.outcome, Outcome::Nothing);
    EXPECT_TRUE(again.deleted.isEmpty());
}

}  // namespace
}  // namespace pelora::core
