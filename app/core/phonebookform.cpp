/*
 * Edits a phonebook held in storage::Phonebook through three boxes (position, name, number), each
 * holding its text and the index of the entry it came from, or -1 once typed, plus a list of the
 * aliases of listed servers. Open builds that list and calls fill, which reparses the entries from
 * the book's text and selects the first entry or the one just saved. Typing clears the other boxes
 * and enables Search, which steps through the entries on each call. AddOrSave works in two calls,
 * the first starting editing and the second checking and writing the entry; Delete and Dial work
 * only outside editing.
 */
#include "phonebookform.h"

#include "storage/textsearch.h"

namespace pelora::core {

namespace {

// None, or any other value, yields nullopt, so refusalText_ stays empty.
std::optional<Text> refusalTextOf(storage::EntryRefusal refusal) {
    switch (refusal) {
        case storage::EntryRefusal::Position:
            return Text::InvalidPositionNumber;
        case storage::EntryRefusal::Number:
            return Text::InvalidPhoneNumber;
        case storage::EntryRefusal::Name:
            return Text::InvalidName;
        case storage::EntryRefusal::None:
            break;
    }
    return std::nullopt;
}

}  // namespace

// A default server outside 1..kServerCount falls back to 1; for example 0 becomes 1.
PhonebookForm::PhonebookForm(storage::Phonebook& book, ServerAliases aliases, int defaultServer)
    : book_(&book),
      aliases_(std::move(aliases)),
      defaultServer_(defaultServer >= 1 && defaultServer <= kServerCount ? defaultServer : 1) {}

// Returns false when the book has no header, because fill then stops before touching the entries.
bool PhonebookForm::Open() {
    aliasList_.clear();
    for (int n = 1; n <= kServerCount; ++n) {
        // listed and alias are indexed by server number, 1 to kServerCount, so aliasList_ keeps
        // server order.
        if (aliases_.listed[n]) {
            aliasList_.append(aliases_.alias[n]);
        }
    }
    aliasIndex_ = -1;
    editing_ = false;
    saved_ = false;
    return fill(std::nullopt);
}

const QString& PhonebookForm::text(Box which) const {
    return box(which).text;
}

int PhonebookForm::index(Box which) const {
    return box(which).index;
}

// Save while editing, Add after a save, AddEdit before any save.
Text PhonebookForm::addCaption() const {
    if (editing_) {
        return Text::Save;
    }
    return saved_ ? Text::Add : Text::AddEdit;
}

// Forwards to the const overload and casts the result back, which is sound because this object is
// not const here.
PhonebookForm::BoxState& PhonebookForm::box(Box which) {
    return const_cast<BoxState&>(std::as_const(*this).box(which));
}

// Box::Number, and any value outside the three, falls through to number_.
const PhonebookForm::BoxState& PhonebookForm::box(Box which) const {
    switch (which) {
        case Box::Position:
            return position_;
        case Box::Name:
            return name_;
        case Box::Number:
            break;
    }
    return number_;
}

// index must already lie inside entries_; Search passes i < entries_.size().
const QString& PhonebookForm::itemOf(Box which, int index) const {
    const storage::PhonebookEntry& e = entries_[index];
    switch (which) {
        case Box::Position:
            return e.position;
        case Box::Name:
            return e.name;
        case Box::Number:
            break;
    }
    return e.number;
}

// A refill clears all boxes and picked_ and bumps revision_. Without reselect it selects the first
// entry, if there is one; otherwise it looks for an exact string match, and if none is found every
// box stays empty.
bool PhonebookForm::fill(const std::optional<QString>& reselect) {
    if (!book_->hasHeader()) {
        return false;
    }
    entries_ = storage::PhonebookEntries(book_->text());
    ++revision_;
    position_ = name_ = number_ = BoxState{};
    picked_.reset();
    if (!reselect) {
        if (!entries_.isEmpty()) {
            select(0);
        }
        return true;
    }
    // The entry just saved, by its exact position: "05" beside "5" shows
    // "05".
    qsizetype found = -1;
    for (qsizetype i = 0; i < entries_.size() && found < 0; ++i) {
        if (entries_[i].position == *reselect) {
            found = i;
        }
    }
    if (found >= 0) {
        select(static_cast<int>(found));
    }
    return true;
}

// The dial request gets server 0 here; Dial sets the server from the alias chosen at dial time.
// Clearing the search state here is why Search saves and restores it around this call.
void PhonebookForm::select(int index) {
    const storage::PhonebookEntry& e = entries_[index];
    position_ = {e.position, index};
    name_ = {e.name, index};
    number_ = {e.number, index};
    picked_ = DialRequest{e.name, e.number, 0};
    showEntryServer();
    searchEnabled_ = false;
    resetSearch();
}

// A server value above kAutoAnswerMark has the mark taken off before its alias is looked up. When
// the alias is empty or not listed, aliasIndex_ keeps its old value.
void PhonebookForm::showEntryServer() {
    int server = storage::PhonebookServerOf(book_->text(), storage::leadingNumber(position_.text));
    if (server > storage::kAutoAnswerMark) {
        server -= storage::kAutoAnswerMark;
    }
    const QString alias = aliases_.aliasOf(server);
    if (alias.isEmpty()) {
        return;
    }
    const qsizetype found = aliasList_.indexOf(alias);
    if (found >= 0) {
        aliasIndex_ = static_cast<int>(found);
    }
}

void PhonebookForm::resetSearch() {
    searchText_.clear();
    searchBox_.reset();
    searchFrom_ = 0;
}

// An index of -1 marks typed text, which CanDelete refuses. While editing, only this box changes,
// so an entry can be corrected box by box.
void PhonebookForm::Typed(Box which, const QString& text) {
    BoxState& typed = box(which);
    typed = {text, -1};
    if (editing_) {
        return;
    }
    for (Box other : {Box::Position, Box::Name, Box::Number}) {
        if (other != which) {
            box(other) = BoxState{};
        }
    }
    // A typed position may still be an entry on the chosen server; a typed
    // name or number is a new entry, on no server yet.
    if (which != Box::Position) {
        aliasIndex_ = -1;
    }
    searchEnabled_ = true;
    resetSearch();
}

// Out-of-range indexes are ignored. Choosing a number changes only the number box and leaves the
// selection alone; any other box selects the whole entry.
void PhonebookForm::Chosen(Box which, int index) {
    if (index < 0 || index >= entries_.size()) {
        return;
    }
    if (which == Box::Number) {
        number_ = {entries_[index].number, index};
        return;
    }
    select(index);
}

// Any index outside the list means no alias, so SelectedAliasServer returns 0.
void PhonebookForm::AliasChosen(int index) {
    aliasIndex_ = index >= 0 && index < aliasList_.size() ? index : -1;
}

// The first call searches the first non-empty box, in the order Position, Name, Number, with a
// case-insensitive substring match. For example, with names Ann, Anna, Bob and "an" typed, the
// first call selects Ann and the next starts at index 1. That call selects Anna and keeps
// searching from 2, and the third call finds nothing, resets the search and returns false.
bool PhonebookForm::Search() {
    if (searchText_.isEmpty()) {
        for (Box which : {Box::Position, Box::Name, Box::Number}) {
            if (!box(which).text.isEmpty()) {
                searchText_ = box(which).text;
                searchBox_ = which;
                break;
            }
        }
    }
    if (searchBox_) {
        for (int i = searchFrom_; i < entries_.size(); ++i) {
            if (!itemOf(*searchBox_, i).contains(searchText_, Qt::CaseInsensitive)) {
                continue;
            }
            const QString text = searchText_;
            const Box searched = *searchBox_;
            select(i);
            // Another press goes on after this entry, unless it is the last.
            if (i + 1 < entries_.size()) {
                searchText_ = text;
                searchBox_ = searched;
                searchFrom_ = i + 1;
                searchEnabled_ = true;
            }
            return true;
        }
    }
    resetSearch();
    searchEnabled_ = false;
    return false;
}

// The first call only starts editing. Later calls check the boxes and return Refused with
// refusalText_ set, or AskReplace so the caller can confirm and call again with true. In both
// cases editing stays on.
PhonebookForm::SaveResult PhonebookForm::AddOrSave(bool replaceConfirmed) {
    searchEnabled_ = false;
    refusalText_.reset();
    if (!editing_) {
        editing_ = true;
        return SaveResult::EditStarted;
    }
    const storage::EntryRefusal refusal =
        storage::CheckEntry(position_.text, number_.text, name_.text);
    if (refusal != storage::EntryRefusal::None) {
        refusalText_ = refusalTextOf(refusal);
        return SaveResult::Refused;
    }
    // Memory keys find an entry by its bare position; spaces around it would
    // hide it from them.
    QString position = position_.text.trimmed();
    if (position.isEmpty()) {
        // An empty position takes the first free one among the current entries.
        position = storage::FirstFreePosition(entries_);
    }
    if (!book_->hasHeader()) {
        return SaveResult::NotSaved;
    }
    if (!replaceConfirmed && book_->PositionUsed(position)) {
        return SaveResult::AskReplace;
    }
    // Without a chosen alias the entry goes on the default server: a server
    // field of 9 would mark it for auto-answer.
    const int chosen = SelectedAliasServer();
    // SelectedAliasServer returns 0 when no alias is chosen.
    const int server = chosen != 0 ? chosen : defaultServer_;
    // A write error is not reported: the entry is in the phonebook text,
    // which the next change writes again.
    book_->PutEntry({position, number_.text, name_.text, server});
    editing_ = false;
    saved_ = true;
    fill(position);
    return SaveResult::Saved;
}

// Each box must hold text taken from an entry, not typed text.
bool PhonebookForm::CanDelete() const {
    return !editing_ && position_.index >= 0 && name_.index >= 0 && number_.index >= 0;
}

bool PhonebookForm::Delete() {
    if (!CanDelete()) {
        return false;
    }
    // The position is read from the entry the position box came from, not from the box's text.
    const QString position = entries_[position_.index].position;
    if (!book_->PositionUsed(position)) {
        return false;
    }
    book_->RemoveEntry(position);
    fill(std::nullopt);
    return true;
}

// The server comes from the alias chosen now, or 0 when none is chosen.
std::optional<DialRequest> PhonebookForm::Dial() const {
    if (editing_ || !picked_) {
        return std::nullopt;
    }
    DialRequest request = *picked_;
    request.server = SelectedAliasServer();
    return request;
}

int PhonebookForm::SelectedAliasServer() const {
    if (aliasIndex_ < 0 || aliasIndex_ >= aliasList_.size()) {
        return 0;
    }
    return aliases_.serverOf(aliasList_[aliasIndex_]);
}

}  // namespace pelora::core
