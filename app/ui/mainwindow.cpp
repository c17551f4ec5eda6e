#include "mainwindow.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>

#include "core/placement.h"
#include "messagebox.h"
#include "plaintext.h"
#include "storage/settings.h"
#include "twips.h"

namespace pelora::ui {

namespace {

// The window's designed client size, status line included.
constexpr int kClientWidth = 3495;
constexpr int kClientHeight = 3790;
constexpr int kStatusLineHeight = 360;
// How long to wait for the window manager's frame: 200 times 50 ms (a
// loaded machine may take seconds to frame a new window).
constexpr int kFrameSettleTries = 200;
constexpr std::chrono::milliseconds kFrameSettleStep{50};

QLabel* boxLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                 int width, int height, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    place(label, left, top, width, height);
    return label;
}

QPushButton* faceButton(QWidget* parent, const QString& name, const QString& text, int left,
                        int top, int width, int height, const QFont& font) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // No button keeps the focus: every key reaches the window's key map.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(font);
    place(button, left, top, width, height);
    return button;
}

void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

void setStyleIfChanged(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) {
        widget->setStyleSheet(style);
    }
}

QColor flashColour(bool lit) {
    return lit ? colour::kYellow : QColor(Qt::black);
}

}  // namespace

MainWindow::MainWindow(core::Phone::Options options, sound::SinkFactory sinks, QString soundfont) {
    setObjectName(QStringLiteral("frmMain"));
    core::Phone::PrepareEnvironment();  // before the sound player's thread
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    connect(wakeNotifier_.get(), &QSocketNotifier::activated, this, &MainWindow::wakeUp);
    player_ = std::make_unique<sound::SoundPlayer>(std::move(sinks), std::move(soundfont));
    ringFile_ = sound::InstallRingFile(options.dataFolder);
    options.alertOutput = this;
    phone_ = std::make_unique<core::Phone>(std::move(options), static_cast<core::Face&>(*this));
    setWindowIcon(QIcon(QStringLiteral(":/icons/pelora.svg")));
    buildFace();
    buildMenus();
    for (QMenu* menu : findChildren<QMenu*>()) {
        connect(menu, &QMenu::aboutToHide, this, &MainWindow::keyboardBackToThePhone,
                Qt::QueuedConnection);
    }
    connect(&timerFlash_, &QTimer::timeout, this, &MainWindow::flashTick);
    connect(&timerDelete_, &QTimer::timeout, this, &MainWindow::deleteTick);
    connect(&timerCallTimer_, &QTimer::timeout, this, &MainWindow::callTimerTick);
    connect(&timerRing_, &QTimer::timeout, this, &MainWindow::ringTick);
    timerRing_.setInterval(5000);
    buildSound();
    connect(&timerCheckRegStatus_, &QTimer::timeout, this, [this] {
        phone_->CheckRegistrationTick();
        render();
    });
    connect(&timerCounters_, &QTimer::timeout, this, [this] {
        phone_->CountersTick();
        updateTimers();
    });
    timerCounters_.setInterval(50);
    timerFlash_.setInterval(300);
    timerDelete_.setInterval(500);
    timerCallTimer_.setInterval(500);
    timerCheckRegStatus_.setInterval(5000);
}

MainWindow::~MainWindow() {
    if (!exitRequested_) {  // Exit has already stopped the phone
        phone_->Exit();
    }
    // The engine's thread has stopped: nothing wakes the window any more.
    wakeNotifier_.reset();
    ::close(wakeFd_);
}

