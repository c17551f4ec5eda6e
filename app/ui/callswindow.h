// The Calls window: shows one view of the call history and presses its
// Dial, Delete and Del All; the view decides what they do.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>

#include "core/callsview.h"
#include "desktop/language.h"

namespace pelora::ui {

class CallsWindow : public QDialog {
public:
    // Yes (true) or No to a question.
    using Asker = std::function<bool(const QString& question)>;
    // A warning the user acknowledges.
    using Warner = std::function<void(const QString& text)>;

    // dial: hands the chosen call to the main window; false when the main
    // window is not idle (a call is up), and the window then stays open.
    // Escape closes it from any of its controls (the dialog's own key
    // handling), as do Exit and a Dial the main window takes.
    CallsWindow(core::CallsView view, const desktop::Localization& texts,
                std::function<bool(const core::DialRequest&)> dial, QWidget* parent);

    // Message boxes by default (questions default to No); tests answer
    // without a modal loop.
    void setAsker(Asker asker) { ask_ = std::move(asker); }
    void setWarner(Warner warner) { warn_ = std::move(warner); }

    const core::CallsView& view() const { return view_; }
    QTreeWidget* list() const { return lstCalls_; }
    QPushButton* dialButton() const { return btnDial_; }
    QPushButton* deleteButton() const { return btnDelete_; }
    QPushButton* deleteAllButton() const { return btnDelAll_; }
    QPushButton* exitButton() const { return btnExit_; }

private:
    // Shows the view's rows; the rows of the given file lines stay selected.
    void showRows(const QList<int>& selectedLines);
    QList<int> selectedRows() const;
    QList<int> selectedLines() const;
    void sortBy(int column);
    void dial();
    void deleteSelected();
    void deleteAll();

    core::CallsView view_;
    const desktop::Localization& texts_;
    std::function<bool(const core::DialRequest&)> dial_;
    Asker ask_;
    Warner warn_;
    QTreeWidget* lstCalls_;
    QPushButton* btnDial_;
    QPushButton* btnDelete_;
    QPushButton* btnDelAll_;
    QPushButton* btnExit_;
};

}  // namespace pelora::ui
