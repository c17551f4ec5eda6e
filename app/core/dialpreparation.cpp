/*
 * DialPreparation readies the display and the function buttons to dial a number. The number comes
 * from a memory key, a two-digit memory recall or an outside DialRequest. It writes into the
 * shared state_ and keypad_ and tells actions_ to redraw. MemoryKeyPressed, MemoryRecall and
 * Prepare check idle() first, so none of them disturbs a call, a ringing phone or a panel showing
 * anything but Redial. Memory recall runs in two steps: MemoryRecall shows "M--" and turns recall
 * mode on, then MemoryDigit fills in the two digits and looks the entry up. The phonebook text is
 * fetched afresh on each use through phonebookText_.
 */
#include "dialpreparation.h"

#include "engineevents.h"
#include "storage/phonebook.h"

namespace pelora::core {

namespace {
const QString kRecallPrompt = QStringLiteral("M--");

bool showsNothingOrRedial(std::optional<Text> caption) {
    return !caption || caption == Text::Redial;
}
}  // namespace

void DialPreparation::FillMemoryKeys() {
    const QString book = phonebookText_();
    // Key k shows phonebook position k+1, so the first key is position 1.
    for (int k = 0; k < kMemoryKeyCount; ++k) {
        MemoryKey& key = keys_[static_cast<size_t>(k)];
        const storage::MemoryEntry entry = storage::LoadMemoryEntry(book, k + 1);
        // Server 0 marks an empty or unreadable entry: the key gets no caption, and
        // MemoryKeyPressed refuses a key without one.
        if (entry.server == 0) {
            key = {QString(), texts_.LoadText(Text::NotAvailable)};
            continue;
        }
        const ServerRecord& server = state_.ServerTable[entry.server];
        // For example, alias "Home" with context "work" gives the party text followed by
        // "@Home@work"; an empty context adds nothing.
        QString tooltip = PartyText(entry.name, entry.number) + QLatin1Char('@') + server.Alias;
        if (!server.Context.isEmpty()) {
            tooltip += QLatin1Char('@') + server.Context;
        }
        key = {entry.name, tooltip};
    }
}

bool DialPreparation::idle() const {
    const FunctionPanel& panel = keypad_.panel();
    return state_.ActiveCallCount == 0 && !state_.StateRinging &&
           showsNothingOrRedial(panel.left) && showsNothingOrRedial(panel.right);
}

void DialPreparation::offerDial(const QString& name, const QString& number, int server) {
    keypad_.DialName = name;
    state_.DialNumber = number;
    state_.DisplayText = PartyText(name, number);
    actions_.ShowDisplay();
    // A server outside 1..kServerCount leaves the selected server and its label as they were, but
    // the number is still offered.
    if (server >= 1 && server <= kServerCount) {
        state_.SelectedServer = static_cast<int16_t>(server);
        keypad_.serverFromMemory = true;
        state_.window.ServerLabel = state_.ServerTable[server].Alias;
    }
    keypad_.SetFunctionButtons(function_state::kNumberTyped);
}

bool DialPreparation::MemoryKeyPressed(int k) {
    // The beep sounds even when the press is refused.
    actions_.KeyBeep();
    if (k < 0 || k >= kMemoryKeyCount || keys_[static_cast<size_t>(k)].caption.isEmpty() ||
        !idle()) {
        return false;
    }
    const storage::MemoryEntry entry = storage::LoadMemoryEntry(phonebookText_(), k + 1);
    if (entry.server == 0) {
        // The key's entry is gone or damaged since the keys were filled.
        status_.text = texts_.LoadText(Text::NotFound);
        // The status message restarts at age 0.
        status_.age = 0;
        actions_.PanelChanged();
        return false;
    }
    offerDial(entry.name, entry.number, entry.server);
    // The key's server also becomes the default server.
    state_.DefaultServer = static_cast<int16_t>(entry.server);
    actions_.PanelChanged();
    return true;
}

bool DialPreparation::MemoryRecall() {
    actions_.KeyBeep();
    if (!idle()) {
        return false;
    }
    keypad_.setMemoryRecall(true);
    state_.DisplayText = kRecallPrompt;
    actions_.ShowDisplay();
    actions_.PanelChanged();
    return true;
}

void DialPreparation::MemoryDigit(int key) {
    // Star, hash and any key outside 0..kHashKey leave the display unchanged.
    if (key == kStarKey || key == kHashKey || key < 0 || key > kHashKey) {
        return;
    }
    QString& text = state_.DisplayText;
    if (text.size() != kRecallPrompt.size() || !text.startsWith(QLatin1Char('M'))) {
        return;  // both digits typed: the entry is on the display
    }
    const QChar digit(QLatin1Char(static_cast<char>('0' + key)));
    // The first digit fills the first dash: "M--" followed by key 0 gives "M0-".
    if (text.at(1) == QLatin1Char('-')) {
        text[1] = digit;
        actions_.ShowDisplay();
        return;
    }
    if (text.at(2) != QLatin1Char('-')) {
        return;
    }
    text[2] = digit;
    actions_.ShowDisplay();
    keypad_.setMemoryEnabled(true);
    // For example, "M07" reads position 7 and "M12" reads position 12.
    const int position = text.mid(1, 2).toInt();
    const storage::MemoryEntry entry = storage::LoadMemoryEntry(phonebookText_(), position);
    if (entry.server == 0) {
        // The display clears and recall mode ends, so a new recall must start again from
        // MemoryRecall.
        text.clear();
        actions_.ShowDisplay();
        keypad_.setMemoryRecall(false);
        status_.text = texts_.LoadText(Text::NotFound);
        status_.age = 0;
        actions_.PanelChanged();
        return;
    }
    // Memory mode stays on: further keys wait for DIAL or DELETE.
    offerDial(entry.name, entry.number, entry.server);
    actions_.PanelChanged();
}

bool DialPreparation::Prepare(const DialRequest& request) {
    if (!idle()) {
        return false;
    }
    // An outside request cancels any half-typed memory recall.
    keypad_.setMemoryRecall(false);
    offerDial(request.name, request.number, request.server);
    // Only a server in range becomes the default; otherwise the current default stays.
    if (request.server >= 1 && request.server <= kServerCount) {
        state_.DefaultServer = static_cast<int16_t>(request.server);
    }
    actions_.PanelChanged();
    return true;
}

}  // namespace pelora::core
