/*
 * Computes window corners in twips: the stored main-window position, parsed from "left,top" and
 * clamped to the screen, and the corner that centres another window on the main window.
 */
#include "placement.h"

#include <algorithm>

#include "storage/profile.h"

namespace pelora::core {

std::optional<QPoint> MainWindowPosition(const QString& form, int screenWidth, int screenHeight) {
    const qsizetype comma = form.indexOf(QLatin1Char(','));
    if (comma < 0) {
        return std::nullopt;
    }
    const int left = storage::profileInt(form.left(comma));
    const int top = storage::profileInt(form.mid(comma + 1));
    return QPoint(std::clamp(left, 0, std::max(screenWidth, 0)),
                  std::clamp(top, 0, std::max(screenHeight, 0)));
}

QPoint CentredOn(const QRect& mainWindow, int width, int height) {
    // Example: a main window at left 100 and 600 wide, with a window 200 wide, gives left 100 +
    // (600 - 200) / 2 = 300.
    return QPoint(mainWindow.left() + (mainWindow.width() - width) / 2,
                  mainWindow.top() + (mainWindow.height() - height) / 2);
}

}  // namespace pelora::core
