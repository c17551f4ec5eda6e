// The USB handset as the core sees it, through a fake handset library and
// the real engine (file audio with one more device named as a handset's).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "core/phone.h"
#include "storage/settings.h"
#include "support/fakehandset.h"
#include "support/tempdir.h"
#include "ui/testbed.h"

namespace pelora::core {
namespace {

using namespace std::chrono_literals;
using storage::section::kGeneral;
namespace key = storage::key;

// Name handed to the file audio driver through TAVOX_AUDIO_DEVICE, so the engine offers one more
// device whose name holds "USB Audio"; the ring test also stores it as the ring device.
const QString kHandsetDevice = QStringLiteral("C-Media USB Headphone Set: USB Audio (hw:1,0)");

// Counts only RestoreMinimized calls; every other Face member keeps its base behaviour.
struct HandsetFace : Face {
    void RestoreMinimized() override { ++restores; }
    int restores = 0;
};

class PhoneHandsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVOX_LIBRARY", TAVOX_LIBRARY, 1);
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_PORT", "0", 1);
        // The device is named before any Phone starts, because the engine reads the environment
        // when it starts and a later setenv would not reach a running engine.
        useDevice(kHandsetDevice);
    }
    // The device variable is cleared so the handset name cannot reach a later test in the same
    // process.
    void TearDown() override {
        if (phone) {
            phone->Exit();
        }
        ::unsetenv("TAVOX_AUDIO_DEVICE");
    }
    static void useDevice(const QString& name) {
        ::setenv("TAVOX_AUDIO_DEVICE", name.toUtf8().constData(), 1);
    }
    // Goes through dir on each call, because tests replace dir with a fresh folder or with the
    // test bed's folder.
    storage::ProfileFile profile() const { return storage::ProfileFile(dir->file("pelora.cfg")); }

    // The default argument is /u, since HandsetSupportNeedsUAndNotN shows handset support is on
    // only with /u and without /n.
    void start(QStringList arguments = {QStringLiteral("/u")}) {
        Phone::Options options{"/nowhere", dir->path(), arguments, QStringLiteral("0.1.0")};
        options.handset = &handset;
        phone = std::make_unique<Phone>(options, face);
        ASSERT_TRUE(phone->Start()) << phone->error().toStdString();
    }
    // Starts with a handset plugged in.
    void startPlugged() {
        start();
        // Plug only queues a notice; the tick after it handles the notice and sets HandsetPresent,
        // so the assertion must follow the tick.
        handset.Plug();
        phone->ExecuteTick();
        ASSERT_TRUE(phone->state().HandsetPresent);
    }
    // One tick per key, so status() afterwards shows this key's message and not a later one.
    void press(int code) {
        handset.Press(code);
        phone->ExecuteTick();
    }
    QString status() const { return phone->loop().status().text; }

    // Held by pointer so the plug-in loop can start each case in an empty folder and the ring test
    // can take over the bed's folder.
    std::unique_ptr<test::TempDir> dir = std::make_unique<test::TempDir>();
    HandsetFace face;
    test::FakeHandset handset;
    std::unique_ptr<Phone> phone;
};

