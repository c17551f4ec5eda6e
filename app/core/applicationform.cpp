/*
 * Keeps the application list dialog's state in step with the "Application" section of the settings
 * file. fill reads the slots from a fresh snapshot up to the first blank one, collects the aliases
 * of used entries and chooses one, and showEntry then loads that alias's command and shown mark.
 * Edits change only the fields and the enable flags in memory; Save and Delete write one slot
 * through the profile and then call fill again, so the list matches the file. A refusal leaves
 * either a Text or, for a full list, a plain message, for the caller to read after
 * Outcome::Refused.
 */
#include "applicationform.h"

#include <algorithm>

#include "automation.h"

namespace pelora::core {

namespace {

// A missing key reads as the empty default given here, which every loop below takes as the end of
// the list.
QString entryAt(const storage::ProfileText& text, int slot) {
    return storage::ReadText(text, kApplicationSection, ApplicationKey(slot), {});
}

// The command as the user sees it: without the mark of a shown program.
QString withoutMark(const QString& command) {
    return command.startsWith(kShownMark) ? command.mid(1) : command;
}

}  // namespace

void ApplicationForm::Load() {
    fill(QString());
    saveEnabled_ = false;
    displayEnabled_ = false;
    deleteEnabled_ = true;
}

void ApplicationForm::fill(const QString& choose) {
    const storage::ProfileText text = profile_.snapshot();
    aliases_.clear();
    for (int slot = 1; slot <= kApplicationSlots; ++slot) {
        const QString value = entryAt(text, slot);
        // A blank slot ends the list, while a "Not used" slot is only skipped, so entries after a
        // deleted one stay listed.
        if (value.isEmpty()) {
            break;
        }
        const QString alias = ApplicationField(value, 2);
        if (value != kNotUsed && !alias.isEmpty()) {
            aliases_ << alias;
        }
    }
    // Cleared first, so an empty list leaves the form blank.
    aliasIndex_ = -1;
    alias_.clear();
    command_.clear();
    display_ = false;
    if (!aliases_.isEmpty()) {
        // indexOf gives -1 for an alias not in the list, so index 0 is chosen; with aliases "a",
        // "b" and choose "b", index 1 is chosen.
        ChooseAlias(std::max<qsizetype>(0, aliases_.indexOf(choose)));
    }
}

int ApplicationForm::slotOfAlias(const storage::ProfileText& text, const QString& alias) const {
    for (int slot = 1; slot <= kApplicationSlots; ++slot) {
        const QString value = entryAt(text, slot);
        if (value.isEmpty()) {
            break;
        }
        if (value != kNotUsed && ApplicationField(value, 2) == alias) {
            return slot;
        }
    }
    return 0;
}

void ApplicationForm::ChooseAlias(int index) {
    if (index < 0 || index >= aliases_.size()) {
        return;
    }
    aliasIndex_ = index;
    alias_ = aliases_[index];
    deleteEnabled_ = true;
    // The entry just shown matches the file, so there is nothing to save yet.
    saveEnabled_ = false;
    showEntry();
}

void ApplicationForm::showEntry() {
    const storage::ProfileText text = profile_.snapshot();
    const int slot = slotOfAlias(text, alias_);
    // With no slot found, the previous command and display switch stay as they were.
    if (slot == 0) {
        return;
    }
    const QString command = ApplicationField(entryAt(text, slot), 1);
    display_ = command.startsWith(kShownMark);
    command_ = withoutMark(command);
}

void ApplicationForm::EditAlias(const QString& alias) {
    alias_ = alias;
    // Unlike a command edit, an alias edit also enables the display switch.
    saveEnabled_ = true;
    displayEnabled_ = true;
}

void ApplicationForm::EditCommand(const QString& command) {
    command_ = command;
    saveEnabled_ = true;
}

ApplicationForm::Outcome ApplicationForm::ChooseFile(const QString& path) {
    if (path.isEmpty()) {
        return Outcome::Nothing;
    }
    const QString name = path.trimmed();
    // A sound file is taken as it is; any other command must pass IsValidFileName.
    if (SoundKindOf(name) == SoundKind::None && !IsValidFileName(name)) {
        return refuse(Text::InvalidFileName);
    }
    command_ = name;
    saveEnabled_ = true;
    displayEnabled_ = true;
    deleteEnabled_ = false;
    return Outcome::Nothing;
}

ApplicationForm::Outcome ApplicationForm::refuse(Text reason) {
    refusalText_ = reason;
    refusalMessage_.clear();
    return Outcome::Refused;
}

ApplicationForm::Outcome ApplicationForm::Save() {
    const QString alias = alias_.trimmed();
    const QString command = command_.trimmed();
    // A comma would split the stored entry in the wrong place, and an entry
    // without alias or command could not be chosen or run.
    if (alias.isEmpty() || command.isEmpty() || withoutMark(command).isEmpty()) {
        return Outcome::Nothing;
    }
    if (command.contains(QLatin1Char(',')) || alias.contains(QLatin1Char(','))) {
        return refuse(Text::InvalidFileName);
    }
    const storage::ProfileText text = profile_.snapshot();
    int freeSlot = 0;
    // The first blank or "Not used" slot is the free one; the scan stops at a blank but goes past
    // "Not used", so duplicates after it are still found. Slots "a,x", "Not used", blank give
    // freeSlot 2.
    for (int slot = 1; slot <= kApplicationSlots; ++slot) {
        const QString value = entryAt(text, slot);
        if (value.trimmed().isEmpty() || value == kNotUsed) {
            if (freeSlot == 0) {
                freeSlot = slot;
            }
            if (value.trimmed().isEmpty()) {
                break;
            }
            continue;
        }
        // Marks are ignored, so the same command shown and not shown counts as a duplicate.
        if (ApplicationField(value, 2) == alias ||
            withoutMark(ApplicationField(value, 1)) == withoutMark(command)) {
            return refuse(Text::CommandNameExists);
        }
    }
    if (freeSlot == 0) {
        refusalText_.reset();
        refusalMessage_ = QStringLiteral(
                              "The application list is full (%1 entries): delete one "
                              "before adding another.")
                              .arg(kApplicationSlots);
        return Outcome::Refused;
    }
    QString stored = withoutMark(command);
    // Sounds are played, not shown, so they never get the mark.
    if (display_ && SoundKindOf(stored) == SoundKind::None) {
        stored.prepend(kShownMark);
    }
    // Stored as "command,alias": field 1 is the command, field 2 the alias.
    if (!profile_.writeText(kApplicationSection, ApplicationKey(freeSlot),
                            stored + QLatin1Char(',') + alias)) {
        return Outcome::NotWritten;
    }
    fill(alias);
    saveEnabled_ = false;
    displayEnabled_ = false;
    return Outcome::Written;
}

ApplicationForm::Outcome ApplicationForm::Delete() {
    if (aliasIndex_ < 0) {
        return Outcome::Nothing;
    }
    // The alias is taken from the list, not from alias_, so an unsaved alias edit does not change
    // which entry is deleted.
    const int slot = slotOfAlias(profile_.snapshot(), aliases_[aliasIndex_]);
    if (slot == 0) {
        return Outcome::Nothing;
    }
    if (!profile_.writeText(kApplicationSection, ApplicationKey(slot), kNotUsed)) {
        return Outcome::NotWritten;
    }
    fill(QString());
    return Outcome::Written;
}

}  // namespace pelora::core
