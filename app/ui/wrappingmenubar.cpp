#include "wrappingmenubar.h"

#include <QActionEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>

namespace pelora::ui {

namespace {

bool isAltKey(const QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    const int key = static_cast<const QKeyEvent*>(event)->key();
    return key == Qt::Key_Alt || key == Qt::Key_Meta;
}

}  // namespace

// A row: a menu bar that hands the arrow keys on to its neighbours.
class WrappingMenuBar::Row : public QMenuBar {
public:
    explicit Row(WrappingMenuBar* owner) : QMenuBar(owner), owner_(owner) {
        // A desktop-wide menu would take the rows apart.
        setNativeMenuBar(false);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A lone Alt highlights the first title of the first row only: one
        // highlight and one focus, as on a single bar.
        if (isAltKey(event) && owner_->rows_.value(0) != this) {
            return false;
        }
        return QMenuBar::eventFilter(watched, event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        int key = event->key();
        if (key == Qt::Key_Tab) {
            key = Qt::Key_Right;
        } else if (key == Qt::Key_Backtab) {
            key = Qt::Key_Left;
        }
        if ((key == Qt::Key_Left || key == Qt::Key_Right) && activeAction()) {
            const bool forward = (key == Qt::Key_Right) != isRightToLeft();
            if (QAction* next = owner_->stepAcrossRows(activeAction(), forward ? 1 : -1)) {
                owner_->moveTo(this, next, true);
                event->accept();
                return;
            }
        }
        QMenuBar::keyPressEvent(event);
    }

private:
    WrappingMenuBar* owner_;
};

WrappingMenuBar::WrappingMenuBar(QWidget* parent) : QWidget(parent), probe_(new QMenuBar(this)) {
    probe_->setNativeMenuBar(false);
    probe_->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    relayout();
}

QMenu* WrappingMenuBar::addMenu(const QString& title) {
    auto* menu = new QMenu(title, this);
    addAction(menu->menuAction());
    return menu;
}

QMenuBar* WrappingMenuBar::rowOf(const QAction* action) const {
    for (QMenuBar* row : rows_) {
        if (row->actions().contains(action)) {
            return row;
        }
    }
    return nullptr;
}

QSize WrappingMenuBar::rowSize(const QList<QAction*>& entries) const {
    probe_->clear();
    for (const QAction* entry : entries) {
        if (entry->isVisible()) {
            probe_->addAction(entry->icon(), entry->text());
        }
    }
    return {probe_->sizeHint().width(), probe_->heightForWidth(0)};
}

QList<QList<QAction*>> WrappingMenuBar::split(int width) const {
    QList<QList<QAction*>> rows(1);
    int shown = 0;  // visible entries on the last row
    for (QAction* entry : actions()) {
        // A hidden entry takes no room: it waits where it will show.
        if (entry->isVisible()) {
            if (shown > 0) {
                QList<QAction*> longer = rows.last();
                longer.append(entry);
                if (rowSize(longer).width() > width) {
                    rows.emplaceBack();
                    shown = 0;
                }
            }
            ++shown;
        }
        rows.last().append(entry);
    }
    return rows;
}

int WrappingMenuBar::rowsHeight(const QList<QList<QAction*>>& rows) const {
    int height = 0;
    for (const QList<QAction*>& row : rows) {
        height += rowSize(row).height();
    }
    return height;
}

int WrappingMenuBar::heightForWidth(int width) const {
    if (width != cachedWidth_) {
        cachedHeight_ = rowsHeight(split(width));
        cachedWidth_ = width;
    }
    return cachedHeight_;
}

QSize WrappingMenuBar::sizeHint() const {
    // Never wider than the widest title: the window's face sets the width.
    int widest = 0;
    for (QAction* entry : actions()) {
        widest = std::max(widest, rowSize({entry}).width());
    }
    return {widest, heightForWidth(width())};
}

QSize WrappingMenuBar::minimumSizeHint() const {
    return {sizeHint().width(), rowSize({}).height()};
}

void WrappingMenuBar::relayout() {
    const QList<QList<QAction*>> wanted = split(width());
    while (rows_.size() < wanted.size()) {
        auto* row = new Row(this);
        row->show();
        rows_.append(row);
    }
    while (rows_.size() > wanted.size()) {
        // Later: the row may be delivering the event that changed the titles.
        QMenuBar* row = rows_.takeLast();
        row->clear();
        row->hide();
        row->deleteLater();
    }
    int top = 0;
    for (int i = 0; i < rows_.size(); ++i) {
        QMenuBar* row = rows_[i];
        if (row->actions() != wanted[i]) {
            for (QAction* entry : row->actions()) {
                row->removeAction(entry);
            }
            row->addActions(wanted[i]);
        }
        const int height = rowSize(wanted[i]).height();
        row->setGeometry(0, top, width(), height);
        top += height;
    }
}

void WrappingMenuBar::layoutChanged() {
    cachedWidth_ = -1;
    relayout();
    // The window makes room for more rows, or takes it back.
    updateGeometry();
}

void WrappingMenuBar::actionEvent(QActionEvent* event) {
    QWidget::actionEvent(event);
    if (event->type() == QEvent::ActionAdded) {
        if (QMenu* menu = event->action()->menu()) {
            menu->installEventFilter(this);
        }
    } else if (event->type() == QEvent::ActionRemoved) {
        if (QMenu* menu = event->action()->menu()) {
            menu->removeEventFilter(this);
        }
    }
    layoutChanged();
}

void WrappingMenuBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void WrappingMenuBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            layoutChanged();
            break;
        default:
            break;
    }
}

