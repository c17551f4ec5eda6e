#include "applicationdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogparts.h"
#include "messagebox.h"

namespace pelora::ui {

namespace {
// A comma would split the stored entry.
const QRegularExpression kNoComma(QStringLiteral("[^,]*"));
constexpr int kCommandWidthCharacters = 36;
}  // namespace

ApplicationDialog::ApplicationDialog(core::ApplicationForm form, const desktop::Localization& texts,
                                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      form_(std::move(form)),
      texts_(texts),
      notify_(
          [this](const QString& message) { QMessageBox::warning(this, kMessageTitle, message); }) {
    chooseFile_ = [this] {
        const QString filters = texts_.LoadText(Text::ExecutableFiles) + QStringLiteral(" (*)") +
                                QStringLiteral(";;") + texts_.LoadText(Text::BatchFiles) +
                                QStringLiteral(" (*.sh)") + QStringLiteral(";;") +
                                texts_.LoadText(Text::SoundFiles) +
                                QStringLiteral(" (*.wav *.mp3 *.mid *.WAV *.MP3 *.MID)");
        // Owned by this dialog, which stays on top: owned by the main window
        // it would open beneath it.
        return QFileDialog::getOpenFileName(this, texts_.LoadText(Text::SelectFileToRun),
                                            QDir::homePath(), filters);
    };
    setObjectName(QStringLiteral("frmApplication"));
    setWindowTitle(texts.LoadText(Text::Applications));
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelora.svg")));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* label1 = new QLabel(texts.LoadText(Text::Alias), this);
    label1->setObjectName(QStringLiteral("Label1"));
    cmbApp_ = new QComboBox(this);
    cmbApp_->setObjectName(QStringLiteral("cmbApp"));
    cmbApp_->setEditable(true);
    cmbApp_->setInsertPolicy(QComboBox::NoInsert);
    // A new alias that begins like an existing one must not be completed
    // into it.
    cmbApp_->setCompleter(nullptr);
    cmbApp_->setValidator(new QRegularExpressionValidator(kNoComma, cmbApp_));
    auto* label2 = new QLabel(texts.LoadText(Text::Name), this);
    label2->setObjectName(QStringLiteral("Label2"));
    txtApp_ = new QLineEdit(this);
    txtApp_->setObjectName(QStringLiteral("txtApp"));
    txtApp_->setValidator(new QRegularExpressionValidator(kNoComma, txtApp_));
    txtApp_->setMinimumWidth(txtApp_->fontMetrics().averageCharWidth() * kCommandWidthCharacters);
    btnFile_ = new QToolButton(this);
    btnFile_->setObjectName(QStringLiteral("btnFile"));
    btnFile_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    btnFile_->setToolTip(texts.LoadText(Text::SelectFileToRun));
    chkDisplay_ = new QCheckBox(texts.LoadText(Text::Display), this);
    chkDisplay_->setObjectName(QStringLiteral("chkDisplay"));
    grid->addWidget(label1, 0, 0);
    grid->addWidget(cmbApp_, 0, 1, 1, 2);
    grid->addWidget(chkDisplay_, 0, 3);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(txtApp_, 1, 1, 1, 2);
    grid->addWidget(btnFile_, 1, 3);
    top->addLayout(grid);

    btnSave_ = new QPushButton(texts.LoadText(Text::Save), this);
    btnSave_->setObjectName(QStringLiteral("btnSave"));
    btnDelete_ = new QPushButton(texts.LoadText(Text::Delete), this);
    btnDelete_->setObjectName(QStringLiteral("btnDelete"));
    btnExit_ = new QPushButton(texts.LoadText(Text::Exit), this);
    btnExit_->setObjectName(QStringLiteral("btnExit"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnSave_, btnDelete_, btnExit_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    top->addLayout(buttons);

    connect(cmbApp_, &QComboBox::activated, this, [this](int index) {
        form_.ChooseAlias(index);
        showForm();
    });
    connect(cmbApp_->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& typed) {
        form_.EditAlias(typed);
        showForm();
    });
    connect(txtApp_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        form_.EditCommand(typed);
        showForm();
    });
    connect(chkDisplay_, &QCheckBox::toggled, this, [this](bool on) { form_.SetDisplay(on); });
    connect(btnFile_, &QToolButton::clicked, this, &ApplicationDialog::browse);
    connect(btnSave_, &QPushButton::clicked, this, &ApplicationDialog::save);
    connect(btnDelete_, &QPushButton::clicked, this, &ApplicationDialog::deleteEntry);
    connect(btnExit_, &QPushButton::clicked, this, &QDialog::reject);
    form_.Load();
    showForm();
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void ApplicationDialog::showForm() {
    const QSignalBlocker blockAlias(cmbApp_);
    const QSignalBlocker blockDisplay(chkDisplay_);
    ShowItems(cmbApp_, form_.aliases());
    if (cmbApp_->currentIndex() != form_.aliasIndex() && form_.aliasIndex() < cmbApp_->count()) {
        cmbApp_->setCurrentIndex(form_.aliasIndex());
    }
    if (cmbApp_->currentText() != form_.alias()) {
        cmbApp_->setEditText(form_.alias());
    }
    if (txtApp_->text() != form_.command()) {
        txtApp_->setText(form_.command());
    }
    chkDisplay_->setChecked(form_.display());
    chkDisplay_->setEnabled(form_.displayEnabled());
    btnSave_->setEnabled(form_.saveEnabled());
    btnDelete_->setEnabled(form_.deleteEnabled() && !form_.aliases().isEmpty());
}

void ApplicationDialog::browse() {
    settle(form_.ChooseFile(chooseFile_()));
}

void ApplicationDialog::save() {
    form_.EditAlias(cmbApp_->currentText());
    form_.EditCommand(txtApp_->text());
    form_.SetDisplay(chkDisplay_->isChecked());
    settle(form_.Save());
    setFocus();
}

void ApplicationDialog::deleteEntry() {
    settle(form_.Delete());
    setFocus();
}

void ApplicationDialog::settle(core::ApplicationForm::Outcome outcome) {
    using Outcome = core::ApplicationForm::Outcome;
    if (outcome == Outcome::Refused) {
        notify_(form_.refusalText() ? texts_.LoadText(form_.refusalText())
                                    : form_.refusalMessage());
    } else if (outcome == Outcome::NotWritten) {
        notify_(kSettingsNotWritten);
    }
    showForm();
}

void ApplicationDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelora::ui
