// Speed dial and dialing from the lists: the twelve memory keys (phonebook
// positions 1 to 12), "MEM" with two digits (positions 01 to 99), and the
// entries the call-list and phonebook windows hand over. Each only puts the
// entry on the display with its server chosen; DIAL places the call.
#pragma once

#include <QString>
#include <array>
#include <functional>

#include "appstate.h"
#include "dialrequest.h"
#include "eventloop.h"
#include "keypad.h"

namespace pelora::core {

constexpr int kMemoryKeyCount = 12;

struct MemoryKey {
    QString caption;  // the entry's name; empty without an entry
    QString tooltip;
};

class DialPreparation {
public:
    DialPreparation(AppState& state, Keypad& keypad, KeypadActions& actions, StatusModel& status,
                    const desktop::Localization& texts, std::function<QString()> phonebookText)
        : state_(state),
          keypad_(keypad),
          actions_(actions),
          status_(status),
          texts_(texts),
          phonebookText_(std::move(phonebookText)) {}

    // Captions and tooltips of the memory keys from the phonebook and the
    // server aliases (after start-up and every phonebook change).
    void FillMemoryKeys();
    const std::array<MemoryKey, kMemoryKeyCount>& memoryKeys() const { return keys_; }

    // Whether the face is free for a new number: no call, and the function
    // buttons show REDIAL or nothing.
    bool idle() const;

    // Memory key k (0..11): its entry on the display, its server chosen and
    // made the default. Refused (false) unless idle or without an entry.
    bool MemoryKeyPressed(int k);
    // "MEM": the display asks for two digits ("M--"). Refused unless idle.
    bool MemoryRecall();
    // A keypad key while "MEM" waits for its digits.
    void MemoryDigit(int key);

    // An entry chosen in a list window. Refused (false) unless idle.
    bool Prepare(const DialRequest& request);

private:
    void offerDial(const QString& name, const QString& number, int server);

    AppState& state_;
    Keypad& keypad_;
    KeypadActions& actions_;
    StatusModel& status_;
    const desktop::Localization& texts_;
    std::function<QString()> phonebookText_;
    std::array<MemoryKey, kMemoryKeyCount> keys_;
};

}  // namespace pelora::core
