// The monitored-events dialog's model: the output devices and commands a
// new rule may use, the rules already kept, and how rules are added,
// deleted and cleaned of those whose device or application is gone.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "storage/profile.h"
#include "text.h"

namespace pelora::core {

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

    // Why the last Add was refused (the window adds Text::PleaseEnterItAgain
    // on a second line).
    std::optional<Text> refusalText() const { return refusalText_; }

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
    std::optional<Text> refusalText_;
};

}  // namespace pelora::core
