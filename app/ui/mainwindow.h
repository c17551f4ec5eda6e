// The phone face: the display, the server buttons, the keypad and function
// buttons, the indicators and the status line, with its menus and tray
// icon. It shows what the core decides and presses what the user presses.
#pragma once

#include <QActionGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

#include "applicationdialog.h"
#include "audiodialog.h"
#include "callswindow.h"
#include "core/phone.h"
#include "desktop/singleinstance.h"
#include "levelmeter.h"
#include "monitordialog.h"
#include "othersdialog.h"
#include "phonebookwindow.h"
#include "registrationdialog.h"
#include "sound/mixer.h"
#include "sound/soundplayer.h"
#include "splashwindow.h"
#include "x10dialog.h"

namespace pelora::ui {

// The icon a desktop entry names: the installed one, else a copy of the
// program's own in the data folder.
QString DesktopIcon(const QString& dataFolder);

class MainWindow : public QMainWindow, private core::Face, private core::AlertOutput {
public:
    // sinks: where sounds go (the sound devices, or memory in tests).
    // soundfont: the one MIDI files are played with (empty for none).
    explicit MainWindow(core::Phone::Options options,
                        sound::SinkFactory sinks = sound::PortAudioSinks(),
                        QString soundfont = sound::DefaultSoundfont());
    ~MainWindow() override;

    // The start-up sequence; false when the program has to end.
    bool startUp();
    core::Phone& phone() { return *phone_; }

    // The keyboard entry point: a character code, or 37..40 for the arrows.
    void KeyDownHandler(int code);
    // Exit: ends the program (the Exit menu entries and the EXIT key).
    void requestExit();
    void restoreFromTray();
    bool trayIconShown() const { return tray_ && tray_->isVisible(); }
    QString trayToolTip() const { return tray_ ? tray_->toolTip() : QString(); }
    bool exitRequested() const { return exitRequested_; }
    SplashWindow& splash() { return splash_; }

    // Requests from later starts of the program: each brings the phone
    // forward; a call request is dialled.
    void acceptRequestsFrom(desktop::InstanceChannel& channel);
    // Config > Integrate in Browser: pelora:// links open in this program.
    void integrateInBrowser();
    QAction* browserAction() const { return mnuBrowser_; }

    // The settings dialogs (open while the main window is disabled).
    void openRegistration();
    void openAudio();
    // The optional features and the X10 device names.
    void openOthers();
    void openX10();
    void openApplications();
    void openMonitor();
    RegistrationDialog* registrationDialog() const { return registrationDialog_; }
    AudioDialog* audioDialog() const { return audioDialog_; }
    OthersDialog* othersDialog() const { return othersDialog_; }
    X10Dialog* x10Dialog() const { return x10Dialog_; }
    MonitorDialog* monitorDialog() const { return monitorDialog_; }
    ApplicationDialog* applicationDialog() const { return applicationDialog_; }
    QAction* othersAction() const { return mnuOthers_; }
    QAction* x10Action() const { return mnuX10_; }
    QAction* applicationsAction() const { return mnuApp_; }
    QAction* monitorAction() const { return mnuMonitor_; }
    // The call lists (a view filter: incoming, outgoing, missed, rejected,
    // all) and the phonebook, open while the main window is disabled.
    void openCalls(int filter);
    void openPhonebook();
    CallsWindow* callsWindow() const { return callsWindow_; }
    PhonebookWindow* phonebookWindow() const { return phonebookWindow_; }
    QAction* callListAction(int i) const { return mnuCallLists_[static_cast<size_t>(i)]; }
    QAction* phonebookAction() const { return mnuPhonebook_; }
    QPushButton* memoryButton(int k) const { return btnMem_[static_cast<size_t>(k)]; }
    QPushButton* recallButton() const { return btnRecall_; }
    QAction* registrationAction() const { return mnuRegistration_; }
    QAction* audioAction() const { return mnuAudio_; }

