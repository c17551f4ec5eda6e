// Everyday outgoing calls through the core, the real engine and the
// project's server, whose extensions are scripted the way real servers
// behave (Asterisk's frames, causes and orderings): what the face, the status
// line and the call list show at each step of each call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <thread>

#include "core/phone.h"
#include "storage/calllist.h"
#include "storage/settings.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelora::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The ringback as the alert plays and stops it.
struct RecordingAlertOutput final : AlertOutput {
    // PlayRingback sets the flag and StopSounds clears it, so the flag says whether a ringback
    // plays at the moment a step looks. The other outputs do nothing.
    void PlayRingback(const QString&) override { ringback = true; }
    void PlayRingFile(const QString&) override {}
    void RingBurst(const QString&, std::function<bool()>) override {}
    void StopSounds() override { ringback = false; }
    void BringForward(bool) override {}
    void SetDisplayBackground(DisplayBackground) override {}
    void ShowRingVolume(bool) override {}
    bool ringback = false;
};

// When the test looks.
enum class When {
    Later,     // `after` from DIAL, whatever happened by then
    Rings,     // the far end rings
    Answered,  // the far end answered
    Ended,     // the call is over and logged
};

// What the phone shows at that moment.
struct Shown {
    // Because when defaults to Ended, a step built only from a status, as ended() builds, waits
    // for the call to be logged.
    When when = When::Ended;
    std::chrono::milliseconds after{0};  // When::Later
    const char* status = "";             // the status line
    int buttons = 0;                     // function state, its buttons enabled
    bool party = false;                  // the display shows the number dialled (or nothing)
    bool duration = false;               // the duration line counts
    const char* codec = "GSM";           // the codec label (preferred: GSM)
    bool codecFlashes = false;
    bool ringback = false;
    bool thenHangUp = false;  // the user presses HANGUP next
};

// Each scenario is one test parameter. It holds the server's extension script, the sights to check
// in order, and the call-list type that the single logged record must carry.
struct Scenario {
    const char* name;
    const char* script;  // the extension's steps, as the server's config takes them;
                         // empty: the server has no such number
    std::vector<Shown> steps;
    int kind;  // the call's type in the call list
};

// gtest prints a failing parameter through this function, so the report shows the scenario's name
// instead of the struct's bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// These short aliases keep the rows of the scenario table readable.
constexpr int kAnswered = call_kind::kOutgoingAnswered;
constexpr int kUnanswered = call_kind::kOutgoingUnanswered;
constexpr int kOneCall = function_state::kOneCall;
constexpr int kRedial = function_state::kRedial;

// A call that ends shows REDIAL and an empty display.
Shown ended(const char* status) {
    // The other fields keep their defaults, so an ended call must show the preferred GSM label, no
    // flashing codec, no duration and no ringback, with a status that names the end's cause.
    return {.when = When::Ended, .status = status, .buttons = kRedial, .party = false};
}

