// The line in a dialog that says why OK was refused, where the user looks.
#pragma once

#include <QLabel>

namespace pelora::ui {

inline QLabel* newErrorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("lblError"));
    label->setStyleSheet(QStringLiteral("color: #c00000;"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->hide();
    return label;
}

}  // namespace pelora::ui
