// The Others dialog's model: the optional features' switches (stored the
// moment they change), the ports of the Bluetooth phone and the X10
// controller, and the phonebook seen as an auto-answer list. Ports and
// marks are stored by OK. The dialog shows what this holds and reports
// clicks.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "devices/serialports.h"
#include "storage/phonebook.h"
#include "storage/profile.h"
#include "storage/settings.h"

namespace pelora::core {

// Says why OK kept the dialog open.
inline const QString kSamePortRefusal =
    QStringLiteral("The X10 controller and the Bluetooth phone cannot share one port.");
inline const QString kPhonebookChangedRefusal =
    QStringLiteral("The phonebook changed while this window was open: open it again.");
inline const QString kPhonebookNotWritten =
    QStringLiteral("The phonebook could not be written: the marks were not stored.");

class OthersForm {
public:
    // Switches one GENERAL/OTHERS option bit on or off, stores it and shows
    // its effect on the main window.
    using SetOption = std::function<void(int bit, bool on)>;

    struct AutoAnswerRow {
        QString position;  // as the phonebook writes it
        QString name;
        bool marked = false;
    };

    OthersForm(storage::GeneralSettings& settings, const storage::ProfileFile& profile,
               storage::Phonebook& phonebook, const devices::SerialPorts& ports,
               SetOption setOption);

    void Load();

    bool option(int bit) const { return (settings_.others & bit) != 0; }
    // Unfiltered auto-answer only means something with auto-answer on; with
    // it on every call is answered and the marks do not matter.
    bool unfilteredEnabled() const { return option(storage::option::kAutoAnswer); }
    bool marksEnabled() const { return !option(storage::option::kUnfilteredAutoAnswer); }
    bool bluetoothPortEnabled() const { return option(storage::option::kBluetoothPhone); }
    bool x10PortEnabled() const { return option(storage::option::kX10); }

    // "COM3 (/dev/ttyUSB0)", the ports that exist now.
    const std::vector<devices::PortListing>& ports() const { return ports_; }
    // Rows into ports(), -1 for none.
    int bluetoothPort = -1;
    int x10Port = -1;

    const QList<AutoAnswerRow>& rows() const { return rows_; }

    // The switches, stored at once. Auto-answer off also switches
    // unfiltered auto-answer off.
    void SetAutoAnswer(bool on);
    void SetUnfiltered(bool on);
    void SetBluetooth(bool on);
    void SetX10(bool on);
    void SetApplications(bool on);
    void SetMonitoring(bool on);
    // Each given row's mark flips; nothing is stored until OK.
    void ToggleMarks(const QList<int>& rows);

    // Stores the ports and the marks. False keeps the dialog open, with
    // refusal() saying why.
    bool Ok();
    const QString& refusal() const { return refusal_; }

private:
    int portNumber(int row) const;
    bool storeMarks();

    storage::GeneralSettings& settings_;
    const storage::ProfileFile& profile_;
    storage::Phonebook& phonebook_;
    const devices::SerialPorts& serialPorts_;
    SetOption setOption_;
    std::vector<devices::PortListing> ports_;
    QList<AutoAnswerRow> rows_;
    QString refusal_;
};

}  // namespace pelora::core
