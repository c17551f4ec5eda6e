/*
 * Tests the form for the other options: serial ports, marks on phonebook entries and feature
 * switches. The fixture names three ports in the profile, two on character devices that exist and
 * one on a missing path. open() writes a phonebook file and loads it, then builds a form whose
 * feature-switch callback updates both the settings and the profile. Each test checks what Ok
 * writes to the phonebook file and the profile, and what it refuses to write.
 */
#include "core/othersform.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

namespace option = storage::option;
using storage::key::kBtCom;
using storage::key::kOthers;
using storage::key::kX10Com;
using storage::section::kGeneral;

// Character devices that are always there stand in for serial ports.
const QString kPortA = QStringLiteral("/dev/null");
const QString kPortB = QStringLiteral("/dev/zero");
// A port number whose device is gone.
const QString kGone = QStringLiteral("/dev/no-such-port");

class OthersFormTest : public ::testing::Test {
protected:
    // COM3 and COM5 point at devices that exist and are offered. COM7's path is missing, so it is
    // left out of the list.
    OthersFormTest() {
        profile.writeText(devices::kSerialPortsSection, QStringLiteral("COM3"), kPortA);
        profile.writeText(devices::kSerialPortsSection, QStringLiteral("COM5"), kPortB);
        profile.writeText(devices::kSerialPortsSection, QStringLiteral("COM7"), kGone);
    }
    // A form on a phonebook of these entry lines (each ended by CRLF).
    OthersForm open(const QString& lines) {
        test::writeBytes(bookPath, ("[PHONEBOOK]\r\n" + lines + "[END]\r\n").toUtf8());
        book.load();
        // Sets or clears one option bit in the settings and writes the whole mask to the profile.
        // The form's feature switches reach both only through this callback.
        OthersForm form(settings, profile, book, ports, [this](int bit, bool on) {
            settings.others = on ? (settings.others | bit) : (settings.others & ~bit);
            profile.writeInt(kGeneral, kOthers, settings.others);
        });
        form.Load();
        return form;
    }
    QString fileEntries() const {
        const QString text = QString::fromUtf8(test::readBytes(bookPath));
        return text.mid(13).chopped(7);  // between "[PHONEBOOK]\r\n" and "[END]\r\n"
    }
    // Returns -1 when the key was never written, which tells an unstored port apart from port 0.
    int stored(const QString& key) const { return profile.readInt(kGeneral, key, -1); }

    test::TempDir data;
    // No serial devices are looked for in an empty folder.
    QString devices = data.path();
    QString bookPath = data.file(QStringLiteral("pelora.pb"));
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
    storage::Phonebook book{bookPath};
    devices::SerialPorts ports{profile, data.path()};
    storage::GeneralSettings settings;
};

TEST_F(OthersFormTest, ListsExistingPortsAndMarks) {
    settings.bluetoothPort = 5;
    settings.x10Port = 7;  // not there: nothing chosen
    OthersForm form = open("1,100,Ann,3\r\n05,200,Bob,11\r\n7,300,Cid,9\r\n");
    ASSERT_EQ(form.ports().size(), 2u);
    EXPECT_EQ(form.ports()[0].label, "COM3 (/dev/null)");
    EXPECT_EQ(form.ports()[1].label, "COM5 (/dev/zero)");
    // The stored 5 becomes row 1 because COM5 is the second port listed.
    EXPECT_EQ(form.bluetoothPort, 1);
    EXPECT_EQ(form.x10Port, -1);
    ASSERT_EQ(form.rows().size(), 3);
    // The position keeps its leading zero as it was written.
    EXPECT_EQ(form.rows()[1].position, "05");
    EXPECT_EQ(form.rows()[1].name, "Bob");
    // Ann's server field of 3 shows no mark, while Bob's 11 and Cid's 9 show one.
    EXPECT_FALSE(form.rows()[0].marked);
    EXPECT_TRUE(form.rows()[1].marked);
    EXPECT_TRUE(form.rows()[2].marked);
}