    // What tests and screenshots look at.
    QPushButton* functionButton(int i) const { return btnFunction_[i]; }
    QPushButton* keypadButton(int n) const { return butKeypad_[n]; }
    QPushButton* serverButton(int n) const { return optReg_[n]; }
    QPushButton* transferButton() const { return btnTransfer_; }
    QLabel* displayLabel() const { return lblDisplay_; }
    QLabel* codecLabel() const { return lblCodec_; }
    QLabel* padlock() const { return picLock_; }
    QLabel* missedLabel() const { return lblMissed_; }
    QLabel* newMessagesLabel() const { return lblNMsg_; }
    QLineEdit* statusBar() const { return txtStatusBar_; }
    QAction* languageAction(int index) const { return mnuLang_[index]; }
    QAction* showStatusAction() const { return mnuShowStatus_; }
    QAction* onTopAction() const { return mnuOnTop_; }
    QAction* callMeAction() const { return mnuCallMe_; }
    QAction* helpContentAction() const { return mnuHelpContent_; }
    QAction* exitAction() const { return mnuExit_; }
    int baseHeight() const { return baseHeight_; }
    void render();
    // Where the frame goes once the window manager has framed the window.
    void settleFramePosition(int triesLeft);
    // After a menu closes, the keys belong to the phone again.
    void keyboardBackToThePhone();
    // The wake counter was written: serve the engine's events.
    void wakeUp();

    // The timers, for tests that do not wait.
    void flashTick();
    void deleteTick();
    void callTimerTick();
    void ringTick();

