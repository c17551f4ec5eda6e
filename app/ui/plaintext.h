// Text from outside (callers, servers, files) is shown as it stands: a label
// or tooltip that guesses rich text would render a caller's markup, so a name
// could hide its number behind large red letters.
#pragma once

#include <QString>
#include <QTextDocument>

namespace pelora::ui {

// A tooltip that shows text literally, line breaks kept.
inline QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace pelora::ui