// Each script lists the server's steps, with waits and numeric hangup or reject causes, and the
// steps are checked in order. A step with thenHangUp presses HANGUP before the next step is
// awaited. For example, RingsAfterSixSeconds looks at 5000 ms, inside the 6000 wait, so the status
// must still read "Dialing ...". When the server picks uLaw or aLaw, the codec label follows it
// and the indicator flashes from the first step on.
const Scenario kScenarios[] = {
    {"RingsAfterSixSeconds",
     "proceeding wait=6000 ringing wait=1000 answer",
     {{.when = When::Later,
       .after = 5000ms,
       .status = "Dialing ...",
       .buttons = kOneCall,
       .party = true},
      {.when = When::Rings,
       .status = "Call ringing",
       .buttons = kOneCall,
       .party = true,
       .ringback = true},
      {.when = When::Answered,
       .status = "Call answered",
       .buttons = kOneCall,
       .party = true,
       .duration = true,
       .thenHangUp = true},
      ended("Hanging up call")},
     kAnswered},
    {"CallerGivesUpBeforeItRings",
     "proceeding",
     {{.when = When::Later,
       .after = 1000ms,
       .status = "Dialing ...",
       .buttons = kOneCall,
       .party = true,
       .thenHangUp = true},
      ended("Hanging up call")},
     kUnanswered},
    {"ProgressBeforeRinging",
     "progress wait=300 ringing wait=500 answer wait=1500 hangup=16",
     {{.when = When::Rings,
       .status = "Call ringing",
       .buttons = kOneCall,
       .party = true,
       .ringback = true},
      {.when = When::Answered,
       .status = "Call answered",
       .buttons = kOneCall,
       .party = true,
       .duration = true},
      ended("Call disconnected by remote")},
     kAnswered},
    {"AnsweredAfterTwentySeconds",
     "proceeding wait=200 ringing wait=20000 answer wait=1500 hangup=16",
     {{.when = When::Rings,
       .status = "Call ringing",
       .buttons = kOneCall,
       .party = true,
       .ringback = true},
      // The ringback goes on; the status line has aged out.
      {.when = When::Later,
       .after = 16000ms,
       .status = "",
       .buttons = kOneCall,
       .party = true,
       .ringback = true},
      {.when = When::Answered,
       .status = "Call answered",
       .buttons = kOneCall,
       .party = true,
       .duration = true},
      ended("Call disconnected by remote")},
     kAnswered},
    {"BusySignalled",
     "proceeding wait=300 busy wait=10000 hangup=17",
     {ended("User busy")},
     kUnanswered},
    {"BusyAsHangupCause", "proceeding wait=300 hangup=17", {ended("User busy")}, kUnanswered},
    {"Congestion",
     "proceeding wait=300 congestion wait=10000 hangup=34",
     {ended("No circuit available")},
     kUnanswered},
    {"NoAnswerCallerGivesUp",
     "proceeding ringing",
     {{.when = When::Rings,
       .status = "Call ringing",
       .buttons = kOneCall,
       .party = true,
       .ringback = true,
       .thenHangUp = true},
      ended("Hanging up call")},
     kUnanswered},
    {"NoAnswerServerTimesOut",
     "proceeding ringing wait=1500 hangup=19",
     {{.when = When::Rings,
       .status = "Call ringing",
       .buttons = kOneCall,
       .party = true,
       .ringback = true},
      ended("No answer")},
     kUnanswered},
    {"ServerPicksAnotherCodec",
     "format=ulaw proceeding ringing wait=500 answer",
     {{.when = When::Rings,
       .status = "Call ringing",
       .buttons = kOneCall,
       .party = true,
       .codec = "uLaw",
       .codecFlashes = true,
       .ringback = true},
      {.when = When::Answered,
       .status = "Call answered",
       .buttons = kOneCall,
       .party = true,
       .duration = true,
       .codec = "uLaw",
       .codecFlashes = true,
       .thenHangUp = true},
      ended("Hanging up call")},
     kAnswered},
    {"ServerPicksAnotherCodecBeforeItRings",
     "format=ulaw proceeding wait=1500 ringing",
     {{.when = When::Later,
       .after = 700ms,
       .status = "Dialing ...",
       .buttons = kOneCall,
       .party = true,
       .codec = "uLaw",
       .codecFlashes = true,
       .thenHangUp = true},
      ended("Hanging up call")},
     kUnanswered},
    {"ServerPicksAnotherCodecAndAnswersAtOnce",
     "format=alaw answer",
     {{.when = When::Answered,
       .status = "Call answered",
       .buttons = kOneCall,
       .party = true,
       .duration = true,
       .codec = "aLaw",
       .codecFlashes = true,
       .thenHangUp = true},
      ended("Hanging up call")},
     kAnswered},
    {"RejectedWithCauseText",
     "reject=1 \"No such context/extension\"",
     {ended("No such context/extension")},
     kUnanswered},
    {"RejectedWithCauseCodeOnly", "reject=21", {ended("Call rejected")}, kUnanswered},
    {"NoSuchNumber", "", {ended("No such extension")}, kUnanswered},
    {"RejectedAfterProceeding",
     "proceeding wait=300 reject=3 \"No route to destination\"",
     {ended("No route to destination")},
     kUnanswered},
};

// For each scenario the fixture starts the project's server on a free port and a Phone registered
// to it, then drives the phone's event loop and timers by hand in place of the window.
class CallScenarioTest : public ::testing::TestWithParam<Scenario> {
protected:
    // timerDelete (DELETE hold, dial watchdog) and timerCallTImer.
    static constexpr std::chrono::milliseconds kCallTimerPeriod{500};
    // These digits are typed on the keypad. The display check expects the party text to end in
    // "<700>".
    static constexpr const char* kNumber = "700";

