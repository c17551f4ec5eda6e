// The X10 device dialog's model: house and device code lists, the
// descriptions already given, and the rules by which a name is added,
// changed or deleted in section "X10" of the settings file. The dialog shows
// what this holds, asks the questions it is told to, and reports clicks.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "devices/x10devices.h"
#include "storage/profile.h"
#include "text.h"

namespace pelora::core {

// What follows "The X10 Device Name cannot contain the following
// characters: " in every language.
inline const QString kForbiddenCharactersList = QStringLiteral("',', '[' and ']' !");

class X10DeviceForm {
public:
    enum class Outcome {
        Nothing,     // no change and nothing to say
        Refused,     // refusalText() says why; nothing written
        AskModify,   // the address has a name: ask, Confirm() on Yes
        AskDelete,   // ask, Confirm() on Yes
        Written,     // the file changed and the lists were loaded again
        NotWritten,  // the settings file could not be written
    };

    explicit X10DeviceForm(const storage::ProfileFile& profile) : profile_(profile) {}

    // Reloads the table and the description list; the first description
    // (if any) becomes the choice, with its address.
    void Load();

    const QStringList& descriptions() const { return descriptions_; }
    // -1 when nothing is chosen.
    int house() const { return house_; }
    int unit() const { return unit_; }
    int descriptionIndex() const { return descriptionIndex_; }
    // The combo box's text after the last choice (empty when the chosen
    // address has no name listed).
    const QString& text() const { return text_; }
    const devices::X10DeviceTable& table() const { return table_; }

    // What the user did.
    void ChooseDescription(int index);
    void ChooseHouse(int house);
    void ChooseUnit(int unit);
    void SetText(const QString& text) { text_ = text; }

    Outcome AddOrEdit();
    Outcome Delete();
    // The answer Yes to the last question.
    Outcome Confirm();

    // Why the last change was refused (the forbidden characters' text is
    // followed by kForbiddenCharactersList).
    std::optional<Text> refusalText() const { return refusalText_; }

private:
    void chooseAddressName();
    Outcome write(int slot, const QString& value);
    // The slot holding this device code ("b3"), or 0.
    int slotOfCode(const QString& code) const;
    int firstFreeSlot() const;

    const storage::ProfileFile& profile_;
    devices::X10DeviceTable table_;
    QStringList descriptions_;
    int house_ = -1;
    int unit_ = -1;
    int descriptionIndex_ = -1;
    QString text_;
    std::optional<Text> refusalText_;
    // What Confirm() writes.
    int pendingSlot_ = 0;
    QString pendingValue_;
};

}  // namespace pelora::core
