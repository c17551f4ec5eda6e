#include "core/actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "support/tempdir.h"

namespace pelora::core {
namespace {

using namespace std::chrono_literals;

// What the actions asked of the rest of the program.
struct Recorder {
    QStringList x10;
    std::vector<std::vector<std::pair<int, int>>> beeps;
    std::vector<std::pair<QString, SoundKind>> sounds;
    std::vector<QStringList> programs;
    QStringList log;
};

class ActionsTest : public ::testing::Test {
protected:
    ActionsTest() {
        switches.monitoring = true;
        switches.x10 = true;
        switches.applications = true;
    }

    ActionRunner& runner() {
        if (!runner_) {
            ActionServices services;
            services.runX10 = [this](const QString& remainder,
                                     std::function<void(const QString&)>) {
                seen.x10 << remainder;
            };
            services.beeps = [this](std::vector<std::pair<int, int>> tones) {
                seen.beeps.push_back(std::move(tones));
            };
            services.playSound = [this](const QString& path, SoundKind kind) {
                seen.sounds.emplace_back(path, kind);
            };
            services.startProgram = [this](const QStringList& arguments, bool capture) {
                seen.programs.push_back(arguments);
                return startProgram ? startProgram(arguments, capture)
                                    : desktop::StartedProgram{true, 0, -1};
            };
            services.log = [this](const QString& line) { seen.log << line; };
            runner_ = std::make_unique<ActionRunner>(
                profile, texts, data.path(), [this] { return switches; }, std::move(services));
        }
        return *runner_;
    }
    void rule(int slot, const QString& value) {
        profile.writeText(kMonitoringSection, MonitorKey(slot), value);
    }
    void application(int slot, const QString& value) {
        profile.writeText(kApplicationSection, ApplicationKey(slot), value);
    }
    static QStringList statuses(const std::vector<ActionOutcome>& outcomes) {
        QStringList texts;
        for (const ActionOutcome& outcome : outcomes) {
            texts << outcome.status;
        }
        return texts;
    }

