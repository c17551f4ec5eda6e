#include "x10form.h"

namespace pelora::core {

using devices::kX10Houses;
using devices::kX10NameLength;
using devices::kX10Section;
using devices::kX10Slots;
using devices::kX10Units;
using devices::X10SlotKey;

void X10DeviceForm::Load() {
    table_ = devices::ReadX10DeviceTable(profile_);
    descriptions_.clear();
    for (int house = 0; house < kX10Houses; ++house) {
        for (int unit = 0; unit < kX10Units; ++unit) {
            const QString name = table_.name(house, unit).trimmed();
            if (!name.isEmpty()) {
                descriptions_.append(name);
            }
        }
    }
    descriptionIndex_ = -1;
    if (!descriptions_.isEmpty()) {
        ChooseDescription(0);
    }
}

void X10DeviceForm::ChooseDescription(int index) {
    if (index < 0 || index >= descriptions_.size()) {
        return;
    }
    descriptionIndex_ = index;
    text_ = descriptions_[index];
    if (const auto address = table_.Find(text_)) {
        house_ = address->house;
        unit_ = address->unit;
    }
}

void X10DeviceForm::ChooseHouse(int house) {
    house_ = house;
    chooseAddressName();
}

void X10DeviceForm::ChooseUnit(int unit) {
    unit_ = unit;
    chooseAddressName();
}

void X10DeviceForm::chooseAddressName() {
    if (house_ < 0 || unit_ < 0) {
        return;
    }
    const QString name = table_.name(house_, unit_).trimmed();
    descriptionIndex_ = -1;
    for (int i = 0; !name.isEmpty() && i < descriptions_.size(); ++i) {
        if (descriptions_[i].compare(name, Qt::CaseInsensitive) == 0) {
            descriptionIndex_ = i;
            break;
        }
    }
    text_ = descriptionIndex_ >= 0 ? descriptions_[descriptionIndex_] : QString();
}

X10DeviceForm::Outcome X10DeviceForm::AddOrEdit() {
    const QString name = text_.trimmed();
    if (name.isEmpty()) {
        return Outcome::Nothing;
    }
    if (name.size() > kX10NameLength) {
        refusalText_ = Text::X10NameTooLong;
        return Outcome::Refused;
    }
    // The stored record is "code,name" in a section of the settings file.
    if (name.contains(QLatin1Char(',')) || name.contains(QLatin1Char('[')) ||
        name.contains(QLatin1Char(']'))) {
        refusalText_ = Text::X10NameForbiddenCharacters;
        return Outcome::Refused;
    }
    // A name needs somewhere to go; without an address nothing is written.
    if (house_ < 0 || unit_ < 0) {
        return Outcome::Nothing;
    }
    if (const auto owner = table_.Find(name)) {
        if (owner->house == house_ && owner->unit == unit_) {
            return Outcome::Nothing;
        }
        refusalText_ = Text::X10NameTaken;
        return Outcome::Refused;
    }
    const QString code = devices::X10DeviceCode(house_, unit_);
    // Blanks around the name would count against its 20 characters when it
    // is read back, cutting the name itself.
    pendingValue_ = code + QLatin1Char(',') + name;
    if (const int slot = slotOfCode(code)) {
        pendingSlot_ = slot;
        return Outcome::AskModify;
    }
    const int slot = firstFreeSlot();
    if (slot == 0) {
        Load();
        return Outcome::Nothing;
    }
    return write(slot, pendingValue_);
}

X10DeviceForm::Outcome X10DeviceForm::Delete() {
    const QString name = text_.trimmed();
    if (name.isEmpty()) {
        return Outcome::Nothing;
    }
    // The slot whose device has exactly this name (case aside): a name that
    // merely contains it, or a code, must not be deleted in its place.
    const storage::ProfileText text = profile_.snapshot();
    for (int slot = 1; slot <= kX10Slots; ++slot) {
        const QString value = storage::ReadText(text, kX10Section, X10SlotKey(slot), QString());
        const qsizetype comma = value.indexOf(QLatin1Char(','));
        if (comma >= 0 && value.mid(comma + 1)
                                  .trimmed()
                                  .left(kX10NameLength)
                                  .trimmed()
                                  .compare(name, Qt::CaseInsensitive) == 0) {
            pendingSlot_ = slot;
            pendingValue_.clear();
            return Outcome::AskDelete;
        }
    }
    Load();
    return Outcome::Nothing;
}

X10DeviceForm::Outcome X10DeviceForm::Confirm() {
    if (pendingSlot_ == 0) {
        return Outcome::Nothing;
    }
    return write(pendingSlot_, pendingValue_);
}

X10DeviceForm::Outcome X10DeviceForm::write(int slot, const QString& value) {
    pendingSlot_ = 0;
    const bool written = profile_.writeText(kX10Section, X10SlotKey(slot), value);
    Load();
    return written ? Outcome::Written : Outcome::NotWritten;
}

int X10DeviceForm::slotOfCode(const QString& code) const {
    const storage::ProfileText text = profile_.snapshot();
    for (int slot = 1; slot <= kX10Slots; ++slot) {
        const QString value = storage::ReadText(text, kX10Section, X10SlotKey(slot), QString());
        if (value.section(QLatin1Char(','), 0, 0).compare(code, Qt::CaseInsensitive) == 0) {
            return slot;
        }
    }
    return 0;
}

int X10DeviceForm::firstFreeSlot() const {
    const storage::ProfileText text = profile_.snapshot();
    for (int slot = 1; slot <= kX10Slots; ++slot) {
        if (storage::ReadText(text, kX10Section, X10SlotKey(slot), QString()).trimmed().isEmpty()) {
            return slot;
        }
    }
    return 0;
}

}  // namespace pelora::core
