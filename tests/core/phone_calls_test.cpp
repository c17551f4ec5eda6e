// Everyday calls end to end through the core, the real engine and the
// project's IAX2 server: what one call leaves behind for the next.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/phone.h"
#include "phone_fixture.h"
#include "support/process.h"
#include "support/udp.h"
#include "tavox.h"

namespace pelora::core {
namespace {

using namespace std::chrono_literals;
using fixture::PhoneTest;

// The silence threshold the recording engine last passed on.
int engineSilenceThreshold() {
    void* engine = ::dlopen(RECORDING_ENGINE, RTLD_NOW | RTLD_NOLOAD);
    if (!engine) {
        ADD_FAILURE() << "the recording engine is not loaded";
        return 0;
    }
    const auto threshold =
        reinterpret_cast<int (*)()>(::dlsym(engine, "RecordingEngine_SilenceThreshold"));
    const int value = threshold();
    ::dlclose(engine);
    return value;
}

bool codecFlashing(const AppState& state) {
    return (state.IndicatorMask & (1 << indicator::kCodecDiffers)) != 0;
}

// The window runs the core's tick when the engine wakes it or the user acts.
// After a call that waited for a language change nothing else will: the
// restart must still register, and the window come back, in that language.
TEST_F(PhoneTest, LanguageChosenDuringACallComesBackRegisteredAfterIt) {
    ASSERT_TRUE(startRegisteredOnOneServer());
    const int splashes = face.splashesDone;
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    phone->ChooseLanguage(3);           // German
    phone->keypad().FunctionButton(1);  // HANGUP
    phone->ExecuteTick();               // the window serves the press at once
    ASSERT_TRUE(runWhenWoken([&] { return !phone->pendingLanguage(); }));
    EXPECT_EQ(phone->windowTitle(), "PELORA v0.1.0g(DE)");
    EXPECT_TRUE(runWhenWoken(
        [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    EXPECT_EQ(face.splashesDone, splashes + 1);
    EXPECT_EQ(server->count("registered alice"), 2);
}

// A mute ends with its call: the next call is heard from its first word,
// and the button shows the engine's mute.
TEST_F(PhoneTest, MuteEndsWithItsCall) {
    ::setenv("TAVOX_LIBRARY", RECORDING_ENGINE, 1);
    constexpr int kConfigured = -60;
    profile().writeInt("GENERAL", "SILENCE", kConfigured);
    ASSERT_TRUE(startRegisteredOnOneServer());
    EXPECT_EQ(engineSilenceThreshold(), kConfigured);
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    phone->SetMute(true);
    EXPECT_TRUE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), 0);

    phone->keypad().FunctionButton(1);  // HANGUP
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));
    EXPECT_FALSE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), kConfigured);
    EXPECT_EQ(phone->loop().status().text, "The mute ended with its call: the microphone is on.");

    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    EXPECT_FALSE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), kConfigured);
}

// Mute belongs to the call it was set on: the other of two calls is heard,
// and the muted one is muted again when it is selected back.
TEST_F(PhoneTest, MuteFollowsTheSelectedCall) {
    ::setenv("TAVOX_LIBRARY", RECORDING_ENGINE, 1);
    ASSERT_TRUE(startRegisteredOnOneServer());
    dial("600");
    ASSERT_TRUE(runUntil(
        [&] { return phone->state().ActiveCallCount == 1 && phone->state().StateComplete; }));
    phone->SetMute(true);
    dial("601");
    ASSERT_TRUE(runUntil([&] {
        return phone->state().ActiveCallCount == 2 && phone->state().CurrentAppearance == 2 &&
               phone->state().StateComplete;
    }));
    EXPECT_FALSE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), storage::defaults::kSilence);
    phone->SelectCall(0);
    ASSERT_TRUE(runUntil([&] { return phone->state().CurrentAppearance == 1; }));
    EXPECT_TRUE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), 0);
    // The muted call ends: the one left is heard, and the user is told.
    phone->HangUpCall();
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 1; }));
    EXPECT_FALSE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), storage::defaults::kSilence);
    EXPECT_EQ(phone->loop().status().text, "The mute ended with its call: the microphone is on.");
}

