#include "devices/handsetreport.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelora::devices {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = HandsetEventKind;

TEST(HandsetReportTest, ParsesOnlyTheChipsOwnReports) {
    const struct {
        const char* what;
        Bytes report;
        bool valid;
        bool playbackMute;
        bool recordMute;
        uint8_t rows;
    } cases[] = {
        {"idle", {0x00, 0x00, 0x00, 0x00}, true, false, false, 0},
        {"row 2", {0x00, 0x04, 0x00, 0x00}, true, false, false, 0x04},
        {"pins above the rows", {0x00, 0xf1, 0x00, 0x00}, true, false, false, 0x01},
        {"playback mute", {0x04, 0x00, 0x00, 0x00}, true, true, false, 0},
        {"record mute", {0x08, 0x00, 0x00, 0x00}, true, false, true, 0},
        {"volume bits", {0x03, 0x02, 0x00, 0x00}, true, false, false, 0x02},
        {"report id 0 in front", {0x00, 0x0c, 0x08, 0x00, 0x00}, true, true, true, 0x08},
        {"empty", {}, false, false, false, 0},
        {"one byte", {0x04}, false, false, false, 0},
        {"three bytes", {0x04, 0x01, 0x00}, false, false, false, 0},
        {"six bytes", {0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, false, false, false, 0},
        {"64 bytes", Bytes(64, 0x01), false, false, false, 0},
        {"unknown report id", {0x02, 0x04, 0x01, 0x00, 0x00}, false, false, false, 0},
        {"report id 0xff", {0xff, 0x00, 0x01, 0x00, 0x00}, false, false, false, 0},
        {"other content mode", {0x40, 0x01, 0x00, 0x00}, false, false, false, 0},
        {"register mode", {0xc4, 0x01, 0x00, 0x00}, false, false, false, 0},
    };
    for (const auto& c : cases) {
        const std::optional<HandsetInput> input = ParseHandsetReport(c.report);
        ASSERT_EQ(input.has_value(), c.valid) << c.what;
        if (input) {
            EXPECT_EQ(input->playbackMute, c.playbackMute) << c.what;
            EXPECT_EQ(input->recordMute, c.recordMute) << c.what;
            EXPECT_EQ(input->rows, c.rows) << c.what;
        }
    }
}

TEST(HandsetReportTest, OnlyTheTelephoneChipIsAHandset) {
    EXPECT_TRUE(IsHandsetProduct(0x0d8c, 0x000e));
    EXPECT_FALSE(IsHandsetProduct(0x0d8c, 0x000c));  // a CM108 sound adapter
    EXPECT_FALSE(IsHandsetProduct(0x046d, 0x000e));
}

// Reads a report with the given rows for each column in turn.
std::vector<HandsetEvent> scan(HandsetScanner& scanner, const std::array<uint8_t, 4>& rows,
                               uint8_t buttons = 0) {
    std::vector<HandsetEvent> events;
    for (int i = 0; i < HandsetScanner::kColumns; ++i) {
        const Bytes report{buttons, rows[size_t(scanner.column())], 0, 0};
        for (const HandsetEvent& e : scanner.Feed(report)) {
            events.push_back(e);
        }
    }
    return events;
}

TEST(HandsetScannerTest, EveryKeyOfTheMatrixHasItsCode) {
    // Codes run down the columns: column c, row r is 4c + r + 1.
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            HandsetScanner scanner;
            std::array<uint8_t, 4> rows{};
            rows[size_t(column)] = uint8_t(1 << row);
            const std::vector<HandsetEvent> events = scan(scanner, rows);
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], (HandsetEvent{Kind::Key, 4 * column + row + 1}));
        }
    }
    EXPECT_EQ(HandsetKeyCode(4, 0), 0);
    EXPECT_EQ(HandsetKeyCode(0, -1), 0);
}

TEST(HandsetScannerTest, AHeldKeyOrButtonReportsOnce) {
    HandsetScanner scanner;
    const std::array<uint8_t, 4> star{0x08, 0, 0, 0};
    EXPECT_EQ(scan(scanner, star), (std::vector<HandsetEvent>{{Kind::Key, 4}}));
    EXPECT_TRUE(scan(scanner, star).empty());
    EXPECT_TRUE(scan(scanner, {}).empty());  // released
    EXPECT_EQ(scan(scanner, star), (std::vector<HandsetEvent>{{Kind::Key, 4}}));

    // The mute buttons: once per press, as the first report shows them.
    const std::vector<HandsetEvent> mutes = scan(scanner, {}, 0x0c);
    EXPECT_EQ(mutes, (std::vector<HandsetEvent>{{Kind::PlaybackMute, 0}, {Kind::RecordMute, 0}}));
    EXPECT_TRUE(scan(scanner, {}, 0x0c).empty());
    EXPECT_TRUE(scan(scanner, {}, 0).empty());
    EXPECT_EQ(scan(scanner, {}, 0x08), (std::vector<HandsetEvent>{{Kind::RecordMute, 0}}));
}

TEST(HandsetScannerTest, BadReportsChangeNothing) {
    HandsetScanner scanner;
    const Bytes bad[] = {{},
                         {0x00, 0x01},
                         Bytes(64, 0x0f),
                         {0x03, 0x00, 0x01, 0x00, 0x00},
                         {0x40, 0x01, 0x00, 0x00}};
    for (const Bytes& report : bad) {
        EXPECT_TRUE(scanner.Feed(report).empty());
        EXPECT_EQ(scanner.column(), 0);
    }
    // A column with no report keeps what it held; the scan moves on.
    EXPECT_EQ(scanner.Feed(Bytes{0x00, 0x01, 0x00, 0x00}).size(), 1u);  // key 1
    EXPECT_EQ(scanner.column(), 1);
    scanner.Skip();
    scanner.Skip();
    scanner.Skip();
    EXPECT_EQ(scanner.column(), 0);
    EXPECT_TRUE(scanner.Feed(Bytes{0x00, 0x01, 0x00, 0x00}).empty());  // still held
}

TEST(HandsetScannerTest, TheOutputReportDrivesOneColumnAndTheRinger) {
    HandsetScanner scanner;
    const HandsetOutput quiet = scanner.OutputReport(false);
    EXPECT_EQ(quiet, (HandsetOutput{0x00, 0x00, 0x10, 0xf0, 0x00}));
    scanner.Skip();
    const HandsetOutput ringing = scanner.OutputReport(true);
    EXPECT_EQ(ringing, (HandsetOutput{0x00, 0x20, 0x20, 0xf0, 0x00}));
}

}  // namespace
}  // namespace pelora::devices
