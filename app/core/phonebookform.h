// The phonebook window's model: position, name and number lists side by side
// (one entry per index, in file order), the server aliases, the running
// search and the two-step Add/Save. The window shows what this holds and
// reports what the user did; every change is written to the phonebook file
// at once.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "dialrequest.h"
#include "storage/phonebook.h"
#include "text.h"

namespace pelora::core {

class PhonebookForm {
public:
    // The three boxes that hold the entries.
    enum class Box { Position, Name, Number };

    enum class SaveResult {
        EditStarted,  // first press: the boxes now take the new entry
        Saved,
        AskReplace,  // the position is used: ask, then AddOrSave(true) on Yes
        Refused,     // refusalText() says why; edit mode stays on
        NotSaved,    // the phonebook has no "[PHONEBOOK]": nothing changed
    };

    // defaultServer: the phone's default server (1..8), stored for an entry
    // saved with no alias chosen.
    PhonebookForm(storage::Phonebook& book, ServerAliases aliases, int defaultServer);

    // Fills the lists. False (no "[PHONEBOOK]"): the window must not open.
    bool Open();

    // What the window shows.
    const QList<storage::PhonebookEntry>& entries() const { return entries_; }
    // Changes whenever the lists are filled again.
    int listRevision() const { return revision_; }
    const QStringList& aliasList() const { return aliasList_; }
    const QString& text(Box box) const;
    // The chosen item of a box's list; -1 when its text is typed or empty.
    int index(Box box) const;
    int aliasIndex() const { return aliasIndex_; }
    bool searchEnabled() const { return searchEnabled_; }
    bool editing() const { return editing_; }
    // Delete and Dial are out of use while a new entry is being edited.
    bool deleteEnabled() const { return !editing_; }
    bool dialEnabled() const { return !editing_; }
    // Text id of the Add/Edit button: "Add/Edit" at first, "Save" while
    // editing, "Add" after a save.
    Text addCaption() const;
    // Text id of the last refusal.
    std::optional<Text> refusalText() const { return refusalText_; }

    // What the user did. Typing outside edit mode starts a new search on the
    // typed box and empties the other two.
    void Typed(Box box, const QString& text);
    // Choosing a position or a name selects that entry in all three boxes;
    // choosing a number only changes the number box.
    void Chosen(Box box, int index);
    void AliasChosen(int index);
    // Selects the next entry whose searched box contains the search text, in
    // any letter case. False when there is none: the search starts over.
    bool Search();
    // Add/Edit, then Save.
    SaveResult AddOrSave(bool replaceConfirmed = false);
    // Removes the selected entry (after the user agreed). False when no
    // entry is selected in all three boxes.
    bool CanDelete() const;
    bool Delete();
    // The entry last selected, on the chosen alias's server (0 when no
    // alias is chosen: the servers stay as they are). Empty when no entry
    // was selected or while editing.
    std::optional<DialRequest> Dial() const;

    // The server of the chosen alias, 1..8; 0 when none is chosen.
    int SelectedAliasServer() const;

private:
    struct BoxState {
        QString text;
        int index = -1;
    };

    // Reads the entries again and selects the entry written at reselect, or
    // the first entry without one.
    bool fill(const std::optional<QString>& reselect);
    void select(int index);
    void showEntryServer();
    void resetSearch();
    BoxState& box(Box which);
    const BoxState& box(Box which) const;
    const QString& itemOf(Box which, int index) const;

    storage::Phonebook* book_;
    ServerAliases aliases_;
    int defaultServer_;
    QList<storage::PhonebookEntry> entries_;
    int revision_ = 0;
    QStringList aliasList_;
    BoxState position_, name_, number_;
    int aliasIndex_ = -1;
    bool editing_ = false;
    bool saved_ = false;
    std::optional<Text> refusalText_;
    // The entry last selected: what Dial hands on.
    std::optional<DialRequest> picked_;
    // The running search: text, searched box, where the next press starts.
    QString searchText_;
    std::optional<Box> searchBox_;
    int searchFrom_ = 0;
    bool searchEnabled_ = false;
};

}  // namespace pelora::core
