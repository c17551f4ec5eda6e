/*
 * Edits the names of X10 devices, each addressed by a house letter and a unit number. Every user
 * choice goes into form_, which holds all the dialog's state; showForm then copies the form back
 * into the three boxes. Add/Edit and Delete first hand the typed name to the form, then pass the
 * form's outcome to settle. settle asks for confirmation through ask_, reports refusals through
 * notify_ and redraws. The constructor loads the devices before it fixes the dialog's size.
 */
#include "x10dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dialogparts.h"
#include "messagebox.h"

namespace pelora::ui {

namespace {}  // namespace

X10Dialog::X10Dialog(core::X10DeviceForm form, const desktop::Localization& texts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      form_(std::move(form)),
      texts_(texts),
      ask_([this](const QString& question) {
          // Changing or deleting a device's name is never the default.
          return QMessageBox::question(this, kMessageTitle, question,
                                       QMessageBox::Yes | QMessageBox::No,
                                       QMessageBox::No) == QMessageBox::Yes;
      }),
      notify_(
          [this](const QString& message) { QMessageBox::warning(this, kMessageTitle, message); }) {
    setObjectName(QStringLiteral("frmX10Config"));
    setWindowTitle(QStringLiteral("X10 ") + texts.LoadText(Text::Configuration));
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelora.svg")));
    auto* top = new QVBoxLayout(this);
    auto* frame = new QGroupBox(texts.LoadText(Text::DeviceDescription), this);
    frame->setObjectName(QStringLiteral("Frame2"));
    auto* grid = new QGridLayout(frame);
    // Puts the label in column 0 and the box in column 1 of grid row at, both owned by frame, and
    // returns the box so that the caller keeps it.
    const auto row = [&](Text id, int at, const QString& name) {
        grid->addWidget(new QLabel(texts.LoadText(id), frame), at, 0);
        auto* box = new QComboBox(frame);
        box->setObjectName(name);
        grid->addWidget(box, at, 1);
        return box;
    };
    HCListbox_ = row(Text::HouseCode, 0, QStringLiteral("HCListbox"));
    DCListbox_ = row(Text::DeviceCode, 1, QStringLiteral("DCListbox"));
    X10DescCombo_ = row(Text::Description, 2, QStringLiteral("X10DescCombo"));
    X10DescCombo_->setEditable(true);
    X10DescCombo_->setInsertPolicy(QComboBox::NoInsert);
    // A new name that begins like an existing one must not be completed
    // into it.
    X10DescCombo_->setCompleter(nullptr);
    // Room for the longest name a device may have.
    X10DescCombo_->setMinimumContentsLength(devices::kX10NameLength);
    // Box index i shows letter 'A' + i (index 2 shows C), so the index passed to the form is
    // zero-based.
    for (int house = 0; house < devices::kX10Houses; ++house) {
        HCListbox_->addItem(QString(QChar(char16_t(u'A' + house))));
    }
    // Index 0 shows unit 1, so the zero-based index, not the printed number, goes to ChooseUnit.
    for (int unit = 1; unit <= devices::kX10Units; ++unit) {
        DCListbox_->addItem(QString::number(unit));
    }
    top->addWidget(frame);

    btnCancel_ = new QPushButton(texts.LoadText(Text::Exit), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    X10AddButton_ = new QPushButton(texts.LoadText(Text::AddEdit), this);
    X10AddButton_->setObjectName(QStringLiteral("X10AddButton"));
    X10DelButton_ = new QPushButton(texts.LoadText(Text::Delete), this);
    X10DelButton_->setObjectName(QStringLiteral("X10DelButton"));
    auto* buttons = new QHBoxLayout;
    // With auto-default off, a focused button does not become the default, so Enter does not press
    // it.
    for (QPushButton* b : {btnCancel_, X10AddButton_, X10DelButton_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);

    // activated fires only on a user's choice, not on setCurrentIndex. The form may change the
    // other fields too, so each choice is followed by a full redraw.
    connect(HCListbox_, &QComboBox::activated, this, [this](int house) {
        form_.ChooseHouse(house);
        showForm();
    });
    connect(DCListbox_, &QComboBox::activated, this, [this](int unit) {
        form_.ChooseUnit(unit);
        showForm();
    });
    connect(X10DescCombo_, &QComboBox::activated, this, [this](int index) {
        form_.ChooseDescription(index);
        showForm();
    });
    // Keeps the form's text in step with typing. showForm blocks this signal so that its own
    // setEditText does not feed back.
    connect(X10DescCombo_, &QComboBox::editTextChanged, this,
            [this](const QString& typed) { form_.SetText(typed); });
    connect(X10AddButton_, &QPushButton::clicked, this, &X10Dialog::addOrEdit);
    connect(X10DelButton_, &QPushButton::clicked, this, &X10Dialog::deleteDevice);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    LoadX10Devices();
    // Fixes the dialog to the layout's size hint. This comes after loading, so the boxes already
    // hold their contents.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void X10Dialog::LoadX10Devices() {
    form_.Load();
    showForm();
}

void X10Dialog::showForm() {
    // Without these blockers, setting the widgets would fire the slots above and write back into
    // form_ while it is being shown. The list is filled before the index is chosen, and the edit
    // text is set last, because setCurrentIndex replaces the text.
    const QSignalBlocker blockHouse(HCListbox_);
    const QSignalBlocker blockUnit(DCListbox_);
    const QSignalBlocker blockText(X10DescCombo_);
    HCListbox_->setCurrentIndex(form_.house());
    DCListbox_->setCurrentIndex(form_.unit());
    ShowItems(X10DescCombo_, form_.descriptions());
    X10DescCombo_->setCurrentIndex(form_.descriptionIndex());
    X10DescCombo_->setEditText(form_.text());
}

void X10Dialog::addOrEdit() {
    // Reads the box once more at the click, so the form acts on exactly what is shown.
    form_.SetText(X10DescCombo_->currentText());
    settle(form_.AddOrEdit());
}

void X10Dialog::deleteDevice() {
    form_.SetText(X10DescCombo_->currentText());
    settle(form_.Delete());
}

void X10Dialog::settle(core::X10DeviceForm::Outcome outcome) {
    using Outcome = core::X10DeviceForm::Outcome;
    // Answering No returns without a redraw, so the typed name stays. Answering Yes lets Confirm's
    // outcome go through the same checks below as a direct outcome.
    if (outcome == Outcome::AskModify || outcome == Outcome::AskDelete) {
        const Text question =
            outcome == Outcome::AskModify ? Text::ModifyDeviceQuestion : Text::DeleteDeviceQuestion;
        if (!ask_(texts_.LoadText(question))) {
            return;
        }
        outcome = form_.Confirm();
    }
    if (outcome == Outcome::Refused) {
        QString message = texts_.LoadText(form_.refusalText());
        // Only this refusal gets the list of forbidden characters appended to its text.
        if (form_.refusalText() == Text::X10NameForbiddenCharacters) {
            message += core::kForbiddenCharactersList;
        }
        notify_(message);
        return;
    }
    // Unlike a refusal, this case warns and still redraws the form.
    if (outcome == Outcome::NotWritten) {
        notify_(kSettingsNotWritten);
    }
    showForm();
}

void X10Dialog::keyPressEvent(QKeyEvent* event) {
    // Escape closes the dialog through reject directly and does not reach QDialog's own key
    // handling.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelora::ui
