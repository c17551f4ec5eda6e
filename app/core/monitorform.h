// The monitored-events dialog's model: the output devices and commands a
// new rule may use, the rules already kept, and how rules are added,
// deleted and cleaned of those whose device or application is gone.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "storage/profile.h"

namespace pelora::core {

namespace monitor_text {
constexpr int kAddFrame = 272;
constexpr int kOutDevice = 273;
constexpr int kOutCommand = 274;
constexpr int kEventsFrame = 275;
constexpr int kClean = 276;
constexpr int kAdd = 277;
constexpr int kDelete = 148;
constexpr int kExit = 150;
constexpr int kCaption = 296;
constexpr int kRun = 323;
constexpr int kEventExists = 287;
constexpr int kInvalidTrigger = 290;
constexpr int kEnterAgain = 291;
constexpr int kNoOrphans = 292;
constexpr int kDeleteQuestion = 293;
constexpr int kOrphansDeleted = 295;
constexpr int kSendingCommand = 324;
}  // namespace monitor_text

// The X10 command words, in the order the dialog offers them.
inline const QStringList kX10CommandWords = {
    QStringLiteral("All-U-Off"), QStringLiteral("All-L-On"), QStringLiteral("On"),
    QStringLiteral("Off"),       QStringLiteral("Dim"),      QStringLiteral("Bri"),
    QStringLiteral("All-L-Off")};

class MonitorForm {
public:
    enum class Outcome {
        Nothing,     // no change and nothing to say
        Refused,     // refusalText() says why; nothing written
        Written,     // the file changed and the lists were loaded again
        NotWritten,  // the settings file could not be written
    };

    // options: the GENERAL/OTHERS bits as they are now.
    MonitorForm(const storage::ProfileFile& profile, std::function<int()> options)
        : profile_(profile), options_(std::move(options)) {}

    // Output devices and the rules (those whose feature is on); the first
    // device is chosen, with its commands.
    void Load();

    const QStringList& devices() const { return devices_; }
    const QStringList& commands() const { return commands_; }
    const QStringList& events() const { return events_; }
    int deviceIndex() const { return deviceIndex_; }
    int commandIndex() const { return commandIndex_; }
    int eventIndex() const { return eventIndex_; }
    const QString& trigger() const { return trigger_; }

    void ChooseDevice(int index);
    void ChooseCommand(int index) { commandIndex_ = index; }
    void ChooseEvent(int index) { eventIndex_ = index; }
    void SetTrigger(const QString& trigger) { trigger_ = trigger; }

    // A rule of the trigger and the chosen device and command, in the first
    // free slot. An invalid trigger is refused (and emptied), so is a rule
    // that exists already (letter case aside).
    Outcome Add();
    // Empties every slot holding the chosen rule (after the user's Yes).
    Outcome Delete();

    struct CleanReport {
        Outcome outcome = Outcome::Nothing;
        QStringList deleted;  // the rules removed, in list order
    };
    // Removes the rules whose X10 device or application no longer exists,
    // and those that could never run (no action).
    CleanReport Clean();

    // The action of the chosen rule (text after its first comma); empty
    // when none is chosen or it has no comma.
    QString chosenAction() const;
    QString chosenEvent() const;

    // The text ids of the last refusal (the second follows a line break).
    int refusalText() const { return refusalText_; }

private:
    enum class Filter { Enabled, All };
    void fillEvents(Filter filter);
    bool orphaned(const QString& rule, const storage::ProfileText& text) const;
    bool enabled(int bit) const { return (options_() & bit) != 0; }

    const storage::ProfileFile& profile_;
    std::function<int()> options_;
    QStringList devices_;
    QStringList commands_;
    QStringList events_;
    int deviceIndex_ = -1;
    int commandIndex_ = -1;
    int eventIndex_ = -1;
    QString trigger_;
    int refusalText_ = 0;
};

}  // namespace pelora::core
