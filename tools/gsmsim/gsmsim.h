// A Bluetooth GSM phone as the computer sees it over its serial port: it
// takes AT command lines, echoes them, answers "OK" (or a model name, or a
// font code), records what the computer wrote on its display, and reports
// key presses and the opening of the accessory menu on its own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace pelora::gsmsim {

struct Options {
    // The reply to AT+CGMM.
    QString model = QStringLiteral("AAB-1022011-BV");
    // The reply to AT*EFOS?; without one the phone answers a bare OK.
    std::optional<int> fontCode = 1;
    // Some phones answer "ok" rather than "OK".
    bool lowerCaseOk = false;
    // Echo each command line before answering, as with ATE1.
    bool echo = true;
    // Commands (prefixes, any case) that the phone ignores: no echo, no reply.
    QStringList silentTo;
};

// The phone's side of the line, without any I/O: bytes in, bytes out, and a
// record of the commands. Bytes are taken as Latin-1, one character each.
class Phone {
public:
    explicit Phone(Options options) : options_(std::move(options)) {}

    // Bytes from the computer; returns what the phone sends back. Lines end
    // with CR or LF, so the CR LF some programs send makes one line. Adds
    // "> AT+CGMM" for each command and "display: text" for each display
    // text to log, if given.
    QByteArray receive(const QByteArray& bytes, QStringList* log = nullptr);

    const QStringList& commands() const { return commands_; }
    const QStringList& displayTexts() const { return displayTexts_; }

private:
    QByteArray answer(const QString& command);
    QByteArray resultCode() const;

    Options options_;
    QByteArray line_;  // the command line being received
    QStringList commands_;
    QStringList displayTexts_;
};

// A Phone on a pseudo-terminal, served by a thread of its own. The program
// under test opens slavePath() as its serial port.
class PtyPhone {
public:
    using Options = gsmsim::Options;

    explicit PtyPhone(Options options = {});
    ~PtyPhone();
    PtyPhone(const PtyPhone&) = delete;
    PtyPhone& operator=(const PtyPhone&) = delete;

    bool ok() const { return ok_; }
    const QString& slavePath() const { return slavePath_; }

    // Called on the simulator's thread with "> AT+CGMM" for each command and
    // "display: text" for each display text. It may call back into the phone.
    void setLog(std::function<void(const QString&)> log);

    // Every command line received, without its line end, in order.
    QStringList commands() const;
    // The quoted text of each AT*EAID=1,2,"..." command, without the quotes.
    QStringList displayTexts() const;

    // Waits until a command starting with prefix (any case) has come, or
    // count of them; false when the time ran out first.
    bool waitForCommand(const QString& prefix, std::chrono::milliseconds timeout);
    bool waitForCommandCount(const QString& prefix, int count, std::chrono::milliseconds timeout);

    // A key pressed and released: two +CKEV reports, written separately.
    void pressKey(const QString& key);
    // One +CKEV report, the key going down or up.
    void sendKey(const QString& key, bool down);
    // The user opened the phone's accessory menu: *EAAI.
    void openAccessory();
    void sendRaw(const QByteArray& bytes);
    // The link vanishes: the master is closed and the program's reads fail.
    // Nothing is received or sent after this.
    void hangUp();

private:
    void run();
    void serve();
    void closeMaster();
    // Writes all of bytes on the master; the caller holds mutex_.
    void writeLocked(const QByteArray& bytes);
    int countLocked(const QString& prefix) const;

    bool ok_ = false;
    int master_ = -1;  // written by the simulator's thread under mutex_ only
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    QString slavePath_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;          // a command came, or the line closed
    Phone phone_;                              // guarded by mutex_
    std::function<void(const QString&)> log_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace pelora::gsmsim
