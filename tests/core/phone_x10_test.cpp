// The X10 worker's feedback tones and status reach the face on the window's
// thread, through the phone's mailbox, with a CM11 simulator on a pty.
#include <gtest/gtest.h>

#include <thread>

#include "cm11sim.h"
#include "core/phone.h"
#include "devices/x10link.h"
#include "phone_fixture.h"
#include "storage/settings.h"

namespace pelora::core::fixture {
namespace {

using storage::section::kGeneral;
namespace key = storage::key;

TEST_F(PhoneTest, X10TonesAndStatusArriveOnTheWindowThread) {
    // A CM11 simulator on a pseudo-terminal stands in for the X10 interface; the test stops if it
    // could not open one.
    cm11sim::PtySimulator simulator;
    ASSERT_TRUE(simulator.ok());
    auto p = profile();
    // COM4 is pointed at the simulator's slave path, and kX10Com 4 makes the X10 worker use that
    // port.
    p.writeText(QStringLiteral("SerialPorts"), QStringLiteral("COM4"), simulator.slavePath());
    p.writeInt(kGeneral, key::kX10Com, 4);
    p.writeInt(kGeneral, key::kBeep, 1);
    p.writeText(kGeneral, key::kPlay, QStringLiteral("Speakers"));
    // The X1 entry gives the unit code c12 the name "Garden lights".
    p.writeText(QStringLiteral("X10"), QStringLiteral("X1"), QStringLiteral("c12,Garden lights"));
    p.writeInt(kGeneral, key::kOthers, storage::option::kX10);
    start();

    QString status;
    // The action names the unit in lower case; it still resolves to the X1 entry, as the status
    // check shows.
    phone->RunX10Action(QStringLiteral("garden lights&on"),
                        [&](const QString& shown) { status = shown; });
    // Waits, up to 20 seconds, until the status callback has stored a non-empty text.
    ASSERT_TRUE(runWhenWoken([&] { return !status.isEmpty(); }, 20s));
    // The shown status ends with house C, unit 12 and the command taken from the c12 entry.
    EXPECT_EQ(status, QStringLiteral("garden lights on. : C/12/on"));
    EXPECT_EQ(phone->loop().status().text, status);

    // Two tones are expected in order: the start tone, then the confirmed tone.
    const std::vector<RecordingFace::PlayedTone> tones = face.playedTones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].hz, devices::kStartToneHz);
    EXPECT_EQ(tones[1].hz, devices::kConfirmedToneHz);
    for (const RecordingFace::PlayedTone& tone : tones) {
        // Each tone must have been played on the test's own thread, which is the window's thread
        // here.
        EXPECT_EQ(tone.thread, std::this_thread::get_id());
        EXPECT_EQ(tone.ms, devices::kToneMs);
        EXPECT_EQ(tone.playDevice, phone->settings().playDevice);
    }
    EXPECT_EQ(phone->settings().playDevice, QStringLiteral("Speakers"));
}

}  // namespace
}  // namespace pelora::core::fixture
