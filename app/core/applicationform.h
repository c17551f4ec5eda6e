// The application list dialog's model: the aliases kept in section
// "Application", the entry of the chosen alias, and how entries are saved
// and deleted. A deleted entry reads "Not used", so the list goes on past it.
#pragma once

#include <QString>
#include <QStringList>

#include "storage/profile.h"

namespace pelora::core {

namespace application_text {
constexpr int kCaption = 307;
constexpr int kAlias = 229;
constexpr int kName = 213;
constexpr int kDisplay = 169;
constexpr int kSave = 222;
constexpr int kDelete = 148;
constexpr int kExit = 150;
constexpr int kSelectFile = 308;
constexpr int kExecutableFiles = 309;
constexpr int kInvalidFileName = 310;
constexpr int kNameExists = 313;
constexpr int kBatchFiles = 315;
constexpr int kSoundFiles = 316;
}  // namespace application_text

class ApplicationForm {
public:
    enum class Outcome {
        Nothing,     // no change and nothing to say
        Refused,     // refusalText() says why; nothing written
        Written,     // the file changed and the list was loaded again
        NotWritten,  // the settings file could not be written
    };

    explicit ApplicationForm(const storage::ProfileFile& profile) : profile_(profile) {}

    // The aliases; the first is chosen and its entry shown. Save and the
    // display switch wait for an edit.
    void Load();

    const QStringList& aliases() const { return aliases_; }
    int aliasIndex() const { return aliasIndex_; }
    const QString& alias() const { return alias_; }
    const QString& command() const { return command_; }
    bool display() const { return display_; }
    bool saveEnabled() const { return saveEnabled_; }
    bool deleteEnabled() const { return deleteEnabled_; }
    bool displayEnabled() const { return displayEnabled_; }

    void ChooseAlias(int index);
    void EditAlias(const QString& alias);
    void EditCommand(const QString& command);
    void SetDisplay(bool on) { display_ = on; }
    // A file chosen with the file dialog: a sound file as it is, anything
    // else only without the characters [ ] , # % &.
    Outcome ChooseFile(const QString& path);

    // Stores the alias and command in the first free or "Not used" slot.
    // An alias or command already kept is refused; so is a full list.
    Outcome Save();
    // The chosen alias's entry becomes "Not used".
    Outcome Delete();

    int refusalText() const { return refusalText_; }
    // A refusal without a text of its own (the list is full).
    const QString& refusalMessage() const { return refusalMessage_; }

private:
    // The slot of the first entry with this alias, before the first blank
    // one; 0 when there is none.
    int slotOfAlias(const storage::ProfileText& text, const QString& alias) const;
    void showEntry();
    void fill(const QString& choose);
    Outcome refuse(int textId);

    const storage::ProfileFile& profile_;
    QStringList aliases_;
    int aliasIndex_ = -1;
    QString alias_;
    QString command_;
    bool display_ = false;
    bool saveEnabled_ = false;
    bool deleteEnabled_ = false;
    bool displayEnabled_ = false;
    int refusalText_ = 0;
    QString refusalMessage_;
};

}  // namespace pelora::core