void MainWindow::buildFace() {
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    client_->setFixedSize(px(kClientWidth), px(kClientHeight));
    setCentralWidget(client_);

    const QFont tahoma = designFont(QStringLiteral("Tahoma"), 8.25, true);
    const QFont tahomaPlain = designFont(QStringLiteral("Tahoma"), 8.25);
    const QFont tahomaSmall = designFont(QStringLiteral("Tahoma"), 6.75);

    btnVoid_ = new QWidget(client_);
    btnVoid_->setObjectName(QStringLiteral("btnVoid"));
    btnVoid_->setFocusPolicy(Qt::StrongFocus);
    place(btnVoid_, 0, 120, 3495, 3375);

    label3_ = new QLabel(btnVoid_);
    label3_->setTextFormat(Qt::PlainText);
    label3_->setObjectName(QStringLiteral("Label3"));
    label3_->setFrameStyle(QFrame::Box | QFrame::Plain);
    label3_->setAutoFillBackground(true);
    label3_->setFont(designFont(QStringLiteral("Verdana"), 9, true));
    place(label3_, 120, 0, 2295, 615);
    QPalette background = label3_->palette();
    background.setColor(QPalette::Window, colour::kLightCyan);
    label3_->setPalette(background);

    lblSrv_ = new QLabel(btnVoid_);
    lblSrv_->setTextFormat(Qt::PlainText);
    lblSrv_->setObjectName(QStringLiteral("lblSrv"));
    lblSrv_->setAlignment(Qt::AlignCenter);
    lblSrv_->setFont(designFont(QStringLiteral("Verdana"), 18, true));
    place(lblSrv_, 240, 120, 2175, 495);

    lblDisplay_ = new QLabel(btnVoid_);
    lblDisplay_->setTextFormat(Qt::PlainText);
    lblDisplay_->setObjectName(QStringLiteral("lblDisplay"));
    lblDisplay_->setAlignment(Qt::AlignCenter);
    lblDisplay_->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblDisplay_->setFont(designFont(QStringLiteral("Tahoma"), 9, true));
    place(lblDisplay_, 120, 0, 2295, 615);
    lblDisplay_->installEventFilter(this);

    lblNMsg_ = boxLabel(btnVoid_, QStringLiteral("lblNMsg"), QStringLiteral("N"), 2520, 60, 255,
                        255, tahoma);
    lblOMsg_ = boxLabel(btnVoid_, QStringLiteral("lblOMsg"), QStringLiteral("O"), 2520, 300, 255,
                        255, tahoma);
    lblCurCall_ = boxLabel(btnVoid_, QStringLiteral("lblCurCall"), QStringLiteral("-"), 2760, 60,
                           255, 255, tahoma);
    lblCodec_ =
        boxLabel(btnVoid_, QStringLiteral("lblCodec"), QString(), 2760, 300, 495, 255, tahomaPlain);
    lblCodec_->installEventFilter(this);
    // Beside the codec: the call shown is encrypted.
    picLock_ = new QLabel(btnVoid_);
    picLock_->setObjectName(QStringLiteral("picLock"));
    picLock_->setScaledContents(true);
    picLock_->setPixmap(
        QIcon(QStringLiteral(":/icons/padlock.svg")).pixmap(px(180) * 2, px(225) * 2));
    place(picLock_, 3285, 315, 180, 225);
    picLock_->hide();
    lblMissed_ = boxLabel(btnVoid_, QStringLiteral("lblMissed"), QStringLiteral("M"), 3000, 60, 255,
                          255, tahoma);
    lblMissed_->installEventFilter(this);
    lblMonitor_ = new QLabel(btnVoid_);
    lblMonitor_->setTextFormat(Qt::PlainText);
    lblMonitor_->setObjectName(QStringLiteral("lblMonitor"));
    lblMonitor_->setStyleSheet(QStringLiteral("background-color: #ff0000;"));
    place(lblMonitor_, 2280, 480, 135, 135);

    for (int n = 1; n <= core::kServerCount; ++n) {
        QPushButton* b = faceButton(btnVoid_, QStringLiteral("optReg(%1)").arg(n),
                                    QString::number(n), 120 + 240 * (n - 1), 720, 255, 255, tahoma);
        b->setCheckable(true);
        b->setAutoExclusive(true);
        connect(b, &QPushButton::pressed, this, [this, n] {
            phone_->SelectServer(n);
            btnVoid_->setFocus();
        });
        optReg_[n] = b;
    }
    const auto picture = [&](const QString& name, const QString& icon, int left, int width,
                             int height) {
        auto* label = new QLabel(btnVoid_);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(name);
        label->setScaledContents(true);
        label->setPixmap(QIcon(icon).pixmap(px(width) * 2, px(height) * 2));
        place(label, left, 720, width, height);
        return label;
    };
    picIR_ =
        picture(QStringLiteral("picIR"), QStringLiteral(":/icons/infrared.svg"), 2205, 180, 225);
    picApp_ = picture(QStringLiteral("picApp"), QStringLiteral(":/icons/applications.svg"), 2415,
                      180, 225);
    picAA_ =
        picture(QStringLiteral("picAA"), QStringLiteral(":/icons/auto-answer.svg"), 2610, 300, 225);
    picBT_ =
        picture(QStringLiteral("picBT"), QStringLiteral(":/icons/bluetooth.svg"), 2925, 180, 240);
    picX10_ = picture(QStringLiteral("picX10"), QStringLiteral(":/icons/x10.svg"), 3120, 240, 240);
    picBT_->installEventFilter(this);

    for (int i = 0; i < 2; ++i) {
        QPushButton* b = faceButton(btnVoid_, QStringLiteral("btnFunction(%1)").arg(i), QString(),
                                    i == 0 ? 120 : 1800, 1080, 1575, 255, tahoma);
        b->setEnabled(false);
        connect(b, &QPushButton::pressed, this, [this, i] {
            phone_->keypad().FunctionButton(i);
            executeTick();
        });
        connect(b, &QPushButton::released, this, [this] {
            phone_->keypad().FunctionButtonReleased();
            btnVoid_->setFocus();
        });
        btnFunction_[i] = b;
    }

    const QFont keypadFont = designFont(QStringLiteral("Tahoma"), 12, true);
    const char* captions[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "#"};
    for (int n = 0; n < 12; ++n) {
        // Rows of three from "1"; the last row is "*", "0", "#".
        const int slot = n == 0 ? 10 : n == 10 ? 9 : n == 11 ? 11 : n - 1;
        QPushButton* b = faceButton(btnVoid_, QStringLiteral("butKeypad(%1)").arg(n),
                                    QString::fromLatin1(captions[n]), 120 + 360 * (slot % 3),
                                    1560 + 360 * (slot / 3), 375, 375, keypadFont);
        setStyleIfChanged(b, buttonColourStyle(colour::kCyan, Qt::black));
        // A digit sent in a call lasts while the button is held.
        connect(b, &QPushButton::pressed, this, [this, n] {
            phone_->keypad().KeypadKeyDown(n);
            render();
        });
        connect(b, &QPushButton::released, this, [this] {
            phone_->keypad().KeyReleased();
            btnVoid_->setFocus();
        });
        butKeypad_[n] = b;
    }

    btnTransfer_ = faceButton(btnVoid_, QStringLiteral("btnTransfer"), QString(), 120, 2985, 1095,
                              270, tahomaSmall);
    setStyleIfChanged(btnTransfer_, buttonColourStyle(colour::kCyan, Qt::black));
    connect(btnTransfer_, &QPushButton::clicked, this, [this] {
        phone_->keypad().TransferButton();
        render();
    });

    volRing_ = new QSlider(Qt::Horizontal, btnVoid_);
    volRing_->setObjectName(QStringLiteral("volRing"));
    volRing_->setRange(0, 255);
    volRing_->setFocusPolicy(Qt::NoFocus);
    volRing_->hide();
    place(volRing_, 120, 3060, 1095, 135);

    lblDebug_ = new QLabel(QStringLiteral("Debug"), btnVoid_);
    lblDebug_->setTextFormat(Qt::PlainText);
    lblDebug_->setObjectName(QStringLiteral("lblDebug"));
    lblDebug_->setAlignment(Qt::AlignCenter);
    lblDebug_->setFont(tahoma);
    place(lblDebug_, 120, 3200, 1095, 255);
    lblDebug_->installEventFilter(this);

    // Directly on the window: memory buttons, "MEM", the in-call audio
    // panel and the status line.
    buildMemoryKeys(tahoma);

    frameAudio_ = new QWidget(client_);
    frameAudio_->setObjectName(QStringLiteral("frameAudio"));
    frameAudio_->setAutoFillBackground(true);
    place(frameAudio_, 1440, 1560, 1935, 1815);
    frameAudio_->hide();
    label5_ = new QLabel(frameAudio_);
    label5_->setTextFormat(Qt::PlainText);
    label5_->setObjectName(QStringLiteral("Label5"));
    label5_->setAlignment(Qt::AlignCenter);
    label5_->setFont(tahoma);
    place(label5_, 120, 120, 975, 255);
    label6_ = new QLabel(frameAudio_);
    label6_->setTextFormat(Qt::PlainText);
    label6_->setObjectName(QStringLiteral("Label6"));
    label6_->setAlignment(Qt::AlignCenter);
    label6_->setFont(tahoma);
    place(label6_, 120, 1080, 975, 255);
    btnVolDown_ = faceButton(frameAudio_, QStringLiteral("btnVolDown"), QStringLiteral("-"), 240,
                             360, 255, 390, keypadFont);
    btnVolUp_ = faceButton(frameAudio_, QStringLiteral("btnVolUp"), QStringLiteral("+"), 720, 360,
                           255, 390, keypadFont);
    btnMute_ =
        faceButton(frameAudio_, QStringLiteral("btnMute"), QString(), 240, 1320, 735, 255, tahoma);
    btnMute_->setCheckable(true);
    for (int i = 0; i < 2; ++i) {
        auto* meter = new LevelMeter(frameAudio_);
        meter->setObjectName(QStringLiteral("vuMeter(%1)").arg(i));
        meter->setAutoFillBackground(true);
        QPalette p = meter->palette();
        p.setColor(QPalette::Window, Qt::black);
        meter->setPalette(p);
        place(meter, 1320 + 360 * i, 120, 140, 1455);
        vuMeter_[i] = meter;
    }

    txtStatusBar_ = new QLineEdit(client_);
    txtStatusBar_->setObjectName(QStringLiteral("txtStatusBar"));
    txtStatusBar_->setReadOnly(true);
    txtStatusBar_->setFocusPolicy(Qt::NoFocus);
    txtStatusBar_->setFont(tahomaSmall);
    txtStatusBar_->setFrame(false);
    txtStatusBar_->setStyleSheet(
        QStringLiteral("QLineEdit { background: palette(button); color: #008000; }"));
    place(txtStatusBar_, 0, 3550, 3495, 240);

    // Without CustomizeWindowHint X11 window managers get the default
    // buttons, a maximise button among them, for a window of fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

bool MainWindow::startUp() {
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->geometry()
                             : QRect(0, 0, 1024, 768);
    const std::optional<QPoint> at = core::MainWindowPosition(
        phone_->profile().readText(storage::section::kGeneral, storage::key::kForm,
                                   storage::defaults::kForm),
        twips(screen.width()), twips(screen.height()));
    if (at) {
        // Close to its place at once; exact once the frame is known.
        framePosition_ = QPoint(px(at->x()), px(at->y()));
        move(*framePosition_);
    }
    if (!phone_->Start()) {
        return false;
    }
    startMinimized_ = phone_->commandLine().startMinimized;
    if (baseHeight_ == 0) {
        baseHeight_ = kClientHeight;
    }
    const storage::GeneralSettings& s = phone_->settings();
    mnuOnTop_->setChecked(s.onTop);
    if (s.onTop) {
        setTopmost(true);
    }
    mnuShowStatus_->setChecked(s.showStatus);
    applyShowStatus(s.showStatus);
    setMainCaptions();
    timerCheckRegStatus_.start();
    timerFlash_.start();
    // The start-up request (the registration pass) runs from the loop.
    QMetaObject::invokeMethod(
        this, [this] { executeTick(); }, Qt::QueuedConnection);
    return true;
}

void MainWindow::applyShowStatus(bool on) {
    client_->setFixedHeight(px(on ? baseHeight_ : baseHeight_ - kStatusLineHeight));
    adjustSize();
    setFixedSize(sizeHint());
}

void MainWindow::executeTick() {
    phone_->ExecuteTick();
    render();
}

void MainWindow::updateTimers() {
    const bool inCall = phone_->state().ActiveCallCount > 0;
    if (inCall != timerCallTimer_.isActive()) {
        inCall ? timerCallTimer_.start() : timerCallTimer_.stop();
    }
    // The tick counter serves the phone link's reply waits, and reads what
    // started programs print: a pipe left unread would stop them.
    const bool counting = phone_->state().PhoneOptionOn || phone_->readingProgramOutput();
    if (counting != timerCounters_.isActive()) {
        counting ? timerCounters_.start() : timerCounters_.stop();
    }
    const bool ringing = phone_->state().Ringing;
    if (ringing != timerRing_.isActive()) {
        ringing ? timerRing_.start() : timerRing_.stop();
    }
    const bool holding = !phone_->keypad().countersIdle();
    if (holding != timerDelete_.isActive()) {
        holding ? timerDelete_.start() : timerDelete_.stop();
    }
}

void MainWindow::flashTick() {
    phone_->FlashTick();
    renderIndicators();
    if (txtStatusBar_->text() != phone_->loop().status().text) {
        txtStatusBar_->setText(phone_->loop().status().text);
    }
}

void MainWindow::deleteTick() {
    phone_->keypad().DeleteTick();
    render();
}

void MainWindow::ringTick() {
    phone_->RingTick();
    render();
}

void MainWindow::callTimerTick() {
    phone_->CallTimerTick();
    render();
}

void MainWindow::renderIndicators() {
    const core::AppState& s = phone_->state();
    for (int n = 1; n <= core::kServerCount; ++n) {
        QColor back = palette().color(QPalette::Button);
        switch (s.window.ServerLights[n]) {
            case core::ServerLight::Unconfigured:
                break;
            case core::ServerLight::Configured:
                back = Qt::white;
                break;
            case core::ServerLight::Registered:
                back = colour::kGreen;
                break;
            case core::ServerLight::Overdue:
                back = colour::kRed;
                break;
        }
        setStyleIfChanged(optReg_[n],
                          buttonColourStyle(back, flashColour(phone_->indicatorLit(n))));
    }
    const auto flash = [&](QLabel* label, int bit) {
        setStyleIfChanged(
            label, QStringLiteral("color: %1;").arg(flashColour(phone_->indicatorLit(bit)).name()));
    };
    flash(lblMissed_, core::indicator::kMissedCalls);
    flash(lblNMsg_, core::indicator::kNewMessages);
    flash(lblOMsg_, core::indicator::kOldMessages);
    flash(lblCodec_, core::indicator::kCodecDiffers);
    const bool monitoring = (phone_->options() & storage::option::kMonitoredEvents) != 0;
    lblMonitor_->setVisible(monitoring && phone_->flashPhaseShown());
}

void MainWindow::render() {
    updateTimers();
    core::AppState& s = phone_->state();
    const core::FunctionPanel& panel = phone_->keypad().panel();
    const desktop::Localization& texts = phone_->texts();

    QString shown = s.window.DisplayLabel;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setTextIfChanged(lblDisplay_, shown);
    setTextIfChanged(lblSrv_, s.window.ServerLabel);
    setStyleIfChanged(lblSrv_,
                      QStringLiteral("color: %1;")
                          .arg(srvWhite_ ? QStringLiteral("#ffffff") : colour::kSilver.name()));
    setTextIfChanged(lblCurCall_, s.window.CurrentCallLabel);
    setTextIfChanged(lblCodec_, panel.codecLabel);

    const std::optional<Text> captions[2] = {panel.left, panel.right};
    const bool enabled[2] = {panel.leftEnabled, panel.rightEnabled};
    for (int i = 0; i < 2; ++i) {
        const QString caption = texts.LoadText(captions[i]);
        if (btnFunction_[i]->text() != caption) {
            btnFunction_[i]->setText(caption);
        }
        btnFunction_[i]->setEnabled(enabled[i]);
    }
    btnTransfer_->setVisible(panel.transferVisible);
    renderMemoryKeys();
    btnMute_->setEnabled(panel.muteEnabled);
    // The engine's mute, also after a call or a restart ended it.
    const bool muted = phone_->muted();
    if (btnMute_->isChecked() != muted) {
        btnMute_->setChecked(muted);
    }
    setStyleIfChanged(btnMute_, muted ? QStringLiteral("background-color: #ff0000;") : QString());
    const bool settingsAllowed = s.window.AudioMenusEnabled && !dialogOpen();
    mnuAudio_->setEnabled(settingsAllowed);
    mnuRegistration_->setEnabled(settingsAllowed);
    const bool meters = phone_->settings().levelMeters;
    for (QWidget* meter : vuMeter_) {
        meter->setEnabled(meters);
        QPalette p = meter->palette();
        p.setColor(QPalette::Window,
                   meters ? QColor(Qt::black) : palette().color(QPalette::Button));
        meter->setPalette(p);
    }
    frameAudio_->setVisible(s.window.AudioPanelVisible);

    const core::Registrations& regs = phone_->registrations();
    for (int n = 1; n <= core::kServerCount; ++n) {
        QPushButton* b = optReg_[n];
        const bool configured = s.window.ServerLights[n] != core::ServerLight::Unconfigured;
        b->setEnabled(configured && panel.serversEnabled);
        const QString tip =
            configured ? (regs.tooltip(n).isEmpty() ? s.ServerTable[n].Alias : regs.tooltip(n))
                       : QString();
        if (b->toolTip() != plainToolTip(tip)) {
            b->setToolTip(plainToolTip(tip));
        }
        if (n == s.DefaultServer && configured && !b->isChecked()) {
            b->setChecked(true);
        }
    }
    renderIndicators();

    const int options = phone_->options();
    picAA_->setVisible(options & storage::option::kAutoAnswer);
    picBT_->setVisible(options & storage::option::kBluetoothPhone);
    // Grey while the phone is not connected, or paused.
    picBT_->setEnabled(s.PhoneLinkUp && s.PhoneOptionOn);
    picX10_->setVisible(options & storage::option::kX10);
    picApp_->setVisible(options & storage::option::kApplications);
    picIR_->setVisible(options & storage::option::kInfrared);
    picLock_->setVisible(s.currentCallEncrypted());
    mnuApp_->setVisible(options & storage::option::kApplications);
    mnuX10_->setVisible(options & storage::option::kX10);
    mnuIR_->setVisible(options & storage::option::kInfrared);

    const core::StatusModel& status = phone_->loop().status();
    if (txtStatusBar_->text() != status.text) {
        txtStatusBar_->setText(status.text);
    }
    txtStatusBar_->setToolTip(plainToolTip(status.tooltip));
    lblNMsg_->setToolTip(plainToolTip(regs.newMessagesTooltip()));
    lblOMsg_->setToolTip(plainToolTip(regs.oldMessagesTooltip()));
    lblMissed_->setToolTip(plainToolTip(status.missedTooltip.isEmpty()
                                            ? texts.LoadText(Text::YouHave) + QStringLiteral("0") +
                                                  texts.LoadText(Text::MissedCalls)
                                            : status.missedTooltip));
    QColor debugColour = palette().color(QPalette::Button);
    if (debugLabelShown_) {
        debugColour = Qt::black;
    }
    if (s.DebugMode) {
        debugColour = status.debugWritten ? QColor(colour::kGreen) : QColor(Qt::black);
    }
    setStyleIfChanged(lblDebug_, QStringLiteral("color: %1;").arg(debugColour.name()));
}

void MainWindow::buildMemoryKeys(const QFont& font) {
    for (int k = 0; k < core::kMemoryKeyCount; ++k) {
        QPushButton* b = faceButton(client_, QStringLiteral("btnMem(%1)").arg(k), QString(),
                                    k % 2 == 0 ? 1440 : 2400, 1560 + 240 * (k / 2), 975, 255, font);
        setStyleIfChanged(b, buttonColourStyle(colour::kLightCyan, Qt::black));
        connect(b, &QPushButton::pressed, this, [this, k] {
            phone_->dialPreparation().MemoryKeyPressed(k);
            render();
        });
        connect(b, &QPushButton::released, this, [this] { btnVoid_->setFocus(); });
        btnMem_[static_cast<size_t>(k)] = b;
    }
    btnRecall_ = faceButton(client_, QStringLiteral("btnRECALL"), QStringLiteral("MEM"), 2400, 3120,
                            975, 255, font);
    connect(btnRecall_, &QPushButton::pressed, this, &MainWindow::recallPressed);
    connect(btnRecall_, &QPushButton::released, this, [this] { btnVoid_->setFocus(); });
}

// --- the core's requests -------------------------------------------------------

void MainWindow::Refresh() {
    // Several changes in one step draw once, after it.
    if (!renderPending_) {
        renderPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                renderPending_ = false;
                render();
            },
            Qt::QueuedConnection);
    }
}