bool WrappingMenuBar::eventFilter(QObject* watched, QEvent* event) {
    // An open menu holds the pointer: moving onto a title on another row
    // opens that title's menu, as moving along one row does.
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || event->type() != QEvent::MouseMove) {
        return QWidget::eventFilter(watched, event);
    }
    const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
    QMenuBar* from = rowOf(menu->menuAction());
    for (QMenuBar* row : rows_) {
        const QPoint at = row->mapFromGlobal(global);
        if (row == from || !row->rect().contains(at)) {
            continue;
        }
        QAction* target = row->actionAt(at);
        if (target && target->isEnabled()) {
            moveTo(from, target, false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QAction* WrappingMenuBar::stepAcrossRows(QAction* action, int step) const {
    const bool disabledToo = style()->styleHint(QStyle::SH_Menu_AllowActiveAndDisabled);
    QList<QAction*> reachable;
    for (QMenuBar* row : rows_) {
        for (QAction* entry : row->actions()) {
            if (entry == action || (entry->isVisible() && (disabledToo || entry->isEnabled()))) {
                reachable.append(entry);
            }
        }
    }
    const qsizetype at = reachable.indexOf(action);
    if (at < 0 || reachable.size() < 2) {
        return nullptr;
    }
    QAction* next = reachable[(at + step + reachable.size()) % reachable.size()];
    return rowOf(next) == rowOf(action) ? nullptr : next;
}

void WrappingMenuBar::moveTo(QMenuBar* from, QAction* action, bool byKeyboard) {
    QMenuBar* to = rowOf(action);
    if (!to) {
        return;
    }
    if (from && from->activeAction() && from->activeAction()->menu()) {
        // Closing the menu ends its row's open state.
        from->activeAction()->menu()->hide();
    }
    to->setActiveAction(action);
    QMenu* menu = action->menu();
    if (!menu) {
        // A title without a menu waits for Enter on its row.
        to->setFocus(Qt::MenuBarFocusReason);
        return;
    }
    if (byKeyboard) {
        // As along one row: the keys go on in the menu's first entry.
        for (QAction* entry : menu->actions()) {
            if (entry->isVisible() && entry->isEnabled() && !entry->isSeparator()) {
                menu->setActiveAction(entry);
                break;
            }
        }
    }
}

}  // namespace pelora::ui
