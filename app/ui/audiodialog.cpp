#include "audiodialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "errorlabel.h"

namespace pelora::ui {

AudioDialog::AudioDialog(core::AudioForm form, const desktop::Localization& texts,
                         std::function<void()> levelMetersChanged, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      form_(std::move(form)),
      levelMetersChanged_(std::move(levelMetersChanged)) {
    setObjectName(QStringLiteral("frmAudio"));
    setWindowTitle(texts.LoadText(Text::AudioConfiguration));
    form_.Load();
    auto* top = new QVBoxLayout(this);

    auto* devices = new QGroupBox(texts.LoadText(Text::AudioDevices), this);
    devices->setObjectName(QStringLiteral("Frame1"));
    auto* grid = new QGridLayout(devices);
    const auto list = [&](Text id, int row, const QString& name, const QStringList& items,
                          int selected) {
        grid->addWidget(new QLabel(texts.LoadText(id), devices), row, 0);
        auto* box = new QComboBox(devices);
        box->setObjectName(name);
        box->addItems(items);
        box->setCurrentIndex(selected);
        grid->addWidget(box, row, 1, 1, 3);
        return box;
    };
    cmbRecDevice_ =
        list(Text::RecDevice, 0, QStringLiteral("cmbRecDevice"), form_.recordDevices, form_.record);
    cmbPlayDevice_ =
        list(Text::PlayDevice, 1, QStringLiteral("cmbPlayDevice"), form_.playDevices, form_.play);
    cmbRingDevice_ =
        list(Text::RingDevice, 2, QStringLiteral("cmbRingDevice"), form_.ringDevices, form_.ring);
    cmbRingDevice_->setEnabled(form_.ringListEnabled());
    grid->addWidget(new QLabel(texts.LoadText(Text::Latency), devices), 3, 0);
    txtLatency_ = new QLineEdit(form_.latency, devices);
    txtLatency_->setObjectName(QStringLiteral("txtLatency"));
    txtLatency_->setMaximumWidth(60);
    grid->addWidget(txtLatency_, 3, 1);
    chkNoRing_ = new QCheckBox(texts.LoadText(Text::NoRing), devices);
    chkNoRing_->setObjectName(QStringLiteral("chkNoRing"));
    chkNoRing_->setChecked(form_.noRing());
    grid->addWidget(chkNoRing_, 3, 2);
    top->addWidget(devices);

    auto* lower = new QHBoxLayout;
    auto* codecs = new QGroupBox(texts.LoadText(Text::Codec), this);
    codecs->setObjectName(QStringLiteral("Frame4"));
    auto* codecGrid = new QGridLayout(codecs);
    for (int i = 0; i < core::kCodecCount; ++i) {
        auto* check = new QCheckBox(QString::fromLatin1(core::kCodecNames[i]), codecs);
        check->setObjectName(QStringLiteral("chkCodec(%1)").arg(i));
        check->setToolTip(texts.LoadText(Text::AvailableCodecs));
        auto* option = new QRadioButton(codecs);
        option->setObjectName(QStringLiteral("optCodec(%1)").arg(i));
        option->setToolTip(texts.LoadText(Text::DefaultCodec));
        // A codec the engine cannot play is not offered.
        check->setEnabled(core::AudioForm::Playable(i));
        codecGrid->addWidget(check, i, 0);
        codecGrid->addWidget(option, i, 1);
        connect(check, &QCheckBox::clicked, this, [this, i](bool on) {
            form_.SetCodec(i, on);
            showCodecs();
        });
        connect(option, &QRadioButton::clicked, this, [this, i] { form_.defaultCodec = i; });
        chkCodec_[i] = check;
        optCodec_[i] = option;
    }
    lower->addWidget(codecs);

    auto* right = new QVBoxLayout;
    auto* misc = new QGroupBox(texts.LoadText(Text::Misc), this);
    misc->setObjectName(QStringLiteral("Frame3"));
    auto* miscLayout = new QVBoxLayout(misc);
    chkVU_ = new QCheckBox(texts.LoadText(Text::VuMeter), misc);
    chkVU_->setObjectName(QStringLiteral("chkVU"));
    chkVU_->setChecked(form_.levelMeters());
    chkBeep_ = new QCheckBox(texts.LoadText(Text::Beep), misc);
    chkBeep_->setObjectName(QStringLiteral("chkBeep"));
    chkBeep_->setChecked(form_.beep);
    miscLayout->addWidget(chkVU_);
    miscLayout->addWidget(chkBeep_);
    right->addWidget(misc);
    auto* dsp = new QGroupBox(QStringLiteral("DSP"), this);
    dsp->setObjectName(QStringLiteral("Frame2"));
    auto* dspLayout = new QVBoxLayout(dsp);
    chkDenoise_ = new QCheckBox(texts.LoadText(Text::Denoise), dsp);
    chkDenoise_->setObjectName(QStringLiteral("chkDenoise"));
    chkDenoise_->setChecked(form_.denoise);
    chkAgc_ = new QCheckBox(texts.LoadText(Text::Agc), dsp);
    chkAgc_->setObjectName(QStringLiteral("chkAgc"));
    chkAgc_->setChecked(form_.gainControl);
    chkEcho_ = new QCheckBox(texts.LoadText(Text::EchoCan), dsp);
    chkEcho_->setObjectName(QStringLiteral("chkEcho"));
    chkEcho_->setChecked(form_.echoCancel);
    chkEcho_->setEnabled(false);
    dspLayout->addWidget(chkDenoise_);
    dspLayout->addWidget(chkAgc_);
    dspLayout->addWidget(chkEcho_);
    right->addWidget(dsp);
    lower->addLayout(right);
    top->addLayout(lower);

    btnOK_ = new QPushButton(texts.LoadText(Text::Ok), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    btnCancel_ = new QPushButton(texts.LoadText(Text::Exit), this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    btnOK_->setAutoDefault(false);
    btnCancel_->setAutoDefault(false);
    // Refusals show here, above the button that met them.
    lblError_ = newErrorLabel(this);
    top->addWidget(lblError_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    top->addLayout(buttons);

    connect(chkVU_, &QCheckBox::clicked, this, [this](bool on) {
        form_.SetLevelMeters(on);
        if (levelMetersChanged_) {
            levelMetersChanged_();
        }
    });
    connect(chkBeep_, &QCheckBox::clicked, this, [this](bool on) { form_.beep = on; });
    connect(chkDenoise_, &QCheckBox::clicked, this, [this](bool on) { form_.denoise = on; });
    connect(chkAgc_, &QCheckBox::clicked, this, [this](bool on) { form_.gainControl = on; });
    connect(chkEcho_, &QCheckBox::clicked, this, [this](bool on) { form_.echoCancel = on; });
    connect(chkNoRing_, &QCheckBox::clicked, this, [this](bool on) {
        form_.SetNoRing(on);
        cmbRingDevice_->setEnabled(form_.ringListEnabled());
    });
    connect(btnOK_, &QPushButton::clicked, this, &AudioDialog::ok);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    showCodecs();
    // Fixed to its contents, and growing when a refusal shows.
    top->setSizeConstraint(QLayout::SetFixedSize);
}

void AudioDialog::showCodecs() {
    for (int i = 0; i < core::kCodecCount; ++i) {
        const QSignalBlocker block(chkCodec_[i]);
        chkCodec_[i]->setChecked(form_.codecChecked[i]);
        optCodec_[i]->setVisible(form_.codecChecked[i]);
    }
    // An exclusive group cannot show "none selected" by itself.
    for (QRadioButton* option : optCodec_) {
        option->setAutoExclusive(false);
        option->setChecked(false);
    }
    if (form_.defaultCodec >= 0) {
        optCodec_[form_.defaultCodec]->setChecked(true);
    }
    for (QRadioButton* option : optCodec_) {
        option->setAutoExclusive(true);
    }
}

void AudioDialog::ok() {
    form_.play = cmbPlayDevice_->currentIndex();
    form_.record = cmbRecDevice_->currentIndex();
    form_.ring = cmbRingDevice_->currentIndex();
    form_.latency = txtLatency_->text();
    const bool accepted = form_.Ok();
    lblError_->setText(form_.refusal());
    lblError_->setVisible(!accepted);
    if (accepted) {
        accept();
        return;
    }
    // The latency is the only box OK refuses.
    txtLatency_->setFocus(Qt::OtherFocusReason);
    txtLatency_->selectAll();
}

void AudioDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pelora::ui
