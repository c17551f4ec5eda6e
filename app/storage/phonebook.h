// The phonebook file: "[PHONEBOOK]", entry lines "position,number,name,server",
// a closing marker line ending in "]". Held in memory as one text that every
// lookup searches.
#pragma once

#include <QList>
#include <QString>

#include "listfile.h"

namespace pelora::storage {

inline const QString kPhonebookHeader = QStringLiteral("[PHONEBOOK]");
inline const QString kEmptyPhonebook = QStringLiteral("[PHONEBOOK]\r\n[END]\r\n");

// Server values 9..16 are servers 1..8 marked for auto-answer.
constexpr int kAutoAnswerMark = 8;

struct MemoryEntry {
    int server = 0;  // 1..8, or 0 when the position is not in the phonebook
    QString number;
    QString name;
};

// The entry at a position (memory buttons, "MEM"). server is 0 when the
// position is absent or its server field is not a server.
MemoryEntry LoadMemoryEntry(const QString& phonebookText, int position);

// The name of the first entry with this number, "Unknown" when there is none,
// or currentName unchanged when the text has no "[PHONEBOOK]" line.
QString LookUpName(const QString& phonebookText, const QString& number, const QString& currentName);

// Whether an entry with exactly this number (letter case aside) is marked
// for auto-answer. A number holding a comma or a line break matches nothing.
bool MarkedForAutoAnswer(const QString& phonebookText, const QString& number);

// The entry's server field as stored (1..16, auto-answer marked above 8), 0
// when the position is absent.
int PhonebookServerOf(const QString& phonebookText, int position);

// One entry line of the phonebook, as the file holds it.
struct PhonebookEntry {
    QString position;  // as written ("05" stays "05")
    QString number;
    QString name;
    int server = 0;  // the stored field (1..16)
};

// The entry lines after "[PHONEBOOK]", in file order; lines without a comma
// (the closing marker) are not entries.
QList<PhonebookEntry> PhonebookEntries(const QString& phonebookText);

// The text with each entry line's server field (the text after the line's
// last comma) replaced by servers[i] for the i-th entry line, in file order.
// Lines beyond the list, and lines without a server field, are left as they
// are.
QString WithServerFields(const QString& phonebookText, const QList<int>& servers);

// The lowest position free before the first gap of the entries (in their
// order), or one past the count when there is none: 1, 2, 4 give 3.
QString FirstFreePosition(const QList<PhonebookEntry>& entries);

// Why a new entry is refused, in the order the checks run.
enum class EntryRefusal { None, Position, Number, Name };
// The position must be empty or a non-zero number; the number may not hold
// a comma; the name may not be blank or hold a comma. Line breaks in any of
// them would split the entry's line, so they are refused too.
EntryRefusal CheckEntry(const QString& position, const QString& number, const QString& name);

class Phonebook {
public:
    explicit Phonebook(QString path);

    void setProblems(FileProblems* problems) { file_.setProblems(problems); }

    // Reads the whole file; a missing file is created in its empty form, and
    // a file without its "[PHONEBOOK]" line is kept aside and starts anew
    // (ListFile). A file that cannot be read leaves the text in memory as it
    // is (the empty phonebook at first) and is not written.
    void load();

    const QString& text() const { return text_; }
    void setText(QString text) { text_ = std::move(text); }
    bool hasHeader() const;

    // Rewrites the file from the text, cut after its last "]" and followed by
    // one line break.
    bool SavePhonebook();

    // Whether an entry's position is written exactly so.
    bool PositionUsed(const QString& position) const;

    // Puts an entry in ascending position order: before the first entry
    // whose position is greater, after the last one otherwise, or right after
    // "[PHONEBOOK]" in an empty phonebook; an entry written with exactly this
    // position is replaced in its place. Then saves. False, changing
    // nothing, without "[PHONEBOOK]" or for an entry CheckEntry refuses.
    bool PutEntry(const PhonebookEntry& entry);

    // Removes the entry written with exactly this position, then saves.
    bool RemoveEntry(const QString& position);

private:
    ListFile file_;
    QString text_;
};

}  // namespace pelora::storage
