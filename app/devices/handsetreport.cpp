#include "handsetreport.h"

#include <algorithm>

namespace pelora::devices {

namespace {

constexpr uint8_t kPlaybackMuteBit = 1 << 2;
constexpr uint8_t kRecordMuteBit = 1 << 3;
constexpr uint8_t kModeMask = 0xc0;  // 00: general-purpose inputs follow
constexpr uint8_t kRowMask = 0x0f;
constexpr uint8_t kBuzzerBit = 1 << 5;
// The columns hang on GPIO pins 5 to 8 (bits 4 to 7); the rows come back
// on pins 1 to 4.
constexpr int kFirstColumnBit = 4;
constexpr uint8_t kColumnPins = 0xf0;

// The keypad as the handsets wire it, column by column: the digits' three
// columns top to bottom, then the call keys. The codes count down the
// columns (1, 4, 7, star; 2, 5, 8, 0; 3, 6, 9, hash; YES, NO, LEFT, RIGHT).
// The wiring is taken from the handsets' usual layout, not from a data
// sheet; a handset wired otherwise needs only this table changed.
constexpr std::array<std::array<int, 4>, HandsetScanner::kColumns> kKeypadMatrix = {{
    {1, 2, 3, 4},
    {5, 6, 7, 8},
    {9, 10, 11, 12},
    {13, 14, 15, 16},
}};

}  // namespace

bool IsHandsetProduct(uint16_t vendor, uint16_t product) {
    return vendor == kCMediaVendor && std::find(kHandsetProducts.begin(), kHandsetProducts.end(),
                                                product) != kHandsetProducts.end();
}

std::optional<HandsetInput> ParseHandsetReport(std::span<const uint8_t> report) {
    if (report.size() == kInputReportSize + 1) {
        if (report[0] != 0) {
            return std::nullopt;  // a numbered report: not the chip's own
        }
        report = report.subspan(1);
    }
    if (report.size() != kInputReportSize || (report[0] & kModeMask) != 0) {
        return std::nullopt;
    }
    HandsetInput input;
    input.playbackMute = (report[0] & kPlaybackMuteBit) != 0;
    input.recordMute = (report[0] & kRecordMuteBit) != 0;
    input.rows = report[1] & kRowMask;
    return input;
}

int HandsetKeyCode(int column, int row) {
    if (column < 0 || column >= HandsetScanner::kColumns || row < 0 || row >= 4) {
        return 0;
    }
    return kKeypadMatrix[size_t(column)][size_t(row)];
}

HandsetOutput HandsetScanner::OutputReport(bool ringing) const {
    HandsetOutput out{};
    out[1] = ringing ? kBuzzerBit : 0;
    out[2] = uint8_t(1 << (kFirstColumnBit + column_));
    out[3] = kColumnPins;
    return out;
}

std::vector<HandsetEvent> HandsetScanner::Feed(std::span<const uint8_t> report) {
    std::vector<HandsetEvent> events;
    const std::optional<HandsetInput> input = ParseHandsetReport(report);
    if (!input) {
        return events;
    }
    if (input->playbackMute && !playbackMute_) {
        events.push_back({HandsetEventKind::PlaybackMute, 0});
    }
    if (input->recordMute && !recordMute_) {
        events.push_back({HandsetEventKind::RecordMute, 0});
    }
    playbackMute_ = input->playbackMute;
    recordMute_ = input->recordMute;
    uint8_t& held = rows_[size_t(column_)];
    const uint8_t pressed = input->rows & ~held;
    for (int row = 0; row < 4; ++row) {
        if (pressed & (1 << row)) {
            events.push_back({HandsetEventKind::Key, HandsetKeyCode(column_, row)});
        }
    }
    held = input->rows;
    Skip();
    return events;
}

void HandsetScanner::Skip() {
    column_ = (column_ + 1) % kColumns;
}

}  // namespace pelora::devices
