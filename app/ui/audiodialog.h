// The audio dialog: shows the audio form and reports choices and clicks.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <functional>

#include "core/audioform.h"

namespace pelora::ui {

class AudioDialog : public QDialog {
public:
    // levelMetersChanged: the main window shows or greys its meters at once.
    AudioDialog(core::AudioForm form, const desktop::Localization& texts,
                std::function<void()> levelMetersChanged, QWidget* parent);

    core::AudioForm& form() { return form_; }
    QComboBox* ringBox() const { return cmbRingDevice_; }
    QComboBox* playBox() const { return cmbPlayDevice_; }
    QComboBox* recordBox() const { return cmbRecDevice_; }
    QLineEdit* latencyBox() const { return txtLatency_; }
    QCheckBox* codecBox(int row) const { return chkCodec_[row]; }
    QRadioButton* codecOption(int row) const { return optCodec_[row]; }
    QCheckBox* noRingBox() const { return chkNoRing_; }
    QCheckBox* denoiseBox() const { return chkDenoise_; }
    QCheckBox* gainBox() const { return chkAgc_; }
    QPushButton* okButton() const { return btnOK_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showCodecs();
    void ok();

    core::AudioForm form_;
    std::function<void()> levelMetersChanged_;
    QComboBox* cmbRecDevice_;
    QComboBox* cmbPlayDevice_;
    QComboBox* cmbRingDevice_;
    QLineEdit* txtLatency_;
    QCheckBox* chkNoRing_;
    std::array<QCheckBox*, core::kCodecCount> chkCodec_{};
    std::array<QRadioButton*, core::kCodecCount> optCodec_{};
    QCheckBox* chkVU_;
    QCheckBox* chkBeep_;
    QCheckBox* chkDenoise_;
    QCheckBox* chkAgc_;
    QCheckBox* chkEcho_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
    QLabel* lblError_;
};

}  // namespace pelora::ui
