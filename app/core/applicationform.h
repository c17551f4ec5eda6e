// The application list dialog's model: the aliases kept in section
// "Application", the entry of the chosen alias, and how entries are saved
// and deleted. A deleted entry reads "Not used", so the list goes on past it.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "storage/profile.h"
#include "text.h"

namespace pelora::core {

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

    std::optional<Text> refusalText() const { return refusalText_; }
    // A refusal without a text of its own (the list is full).
    const QString& refusalMessage() const { return refusalMessage_; }

private:
    // The slot of the first entry with this alias, before the first blank
    // one; 0 when there is none.
    int slotOfAlias(const storage::ProfileText& text, const QString& alias) const;
    void showEntry();
    void fill(const QString& choose);
    Outcome refuse(Text reason);

    const storage::ProfileFile& profile_;
    QStringList aliases_;
    int aliasIndex_ = -1;
    QString alias_;
    QString command_;
    bool display_ = false;
    bool saveEnabled_ = false;
    bool deleteEnabled_ = false;
    bool displayEnabled_ = false;
    std::optional<Text> refusalText_;
    QString refusalMessage_;
};

}  // namespace pelora::core