    // The engine library, a file audio driver and port 0 come from the environment. They are set
    // before the Phone is created and started.
    void SetUp() override {
        ::setenv("TAVOX_LIBRARY", TAVOX_LIBRARY, 1);
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_PORT", "0", 1);
        QByteArray config("user alice s3cret\n");
        // An empty script leaves the extension out of the config, so the server has no such
        // number, as in NoSuchNumber.
        if (*GetParam().script != '\0') {
            config += QByteArray("extension ") + kNumber + " " + GetParam().script + "\n";
        }
        test::writeBytes(dir.file("users.conf"), config);
        server = std::make_unique<test::Process>(std::vector<std::string>{
            TAVOX_SERVER, "--config", dir.file("users.conf").toStdString(), "--port", "0"});
        // Because the port is 0, the real address is known only from the server's "listening on"
        // line. The text after "on " becomes the host that is stored in the profile.
        const std::optional<std::string> ready = server->waitFor("listening on", 5s);
        ASSERT_TRUE(ready);
        const QString host = QString::fromStdString(ready->substr(ready->find("on ") + 3));
        storage::ProfileFile profile(dir.file("pelora.cfg"));
        // The server goes into slot 1, which is why SetUp watches ServerLights[1] and the test
        // expects server 1 in the call record.
        storage::WriteServerSettings(profile, 1, {"One", host, "alice", "s3cret", {}});
        profile.writeInt("GENERAL", "REGTYPE", 2);
        Phone::Options options{"/nowhere", dir.path(), {}, QStringLiteral("0.1.0")};
        options.alertOutput = &alert;
        phone = std::make_unique<Phone>(options, face);
        ASSERT_TRUE(phone->Start()) << phone->error().toStdString();
        // Dialling needs a registered server, so SetUp runs the timers for up to 5 s until light 1
        // shows Registered.
        ASSERT_TRUE(run(
            [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }, 5s));
    }
    void TearDown() override {
        // The phone is null when SetUp stopped at an assertion before creating it. The server
        // exists by that point either way.
        if (phone) {
            phone->Exit();
        }
        server->stop();
    }

