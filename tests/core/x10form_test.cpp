/*
 * Tests the X10 device form over a real profile file, where each device lives in a numbered slot
 * as an address code, a comma and a name. The form lists the names, links each to its address, and
 * adds, renames or deletes slots, each step returning an Outcome. Renames and deletes first ask
 * and write only on Confirm. Refused names set a refusal text and write nothing.
 */
#include "core/x10form.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

using devices::kX10Section;
using devices::X10SlotKey;
using Outcome = X10DeviceForm::Outcome;

// Indices count from zero: house index 1 is B and unit index 2 is unit 3, so kB with k3 is written
// "b3".
constexpr int kB = 1, kC = 2;          // house indices
constexpr int k1 = 0, k3 = 2, k4 = 3;  // unit indices

class X10FormTest : public ::testing::Test {
protected:
    QString slot(int n) const { return profile.readText(kX10Section, X10SlotKey(n), QString()); }
    void setSlot(int n, const QString& value) {
        profile.writeText(kX10Section, X10SlotKey(n), value);
    }
    // A fresh form that has read the slots, as when the dialog opens.
    X10DeviceForm loaded() {
        X10DeviceForm form(profile);
        form.Load();
        return form;
    }
    // Chooses an address, types a name and presses Add/Edit.
    static Outcome add(X10DeviceForm& form, int house, int unit, const QString& name) {
        form.ChooseHouse(house);
        form.ChooseUnit(unit);
        form.SetText(name);
        return form.AddOrEdit();
    }

    // data is declared first so its folder exists before profile names a file in it.
    test::TempDir data;
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
};

TEST_F(X10FormTest, AddedDeviceIsListedAndChoosesItsAddress) {
    setSlot(1, "a1,Heater");
    X10DeviceForm form = loaded();
    EXPECT_EQ(add(form, kB, k3, "Lamp"), Outcome::Written);
    // Slot 1 is taken, so the first empty slot, 2, receives the device, written with a lower-case
    // house letter.
    EXPECT_EQ(slot(2), "b3,Lamp");
    EXPECT_EQ(form.descriptions(), QStringList({"Heater", "Lamp"}));

    X10DeviceForm reopened = loaded();
    EXPECT_EQ(reopened.house(), 0);  // the first description, Heater at A1
    reopened.ChooseDescription(1);
    EXPECT_EQ(reopened.house(), kB);
    EXPECT_EQ(reopened.unit(), k3);
    // Choosing an address shows its name, or none.
    reopened.ChooseHouse(0);
    reopened.ChooseUnit(k1);
    EXPECT_EQ(reopened.text(), "Heater");
    EXPECT_EQ(reopened.descriptionIndex(), 0);
    // An address no slot uses clears the text and the list selection.
    reopened.ChooseUnit(k4);
    EXPECT_EQ(reopened.text(), "");
    EXPECT_EQ(reopened.descriptionIndex(), -1);
}

TEST_F(X10FormTest, NamesAreRefusedByTheRules) {
    setSlot(1, "b3,Lamp");
    const struct {
        const char* name;
        int house, unit;
        Outcome outcome;
        std::optional<Text> refusal;
    } cases[] = {
        {"lamp", kB, k3, Outcome::Nothing, std::nullopt},  // its own name again
        {"LAMP", kC, k4, Outcome::Refused, Text::X10NameTaken},
        {"  Lamp ", kC, k4, Outcome::Refused, Text::X10NameTaken},
        {"abcdefghijklmnopqrstu", kC, k4, Outcome::Refused, Text::X10NameTooLong},
        {"Hall [upstairs]", kC, k4, Outcome::Refused, Text::X10NameForbiddenCharacters},
        {"Hall, upstairs", kC, k4, Outcome::Refused, Text::X10NameForbiddenCharacters},
        {"   ", kC, k4, Outcome::Nothing, std::nullopt},
        {"Hall", -1, k4, Outcome::Nothing, std::nullopt},
    };
    // The form is reloaded on each pass and the file checked after, so no case may leave a slot
    // written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X10DeviceForm form = loaded();
        EXPECT_EQ(add(form, c.house, c.unit, QString::fromUtf8(c.name)), c.outcome);
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(form.refusalText(), c.refusal);
        }
        EXPECT_EQ(slot(1), "b3,Lamp");
        EXPECT_EQ(slot(2), "");
    }
    X10DeviceForm form = loaded();
    EXPECT_EQ(add(form, kC, k4, "abcdefghijklmnopqrst"), Outcome::Written);
    EXPECT_EQ(slot(2), "c4,abcdefghijklmnopqrst");
}

TEST_F(X10FormTest, RenamingAsksAndChangesOnlyThatAddressSlot) {
    setSlot(1, "a10,Fan");
    setSlot(2, "A1,Old name");
    X10DeviceForm form = loaded();
    // A1 already holds a name, so the new one waits for an answer; once confirmed it is trimmed
    // and written as "a1", and slot 1 at A10 stays.
    EXPECT_EQ(add(form, 0, k1, "  Desk lamp "), Outcome::AskModify);
    EXPECT_EQ(slot(2), "A1,Old name");  // nothing before the answer
    EXPECT_EQ(form.Confirm(), Outcome::Written);
    EXPECT_EQ(slot(1), "a10,Fan");
    EXPECT_EQ(slot(2), "a1,Desk lamp");
}

TEST_F(X10FormTest, DeleteEmptiesTheSlotOfThatNameAndTheNextAddReusesIt) {
    setSlot(1, "a1,Lamp 2");
    setSlot(2, "b3,Lamp");
    setSlot(3, "c4,Fan");
    X10DeviceForm form = loaded();
    // Deleting matches the whole name without regard to case, so "lamp" empties slot 2 and not
    // "Lamp 2".
    form.SetText("lamp");
    EXPECT_EQ(form.Delete(), Outcome::AskDelete);
    EXPECT_EQ(form.Confirm(), Outcome::Written);
    EXPECT_EQ(slot(1), "a1,Lamp 2");
    EXPECT_EQ(slot(2), "");
    EXPECT_EQ(form.descriptions(), QStringList({"Lamp 2", "Fan"}));
    // The emptied slot is now the first free one, so the next add fills it.
    EXPECT_EQ(add(form, kB, k4, "Radio"), Outcome::Written);
    EXPECT_EQ(slot(2), "b4,Radio");

    form.SetText("Nothing by this name");
    EXPECT_EQ(form.Delete(), Outcome::Nothing);
    form.SetText("");
    EXPECT_EQ(form.Delete(), Outcome::Nothing);
    EXPECT_EQ(slot(3), "c4,Fan");
}

TEST_F(X10FormTest, FullTableTakesNoMoreNames) {
    for (int n = 1; n <= devices::kX10Slots; ++n) {
        // Slots are filled in address order: slot 1 is house 0 unit 0, and every kX10Units slots
        // move on to the next house.
        const int house = (n - 1) / devices::kX10Units;
        const int unit = (n - 1) % devices::kX10Units;
        setSlot(n, devices::X10DeviceCode(house, unit) + QStringLiteral(",Device %1").arg(n));
    }
    X10DeviceForm form = loaded();
    // With every slot filled, the add returns Nothing and the list keeps its size.
    EXPECT_EQ(add(form, 15, 15, "One more"), Outcome::Nothing);
    EXPECT_EQ(form.descriptions().size(), devices::kX10Slots);
    EXPECT_FALSE(form.descriptions().contains("One more"));
}

}  // namespace
}  // namespace pelora::core
