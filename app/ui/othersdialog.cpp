/*
 * Shows the optional features' switches, their ports and the auto-answer marks, all from a
 * core::OthersForm held by value. The form is loaded first, because building the port boxes and
 * the list reads it. A check box click sets that option on the form, showForm rereads every check
 * and every enabling from it, and changed_ lets the owner react. A right click on the list toggles
 * the marks of the selected rows. OK copies the port choices into the form and closes the dialog
 * only when the form's Ok accepts them; otherwise the refusal is shown in the error label.
 */
#include "othersdialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "errorlabel.h"
#include "twips.h"

namespace pelora::ui {

namespace {
namespace option = storage::option;

// Column widths of the auto-answer list, in twips.
constexpr int kPositionWidth = 500;
constexpr int kNameWidth = 1600;
constexpr int kMarkWidth = 800;
// The position column's caption: the first letters of "Position", and ".".
constexpr int kPositionCaptionLetters = 3;
}  // namespace

OthersDialog::OthersDialog(core::OthersForm form, const desktop::Localization& texts,
                           std::function<void()> changed, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      form_(std::move(form)),
      texts_(texts),
      changed_(std::move(changed)) {
    setObjectName(QStringLiteral("frmOthers"));
    setWindowTitle(QStringLiteral("Other configs"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelora.svg")));
    // Load must come before portBox below, which reads form_.bluetoothPort, form_.x10Port and
    // form_.ports().
    form_.Load();
    const QString enable = texts.LoadText(Text::Enable);
    auto* top = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;

    auto* frameBT = new QGroupBox(QStringLiteral("Bluetooth"), this);
    frameBT->setObjectName(QStringLiteral("frameBT"));
    auto* bt = new QGridLayout(frameBT);
    bt->addWidget(new QLabel(QStringLiteral(" BT Port"), frameBT), 0, 0);
    cmbBTPort_ = portBox(QStringLiteral("cmbBTPort"), form_.bluetoothPort, frameBT);
    bt->addWidget(cmbBTPort_, 0, 1);
    chkBT_ = checkBox(QStringLiteral("chkBT"), enable + QStringLiteral(" BT"), frameBT);
    bt->addWidget(chkBT_, 1, 0, 1, 2, Qt::AlignLeft);
    left->addWidget(frameBT);

    auto* frameX10 = new QGroupBox(QStringLiteral("X10"), this);
    frameX10->setObjectName(QStringLiteral("Frame1"));
    auto* x10 = new QGridLayout(frameX10);
    x10->addWidget(new QLabel(QStringLiteral("X10 Port"), frameX10), 0, 0);
    cmbX10Port_ = portBox(QStringLiteral("cmbX10Port"), form_.x10Port, frameX10);
    x10->addWidget(cmbX10Port_, 0, 1);
    chkX10_ = checkBox(QStringLiteral("chkX10"), enable + QStringLiteral(" X10"), frameX10);
    x10->addWidget(chkX10_, 1, 0, 1, 2, Qt::AlignLeft);
    left->addWidget(frameX10);

    // Infrared is shown for what it is: not available.
    auto* frameIR = new QGroupBox(texts.LoadText(Text::Infrared), this);
    frameIR->setObjectName(QStringLiteral("Frame2"));
    auto* ir = new QGridLayout(frameIR);
    ir->addWidget(new QLabel(QStringLiteral("IR Port"), frameIR), 0, 0);
    cmbIRPort_ = new QComboBox(frameIR);
    cmbIRPort_->setObjectName(QStringLiteral("cmbIRPort"));
    ir->addWidget(cmbIRPort_, 0, 1);
    chkIR_ = checkBox(QStringLiteral("chkIR"), enable + QStringLiteral(" IR"), frameIR);
    ir->addWidget(chkIR_, 1, 0, 1, 2, Qt::AlignLeft);
    // The infrared group is disabled as a whole, yet showForm still sets chkIR_ from the form
    // through box(kInfrared).
    frameIR->setEnabled(false);
    left->addWidget(frameIR);

    auto* misc = new QGroupBox(texts.LoadText(Text::Misc), this);
    misc->setObjectName(QStringLiteral("Frame3"));
    auto* miscLayout = new QVBoxLayout(misc);
    chkAppEna_ = checkBox(QStringLiteral("chkAppEna"), enable + QStringLiteral(" App"), misc);
    chkAA_ = checkBox(QStringLiteral("chkAA"), enable + QStringLiteral(" AA"), misc);
    chkUnfilt_ = checkBox(QStringLiteral("chkUnfilt"),
                          texts.LoadText(Text::Unfiltered) + QStringLiteral(" AA"), misc);
    chkMon_ = checkBox(QStringLiteral("chkMon"), enable + QStringLiteral(" Mon"), misc);
    for (QCheckBox* b : {chkAppEna_, chkAA_, chkUnfilt_, chkMon_}) {
        miscLayout->addWidget(b, 0, Qt::AlignLeft);
    }
    left->addWidget(misc);
    left->addStretch();
    columns->addLayout(left);

    auto* frameAA = new QGroupBox(texts.LoadText(Text::Autoanswer), this);
    frameAA->setObjectName(QStringLiteral("frameAA"));
    auto* aa = new QVBoxLayout(frameAA);
    lstAA_ = new QTreeWidget(frameAA);
    lstAA_->setObjectName(QStringLiteral("lstAA"));
    lstAA_->setRootIsDecorated(false);
    lstAA_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstAA_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstAA_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The caption is cut to three letters plus a dot; for a Position text of "Position" the header
    // reads "Pos.".
    lstAA_->setHeaderLabels(
        {texts.LoadText(Text::Position).left(kPositionCaptionLetters) + QLatin1Char('.'),
         texts.LoadText(Text::Name), texts.LoadText(Text::Enabled)});
    lstAA_->setColumnWidth(0, px(kPositionWidth));
    lstAA_->setColumnWidth(1, px(kNameWidth));
    lstAA_->setColumnWidth(2, px(kMarkWidth));
    // As wide as its columns; as tall as the options beside it.
    lstAA_->setMinimumWidth(px(kPositionWidth + kNameWidth + kMarkWidth) +
                            2 * lstAA_->frameWidth() +
                            lstAA_->verticalScrollBar()->sizeHint().width());
    // A right click toggles the marks instead of opening a menu.
    connect(lstAA_, &QWidget::customContextMenuRequested, this, [this] { toggleSelectedMarks(); });
    aa->addWidget(lstAA_);
    columns->addWidget(frameAA);
    top->addLayout(columns);

    lblError_ = newErrorLabel(this);
    top->addWidget(lblError_);
    btnOK_ = new QPushButton(texts.LoadText(Text::Ok), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnCancel_ = new QPushButton(texts.LoadText(Text::Exit), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnOK_->setAutoDefault(false);
    btnCancel_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    top->addLayout(buttons);

    // A pointer-to-member lets one lambda serve all six boxes. showForm follows the setter because
    // one option can change whether other boxes are enabled. changed_ is tested because an empty
    // std::function would throw if called.
    const auto onClick = [this](QCheckBox* box, void (core::OthersForm::*set)(bool)) {
        connect(box, &QCheckBox::clicked, this, [this, set](bool on) {
            (form_.*set)(on);
            showForm();
            if (changed_) {
                changed_();
            }
        });
    };
    onClick(chkAA_, &core::OthersForm::SetAutoAnswer);
    onClick(chkUnfilt_, &core::OthersForm::SetUnfiltered);
    onClick(chkBT_, &core::OthersForm::SetBluetooth);
    onClick(chkX10_, &core::OthersForm::SetX10);
    onClick(chkAppEna_, &core::OthersForm::SetApplications);
    onClick(chkMon_, &core::OthersForm::SetMonitoring);
    connect(btnOK_, &QPushButton::clicked, this, &OthersDialog::ok);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The list is filled once; after that only toggleSelectedMarks rewrites the mark column.
    fillMarks();
    showForm();
    top->setSizeConstraint(QLayout::SetFixedSize);
}

QCheckBox* OthersDialog::checkBox(const QString& name, const QString& caption, QWidget* parent) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    // The caption stands to the left of the box.
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
}

QComboBox* OthersDialog::portBox(const QString& name, int selected, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    // Each item stores the port's number as data, but the form's port value is a position in this
    // list, since ok() reads currentIndex back.
    for (const devices::PortListing& port : form_.ports()) {
        box->addItem(port.label, port.number);
    }
    box->setCurrentIndex(selected);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// Maps an option bit to its check box, or nullptr for any bit not listed; showForm passes only the
// seven listed bits.
QCheckBox* OthersDialog::box(int optionBit) const {
    switch (optionBit) {
        case option::kAutoAnswer:
            return chkAA_;
        case option::kBluetoothPhone:
            return chkBT_;
        case option::kUnfilteredAutoAnswer:
            return chkUnfilt_;
        case option::kX10:
            return chkX10_;
        case option::kApplications:
            return chkAppEna_;
        case option::kInfrared:
            return chkIR_;
        case option::kMonitoredEvents:
            return chkMon_;
        default:
            return nullptr;
    }
}

void OthersDialog::fillMarks() {
    lstAA_->clear();
    for (const core::OthersForm::AutoAnswerRow& row : form_.rows()) {
        auto* item = new QTreeWidgetItem(lstAA_);
        // Positions show without leading zeros, as a number.
        bool number = false;
        // A numeric position loses leading zeros and blanks, so "007" shows as "7". Text that is
        // not a number, such as "A1", is shown unchanged.
        const int position = row.position.trimmed().toInt(&number);
        item->setText(0, number ? QString::number(position) : row.position);
        item->setText(1, row.name);
        item->setText(2, texts_.LoadText(row.marked ? Text::Yes : Text::No));
    }
}

void OthersDialog::showForm() {
    for (int bit :
         {option::kAutoAnswer, option::kBluetoothPhone, option::kUnfilteredAutoAnswer, option::kX10,
          option::kApplications, option::kInfrared, option::kMonitoredEvents}) {
        // The block stops toggled and state signals for a state that comes from the form; clicked
        // does not fire for setChecked anyway.
        const QSignalBlocker block(box(bit));
        box(bit)->setChecked(form_.option(bit));
    }
    chkUnfilt_->setEnabled(form_.unfilteredEnabled());
    lstAA_->setEnabled(form_.marksEnabled());
    // A disabled list keeps no selection, so a later toggle cannot act on rows chosen while it was
    // enabled.
    if (!form_.marksEnabled()) {
        lstAA_->clearSelection();
    }
    cmbBTPort_->setEnabled(form_.bluetoothPortEnabled());
    cmbX10Port_->setEnabled(form_.x10PortEnabled());
}

void OthersDialog::toggleSelectedMarks() {
    // The method is public, so calls from outside are ignored while the list is disabled.
    if (!lstAA_->isEnabled()) {
        return;
    }
    QList<int> rows;
    for (QTreeWidgetItem* item : lstAA_->selectedItems()) {
        // Top-level indexes match positions in form_.rows(), since fillMarks adds one item per row
        // in that order.
        rows.append(lstAA_->indexOfTopLevelItem(item));
    }
    form_.ToggleMarks(rows);
    const auto& marks = form_.rows();
    // Only the toggled rows' mark text is rewritten, using the marks the form holds after
    // ToggleMarks.
    for (int row : rows) {
        lstAA_->topLevelItem(row)->setText(
            2, texts_.LoadText(marks[row].marked ? Text::Yes : Text::No));
    }
}

void OthersDialog::ok() {
    // The ports reach the form only at OK, as list positions.
    form_.bluetoothPort = cmbBTPort_->currentIndex();
    form_.x10Port = cmbX10Port_->currentIndex();
    const bool accepted = form_.Ok();
    // The refusal text is set even on acceptance, but the label is then hidden.
    lblError_->setText(form_.refusal());
    lblError_->setVisible(!accepted);
    if (accepted) {
        accept();
    }
}

void OthersDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelora::ui
