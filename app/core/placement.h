// Where windows go: the main window at its stored position, kept on the
// screen; any other window centred on the main window. Units are twips.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

namespace pelora::core {

// The main window's position from the FORM setting ("left,top"), each
// clamped to 0..the screen's size; nullopt when the text has no ",".
std::optional<QPoint> MainWindowPosition(const QString& form, int screenWidth, int screenHeight);

// The top-left corner that centres a window of this size on the main window.
QPoint CentredOn(const QRect& mainWindow, int width, int height);

}  // namespace pelora::core