    test::TempDir data;
    storage::ProfileFile profile{data.file(QStringLiteral("pelora.cfg"))};
    desktop::Localization texts;
    ActionSwitches switches;
    Recorder seen;
    std::function<desktop::StartedProgram(const QStringList&, bool)> startProgram;
    std::unique_ptr<ActionRunner> runner_;
};

TEST_F(ActionsTest, CallerRulesFireOnlyForTheirOwnNumberInSlotOrder) {
    rule(1, "123,X10&Lamp&On");
    rule(2, "dtmf1,X10&Fan&On");
    rule(4, "123,X10&Heater&Off");
    rule(5, "1234,X10&Door&On");
    const struct {
        const char* display;
        QStringList fired;
    } cases[] = {
        {"\"Ann\" <123>", {"Lamp&On", "Heater&Off"}},
        {"\"Bob\" <1234>", {"Door&On"}},
        // Parts of a rule's number, or a digit of a DTMF rule, are not it.
        {"\"Cy\" <12>", {}},
        {"\"Di\" <23>", {}},
        {"\"Ed\" <1>", {}},
        // An anonymous caller sets off nothing.
        {"\"\" <>", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        seen.x10.clear();
        const std::vector<ActionOutcome> outcomes =
            runner().RunCallerIdEvents(QString::fromUtf8(c.display));
        EXPECT_EQ(seen.x10, c.fired) << c.display;
        EXPECT_EQ(outcomes.size(), size_t(c.fired.size())) << c.display;
    }
}

TEST_F(ActionsTest, DtmfRulesMatchTheDigitInAnyCase) {
    rule(1, "DTMF5,X10&Lamp&On");
    rule(2, "dtmf#,X10&Fan&Off");
    rule(3, "5,X10&Door&On");
    rule(4, "dtmf6,X10&dtmf5&On");
    runner().RunDtmfEvents(QLatin1Char('5'));
    EXPECT_EQ(seen.x10, QStringList({"Lamp&On"}));
    runner().RunDtmfEvents(QLatin1Char('#'));
    EXPECT_EQ(seen.x10, QStringList({"Lamp&On", "Fan&Off"}));
}

TEST_F(ActionsTest, SwitchesOffMeanNothingRuns) {
    rule(1, "123,X10&Lamp&On");
    rule(2, "dtmf5,Application&Radio");
    rule(3, "123,Application&Radio");
    application(1, "radio,Radio");

    switches.monitoring = false;
    EXPECT_TRUE(runner().RunCallerIdEvents("<123>").empty());
    EXPECT_TRUE(runner().RunDtmfEvents(QLatin1Char('5')).empty());

    // Monitoring without any feature: a caller's rules are not looked at.
    switches = {};
    switches.monitoring = true;
    EXPECT_TRUE(runner().RunCallerIdEvents("<123>").empty());

    // Each action needs its own feature: the rule runs, the action does nothing.
    switches.x10 = true;
    const std::vector<ActionOutcome> outcomes = runner().RunCallerIdEvents("<123>");
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(seen.x10, QStringList({"Lamp&On"}));
    EXPECT_TRUE(seen.programs.empty());
    EXPECT_EQ(runner().Execute("Application&Radio").status, "");
    switches.x10 = false;
    EXPECT_FALSE(runner().Execute("X10&Lamp&On").ran);
    EXPECT_EQ(seen.x10.size(), 1);
}

TEST_F(ActionsTest, ActionTypesAndApplicationLookup) {
    application(1, "@/opt/tools/tune.exe --radio,Tuner");
    application(2, "Not used");
    application(3, "/opt/radio,Radio");
    const struct {
        const char* action;
        QStringList program;  // empty: none started
        const char* status;
    } cases[] = {
        // A part of a stored entry finds it (the first one holding it).
        {"Application&Rad", {"/opt/radio"}, "Rad executed."},
        {"application&tune.exe", {"/opt/tools/tune.exe", "--radio"}, "tune.exe executed."},
        // The alias itself wins over an earlier entry that merely holds it.
        {"APPLICATION&Radio", {"/opt/radio"}, "Radio executed."},
        // Letter case counts: "radio" is first held by the tuner's entry.
        {"Application&radio", {"/opt/tools/tune.exe", "--radio"}, "radio executed."},
        {"Application&Not used", {}, "Error executing application!"},
        {"Application&", {}, "Error executing application!"},
        {"Application&Television", {}, "Error executing application!"},
        {"Applications&Radio", {}, ""},
        {"Radio", {}, ""},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        seen.programs.clear();
        const ActionOutcome outcome = runner().Execute(QString::fromUtf8(c.action));
        EXPECT_EQ(outcome.status, QString::fromUtf8(c.status)) << c.action;
        EXPECT_EQ(seen.programs.empty() ? QStringList() : seen.programs.front(), c.program)
            << c.action;
    }
    // The first three letters decide an X10 action; the rest goes on whole.
    EXPECT_TRUE(runner().Execute("x10Module&lamp&ON").pending);
    EXPECT_EQ(seen.x10, QStringList({"lamp&ON"}));
}

TEST_F(ActionsTest, SoundFilesArePlayedAndCheckedFirst) {
    test::writeBytes(data.file("bell.MP3"), QByteArray("ID3\x04") + QByteArray(64, '\0'));
    test::writeBytes(data.file("ring.wav"), QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    test::writeBytes(data.file("tune.mid"), QByteArray("MThd\0\0\0\x06", 8));
    test::writeBytes(data.file("fake.wav"), "this is text");
    application(1, "bell.MP3,Bell");
    application(2, data.file("ring.wav") + ",Ring");
    application(3, "tune.mid,Tune");
    application(4, "fake.wav,Fake");
    application(5, "gone.mid,Gone");
    switches.beep = true;
    const struct {
        const char* action;
        const char* file;
        SoundKind kind;
        const char* status;
    } cases[] = {
        {"Application&Bell", "bell.MP3", SoundKind::Mp3, "Start playing Bell"},
        {"Application&Ring", "ring.wav", SoundKind::Wave, "Start playing Ring"},
        {"Application&Tune", "tune.mid", SoundKind::Midi, "Start playing Tune"},
        {"Application&Fake", nullptr, SoundKind::None, "Error executing application!"},
        {"Application&Gone", nullptr, SoundKind::None, "Error executing application!"},
    };
    for (const auto& c : cases) {
        seen.sounds.clear();
        EXPECT_EQ(runner().Execute(QString::fromUtf8(c.action)).status, c.status) << c.action;
        if (c.file) {
            ASSERT_EQ(seen.sounds.size(), 1u) << c.action;
            EXPECT_EQ(seen.sounds[0].first, data.file(QString::fromUtf8(c.file)));
            EXPECT_EQ(seen.sounds[0].second, c.kind);
        } else {
            EXPECT_TRUE(seen.sounds.empty()) << c.action;
        }
    }
    EXPECT_TRUE(seen.programs.empty());
    // A beep would cut the sound off.
    EXPECT_TRUE(seen.beeps.empty());
    EXPECT_EQ(seen.log.size(), 2);
}

TEST_F(ActionsTest, ProgramStartsBeepAndFailuresAreLogged) {
    application(1, "'/opt/my tools/radio' --loud,Radio");
    application(2, "broken 'quote,Broken");
    application(3, "./local.sh,Local");
    switches.beep = true;
    using Tones = std::vector<std::pair<int, int>>;
    const Tones started{{kActionStartBeepHz, kActionBeepMs}, {kActionDoneBeepHz, kActionBeepMs}};
    const Tones failed{{kActionStartBeepHz, kActionBeepMs}};

    EXPECT_EQ(runner().Execute("Application&Radio").status, "Radio executed.");
    EXPECT_EQ(seen.programs.back(), QStringList({"/opt/my tools/radio", "--loud"}));
    EXPECT_EQ(seen.beeps.back(), started);

    // A relative path is the data folder's.
    runner().Execute("Application&Local");
    EXPECT_EQ(seen.programs.back(), QStringList({data.file("local.sh")}));

    startProgram = [](const QStringList&, bool) { return desktop::StartedProgram{false, ENOENT}; };
    EXPECT_EQ(runner().Execute("Application&Radio").status, "Error executing application!");
    EXPECT_EQ(seen.beeps.back(), failed);
    ASSERT_FALSE(seen.log.isEmpty());
    EXPECT_TRUE(seen.log.back().contains("/opt/my tools/radio")) << seen.log.back().toStdString();

    const size_t startsBefore = seen.programs.size();
    EXPECT_EQ(runner().Execute("Application&Broken").status, "Error executing application!");
    EXPECT_EQ(seen.programs.size(), startsBefore);
}

TEST_F(ActionsTest, RealProgramStartsAndAShownOnesOutputIsLoggedInDebugMode) {
    const QString script = data.file("talk.sh");
    // Much more output than is logged: the program must still run to its end.
    test::writeBytes(script,
                     "#!/bin/sh\necho \"hello $1\"\n"
                     "i=0; while [ $i -lt 3000 ]; do echo line-$i-xxxxxxxxxx; i=$((i+1)); done\n"
                     "touch finished\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    application(1, "@./talk.sh world,Shown");
    application(2, "./talk.sh quiet,Hidden");
    startProgram = [this](const QStringList& arguments, bool capture) {
        return desktop::StartDetached(arguments, data.path(), capture);
    };

    switches.debug = true;
    EXPECT_EQ(runner().Execute("Application&Shown").status, "Shown executed.");
    EXPECT_EQ(runner().watchedPrograms(), 1u);
    for (int i = 0; i < 500 && runner().watchedPrograms() > 0; ++i) {
        runner().CollectOutput();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(runner().watchedPrograms(), 0u);
    EXPECT_TRUE(QFileInfo::exists(data.file("finished")));
    ASSERT_FALSE(seen.log.isEmpty());
    EXPECT_EQ(seen.log.front(), "talk.sh: hello world");
    EXPECT_EQ(seen.log.back(), "talk.sh: (more output not logged)");
    qsizetype logged = 0;
    for (const QString& line : seen.log) {
        logged += line.size();
    }
    EXPECT_LT(logged, 2 * ActionRunner::kMaxLoggedOutput);

    // Without "@", or outside debug mode, nothing is read.
    seen.log.clear();
    EXPECT_EQ(runner().Execute("Application&Hidden").status, "Hidden executed.");
    switches.debug = false;
    EXPECT_EQ(runner().Execute("Application&Shown").status, "Shown executed.");
    EXPECT_EQ(runner().watchedPrograms(), 0u);
    EXPECT_TRUE(seen.log.isEmpty());
}

TEST(AutomationTest, TriggersAndFileNames) {
    for (const char* valid : {"123", "0", "dtmf*", "DTMF#", "dtmf0", "DtMf9"}) {
        EXPECT_TRUE(IsValidTrigger(QString::fromUtf8(valid))) << valid;
    }
    for (const char* invalid : {"", "dtmfa", "12a4", "dtmf", "dtmf12", "+123", " 123", "dtm5"}) {
        EXPECT_FALSE(IsValidTrigger(QString::fromUtf8(invalid))) << invalid;
    }
    for (const char* valid : {"/opt/radio", " C:\\Tools\\radio.exe ", "a b.exe"}) {
        EXPECT_TRUE(IsValidFileName(QString::fromUtf8(valid))) << valid;
    }
    for (const char* invalid : {"a&b.exe", "a,b", "[x]", "100%", "#1"}) {
        EXPECT_FALSE(IsValidFileName(QString::fromUtf8(invalid))) << invalid;
    }
    EXPECT_EQ(ApplicationField("@run,Alias", 1), "@run");
    EXPECT_EQ(ApplicationField("@run,Alias", 2), "Alias");
    EXPECT_EQ(ApplicationField("run,a,b", 2), "");
    EXPECT_EQ(ApplicationField("Not used", 1), "Not used");
    EXPECT_EQ(ApplicationField("Not used", 2), "");
}

}  // namespace
}  // namespace pelora::core
