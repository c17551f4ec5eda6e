#include "automation.h"

#include <algorithm>

namespace pelora::core {

namespace {

constexpr int kDtmfTriggerLength = 5;  // "dtmf" and the digit
constexpr int kX10TypePrefix = 3;
constexpr int kSoundSuffix = 3;
const QString kDtmfDigits = QStringLiteral("0123456789*#");
const QString kForbiddenInFileNames = QStringLiteral("[],#%&");

bool allDigits(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

}  // namespace

QString MonitorKey(int slot) {
    return QStringLiteral("M%1").arg(slot);
}

QString ApplicationKey(int slot) {
    return QStringLiteral("A%1").arg(slot);
}

bool IsValidTrigger(const QString& trigger) {
    if (trigger.size() == kDtmfTriggerLength &&
        trigger.startsWith(kDtmfTrigger, Qt::CaseInsensitive)) {
        return kDtmfDigits.contains(trigger.back());
    }
    return allDigits(trigger);
}

std::vector<MonitorRule> ReadMonitorRules(const storage::ProfileText& text) {
    std::vector<MonitorRule> rules;
    for (int slot = 1; slot <= kMonitorSlots; ++slot) {
        const QString value = storage::ReadText(text, kMonitoringSection, MonitorKey(slot), {});
        const qsizetype comma = value.indexOf(QLatin1Char(','));
        if (value.trimmed().isEmpty() || comma < 0) {
            continue;
        }
        rules.push_back({slot, value, value.left(comma).trimmed(), value.mid(comma + 1)});
    }
    return rules;
}

// A caller's number selects a rule only by equalling its trigger: a number
// found anywhere in a rule (123 inside 1234, a digit inside "dtmf1", the
// empty number of an anonymous caller inside every rule) would let any
// caller set off actions meant for another.
QStringList CallerRuleActions(const std::vector<MonitorRule>& rules, const QString& number) {
    QStringList actions;
    const QString wanted = number.trimmed();
    if (!allDigits(wanted)) {
        return actions;
    }
    for (const MonitorRule& rule : rules) {
        if (rule.trigger == wanted) {
            actions << rule.action;
        }
    }
    return actions;
}

QStringList DtmfRuleActions(const std::vector<MonitorRule>& rules, QChar digit) {
    QStringList actions;
    const QString wanted = kDtmfTrigger + digit;
    for (const MonitorRule& rule : rules) {
        if (rule.trigger.compare(wanted, Qt::CaseInsensitive) == 0) {
            actions << rule.action;
        }
    }
    return actions;
}

ParsedAction ParseAction(const QString& action) {
    const qsizetype ampersand = action.indexOf(QLatin1Char('&'));
    if (ampersand < 0) {
        return {};
    }
    const QString type = action.left(ampersand).toLower();
    const QString remainder = action.mid(ampersand + 1);
    if (type.left(kX10TypePrefix) == kX10Type.toLower()) {
        return {ParsedAction::Kind::X10, remainder};
    }
    if (type == kApplicationType.toLower()) {
        return {ParsedAction::Kind::Application, remainder};
    }
    return {};
}

QString ApplicationField(const QString& value, int field) {
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    if (field == 1) {
        return comma < 0 ? value : value.left(comma);
    }
    if (comma < 0 || value.indexOf(QLatin1Char(','), comma + 1) >= 0) {
        return {};
    }
    return value.mid(comma + 1);
}

SoundKind SoundKindOf(const QString& command) {
    const QString suffix = command.trimmed().right(kSoundSuffix).toLower();
    if (suffix == QStringLiteral("wav")) {
        return SoundKind::Wave;
    }
    if (suffix == QStringLiteral("mp3")) {
        return SoundKind::Mp3;
    }
    if (suffix == QStringLiteral("mid")) {
        return SoundKind::Midi;
    }
    return SoundKind::None;
}

bool IsValidFileName(const QString& name) {
    const QString trimmed = name.trimmed();
    return std::none_of(trimmed.begin(), trimmed.end(),
                        [](QChar c) { return kForbiddenInFileNames.contains(c); });
}

std::optional<QString> FindApplicationCommand(const storage::ProfileText& text,
                                              const QString& remainder) {
    if (remainder.isEmpty()) {
        return std::nullopt;
    }
    std::optional<QString> containing;
    for (int slot = 1; slot <= kApplicationSlots; ++slot) {
        const QString value =
            storage::ReadText(text, kApplicationSection, ApplicationKey(slot), {});
        if (!value.contains(QLatin1Char(','))) {
            continue;
        }
        // The alias the dialog wrote wins over a part of an earlier entry.
        if (ApplicationField(value, 2) == remainder) {
            return ApplicationField(value, 1);
        }
        if (!containing && value.contains(remainder)) {
            containing = ApplicationField(value, 1);
        }
    }
    return containing;
}

}  // namespace pelora::core