void MainWindow::Splash(const QString& text) {
    hide();
    splash_.showStep(text, geometry());
}

void MainWindow::SplashDone() {
    splash_.hide();
    if (startMinimized_) {
        startMinimized_ = false;
        minimizeToTray();
    } else {
        show();
        render();
        settleFramePosition(kFrameSettleTries);
    }
    for (const QString& text : std::exchange(pendingNotices_, {})) {
        Notice(text);
    }
}

void MainWindow::keyboardBackToThePhone() {
    // A menu closed with Escape leaves its bar holding the keyboard: Enter
    // would open a menu instead of dialling and Escape would not hang up.
    // Unless another menu opened meanwhile, the keys go back to the phone;
    // the bar, losing the focus, lets go of its highlighted title itself.
    // (QMenuBar::setActiveAction would not do: it leaves the bar in its
    // open state, so that a title opens under the passing pointer and the
    // click on it closes it again.)
    if (QApplication::activePopupWidget()) {
        return;
    }
    if (isActiveWindow() && QApplication::focusWidget() != btnVoid_) {
        btnVoid_->setFocus();
    }
}

void MainWindow::settleFramePosition(int triesLeft) {
    // The stored position is the frame's, as x() and y() give it back. Until
    // the window manager has framed the window, a move places the client
    // area instead, and every start would lift the window by its title bar.
    if (!framePosition_) {
        return;
    }
    if (frameGeometry().topLeft() != geometry().topLeft()) {
        move(*framePosition_);
        framePosition_.reset();
    } else if (triesLeft > 0) {
        QTimer::singleShot(kFrameSettleStep, this,
                           [this, triesLeft] { settleFramePosition(triesLeft - 1); });
    } else {
        framePosition_.reset();  // no frame here (no window manager)
    }
}

