// The phone's menu bar. The window is narrow and fixed in width, and a
// QMenuBar hides what does not fit behind an extension button; this bar
// wraps its titles onto further rows instead, as menu bars do on the
// desktop the phone was designed for, and the window grows by the rows.
//
// Each row is an ordinary QMenuBar holding some of the bar's entries, so
// mouse, mnemonics and shortcuts work as on any menu bar; the arrow keys
// and the pointer move on from one row to the next.
#pragma once

#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace pelora::ui {

class WrappingMenuBar : public QWidget {
public:
    explicit WrappingMenuBar(QWidget* parent = nullptr);

    // A menu at the end of the bar; QWidget::addAction(text) adds an entry
    // without a menu. Both are owned by the bar.
    QMenu* addMenu(const QString& title);

    // The rows, top to bottom, as laid out for the present width.
    QList<QMenuBar*> rows() const { return rows_; }
    // The row holding a top-level entry, or null.
    QMenuBar* rowOf(const QAction* action) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void actionEvent(QActionEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Row;
    friend class Row;

    // The visible entries split into rows that each fit in width.
    QList<QList<QAction*>> split(int width) const;
    int rowsHeight(const QList<QList<QAction*>>& rows) const;
    // How wide and high a row holding these entries has to be.
    QSize rowSize(const QList<QAction*>& entries) const;
    void relayout();
    void layoutChanged();
    // The entry the arrow keys reach from action, over all rows; null
    // when it is on the same row (the row moves there itself).
    QAction* stepAcrossRows(QAction* action, int step) const;
    // Opens action's menu on its row, closing the one open on another.
    void moveTo(QMenuBar* from, QAction* action, bool byKeyboard);

    QList<QMenuBar*> rows_;
    QMenuBar* probe_;  // measures rows; never shown
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

}  // namespace pelora::ui