    // The in-call audio panel.
    void volumeUp();
    void volumeDown();
    QPushButton* volumeUpButton() const { return btnVolUp_; }
    QPushButton* volumeDownButton() const { return btnVolDown_; }
    QPushButton* muteButton() const { return btnMute_; }
    QSlider* ringVolume() const { return volRing_; }
    LevelMeter* levelMeter(int i) const { return vuMeter_[i]; }
    QColor displayBackground() const;
    bool ringTimerRunning() const { return timerRing_.isActive(); }
    bool countersTimerRunning() const { return timerCounters_.isActive(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // core::Face
    void Splash(const QString& text) override;
    void SplashDone() override;
    void StatusLine(const QString& text) override;
    void LanguageApplied() override;
    void Fatal(const QString& text) override;
    void Notice(const QString& text) override;
    void Wake() override;
    void Refresh() override;
    void KeyBeep() override;
    void Tone(int hz, int ms, const QString& playDevice) override;
    void Tones(std::vector<std::pair<int, int>> tones, const QString& playDevice) override;
    void PlaySound(const QString& path, core::SoundKind kind, const QString& playDevice) override;
    void DrawLevelMeters(int input, int output) override;
    void RestoreMinimized() override;

    // core::AlertOutput
    void PlayRingback(const QString& playDevice) override;
    void PlayRingFile(const QString& ringDevice) override;
    QString RingFileProblem() override;
    void RingBurst(const QString& ringDevice, std::function<bool()> keepRinging) override;
    void StopSounds() override;
    void BringForward(bool restore) override;
    void SetDisplayBackground(core::DisplayBackground background) override;
    void ShowRingVolume(bool shown) override;

    void buildSound();
    void muteClicked();
    void volumeStep(bool up);
    void OpenRegistration() override;
    void WindowKeyPressed(core::WindowKey key) override;

    void buildFace();
    void buildMenus();
    void setMainCaptions();
    void applyLanguageFont();
    void applyShowStatus(bool on);
    void setTopmost(bool on);
    void writeFormPosition();
    void minimizeToTray();
    void executeTick();
    void updateTimers();
    void showAbout();
    void showHelp();
    void chooseLanguage(int index);
    void renderIndicators();
    // Opens a settings dialog the usual way: centred, topmost, main window
    // disabled until it closes.
    void showDialog(QDialog* dialog);
    bool dialogOpen() const;
    // The memory keys and "MEM".
    void buildMemoryKeys(const QFont& font);
    void renderMemoryKeys();
    void recallPressed();
    // An entry from a list window onto the display; false unless idle.
    bool prepareDial(const core::DialRequest& request);
    void dialogClosed(QDialog* dialog);

    std::unique_ptr<core::Phone> phone_;
    SplashWindow splash_;
    // Notices that came while the splash was up.
    QStringList pendingNotices_;
    bool exitRequested_ = false;
    bool startMinimized_ = false;
    int baseHeight_ = 0;
    bool srvWhite_ = false;
    bool debugLabelShown_ = false;  // black after the log was deleted
    bool renderPending_ = false;    // lblSrv's colour, switched
                                    // by a right click on the display

    // Face.
    QWidget* client_ = nullptr;
    QWidget* btnVoid_ = nullptr;
    QLabel* label3_ = nullptr;
    QLabel* lblSrv_ = nullptr;
    QLabel* lblDisplay_ = nullptr;
    QLabel* lblNMsg_ = nullptr;
    QLabel* lblOMsg_ = nullptr;
    QLabel* lblCurCall_ = nullptr;
    QLabel* lblCodec_ = nullptr;
    QLabel* lblMissed_ = nullptr;
    QLabel* lblMonitor_ = nullptr;
    QLabel* lblDebug_ = nullptr;
    std::array<QPushButton*, 9> optReg_{};
    QLabel* picIR_ = nullptr;
    QLabel* picApp_ = nullptr;
    QLabel* picAA_ = nullptr;
    QLabel* picBT_ = nullptr;
    QLabel* picX10_ = nullptr;
    QLabel* picLock_ = nullptr;
    std::array<QPushButton*, 2> btnFunction_{};
    std::array<QPushButton*, 12> butKeypad_{};
    QPushButton* btnTransfer_ = nullptr;
    QSlider* volRing_ = nullptr;
    std::array<QPushButton*, 12> btnMem_{};
    QPushButton* btnRecall_ = nullptr;
    QWidget* frameAudio_ = nullptr;
    QPushButton* btnVolDown_ = nullptr;
    QPushButton* btnVolUp_ = nullptr;
    QPushButton* btnMute_ = nullptr;
    QLabel* label5_ = nullptr;
    QLabel* label6_ = nullptr;
    std::array<LevelMeter*, 2> vuMeter_{};
    QLineEdit* txtStatusBar_ = nullptr;

    // Menus.
    QMenu* mnuConfig_ = nullptr;
    QMenu* mnuCalls_ = nullptr;
    QMenu* mnuHelp_ = nullptr;
    QMenu* mnuLng_ = nullptr;
    QMenu* mnuSystray_ = nullptr;
    QAction* mnuPhonebook_ = nullptr;
    QAction* mnuAudio_ = nullptr;
    QAction* mnuRegistration_ = nullptr;
    QAction* mnuOnTop_ = nullptr;
    QAction* mnuShowStatus_ = nullptr;
    QAction* mnuBrowser_ = nullptr;
    QAction* mnuOthers_ = nullptr;
    QAction* mnuApp_ = nullptr;
    QAction* mnuX10_ = nullptr;
    QAction* mnuIR_ = nullptr;
    QAction* mnuMonitor_ = nullptr;
    QAction* mnuExit_ = nullptr;
    std::array<QAction*, 5> mnuCallLists_{};
    QAction* mnuHelpContent_ = nullptr;
    QAction* mnuCallMe_ = nullptr;
    QAction* mnuAbout_ = nullptr;
    QAction* mnuRestore_ = nullptr;
    QAction* mnuExit2_ = nullptr;
    std::array<QAction*, desktop::kLanguageMenuEntries> mnuLang_{};
    QActionGroup* languages_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> tray_;
    RegistrationDialog* registrationDialog_ = nullptr;
    AudioDialog* audioDialog_ = nullptr;
    CallsWindow* callsWindow_ = nullptr;
    PhonebookWindow* phonebookWindow_ = nullptr;
    OthersDialog* othersDialog_ = nullptr;
    X10Dialog* x10Dialog_ = nullptr;
    MonitorDialog* monitorDialog_ = nullptr;
    ApplicationDialog* applicationDialog_ = nullptr;

    std::unique_ptr<sound::SoundPlayer> player_;
    std::unique_ptr<sound::VolumeControl> playVolume_;
    std::unique_ptr<sound::VolumeControl> ringVolume_;
    QString ringFile_;

    std::optional<QPoint> framePosition_;
    // The one way another thread (the engine, the phone link, the handset,
    // X10) wakes the window: a counter (eventfd) written after a post to one
    // of the phone's mailboxes.
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wakeNotifier_;
    QTimer timerCounters_;
    QTimer timerRing_;
    QTimer timerFlash_;
    QTimer timerDelete_;
    QTimer timerCallTimer_;
    QTimer timerCheckRegStatus_;
};

}  // namespace pelora::ui
