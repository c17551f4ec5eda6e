// What a monitored event does: an X10 command through the X10 worker, or an
// entry of the application list, which plays a sound file or starts a
// program. Rules are read from the settings file at every run.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "automation.h"
#include "desktop/language.h"
#include "desktop/programstart.h"
#include "storage/profile.h"

namespace pelora::core {

// The feedback beeps around an application start, in place of the PC
// speaker.
constexpr int kActionStartBeepHz = 5000;
constexpr int kActionDoneBeepHz = 2000;
constexpr int kActionBeepMs = 50;

// What an action may use of the rest of the program.
struct ActionServices {
    // Hands "device&command" to the X10 worker; its status comes later, to
    // done too when given.
    std::function<void(const QString& remainder, std::function<void(const QString&)> done)> runX10;
    // Tones one after the other (frequency, length in ms).
    std::function<void(std::vector<std::pair<int, int>> tones)> beeps;
    std::function<void(const QString& path, SoundKind kind)> playSound;
    std::function<desktop::StartedProgram(const QStringList& arguments, bool captureOutput)>
        startProgram;
    // A line for the status log: why a program did not start, what a shown
    // program printed.
    std::function<void(const QString& line)> log;
};

// The switches an action obeys, as they are at the moment it runs.
struct ActionSwitches {
    bool monitoring = false;
    bool x10 = false;
    bool applications = false;
    bool infrared = false;
    bool beep = false;
    bool debug = false;
};

struct ActionOutcome {
    bool ran = false;      // the action was carried out (or handed on)
    bool pending = false;  // an X10 command: its status arrives later
    QString status;
};

class ActionRunner {
public:
    ActionRunner(const storage::ProfileFile& profile, const desktop::Localization& texts,
                 QString dataFolder, std::function<ActionSwitches()> switches,
                 ActionServices services);
    ~ActionRunner();
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    // "X10&device&command" or "Application&alias". Nothing is done for
    // another type, or while its feature is off. x10Done gets an X10
    // command's status once the controller answered.
    ActionOutcome Execute(const QString& action,
                          std::function<void(const QString&)> x10Done = nullptr);

    // The rules for a ringing caller (the display text "name" <number>),
    // in slot order; one outcome per rule that matched.
    std::vector<ActionOutcome> RunCallerIdEvents(const QString& displayText);
    // The rules for a DTMF digit received in a call.
    std::vector<ActionOutcome> RunDtmfEvents(QChar digit);

    // Reads what shown programs printed since the last call, into the log.
    void CollectOutput();
    // Programs whose output is still read.
    size_t watchedPrograms() const { return outputs_.size(); }

    // What one program may write into the log; the rest is read and dropped.
    static constexpr qsizetype kMaxLoggedOutput = 16 * 1024;

private:
    ActionOutcome runApplication(const QString& remainder, const ActionSwitches& switches);
    ActionOutcome startProgram(const QString& command, const QString& remainder,
                               const ActionSwitches& switches);
    // The start beep, and the done beep when the program started.
    void beep(const ActionSwitches& switches, bool started);
    QString resolved(const QString& path) const;

    struct ProgramOutput {
        int fd = -1;
        QString name;
        QByteArray partial;  // a line not yet ended
        qsizetype logged = 0;
    };
    // False when the program closed its output.
    bool readOutput(ProgramOutput& output);
    void logLine(ProgramOutput& output, const QByteArray& line);

    const storage::ProfileFile& profile_;
    const desktop::Localization& texts_;
    QString dataFolder_;
    std::function<ActionSwitches()> switches_;
    ActionServices services_;
    std::vector<ProgramOutput> outputs_;
};

}  // namespace pelora::core
