// The title of every message box the program shows, whichever window asks:
// the user sees one name for the program, not a window's or another spelling.
#pragma once

#include <QString>

namespace pelora::ui {

inline const QString kMessageTitle = QStringLiteral("Pelora");

}  // namespace pelora::ui
