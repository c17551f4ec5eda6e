/*
 * Builds the monitored-events dialog's lists from the settings profile and writes rule changes
 * back to it. Load fills the device list from the X10 slots and the applications entry, fills the
 * rules through fillEvents, and chooses the first device, whose commands ChooseDevice lists. Add,
 * Delete and Clean each read a fresh profile snapshot, change the monitoring slots, then call
 * fillEvents again so events_ matches what was stored. A rule is stored as trigger, comma, device
 * text, '&', command.
 */
#include "monitorform.h"

#include "automation.h"
#include "devices/x10devices.h"
#include "storage/settings.h"

namespace pelora::core {

namespace {

// X10 device entries carry this prefix before the device name, so ChooseDevice can recognise them
// and an X10 rule's action reads as the type, '&', the device, '&', the command.
const QString kX10Marker = kX10Type + QLatin1Char('&');

// Missing keys come back as the empty default, so an absent slot and an emptied one look alike to
// every caller.
QString slotValue(const storage::ProfileText& text, const QString& section, const QString& key) {
    return storage::ReadText(text, section, key, {});
}

}  // namespace

void MonitorForm::Load() {
    const storage::ProfileText text = profile_.snapshot();
    devices_.clear();
    if (enabled(storage::option::kX10)) {
        for (int slot = 1; slot <= devices::kX10Slots; ++slot) {
            const QString value = slotValue(text, devices::kX10Section, devices::X10SlotKey(slot));
            // Only the text after the slot's first comma becomes the device name; a blank slot or
            // one without a comma offers no device.
            const qsizetype comma = value.indexOf(QLatin1Char(','));
            if (!value.trimmed().isEmpty() && comma >= 0) {
                devices_ << kX10Marker + value.mid(comma + 1);
            }
        }
    }
    if (enabled(storage::option::kApplications)) {
        devices_ << kApplicationType;
    }
    // Filtered by the features switched on now: rules of a disabled feature stay stored but are
    // not listed.
    fillEvents(Filter::Enabled);
    // The choices are reset before ChooseDevice, so an empty device list leaves no stale command
    // list or index behind.
    deviceIndex_ = -1;
    commands_.clear();
    commandIndex_ = -1;
    if (!devices_.isEmpty()) {
        ChooseDevice(0);
    }
}

void MonitorForm::ChooseDevice(int index) {
    deviceIndex_ = index;
    commands_.clear();
    commandIndex_ = -1;
    // An out-of-range index still clears the commands; deviceIndex_ keeps the given value, which
    // Add later rejects.
    if (index < 0 || index >= devices_.size()) {
        return;
    }
    const QString& device = devices_[index];
    // X10 devices offer the fixed command words; the applications entry offers each configured
    // application's alias (field 2), skipping slots without one.
    if (device.contains(kX10Type)) {
        commands_ = kX10CommandWords;
    } else if (device.contains(kApplicationType)) {
        const storage::ProfileText text = profile_.snapshot();
        for (int slot = 1; slot <= kApplicationSlots; ++slot) {
            const QString value = slotValue(text, kApplicationSection, ApplicationKey(slot));
            const QString alias = ApplicationField(value, 2);
            if (!alias.isEmpty()) {
                commands_ << alias;
            }
        }
    }
    // The first command is preselected so Add works without an explicit command choice.
    if (!commands_.isEmpty()) {
        commandIndex_ = 0;
    }
}

void MonitorForm::fillEvents(Filter filter) {
    const storage::ProfileText text = profile_.snapshot();
    events_.clear();
    const bool x10 = enabled(storage::option::kX10);
    const bool applications = enabled(storage::option::kApplications);
    for (int slot = 1; slot <= kMonitorSlots; ++slot) {
        const QString value = slotValue(text, kMonitoringSection, MonitorKey(slot));
        if (value.trimmed().isEmpty()) {
            continue;
        }
        // Listed by what the rule's action is, as it would run.
        const ParsedAction::Kind kind =
            ParseAction(value.mid(value.indexOf(QLatin1Char(',')) + 1)).kind;
        // Filter::All keeps every nonblank rule; Clean uses it so rules of switched-off features
        // are checked too.
        if (filter == Filter::All || (kind == ParsedAction::Kind::X10 && x10) ||
            (kind == ParsedAction::Kind::Application && applications)) {
            events_ << value;
        }
    }
    // Each refill moves the selection back to the first rule, so a choice made before Add or
    // Delete does not survive.
    eventIndex_ = events_.isEmpty() ? -1 : 0;
}

MonitorForm::Outcome MonitorForm::Add() {
    const QString trigger = trigger_.trimmed();
    if (!IsValidTrigger(trigger)) {
        refusalText_ = Text::InvalidCallerIdNumber;
        // The trigger is emptied so the dialog offers a blank field for the retry.
        trigger_.clear();
        return Outcome::Refused;
    }
    if (deviceIndex_ < 0 || deviceIndex_ >= devices_.size() || commandIndex_ < 0 ||
        commandIndex_ >= commands_.size()) {
        return Outcome::Nothing;
    }
    // For trigger "123", an X10 device "Lamp" and command "On" this gives "123," followed by the
    // marker, "Lamp&On".
    const QString rule = trigger + QLatin1Char(',') + devices_[deviceIndex_] + QLatin1Char('&') +
                         commands_[commandIndex_];
    const storage::ProfileText text = profile_.snapshot();
    int freeSlot = 0;
    // Every slot is looked at: a rule kept after a gap is still a duplicate.
    for (int slot = 1; slot <= kMonitorSlots; ++slot) {
        const QString value = slotValue(text, kMonitoringSection, MonitorKey(slot));
        // Case is ignored, and the refusal wins even when a free slot was already found earlier in
        // the loop.
        if (value.compare(rule, Qt::CaseInsensitive) == 0) {
            refusalText_ = Text::EventExists;
            return Outcome::Refused;
        }
        // The lowest blank slot is kept; when every slot holds a rule Add returns Nothing.
        if (freeSlot == 0 && value.trimmed().isEmpty()) {
            freeSlot = slot;
        }
    }
    if (freeSlot == 0) {
        return Outcome::Nothing;
    }
    // Only that one slot is written; on failure the lists are not reloaded.
    if (!profile_.writeText(kMonitoringSection, MonitorKey(freeSlot), rule)) {
        return Outcome::NotWritten;
    }
    fillEvents(Filter::Enabled);
    return Outcome::Written;
}

MonitorForm::Outcome MonitorForm::Delete() {
    const QString rule = chosenEvent();
    if (rule.isEmpty()) {
        return Outcome::Nothing;
    }
    // One update empties every slot whose text equals the rule exactly, so repeated copies all go
    // at once.
    const bool written = profile_.update([&rule](storage::ProfileText& text) {
        for (int slot = 1; slot <= kMonitorSlots; ++slot) {
            if (storage::ReadText(text, kMonitoringSection, MonitorKey(slot), {}) == rule) {
                text.setValue(kMonitoringSection, MonitorKey(slot), QString());
            }
        }
        return true;
    });
    // The lists are reloaded whether or not the write succeeded.
    fillEvents(Filter::Enabled);
    return written ? Outcome::Written : Outcome::NotWritten;
}

// A rule is kept while its action can find what it names: the same lookups
// the action itself makes.
bool MonitorForm::orphaned(const QString& rule, const storage::ProfileText& text) const {
    const qsizetype comma = rule.indexOf(QLatin1Char(','));
    if (comma < 0) {
        return true;  // no action: it can never run
    }
    const QString action = rule.mid(comma + 1);
    const ParsedAction parsed = ParseAction(action);
    if (parsed.kind == ParsedAction::Kind::X10) {
        // The remainder up to its first '&' is taken as the device name and looked up in the X10
        // device table; with no '&' the rule counts as orphaned.
        const qsizetype second = parsed.remainder.indexOf(QLatin1Char('&'));
        if (second < 0) {
            return true;
        }
        const QString device = parsed.remainder.left(second);
        return !devices::ReadX10DeviceTable(text).Find(device).has_value();
    }
    if (parsed.kind == ParsedAction::Kind::Application) {
        // An application rule is orphaned when no application command is found for its remainder.
        return !FindApplicationCommand(text, parsed.remainder).has_value();
    }
    return true;  // a type no action knows
}

MonitorForm::CleanReport MonitorForm::Clean() {
    CleanReport report;
    fillEvents(Filter::All);
    const storage::ProfileText text = profile_.snapshot();
    for (const QString& rule : events_) {
        // The same rule text may be listed twice; the report names it once.
        if (orphaned(rule, text) && !report.deleted.contains(rule)) {
            report.deleted << rule;
        }
    }
    if (!report.deleted.isEmpty()) {
        const QStringList& deleted = report.deleted;
        // Every slot matching a reported rule is emptied, duplicates included, in a single update.
        const bool written = profile_.update([&deleted](storage::ProfileText& file) {
            for (int slot = 1; slot <= kMonitorSlots; ++slot) {
                const QString key = MonitorKey(slot);
                if (deleted.contains(storage::ReadText(file, kMonitoringSection, key, {}))) {
                    file.setValue(kMonitoringSection, key, QString());
                }
            }
            return true;
        });
        // With nothing orphaned, outcome stays Nothing and the profile is not written.
        report.outcome = written ? Outcome::Written : Outcome::NotWritten;
    }
    // The unfiltered listing used for checking is replaced by the usual filtered one before
    // returning.
    fillEvents(Filter::Enabled);
    return report;
}

QString MonitorForm::chosenEvent() const {
    // Any index outside events_, including -1, means no rule is chosen.
    return eventIndex_ >= 0 && eventIndex_ < events_.size() ? events_[eventIndex_] : QString();
}

QString MonitorForm::chosenAction() const {
    const QString rule = chosenEvent().trimmed();
    const qsizetype comma = rule.indexOf(QLatin1Char(','));
    return comma < 0 ? QString() : rule.mid(comma + 1);
}

}  // namespace pelora::core