void MainWindow::StatusLine(const QString& text) {
    phone_->loop().status().text = text;
    phone_->loop().status().age = 0;
    render();
}

void MainWindow::LanguageApplied() {
    setMainCaptions();
    render();
}

void MainWindow::Fatal(const QString& text) {
    splash_.hide();
    QMessageBox::warning(nullptr, kMessageTitle, text);
}

void MainWindow::Notice(const QString& text) {
    if (splash_.isVisible()) {
        // Shown over the window when the start is over.
        pendingNotices_.append(text);
        return;
    }
    // Not modal: start-up and calls go on while the user reads it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pelora"), text,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("fileNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MainWindow::Wake() {
    // From any thread after a post to a mailbox: a write to the wake
    // counter, nothing that hands an object across threads.
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full: a wake is pending already.
    }
}

void MainWindow::wakeUp() {
    uint64_t count = 0;
    while (::read(wakeFd_, &count, sizeof count) > 0) {
    }
    executeTick();
}

void MainWindow::RestoreMinimized() {
    // Minimised means in the tray (hidden) or, without a tray, in the task
    // bar; a window that is merely covered stays where it is.
    if (isMinimized() || (tray_ && tray_->isVisible())) {
        restoreFromTray();
    }
}

void MainWindow::OpenRegistration() {
    openRegistration();
}