    // Runs the phone as its window does: the event loop, and each timer at
    // its own period, until done holds.
    bool run(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        // Each pass runs one ExecuteTick, fires every timer whose time has come and then checks
        // done. The flash timer fires every 300 ms, the delete and call timers every 500 ms, and
        // the ring timer every 5 s. The loop sleeps 5 ms between passes, and it returns false once
        // the deadline passes.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            phone->ExecuteTick();
            const auto now = Clock::now();
            // A timer that is due is rescheduled a full period from now, so late ticks are not
            // caught up. The next* fields start at construction, so the first pass fires all three
            // timers.
            const auto due = [&](Clock::time_point& next, std::chrono::milliseconds period) {
                if (now < next) {
                    return false;
                }
                next = now + period;
                return true;
            };
            if (due(nextFlash, 300ms)) {
                phone->FlashTick();
            }
            if (due(nextDelete, kCallTimerPeriod)) {
                phone->keypad().DeleteTick();
                phone->CallTimerTick();
            }
            if (due(nextRing, 5000ms)) {
                phone->RingTick();
            }
            // done is checked after the timers, so a state that a tick produced counts in the same
            // pass.
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    bool reached(const Shown& look) {
        const CallAppearance& call = phone->state().CallAppearances[1];
        switch (look.when) {
            case When::Later:
                // Later waits out the rest of `after` counted from DIAL: with 5000 ms and 120 ms
                // already gone, run idles about 4880 ms. A rest that is already negative gives a
                // deadline in the past, so run returns at once.
                run([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              look.after - (Clock::now() - dialled)));
                return true;
            case When::Rings:
                // The far end counts as ringing only when the call appearance is active and the
                // phone is in its ringing state.
                return run([&] { return call.Active && phone->state().StateRinging; }, 30s);
            case When::Answered:
                // The duration line comes with the call timer's next tick.
                return run([&] { return call.CallKind == kAnswered; }, 30s) &&
                       !run([] { return false; }, kCallTimerPeriod + 100ms);
            case When::Ended:
                // Ended waits until the call list holds a record, so every check that follows sees
                // the call as logged.
                return run([&] { return !logged().isEmpty(); }, 30s);
        }
        return false;
    }

    // The call list's records.
    QList<storage::CallRecord> logged() {
        // The file is read and parsed afresh on each call, so polling sees a record as soon as it
        // is written.
        return storage::ParseCallList(
            storage::decodeFileText(test::readBytes(dir.file("pelora.cl"))));
    }

    // Each digit goes through the keypad's key handler, and then function button 0 is pressed.
    // dialled marks that moment for the Later steps.
    void dial() {
        for (const char* digit = kNumber; *digit != '\0'; ++digit) {
            phone->keypad().KeyDownHandler(*digit);
        }
        phone->keypad().FunctionButton(0);  // DIAL
        dialled = Clock::now();
    }

    test::TempDir dir;
    std::unique_ptr<test::Process> server;
    Face face;
    RecordingAlertOutput alert;
    std::unique_ptr<Phone> phone;
    Clock::time_point dialled;
    // These start at fixture construction, so the first run fires every timer at once.
    Clock::time_point nextFlash = Clock::now();
    Clock::time_point nextDelete = Clock::now();
    Clock::time_point nextRing = Clock::now();
};

TEST_P(CallScenarioTest, FaceStatusAndCallListFollowTheCall) {
    const Scenario& scenario = GetParam();
    dial();
    // What DIAL showed stays while the call lasts.
    const QString party = phone->state().DisplayText;
    ASSERT_TRUE(party.endsWith(QStringLiteral("<%1>").arg(kNumber))) << party.toStdString();
    for (const Shown& look : scenario.steps) {
        // The step index comes from the element's position in the vector, so a failure names its
        // step.
        const int step = static_cast<int>(&look - scenario.steps.data());
        SCOPED_TRACE(step);
        ASSERT_TRUE(reached(look));
        const FunctionPanel& panel = phone->keypad().panel();
        EXPECT_EQ(phone->loop().status().text.toStdString(), look.status);
        EXPECT_EQ(panel.state, look.buttons);
        // A button counts as enabled exactly when it carries a text, on both sides.
        EXPECT_EQ(panel.leftEnabled, panel.left.has_value());
        EXPECT_EQ(panel.rightEnabled, panel.right.has_value());
        // The display as the window shows it: the party on two lines, then
        // the duration.
        const QStringList lines = phone->state().window.DisplayLabel.split(QStringLiteral("\r\n"));
        // The first two lines joined must equal the captured party text, or be empty when party is
        // false. A third line that parses as HH:mm:ss means the duration counts.
        const QString shown = lines.mid(0, 2).join(QString());
        EXPECT_EQ(shown.toStdString(), (look.party ? party : QString()).toStdString());
        EXPECT_EQ(lines.size() == 3 && QTime::fromString(lines[2], "HH:mm:ss").isValid(),
                  look.duration)
            << phone->state().window.DisplayLabel.toStdString();
        EXPECT_EQ(panel.codecLabel.toStdString(), look.codec);
        // The codec-differs bit in IndicatorMask is what makes the label flash when the call's
        // codec is not the preferred GSM.
        EXPECT_EQ((phone->state().IndicatorMask & (1 << indicator::kCodecDiffers)) != 0,
                  look.codecFlashes);
        EXPECT_EQ(alert.ringback, look.ringback);
        if (look.thenHangUp) {
            // The right button must read Hangup before it is pressed, so the test presses what the
            // user would see there.
            ASSERT_EQ(panel.right, Text::Hangup);
            phone->keypad().FunctionButton(1);
        }
    }
    // Exactly one record must exist: the dialled party, the scenario's type, server 1. No call may
    // be left active and no call counted as missed.
    const QList<storage::CallRecord> records = logged();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].remote.toStdString(), party.toStdString());
    EXPECT_EQ(records[0].type, scenario.kind);
    EXPECT_EQ(records[0].server, 1);
    EXPECT_EQ(phone->state().ActiveCallCount, 0);
    EXPECT_EQ(phone->state().MissedCount, 0);
}

// The generator uses each scenario's name as the test's suffix, so the names must stay unique and
// valid as identifiers.
INSTANTIATE_TEST_SUITE_P(EverydayCalls, CallScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) {
                             return std::string(scenario.param.name);
                         });

}  // namespace
}  // namespace pelora::core