// After a restart the engine is not muted, and neither is the phone.
TEST_F(PhoneTest, RestartLeavesNoMute) {
    ::setenv("TAVOX_LIBRARY", RECORDING_ENGINE, 1);
    ASSERT_TRUE(startRegisteredOnOneServer());
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    phone->SetMute(true);
    ASSERT_TRUE(phone->muted());
    phone->DropAllCalls();
    phone->RestartEngine();
    EXPECT_FALSE(phone->muted());
    EXPECT_EQ(engineSilenceThreshold(), storage::defaults::kSilence);
}

// The far end hangs up while a transfer target is typed: the server buttons
// come back, and DIAL calls instead of opening the Registration dialog.
TEST_F(PhoneTest, TransferModeEndsWithItsCall) {
    ASSERT_TRUE(startRegisteredOnOneServer());
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    phone->keypad().KeyDownHandler('t');
    ASSERT_TRUE(phone->keypad().transferMode());
    EXPECT_FALSE(phone->serverEnabled(1));
    phone->keypad().KeyDownHandler('7');
    server->write("hangup alice");
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));
    EXPECT_FALSE(phone->keypad().transferMode());
    EXPECT_TRUE(phone->serverEnabled(1));
    for (const char key : {'6', '0', '1', '\r'}) {
        phone->keypad().KeyDownHandler(key);
    }
    EXPECT_EQ(face.registrationDialogs, 0);
    EXPECT_TRUE(server->waitFor("call alice -> 601", 2s));
}

// Two calls in two codecs: the label names the selected call's, and after
// the second call ends, the first call's.
TEST_F(PhoneTest, CodecLabelFollowsTheSelectedCall) {
    const int port = test::freeUdpPort();
    ::setenv("TAVOX_PORT", std::to_string(port).c_str(), 1);
    profile().writeInt("GENERAL", "FORMAT", TAVOX_FORMAT_GSM);
    ASSERT_TRUE(startRegisteredOnOneServer());
    const FunctionPanel& panel = phone->keypad().panel();
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    EXPECT_EQ(panel.codecLabel.toStdString(), "GSM");

    // A caller that speaks Speex only, straight to the phone.
    test::Process caller({TAVOX_CLI}, {"TAVOX_PORT=0"});
    caller.write("formats " + std::to_string(TAVOX_FORMAT_SPEEX) + " " +
                 std::to_string(TAVOX_FORMAT_SPEEX));
    caller.write("call 127.0.0.1:" + std::to_string(port) + "/alice");
    ASSERT_TRUE(runUntil([&] { return face.buttons.back() == function_state::kRinging; }));
    phone->keypad().FunctionButton(0);  // ANSWER
    ASSERT_TRUE(runUntil([&] { return face.buttons.back() == function_state::kTwoCalls; }));
    EXPECT_EQ(panel.codecLabel.toStdString(), "Speex");
    EXPECT_TRUE(codecFlashing(phone->state()));

    phone->keypad().FunctionButton(0);  // SELECT: the GSM call
    ASSERT_TRUE(runUntil([&] { return phone->state().CurrentAppearance == 1; }));
    EXPECT_EQ(panel.codecLabel.toStdString(), "GSM");
    EXPECT_FALSE(codecFlashing(phone->state()));
    phone->keypad().FunctionButton(0);  // SELECT: the Speex call
    ASSERT_TRUE(runUntil([&] { return phone->state().CurrentAppearance == 2; }));
    EXPECT_EQ(panel.codecLabel.toStdString(), "Speex");

    caller.write("hangup");
    ASSERT_TRUE(runUntil([&] {
        return phone->state().ActiveCallCount == 1 &&
               face.buttons.back() == function_state::kOneCall;
    }));
    EXPECT_EQ(panel.codecLabel.toStdString(), "GSM");
    EXPECT_FALSE(codecFlashing(phone->state()));
}

}  // namespace
}  // namespace pelora::core