void MainWindow::WindowKeyPressed(core::WindowKey key) {
    switch (key) {
        case core::WindowKey::Minimize:
            writeFormPosition();
            minimizeToTray();
            break;
        case core::WindowKey::Exit:
            requestExit();
            break;
        case core::WindowKey::VolumeUp:
            volumeUp();
            break;
        case core::WindowKey::Restore:
            restoreFromTray();
            break;
        case core::WindowKey::VolumeDown:
            volumeDown();
            break;
        case core::WindowKey::Mute:
            // The key turns mute over, as a click on the button does.
            if (!frameAudio_->isHidden() && btnMute_->isEnabled()) {
                btnMute_->toggle();
                muteClicked();
            }
            break;
        case core::WindowKey::Memory:
            recallPressed();
            break;
    }
}

// --- keyboard and mouse ----------------------------------------------------------

void MainWindow::KeyDownHandler(int code) {
    phone_->keypad().KeyDownHandler(code);
    if (exitRequested_) {
        return;
    }
    executeTick();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Alt with a key belongs to the menus: a letter that is no title's must
    // not act as the phone's key (Alt+X would end the phone).
    if (event->modifiers() & Qt::AltModifier) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Left:
            KeyDownHandler(37);
            return;
        case Qt::Key_Up:
            KeyDownHandler(38);
            return;
        case Qt::Key_Right:
            KeyDownHandler(39);
            return;
        case Qt::Key_Down:
            KeyDownHandler(40);
            return;
        default:
            break;
    }
    const QString text = event->text();
    if (!text.isEmpty()) {
        // A held key repeats: its digit already lasts until the key comes up.
        if (event->isAutoRepeat() && phone_->keypad().dtmfHeld()) {
            return;
        }
        phone_->keypad().KeyboardKeyDown(text.at(0).unicode());
        if (!exitRequested_) {
            executeTick();
        }
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) {
        phone_->keypad().KeyReleased();
    }
    QMainWindow::keyReleaseEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) {
        return QMainWindow::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == lblDisplay_ && mouse->button() == Qt::RightButton) {
        srvWhite_ = !srvWhite_;
        render();
        return true;
    }
    if (watched == lblDebug_) {
        const Qt::KeyboardModifiers mods =
            mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        if (mods == Qt::ShiftModifier || mods == Qt::ControlModifier) {
            debugLabelShown_ = true;
            phone_->DeleteDebugLog();
        } else if (mouse->button() == Qt::RightButton) {
            debugLabelShown_ = false;
            phone_->ToggleDebugMode();
        }
        return true;
    }
    if (watched == picBT_) {
        if (mouse->button() == Qt::RightButton) {
            phone_->InvertPhoneOption();
        }
        return true;
    }
    if (watched == lblCodec_) {
        if (mnuAudio_->isEnabled()) {
            openAudio();
        }
        return true;
    }
    if (watched == lblMissed_) {
        openCalls(core::kCallsMissed);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace pelora::ui
