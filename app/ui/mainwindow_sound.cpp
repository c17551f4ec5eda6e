// The window's sounds: the alert's ringback, ring and burst, the key click,
// the play and ring volumes, mute and the level meters.
#include <QApplication>

#include "mainwindow.h"
#include "storage/settings.h"
#include "twips.h"

namespace pelora::ui {

// The volume buttons act on press; after release of a volume or mute button the focus moves to
// btnVoid_, away from the pressed button.
void MainWindow::buildSound() {
    connect(btnVolUp_, &QPushButton::pressed, this, &MainWindow::volumeUp);
    connect(btnVolDown_, &QPushButton::pressed, this, &MainWindow::volumeDown);
    for (QPushButton* b : {btnVolUp_, btnVolDown_, btnMute_}) {
        connect(b, &QPushButton::released, this, [this] { btnVoid_->setFocus(); });
    }
    connect(btnMute_, &QPushButton::clicked, this, &MainWindow::muteClicked);
    // The ring slider reaches the device only once ShowRingVolume has created a ring volume
    // control.
    connect(volRing_, &QSlider::valueChanged, this, [this](int value) {
        if (ringVolume_) {
            ringVolume_->SetVolume(sound::LevelToDeviceVolume(value));
        }
    });
}

void MainWindow::KeyBeep() {
    player_->KeyBeep(phone_->settings().beep, phone_->settings().playDevice);
}

void MainWindow::Tone(int hz, int ms, const QString& playDevice) {
    player_->Tone(hz, ms, playDevice);
}

void MainWindow::Tones(std::vector<std::pair<int, int>> tones, const QString& playDevice) {
    player_->Tones(std::move(tones), playDevice);
}

void MainWindow::PlaySound(const QString& path, core::SoundKind kind, const QString& playDevice) {
    switch (kind) {
        case core::SoundKind::Wave:
            player_->PlayWaveFile(path, playDevice, sound::WaveLength::Whole);
            break;
        case core::SoundKind::Mp3:
            player_->PlayMp3File(path, playDevice);
            break;
        case core::SoundKind::Midi:
            player_->PlayMidiFile(path, playDevice);
            break;
        // None plays nothing.
        case core::SoundKind::None:
            break;
    }
}

// --- the alert -------------------------------------------------------------------

void MainWindow::PlayRingback(const QString& playDevice) {
    player_->PlayRingback(playDevice);
}

void MainWindow::PlayRingFile(const QString& ringDevice) {
    // An empty ringFile_ means the melody was never written; RingFileProblem reports this case.
    if (!ringFile_.isEmpty()) {
        player_->PlayMidiFile(ringFile_, ringDevice);
    }
}

// An empty result means no problem; a missing ring file is reported before a missing sound font.
QString MainWindow::RingFileProblem() {
    if (ringFile_.isEmpty()) {
        return QStringLiteral("The ring melody %1 could not be written to %2")
            .arg(sound::kRingFileName, phone_->dataFolder());
    }
    if (player_->soundfont().isEmpty()) {
        return QStringLiteral("No General MIDI sound font (%1; Debian: fluid-soundfont-gm)")
            .arg(sound::SoundfontPaths().join(QStringLiteral(", ")));
    }
    return {};
}

void MainWindow::RingBurst(const QString& ringDevice, std::function<bool()> keepRinging) {
    player_->RingBurst(ringDevice, std::move(keepRinging));
}

void MainWindow::StopSounds() {
    player_->Stop();
}

void MainWindow::BringForward(bool restore) {
    // Without restore only the topmost flag is applied again, following the menu's check.
    if (restore) {
        if (isMinimized() || !isVisible()) {
            restoreFromTray();
        }
        // Also when another window covers the phone. Where the window
        // manager refuses to hand over the focus, the urgency hint still
        // marks the phone in the task bar.
        raise();
        activateWindow();
        QApplication::alert(this);
    }
    setTopmost(mnuOnTop_->isChecked());
}

void MainWindow::SetDisplayBackground(core::DisplayBackground background) {
    // Light cyan is the display's colour for every background but Ringing and Rung.
    QColor colour = colour::kLightCyan;
    if (background == core::DisplayBackground::Ringing) {
        colour = colour::kYellow;
    } else if (background == core::DisplayBackground::Rung) {
        colour = colour::kCyan;
    }
    QPalette p = label3_->palette();
    p.setColor(QPalette::Window, colour);
    label3_->setPalette(p);
}

QColor MainWindow::displayBackground() const {
    return label3_->palette().color(QPalette::Window);
}

void MainWindow::ShowRingVolume(bool shown) {
    // The control is made on first show for the current ring device; the signal blocker stops the
    // slider's valueChanged from writing the value just read straight back to the device.
    if (shown && !ringVolume_) {
        ringVolume_ = sound::VolumeControlFor(phone_->settings().ringDevice, {});
    }
    if (shown && ringVolume_) {
        const QSignalBlocker block(volRing_);
        volRing_->setValue(sound::DeviceVolumeToLevel(ringVolume_->Volume()));
    }
    volRing_->setVisible(shown);
}

// --- volume, mute, meters --------------------------------------------------------------

void MainWindow::volumeUp() {
    volumeStep(true);
}

void MainWindow::volumeDown() {
    volumeStep(false);
}

void MainWindow::volumeStep(bool up) {
    // The play volume control is made on first use for the current play device and dropped when
    // the audio dialog is accepted, so the next step builds one for the new device.
    if (!playVolume_) {
        playVolume_ = sound::VolumeControlFor(phone_->settings().playDevice,
                                              [this](float gain) { player_->SetGain(gain); });
    }
    (up ? btnVolDown_ : btnVolUp_)->setEnabled(true);
    const int level = sound::DeviceVolumeToLevel(playVolume_->Volume());
    const sound::VolumeStep step = up ? sound::VolumeUp(level) : sound::VolumeDown(level);
    // At a limit the button for that direction is disabled and the limit tone replaces the key
    // beep; a step the other way enables it again.
    if (step.atLimit) {
        (up ? btnVolUp_ : btnVolDown_)->setEnabled(false);
        player_->Tone(sound::kLimitToneHz, sound::kLimitToneMs, phone_->settings().playDevice);
    } else {
        KeyBeep();
    }
    playVolume_->SetVolume(sound::LevelToDeviceVolume(step.level));
    core::StatusModel& status = phone_->loop().status();
    status.text = phone_->texts().LoadText(Text::VolumeLevel) + QStringLiteral(" [0-255] = ") +
                  QString::number(step.level);
    // Age 0 marks the volume text as fresh on the status line.
    status.age = 0;
    render();
}

void MainWindow::muteClicked() {
    KeyBeep();
    phone_->SetMute(btnMute_->isChecked());
    // The button shows what the engine holds, not only what was clicked.
    render();
    btnVoid_->setFocus();
}

void MainWindow::DrawLevelMeters(int input, int output) {
    core::AppState& s = phone_->state();
    // Levels are clamped and stored in the state before drawing; the input meter shows mute, the
    // output meter ringing.
    s.InputLevel = sound::ClampLevel(input);
    s.OutputLevel = sound::ClampLevel(output);
    vuMeter_[0]->setLevel(s.InputLevel, phone_->muted());
    vuMeter_[1]->setLevel(s.OutputLevel, s.StateRinging);
}

}  // namespace pelora::ui
