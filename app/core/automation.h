// Monitored events and the application list, as kept in the settings file:
// rules "M1".."M100" in section "Monitoring" pair a trigger (a caller's
// number, or "dtmf" and a digit) with an action; entries "A1".."A100" in
// section "Application" name the programs and sound files an action starts.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "storage/profile.h"

namespace pelora::core {

constexpr int kMonitorSlots = 100;
constexpr int kApplicationSlots = 100;
inline const QString kMonitoringSection = QStringLiteral("Monitoring");
inline const QString kApplicationSection = QStringLiteral("Application");
// A deleted application entry: the list goes on past it.
inline const QString kNotUsed = QStringLiteral("Not used");
// The prefix of a program whose window (on Linux: output) is shown.
inline const QChar kShownMark = QLatin1Char('@');
// The action types as the dialogs write them.
inline const QString kX10Type = QStringLiteral("X10");
inline const QString kApplicationType = QStringLiteral("Application");
inline const QString kDtmfTrigger = QStringLiteral("dtmf");

QString MonitorKey(int slot);      // "M1".."M100"
QString ApplicationKey(int slot);  // "A1".."A100"

// A caller number made of the digits 0..9 only, or "dtmf" (any case) and one
// of 0..9, "*", "#".
bool IsValidTrigger(const QString& trigger);

struct MonitorRule {
    int slot = 0;
    QString value;    // as stored
    QString trigger;  // before the first comma
    QString action;   // after it
};

// The non-blank rules in slot order; a value without a comma has no action
// and is not listed.
std::vector<MonitorRule> ReadMonitorRules(const storage::ProfileText& text);

// The actions of the rules whose trigger is exactly this caller number, in
// slot order. An empty number (an anonymous caller) matches none.
QStringList CallerRuleActions(const std::vector<MonitorRule>& rules, const QString& number);
// The actions of the rules whose trigger is "dtmf" and this digit, letter
// case aside.
QStringList DtmfRuleActions(const std::vector<MonitorRule>& rules, QChar digit);

struct ParsedAction {
    enum class Kind { None, X10, Application };
    Kind kind = Kind::None;
    QString remainder;  // after the first "&"
};
// The type before the first "&" decides: its first three letters "x10", or
// "application", letter case aside. Anything else is Kind::None.
ParsedAction ParseAction(const QString& action);

// Field 1 of an application entry is the text before the first comma (the
// whole value without one); field 2 the text after it, empty when there is
// no comma or a second one.
QString ApplicationField(const QString& value, int field);

enum class SoundKind { None, Wave, Mp3, Midi };
// A command ending in "wav", "mp3" or "mid", letter case aside, is a sound.
SoundKind SoundKindOf(const QString& command);

// A chosen file name, trimmed, holds none of [ ] , # % &.
bool IsValidFileName(const QString& name);

// The command of the application an action names: the entry whose alias
// equals remainder, else the first entry whose stored value contains it
// (letter case counts). Entries without a comma ("Not used") are passed
// over; an empty remainder names nothing.
std::optional<QString> FindApplicationCommand(const storage::ProfileText& text,
                                              const QString& remainder);

}  // namespace pelora::core
