// The reports of C-Media USB telephone handsets (CM109 family) and the
// keypad scan built on them. No I/O here: the handset's worker reads and
// writes the reports, this turns them into key codes and button presses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pelora::devices {

inline constexpr uint16_t kCMediaVendor = 0x0d8c;
// The telephone chips only. Plain C-Media sound adapters (CM108, CM119)
// carry the same HID reports, but their GPIO pins often key a radio's
// transmitter: driving them as a keypad would be harmful. The udev rule
// (resources/udev/70-pelora-handset.rules) lists the same ids.
inline constexpr std::array<uint16_t, 1> kHandsetProducts = {0x000e};  // CM109

bool IsHandsetProduct(uint16_t vendor, uint16_t product);

// An input report: four bytes without a report id. Byte 0 holds the
// buttons (bit 2 playback mute, bit 3 record mute) and in its top two bits
// what bytes 1 to 3 carry; 00 means the general-purpose inputs, where the
// keypad's rows show for the column being driven.
inline constexpr size_t kInputReportSize = 4;
struct HandsetInput {
    bool playbackMute = false;
    bool recordMute = false;
    uint8_t rows = 0;  // bits 0..3
};

// Nothing for a report that is not such a report: short, oversized, with
// an unknown report id or another content mode. hidapi hands a report
// without id as it is; one with the id 0 in front is taken too.
std::optional<HandsetInput> ParseHandsetReport(std::span<const uint8_t> report);

// The output report (report id 0 first, as hidapi writes it): byte 1 is
// the chip's control byte, whose buzzer bit rings the handset; bytes 2
// and 3 the GPIO levels and directions, which drive one keypad column.
inline constexpr size_t kOutputReportSize = 5;
using HandsetOutput = std::array<uint8_t, kOutputReportSize>;

enum class HandsetEventKind { Key, PlaybackMute, RecordMute };
struct HandsetEvent {
    HandsetEventKind kind = HandsetEventKind::Key;
    int code = 0;  // keys: 1..16
    bool operator==(const HandsetEvent&) const = default;
};

// The key code at a column (0..3) and row (0..3) of the keypad matrix; 0
// outside it.
int HandsetKeyCode(int column, int row);

// Scans the keypad one column at a time and reports each new press (a key
// held down reports once) and each new press of a mute button.
class HandsetScanner {
public:
    static constexpr int kColumns = 4;

    int column() const { return column_; }
    // What to write before reading the current column.
    HandsetOutput OutputReport(bool ringing) const;
    // A report read while the current column was driven; the scan moves on
    // to the next column. A report that is not one of ours changes nothing.
    std::vector<HandsetEvent> Feed(std::span<const uint8_t> report);
    // No report came in time: the column reads as before; the scan moves on.
    void Skip();

private:
    std::array<uint8_t, kColumns> rows_{};
    bool playbackMute_ = false;
    bool recordMute_ = false;
    int column_ = 0;
};

}  // namespace pelora::devices
