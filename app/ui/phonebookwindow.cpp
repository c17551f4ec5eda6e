/*
 * Edits the phonebook through a core::PhonebookForm that the window holds by value. Three editable
 * combo boxes (position, name, number) and the alias list report typing and choices to the form.
 * showForm then reads back their texts and indexes, the buttons' enabling and the Add button's
 * caption and colour. The entry lists are refilled only when the form's listRevision changes. A
 * save or delete is reported through changed_, and a dial request goes to dial_, closing the
 * window when dial_ returns true. An event filter makes Enter in an entry box search and swallows
 * Escape on the Add button and the alias box.
 */
#include "phonebookwindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "desktop/texttable.h"
#include "messagebox.h"
#include "twips.h"

namespace pelora::ui {

namespace {

using Box = core::PhonebookForm::Box;

const QString kNoMatch = QStringLiteral("No record found matching your query!");

// Sizes of the design, in twips.
constexpr int kLabelLeft = 120;
constexpr int kBoxLeft = 1440;
constexpr int kRightMargin = 135;
constexpr int kFirstBoxTop = 240;
constexpr int kBoxGap = 45;
constexpr int kButtonsGap = 165;
constexpr int kPositionWidth = 975;
constexpr int kBoxWidth = 3255;
constexpr int kButtonWidth = 975;
constexpr int kButtonHeight = 375;

QFont boxFont() {
    return designFont(QStringLiteral("Tahoma"), 8.25, true);
}

const QString kBoxStyle =
    QStringLiteral("QComboBox, QLineEdit { background-color: #ffffff; color: #000000; }");

// Shows index and text in an editable box. Text the user is typing stays
// as it is, with the caret where it was.
void showBox(QComboBox* box, int index, const QString& text) {
    // same is taken before the index changes, because setCurrentIndex on an editable box writes
    // the entry's text into the line edit and moves the caret. For example, with "Jo" typed and
    // the caret at 2, the text is set back to "Jo" and the caret returns to 2.
    QLineEdit* edit = box->lineEdit();
    const bool same = edit->text() == text;
    const int caret = edit->cursorPosition();
    if (box->currentIndex() != index) {
        box->setCurrentIndex(index);
    }
    if (edit->text() != text) {
        edit->setText(text);
    }
    if (same) {
        edit->setCursorPosition(caret);
    }
}

bool isKey(QEvent* event, std::initializer_list<int> keys) {
    // Only key presses match; releases and all other events pass through.
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

PhonebookWindow::PhonebookWindow(core::PhonebookForm form, const desktop::Localization& texts,
                                 std::function<bool(const core::DialRequest&)> dial,
                                 std::function<void()> changed, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      form_(std::move(form)),
      texts_(texts),
      dial_(std::move(dial)),
      changed_(std::move(changed)),
      ask_([this](const QString& question) {
          // The question sets no explicit default button.
          return QMessageBox::question(this, kMessageTitle, question,
                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
      }),
      notify_(
          [this](const QString& message) { QMessageBox::warning(this, kMessageTitle, message); }) {
    setObjectName(QStringLiteral("frmPhonebook"));
    setWindowTitle(desktop::WithoutMnemonic(texts.LoadText(Text::Phonebook)));

    auto* grid = new QGridLayout;
    // The first column is at least 1440 - 120 = 1320 twips wide, which after the 120-twip left
    // margin puts every box at kBoxLeft.
    grid->setContentsMargins(px(kLabelLeft), 0, px(kRightMargin), 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(px(kBoxGap));
    grid->setColumnMinimumWidth(0, px(kBoxLeft - kLabelLeft));
    const auto row = [&](const QString& caption, QWidget* box, int at) {
        grid->addWidget(new QLabel(caption, this), at, 0);
        // The position box is aligned left, so it keeps its narrower width instead of stretching
        // across the column.
        grid->addWidget(box, at, 1, box == cmbPosition_ ? Qt::AlignLeft : Qt::Alignment());
    };
    cmbPosition_ = entryBox(QStringLiteral("cmbPosition"), kPositionWidth);
    row(texts.LoadText(Text::Position), cmbPosition_, 0);
    cmbName_ = entryBox(QStringLiteral("cmbName"), kBoxWidth);
    row(texts.LoadText(Text::Name), cmbName_, 1);
    cmbNumber_ = entryBox(QStringLiteral("cmbNumber"), kBoxWidth);
    row(texts.LoadText(Text::Number), cmbNumber_, 2);
    cmbAlias_ = new QComboBox(this);
    cmbAlias_->setObjectName(QStringLiteral("cmbAlias"));
    cmbAlias_->setMinimumWidth(px(kBoxWidth));
    cmbAlias_->setFont(boxFont());
    cmbAlias_->setStyleSheet(kBoxStyle);
    // The alias list is filled once here; showForm sets only its index.
    cmbAlias_->addItems(form_.aliasList());
    row(QStringLiteral("Srv ") + texts.LoadText(Text::Alias), cmbAlias_, 3);

    const auto button = [&](const QString& name, Text caption) {
        auto* b = new QPushButton(texts.LoadText(caption), this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        b->setMinimumSize(px(kButtonWidth), px(kButtonHeight));
        b->setStyleSheet(buttonColourStyle(colour::kCyan));
        return b;
    };
    btnSearch_ = button(QStringLiteral("btnSearch"), Text::Search);
    btnAdd_ = button(QStringLiteral("btnAdd"), Text::AddEdit);
    btnDelete_ = button(QStringLiteral("btnDelete"), Text::Delete);
    btnDial_ = button(QStringLiteral("btnDial"), Text::Dial);
    btnCancel_ = button(QStringLiteral("btnCancel"), Text::Exit);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    for (QPushButton* b : {btnSearch_, btnAdd_, btnDelete_, btnDial_, btnCancel_}) {
        buttons->addWidget(b);
    }
    // The filter on the Add button is there for Escape; see eventFilter.
    btnAdd_->installEventFilter(this);

    // Grows rather than clips when a translated caption is longer.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, px(kFirstBoxTop), 0, 0);
    outer->setSpacing(px(kButtonsGap));
    outer->addLayout(grid);
    outer->addLayout(buttons);
    // With a fixed size, the window takes its layout's size and cannot be resized by the user.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    connectBox(cmbPosition_, Box::Position);
    connectBox(cmbName_, Box::Name);
    connectBox(cmbNumber_, Box::Number);
    connect(cmbAlias_, &QComboBox::activated, this, [this](int index) {
        form_.AliasChosen(index);
        showForm();
    });
    cmbAlias_->installEventFilter(this);
    connect(btnSearch_, &QPushButton::clicked, this, &PhonebookWindow::search);
    connect(btnAdd_, &QPushButton::clicked, this, &PhonebookWindow::addOrSave);
    connect(btnDelete_, &QPushButton::clicked, this, &PhonebookWindow::deleteEntry);
    connect(btnDial_, &QPushButton::clicked, this, &PhonebookWindow::dial);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);

    showForm();
}

QComboBox* PhonebookWindow::entryBox(const QString& name, int width) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    box->setEditable(true);
    box->setMinimumWidth(px(width));
    box->setFont(boxFont());
    box->setStyleSheet(kBoxStyle);
    // With NoInsert, Enter does not add the typed text to the list as a new item.
    box->setInsertPolicy(QComboBox::NoInsert);
    // Typed text stays typed: completion would finish it into an entry, and
    // the box would pick the entry that the finished text matches.
    box->setCompleter(nullptr);
    // Cutting the box's own editingFinished handling leaves the box's index to the form when the
    // user leaves the field.
    disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
    return box;
}

void PhonebookWindow::connectBox(QComboBox* box, Box which) {
    // textEdited fires for typing only, so showForm's setText calls do not come back here.
    connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, which](const QString& typed) {
        form_.Typed(which, typed);
        showForm();
    });
    connect(box, &QComboBox::activated, this, [this, which](int index) {
        form_.Chosen(which, index);
        showForm();
    });
    // Both the box and its line edit are filtered, because key presses go to the line edit while
    // it has focus.
    box->installEventFilter(this);
    box->lineEdit()->installEventFilter(this);
}

void PhonebookWindow::showForm() {
    // The line edits are not blocked, but their textEdited fires only for typing, so showForm's
    // own changes do not reach the form.
    const QSignalBlocker b1(cmbPosition_), b2(cmbName_), b3(cmbNumber_), b4(cmbAlias_);
    // A refill clears the boxes and so would drop typed text, which is why it happens only when
    // the revision changes. Each entry adds one item to all three boxes, so index i names the same
    // entry in each of them.
    if (shownRevision_ != form_.listRevision()) {
        for (QComboBox* box : {cmbPosition_, cmbName_, cmbNumber_}) {
            box->clear();
        }
        for (const storage::PhonebookEntry& e : form_.entries()) {
            cmbPosition_->addItem(e.position);
            cmbName_->addItem(e.name);
            cmbNumber_->addItem(e.number);
        }
        shownRevision_ = form_.listRevision();
    }
    showBox(cmbPosition_, form_.index(Box::Position), form_.text(Box::Position));
    showBox(cmbName_, form_.index(Box::Name), form_.text(Box::Name));
    showBox(cmbNumber_, form_.index(Box::Number), form_.text(Box::Number));
    cmbAlias_->setCurrentIndex(form_.aliasIndex());

    btnSearch_->setEnabled(form_.searchEnabled());
    btnDelete_->setEnabled(form_.deleteEnabled());
    btnDial_->setEnabled(form_.dialEnabled());
    btnAdd_->setText(texts_.LoadText(form_.addCaption()));
    // The Add button is green while the form is editing and cyan otherwise; its style is set only
    // when it changes.
    const QString addStyle = buttonColourStyle(form_.editing() ? colour::kGreen : colour::kCyan);
    if (btnAdd_->styleSheet() != addStyle) {
        btnAdd_->setStyleSheet(addStyle);
    }
}

void PhonebookWindow::search() {
    const bool found = form_.Search();
    // The form is shown before the message, so the boxes behind the message show the search's
    // result.
    showForm();
    if (!found) {
        notify_(kNoMatch);
    }
}

void PhonebookWindow::addOrSave() {
    using Result = core::PhonebookForm::SaveResult;
    Result result = form_.AddOrSave();
    // If the user answers No to replacing, the form is shown again and focus goes to the position
    // box so that another position can be entered. If the user answers Yes, AddOrSave(true) saves
    // anyway.
    if (result == Result::AskReplace) {
        if (!ask_(texts_.LoadText(Text::ThisPositionIsUsed) + QLatin1Char('\n') +
                  texts_.LoadText(Text::ReplaceItQuestion))) {
            showForm();
            cmbPosition_->setFocus(Qt::OtherFocusReason);
            return;
        }
        result = form_.AddOrSave(true);
    }
    showForm();
    if (result == Result::Refused) {
        notify_(texts_.LoadText(form_.refusalText()));
    } else if (result == Result::Saved) {
        // changed_ is called only after an actual save, not after a refusal or a cancelled
        // replace.
        changed_();
    }
}

void PhonebookWindow::deleteEntry() {
    // CanDelete is checked first, so no question is asked when there is nothing to delete.
    if (!form_.CanDelete() || !ask_(texts_.LoadText(Text::DeletePositionQuestion))) {
        return;
    }
    if (form_.Delete()) {
        showForm();
        changed_();
    }
}

void PhonebookWindow::dial() {
    const std::optional<core::DialRequest> request = form_.Dial();
    // The window stays open when the form gives no request or when dial_ returns false.
    if (request && dial_(*request)) {
        accept();
    }
}

bool PhonebookWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool inEntryBox = watched == cmbPosition_ || watched == cmbName_ ||
                            watched == cmbNumber_ || watched == cmbPosition_->lineEdit() ||
                            watched == cmbName_->lineEdit() || watched == cmbNumber_->lineEdit();
    // Escape closes the window from anywhere but these two.
    if ((watched == btnAdd_ || watched == cmbAlias_) && isKey(event, {Qt::Key_Escape})) {
        return true;
    }
    // Enter in an entry box is consumed for a search, so it never reaches the dialog's
    // default-button handling.
    if (inEntryBox && isKey(event, {Qt::Key_Return, Qt::Key_Enter})) {
        search();  // also while the Search button is disabled
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace pelora::ui