TEST_F(PhoneHandsetTest, PlugInMovesPlayAndRecordToTheHandsetAndStoresThem) {
    // The handset's devices are found by "USB Audio" or by its card's name.
    const struct {
        const char* device;
        const char* soundCard;
        bool moved;
    } cases[] = {
        {"C-Media USB Headphone Set: USB Audio (hw:1,0)", "", true},
        {"Desk Phone: PCM (hw:1,0)", "Desk Phone", true},
        {"Other Card: PCM (hw:2,0)", "Desk Phone", false},
        {"Other Card: PCM (hw:2,0)", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // A fresh folder for each case, so the stored play and record devices come from defaults
        // and not from the previous case's move.
        dir = std::make_unique<test::TempDir>();
        useDevice(QString::fromUtf8(c.device));
        start();
        const QString play = phone->settings().playDevice;
        const QString record = phone->settings().recordDevice;
        // Read before plugging, so a case that does not move can check the file still holds
        // exactly these values.
        const QString storedPlay = profile().readText(kGeneral, key::kPlay, {});
        const QString storedRecord = profile().readText(kGeneral, key::kRec, {});
        handset.Plug(c.soundCard);
        phone->ExecuteTick();
        EXPECT_EQ(status(), "USB phone plug in!");
        EXPECT_TRUE(phone->state().HandsetPresent);
        const QString device = QString::fromUtf8(c.device);
        EXPECT_EQ(profile().readText(kGeneral, key::kPlay, {}), c.moved ? device : storedPlay);
        EXPECT_EQ(profile().readText(kGeneral, key::kRec, {}), c.moved ? device : storedRecord);
        const QString expectPlay = c.moved ? device : play;
        const QString expectRecord = c.moved ? device : record;
        EXPECT_EQ(phone->settings().playDevice, expectPlay);
        EXPECT_EQ(phone->settings().recordDevice, expectRecord);
        // The audio dialog selects the handset's devices; otherwise, as the
        // test's settings name no device, the ones in use, never the other
        // card's.
        AudioForm form = phone->audioForm();
        // Load fills the device lists and the chosen indices; value() gives an empty string for an
        // index out of range, so the isEmpty check below shows a device really is chosen.
        form.Load();
        for (const QString& shown :
             {form.playDevices.value(form.play), form.recordDevices.value(form.record)}) {
            if (c.moved) {
                EXPECT_EQ(shown, device);
            } else {
                EXPECT_NE(shown, device);
                EXPECT_FALSE(shown.isEmpty());
            }
        }
        // Exit before reset, so the next start registers with the same fake handset afresh.
        phone->Exit();
        phone.reset();
    }
    // The same fake handset lasts across all four cases and each case plugs once, so four attaches
    // in all.
    EXPECT_EQ(handset.attached, 4);
}

TEST_F(PhoneHandsetTest, RemovalClearsThePresence) {
    startPlugged();
    handset.Unplug();
    phone->ExecuteTick();
    EXPECT_EQ(status(), "USB phone removed!");
    EXPECT_FALSE(phone->state().HandsetPresent);
    // One plug from startPlugged and one unplug: one detach.
    EXPECT_EQ(handset.detached, 1);
}

TEST_F(PhoneHandsetTest, KeypadKeysTypeTheirCharacters) {
    startPlugged();
    const struct {
        int code;
        const char* name;
    } keys[] = {{1, "1"}, {2, "4"}, {3, "7"}, {4, "*"},  {5, "2"},  {6, "5"},
                {7, "8"}, {8, "0"}, {9, "3"}, {10, "6"}, {11, "9"}, {12, "#"}};
    QString typed;
    for (const auto& k : keys) {
        press(k.code);
        typed += QLatin1String(k.name);
        EXPECT_EQ(status(), QStringLiteral("Key %1 pressed!").arg(QLatin1String(k.name)));
        EXPECT_EQ(phone->state().DisplayText, typed) << k.code;
    }
}

TEST_F(PhoneHandsetTest, YesAndNoPressTheFunctionButtons) {
    startPlugged();
    press(6);   // "5"
    // With two digits on the display, the function buttons offer DIAL and DELETE, which YES and NO
    // press.
    press(10);  // "6": DIAL and DELETE now
    // NO presses DELETE, removing the last digit: "56" becomes "5".
    press(14);  // NO: DELETE
    EXPECT_EQ(status(), "Key NO pressed!");
    EXPECT_EQ(phone->state().DisplayText, "5");
    press(13);  // YES: DIAL
    EXPECT_EQ(status(), "Key YES pressed!");
    EXPECT_EQ(phone->state().LastAction, last_action::kDial);
}

TEST_F(PhoneHandsetTest, LeftRightAndUnknownCodesOnlyReport) {
    startPlugged();
    press(6);
    const struct {
        int code;
        const char* shown;
    } keys[] = {{15, "Key LEFT pressed!"},
                {16, "Key RIGHT pressed!"},
                {0, "Key  pressed!"},
                {17, "Key  pressed!"},
                {-3, "Key  pressed!"}};
    for (const auto& k : keys) {
        press(k.code);
        EXPECT_EQ(status(), k.shown) << k.code;
        EXPECT_EQ(phone->state().DisplayText, "5") << k.code;
    }
}

TEST_F(PhoneHandsetTest, KeyWithoutAHandsetPresentPressesNothing) {
    start();
    // Without a present handset the key is reported with an empty name and neither types nor
    // restores the window.
    press(1);
    EXPECT_EQ(status(), "Key  pressed!");
    EXPECT_EQ(phone->state().DisplayText, "");
    EXPECT_EQ(face.restores, 0);
    // Plug and unplug both happen before one tick, which handles both notices in order and leaves
    // the handset absent, so YES below dials nothing.
    handset.Plug();
    handset.Unplug();
    phone->ExecuteTick();
    press(13);
    EXPECT_EQ(status(), "Key  pressed!");
    EXPECT_EQ(phone->state().LastAction, last_action::kNone);
}

TEST_F(PhoneHandsetTest, EveryKeyOfAPresentHandsetRestoresAMinimisedWindow) {
    startPlugged();
    // LEFT and the unknown code 99 do nothing else, yet each restores the window: two presses, two
    // restores.
    press(15);
    press(99);
    EXPECT_EQ(face.restores, 2);
}

TEST_F(PhoneHandsetTest, MuteButtonsOnlyReport) {
    startPlugged();
    handset.PlaybackMute();
    phone->ExecuteTick();
    EXPECT_EQ(status(), "Playback Mute button pressed!");
    handset.RecordMute();
    phone->ExecuteTick();
    EXPECT_EQ(status(), "Record Mute button pressed!");
}

TEST_F(PhoneHandsetTest, AProblemIsShownAndLogged) {
    start();
    handset.Problem("USB handset off: no HID library");
    phone->ExecuteTick();
    // The library's problem text is shown as it is and also written to pelora.log in the data
    // folder.
    EXPECT_EQ(status(), "USB handset off: no HID library");
    EXPECT_TRUE(test::readBytes(dir->file("pelora.log")).contains("USB handset off"));
}

TEST_F(PhoneHandsetTest, HandsetSupportNeedsUAndNotN) {
    const struct {
        QStringList arguments;
        bool on;
    } cases[] = {{{}, false}, {{"/u"}, true}, {{"/u", "/n"}, false}, {{"/n"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        start(c.arguments);
        EXPECT_EQ(handset.registered(), c.on);
        handset.Plug();
        phone->ExecuteTick();
        EXPECT_EQ(phone->state().HandsetPresent, c.on);
        phone->Exit();
        // Exit unregisters in every case, including those where start never registered.
        EXPECT_FALSE(handset.registered());
        phone.reset();
    }
}

TEST_F(PhoneHandsetTest, PluggingAHundredTimesLeavesItRemoved) {
    startPlugged();
    // Each round unplugs and plugs before one tick; startPlugged's plug and the final unplug make
    // 101 attaches and 101 detaches.
    for (int i = 0; i < 100; ++i) {
        handset.Unplug();
        handset.Plug();
        phone->ExecuteTick();
    }
    handset.Unplug();
    phone->ExecuteTick();
    EXPECT_FALSE(phone->state().HandsetPresent);
    EXPECT_EQ(handset.attached, 101);
    EXPECT_EQ(handset.detached, 101);
    EXPECT_EQ(status(), "USB phone removed!");
}

TEST_F(PhoneHandsetTest, NoticesFromTheLibrarysThreadArriveInOrder) {
    startPlugged();
    // The digits 1, 4, 7, 2, 5, 8, 3, 6, 9, pressed on another thread while
    // this one ticks.
    std::thread library([this] {
        // By the keypad table these codes type 1, 4, 7, 2, 5, 8, 3, 6, 9; a display in that order
        // shows notices from another thread are handled in the order they were sent.
        for (int code : {1, 2, 3, 5, 6, 7, 9, 10, 11}) {
            handset.Press(code);
        }
    });
    // Ticks until nine characters have arrived; join comes after, so pressing and ticking truly
    // overlap.
    while (phone->state().DisplayText.size() < 9) {
        phone->ExecuteTick();
        std::this_thread::yield();
    }
    library.join();
    EXPECT_EQ(phone->state().DisplayText, "147258369");
}

TEST_F(PhoneHandsetTest, TheHandsetRingsWithTheAlertWhenItIsTheRingDevice) {
    test::TestBed bed;
    ASSERT_TRUE(bed.start("user alice s3cret\n"));
    // The phone must use the bed's folder, where its settings are written below, so the bed's
    // folder replaces the fixture's.
    dir = std::move(bed.dir);
    auto p = profile();
    storage::WriteServerSettings(p, 1, {"One", bed.host, "alice", "s3cret", {}});
    p.writeInt(kGeneral, key::kRegType, 2);
    // The handset's device is the ring device, which is what makes an incoming call start the
    // handset's ringer.
    p.writeText(kGeneral, key::kRing, kHandsetDevice);
    startPlugged();
    // This fixture has no runUntil of its own: tick every 5 ms until done or five seconds pass.
    const auto runUntil = [this](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            phone->ExecuteTick();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    };
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    EXPECT_FALSE(handset.ringing);
    bed.server->write("call alice 200 Ann");
    ASSERT_TRUE(runUntil([&] { return handset.ringing; }));
    bed.server->write("hangup alice");
    ASSERT_TRUE(runUntil([&] { return !handset.ringing; }));
    // One call rang once; the ringer stopped on hangup without starting again.
    EXPECT_EQ(handset.rings, 1);
    bed.server->stop();
}

}  // namespace
}  // namespace pelora::core
