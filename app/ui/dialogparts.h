// What the settings dialogs share.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace pelora::ui {

inline const QString kSettingsNotWritten =
    QStringLiteral("The settings file could not be written: nothing was changed.");

// Fills a list box with items unless it holds them already: refilling it
// would lose what is typed into an editable one.
inline void ShowItems(QComboBox* box, const QStringList& items) {
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) {
        shown << box->itemText(i);
    }
    if (shown != items) {
        box->clear();
        box->addItems(items);
    }
}

}  // namespace pelora::ui