TEST_F(OthersFormTest, MarksAreStoredInTheServerFieldByOk) {
    // Each case gives Ann's server field, how often row 0 is toggled, and the field expected in
    // the file after Ok; Bob's line never changes. The 3, 2, 3 case shows that two toggles return
    // to the start.
    const struct {
        const char* server;
        int toggles;
        const char* stored;
    } cases[] = {
        {"3", 0, "3"}, {"3", 1, "11"}, {"3", 2, "3"},  {"11", 1, "3"},
        {"9", 0, "9"}, {"9", 1, "1"},  {"16", 1, "8"}, {"8", 1, "16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " toggled " + std::to_string(c.toggles));
        OthersForm form = open(QStringLiteral("1,100,Ann,%1\r\n2,200,Bob,2\r\n").arg(c.server));
        for (int i = 0; i < c.toggles; ++i) {
            form.ToggleMarks({0});
        }
        ASSERT_TRUE(form.Ok()) << form.refusal().toStdString();
        EXPECT_EQ(fileEntries(), QStringLiteral("1,100,Ann,%1\r\n2,200,Bob,2\r\n").arg(c.stored));
        // After Ok, the phonebook's text in memory matches the file it wrote.
        EXPECT_EQ(book.text(), QString::fromUtf8(test::readBytes(bookPath)));
    }
}

TEST_F(OthersFormTest, MarksReachEveryEntryWhateverItsPosition) {
    // "05" is not found as "5", and a line without a server field keeps its
    // number.
    OthersForm form = open("05,100,Ann,1\r\n5,200,Bob,2\r\n6,300\r\n7,400,Dee,3\r\n");
    // Rows are chosen by their place in the list, so rows 0, 2 and 3 are 05, 6 and 7, and Bob at 5
    // is left as it was. Ann goes from 1 to 9 and Dee from 3 to 11.
    form.ToggleMarks({0, 2, 3});
    ASSERT_TRUE(form.Ok());
    EXPECT_EQ(fileEntries(), "05,100,Ann,9\r\n5,200,Bob,2\r\n6,300\r\n7,400,Dee,11\r\n");
}

TEST_F(OthersFormTest, AutoAnswerOffAlsoSwitchesUnfilteredOff) {
    settings.others = option::kAutoAnswer | option::kUnfilteredAutoAnswer | option::kX10;
    OthersForm form = open("");
    // While auto answer is on, the unfiltered switch is enabled and the marks are not. Switching
    // auto answer off reverses both.
    EXPECT_TRUE(form.unfilteredEnabled());
    EXPECT_FALSE(form.marksEnabled());
    form.SetAutoAnswer(false);
    // Both auto-answer bits have been cleared through the callback, leaving X10 alone in the
    // stored mask.
    EXPECT_EQ(stored(kOthers), option::kX10);
    EXPECT_FALSE(form.unfilteredEnabled());
    EXPECT_TRUE(form.marksEnabled());
}

TEST_F(OthersFormTest, SamePortForX10AndThePhoneIsRefused) {
    // With only X10 on, the phone's stored COM3 still keeps X10 off COM3. With only the phone on,
    // X10's stored COM3 does not keep the phone off it. A swap is accepted because the new choices
    // are compared with each other.
    const struct {
        const char* name;
        int options;
        int storedBt;
        int storedX10;
        int chosenBt;  // rows: 0 = COM3, 1 = COM5, -1 none
        int chosenX10;
        bool accepted;
    } cases[] = {
        {"X10 takes the phone's port", option::kX10, 3, 5, -1, 0, false},
        {"both choose one port", option::kX10 | option::kBluetoothPhone, 5, 5, 0, 0, false},
        {"the phone takes X10's port", option::kX10 | option::kBluetoothPhone, 5, 3, 0, -1, false},
        {"the phone takes the port of X10 switched off", option::kBluetoothPhone, 5, 3, 0, -1,
         true},
        {"the two swap ports", option::kX10 | option::kBluetoothPhone, 3, 5, 1, 0, true},
        {"different ports", option::kX10 | option::kBluetoothPhone, 0, 0, 0, 1, true},
    };
    // The settings and profile are shared across cases, so each case rewrites all the ports and
    // options before opening.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.others = c.options;
        settings.bluetoothPort = c.storedBt;
        settings.x10Port = c.storedX10;
        profile.writeInt(kGeneral, kBtCom, c.storedBt);
        profile.writeInt(kGeneral, kX10Com, c.storedX10);
        OthersForm form = open("1,100,Ann,3\r\n");
        form.bluetoothPort = c.chosenBt;
        form.x10Port = c.chosenX10;
        // Row 0 is toggled so that a refused Ok can be seen to leave the phonebook alone.
        form.ToggleMarks({0});
        EXPECT_EQ(form.Ok(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(fileEntries(), "1,100,Ann,11\r\n");
            continue;
        }
        // Ok refuses before writing anything, so both stored ports and Ann's field of 3 are
        // unchanged.
        EXPECT_EQ(form.refusal(), kSamePortRefusal);
        EXPECT_EQ(stored(kBtCom), c.storedBt);
        EXPECT_EQ(stored(kX10Com), c.storedX10);
        EXPECT_EQ(fileEntries(), "1,100,Ann,3\r\n");
    }
}

TEST_F(OthersFormTest, PortsOfDisabledFeaturesAreNotStored) {
    // Only X10 is on. The phone's chosen row 0 is not stored and its key keeps 5, while X10's row
    // 0 is stored as COM3, 3, in both the profile and the settings.
    settings.others = option::kX10;
    profile.writeInt(kGeneral, kBtCom, 5);
    OthersForm form = open("");
    form.bluetoothPort = 0;  // the list is disabled
    form.x10Port = 0;
    ASSERT_TRUE(form.Ok());
    EXPECT_EQ(stored(kBtCom), 5);
    EXPECT_EQ(stored(kX10Com), 3);
    EXPECT_EQ(settings.x10Port, 3);
}

TEST_F(OthersFormTest, PhonebookChangedMeanwhileIsNotOverwritten) {
    OthersForm form = open("1,100,Ann,3\r\n2,200,Bob,2\r\n");
    // Bob's mark is toggled, then the book's text is replaced in memory without touching the file.
    form.ToggleMarks({1});
    const QString changed = "[PHONEBOOK]\r\n2,200,Bob,2\r\n[END]\r\n";
    book.setText(changed);
    // Ok finds the book differing from what the form loaded and refuses. Both the replaced text
    // and the file stay as they were.
    EXPECT_FALSE(form.Ok());
    EXPECT_EQ(form.refusal(), kPhonebookChangedRefusal);
    EXPECT_EQ(book.text(), changed);
    EXPECT_EQ(fileEntries(), "1,100,Ann,3\r\n2,200,Bob,2\r\n");
}

}  // namespace
}  // namespace pelora::core
