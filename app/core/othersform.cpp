/*
 * Runs the Others dialog against the general settings, the profile file and the phonebook. Load
 * lists the serial ports present now, maps the stored Bluetooth and X10 port numbers to rows in
 * that list, and turns each phonebook entry into a row marked when its server field exceeds
 * kAutoAnswerMark. Option switches go straight through setOption_; Ok checks the port choices,
 * stores the marks through storeMarks and only then writes the ports. storeMarks relies on Load's
 * rows still matching the phonebook.
 */
#include "othersform.h"

namespace pelora::core {

namespace option = storage::option;

OthersForm::OthersForm(storage::GeneralSettings& settings, const storage::ProfileFile& profile,
                       storage::Phonebook& phonebook, const devices::SerialPorts& ports,
                       SetOption setOption)
    : settings_(settings),
      profile_(profile),
      phonebook_(phonebook),
      serialPorts_(ports),
      setOption_(std::move(setOption)) {}

void OthersForm::Load() {
    // A USB adapter plugged in since start-up is offered too.
    serialPorts_.Discover();
    ports_ = serialPorts_.List();
    bluetoothPort = -1;
    x10Port = -1;
    // A stored port that is not present now leaves its row at -1, which Ok reads as no choice.
    for (size_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i].number == settings_.bluetoothPort) {
            bluetoothPort = int(i);
        }
        if (ports_[i].number == settings_.x10Port) {
            x10Port = int(i);
        }
    }
    rows_.clear();
    // Without a phonebook header the row list stays empty.
    if (!phonebook_.hasHeader()) {
        return;
    }
    for (const storage::PhonebookEntry& entry : storage::PhonebookEntries(phonebook_.text())) {
        rows_.append({entry.position, entry.name, entry.server > storage::kAutoAnswerMark});
    }
}

void OthersForm::SetAutoAnswer(bool on) {
    setOption_(option::kAutoAnswer, on);
    // Unfiltered is switched off only when it is on, so no needless store happens.
    if (!on && option(option::kUnfilteredAutoAnswer)) {
        SetUnfiltered(false);
    }
}

void OthersForm::SetUnfiltered(bool on) {
    setOption_(option::kUnfilteredAutoAnswer, on);
}

void OthersForm::SetBluetooth(bool on) {
    setOption_(option::kBluetoothPhone, on);
}

void OthersForm::SetX10(bool on) {
    setOption_(option::kX10, on);
}

void OthersForm::SetApplications(bool on) {
    setOption_(option::kApplications, on);
}

void OthersForm::SetMonitoring(bool on) {
    setOption_(option::kMonitoredEvents, on);
}

void OthersForm::ToggleMarks(const QList<int>& rows) {
    for (int row : rows) {
        if (row >= 0 && row < rows_.size()) {
            rows_[row].marked = !rows_[row].marked;
        }
    }
}

int OthersForm::portNumber(int row) const {
    // Row -1 or a row beyond the list gives 0, which Ok treats as keeping the stored port.
    return row >= 0 && row < int(ports_.size()) ? ports_[size_t(row)].number : 0;
}

bool OthersForm::Ok() {
    refusal_.clear();
    // A list without a choice keeps the stored port.
    const int x10 = x10PortEnabled() ? portNumber(x10Port) : 0;
    const int bluetooth = bluetoothPortEnabled() ? portNumber(bluetoothPort) : 0;
    // Both as they will be after OK: choosing the X10 port for the phone is
    // as much a clash as the other way round. A phone port that X10, being
    // off, no longer uses is free.
    const int x10After = x10 != 0 ? x10 : settings_.x10Port;
    const int bluetoothAfter = bluetooth != 0 ? bluetooth : settings_.bluetoothPort;
    if ((x10 != 0 && x10 == bluetoothAfter) ||
        (bluetooth != 0 && x10PortEnabled() && bluetooth == x10After)) {
        refusal_ = kSamePortRefusal;
        return false;
    }
    // Marks are stored first, so a phonebook refusal leaves the ports unwritten.
    if (!storeMarks()) {
        return false;
    }
    if (x10 != 0) {
        settings_.x10Port = x10;
        profile_.writeInt(storage::section::kGeneral, storage::key::kX10Com, x10);
    }
    if (bluetooth != 0) {
        settings_.bluetoothPort = bluetooth;
        profile_.writeInt(storage::section::kGeneral, storage::key::kBtCom, bluetooth);
    }
    return true;
}

bool OthersForm::storeMarks() {
    const QList<storage::PhonebookEntry> entries = storage::PhonebookEntries(phonebook_.text());
    bool changed = false;
    QList<int> servers;
    // The rows stand for the entry lines in file order; if those moved, the
    // marks would land on other entries.
    bool same = entries.size() == rows_.size();
    for (qsizetype i = 0; same && i < entries.size(); ++i) {
        same = entries[i].position == rows_[i].position;
    }
    if (!same) {
        refusal_ = kPhonebookChangedRefusal;
        return false;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The mark is stripped, then added back only for marked rows: a stored kAutoAnswerMark + 2
        // becomes 2 when unmarked, and 2 becomes kAutoAnswerMark + 2 when marked.
        int server = entries[i].server;
        if (server > storage::kAutoAnswerMark) {
            server -= storage::kAutoAnswerMark;
        }
        if (rows_[i].marked) {
            server += storage::kAutoAnswerMark;
        }
        changed = changed || server != entries[i].server;
        servers.append(server);
    }
    // Nothing is saved when no entry's field changes.
    if (!changed) {
        return true;
    }
    const QString before = phonebook_.text();
    phonebook_.setText(storage::WithServerFields(before, servers));
    if (!phonebook_.SavePhonebook()) {
        // The in-memory text is restored so it still matches the file after a failed save.
        phonebook_.setText(before);
        refusal_ = kPhonebookNotWritten;
        return false;
    }
    return true;
}

}  // namespace pelora::core
