#include "callswindow.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QSet>

#include "fittext.h"
#include "messagebox.h"
#include "plaintext.h"
#include "twips.h"

namespace pelora::ui {

namespace {

// The design, in twips.
constexpr int kWindowWidth = 8865;
constexpr int kWindowHeight = 4455;
constexpr int kListLeft = 0;
constexpr int kListTop = 120;
constexpr int kListWidth = 7455;
constexpr int kListHeight = 4215;
constexpr int kButtonLeft = 7560;
constexpr int kFirstButtonTop = 240;
constexpr int kButtonStep = 600;
constexpr int kButtonWidth = 1215;
constexpr int kButtonHeight = 495;

}  // namespace

CallsWindow::CallsWindow(core::CallsView view, const desktop::Localization& texts,
                         std::function<bool(const core::DialRequest&)> dial, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      view_(std::move(view)),
      texts_(texts),
      dial_(std::move(dial)) {
    setObjectName(QStringLiteral("frmCalls"));
    setWindowTitle(texts.LoadText(view_.caption()));
    setFixedSize(px(kWindowWidth), px(kWindowHeight));
    ask_ = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, kMessageTitle, question,
                        QMessageBox::Yes | QMessageBox::No, this);
        // Deleting is not undone: a hasty Enter must not do it.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    warn_ = [this](const QString& text) { QMessageBox::warning(this, kMessageTitle, text); };

    lstCalls_ = new QTreeWidget(this);
    lstCalls_->setObjectName(QStringLiteral("lstCalls"));
    lstCalls_->setRootIsDecorated(false);
    lstCalls_->setUniformRowHeights(true);
    lstCalls_->setAllColumnsShowFocus(true);
    lstCalls_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstCalls_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstCalls_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    place(lstCalls_, kListLeft, kListTop, kListWidth, kListHeight);
    QStringList titles;
    for (const core::CallsHeader& header : view_.headers()) {
        titles << texts.LoadText(header.title);
    }
    lstCalls_->setHeaderLabels(titles);
    QHeaderView* header = lstCalls_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    for (int c = 0; c < view_.headers().size(); ++c) {
        header->resizeSection(c, px(view_.headers()[c].widthTwips));
    }
    // The view sorts; the widget only shows which column and which way.
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { sortBy(column); });

    const QFont font = designFont(QStringLiteral("Tahoma"), 8.25, true);
    const auto button = [&](const char* name, Text caption, int index) {
        auto* b = new QPushButton(texts.LoadText(caption), this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        b->setFont(font);
        b->setStyleSheet(buttonColourStyle(colour::kCyan));
        place(b, kButtonLeft, kFirstButtonTop + index * kButtonStep, kButtonWidth, kButtonHeight);
        fitCaption(b);
        return b;
    };
    btnDial_ = button("btnDial", Text::Dial, 0);
    btnDelete_ = button("btnDelete", Text::Delete, 1);
    btnDelAll_ = button("btnDelAll", Text::DelAll, 2);
    btnExit_ = button("btnExit", Text::Exit, 3);
    connect(btnDial_, &QPushButton::clicked, this, &CallsWindow::dial);
    connect(btnDelete_, &QPushButton::clicked, this, &CallsWindow::deleteSelected);
    connect(btnDelAll_, &QPushButton::clicked, this, &CallsWindow::deleteAll);
    connect(btnExit_, &QPushButton::clicked, this, &QDialog::reject);

    showRows({});
    if (lstCalls_->topLevelItemCount() > 0) {
        lstCalls_->setCurrentItem(lstCalls_->topLevelItem(0));
    }
    lstCalls_->setFocus(Qt::OtherFocusReason);
}

void CallsWindow::showRows(const QList<int>& selectedLines) {
    const QSet<int> keep(selectedLines.begin(), selectedLines.end());
    lstCalls_->clear();
    const qsizetype columns = view_.headers().size();
    QList<QTreeWidgetItem*> items;
    QList<QTreeWidgetItem*> selected;
    for (const core::CallsRow& row : view_.rows()) {
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < columns; ++c) {
            item->setText(c, row.text(c));
        }
        // The caller column is narrow for a long name.
        item->setToolTip(core::kColumnCaller, plainToolTip(row.record.remote));
        items << item;
        if (keep.contains(row.line)) {
            selected << item;
        }
    }
    lstCalls_->addTopLevelItems(items);
    for (QTreeWidgetItem* item : selected) {
        item->setSelected(true);
    }
    if (!selected.isEmpty()) {
        lstCalls_->setCurrentItem(selected.first(), 0, QItemSelectionModel::NoUpdate);
    }
    lstCalls_->header()->setSortIndicator(
        view_.sortColumn(), view_.ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

QList<int> CallsWindow::selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : lstCalls_->selectionModel()->selectedRows()) {
        rows << index.row();
    }
    return rows;
}

QList<int> CallsWindow::selectedLines() const {
    QList<int> lines;
    for (const int row : selectedRows()) {
        lines << view_.rows()[row].line;
    }
    return lines;
}

void CallsWindow::sortBy(int column) {
    const QList<int> lines = selectedLines();
    view_.SortBy(column);
    showRows(lines);
}

void CallsWindow::dial() {
    const std::optional<core::DialRequest> request = view_.DialRequestFor(selectedRows());
    if (!request) {
        warn_(texts_.LoadText(Text::NothingToDial));
        return;
    }
    if (dial_(*request)) {
        accept();
    }
}

void CallsWindow::deleteSelected() {
    const QList<int> rows = selectedRows();
    if (rows.isEmpty() || !ask_(texts_.LoadText(Text::DeleteSelectedCallsQuestion))) {
        return;
    }
    view_.Delete(rows);
    showRows({});
}

void CallsWindow::deleteAll() {
    if (!ask_(texts_.LoadText(Text::DeleteAllCallsQuestion))) {
        return;
    }
    view_.DeleteAll();
    showRows({});
}

}  // namespace pelora::ui
