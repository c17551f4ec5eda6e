/*
 * Checks that a saved "x,y" main-window position is parsed and pulled inside the given screen
 * size, and that a dialog is placed with its centre on the main window's centre.
 */
#include "core/placement.h"

#include <gtest/gtest.h>

namespace pelora::core {
namespace {

TEST(PlacementTest, MainWindowStaysOnTheScreen) {
    const struct {
        const char* form;
        std::optional<QPoint> at;
    } cases[] = {
        {"100,100", QPoint(100, 100)},     {"100", std::nullopt},  // no comma: left where it is
        {"99999,200", QPoint(19200, 200)},                         // past the screen's width
        {"300,99999", QPoint(300, 16200)}, {"-50,-1", QPoint(0, 0)}, {"abc,12", QPoint(0, 12)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindowPosition(c.form, 19200, 16200), c.at) << c.form;
    }
}

TEST(PlacementTest, DialogsAreCentredOnTheMainWindow) {
    // The window's centre is (3000, 5000) and half the dialog is (1000, 500), so the dialog's
    // top-left is (2000, 4500).
    EXPECT_EQ(CentredOn(QRect(1000, 2000, 4000, 6000), 2000, 1000), QPoint(2000, 4500));
    // A dialog larger than the window gets a negative corner, which is not clamped.
    EXPECT_EQ(CentredOn(QRect(0, 0, 100, 100), 300, 300), QPoint(-100, -100));
}

}  // namespace
}  // namespace pelora::core
