/*
 * Simulates a phone answering AT commands on a serial line. Phone cuts incoming bytes into command
 * lines, records each one and answers with an optional echo, any query result and a result code,
 * keeping the texts sent to its display. PtyPhone serves one Phone on a pseudo-terminal from its
 * own thread, steered through a wake pipe. One mutex guards the Phone, the master descriptor and
 * the log, and a condition variable tells waiting threads about new commands and the line closing.
 */
#include "gsmsim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "ptypeer.h"

namespace pelora::gsmsim {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

// What the thread is told through its wake pipe.
constexpr char kStop = 's';
// Any byte other than kHangUp, or a failed read of the pipe, stops the thread.
constexpr char kHangUp = 'h';

// How long a reply may wait for room on a line nobody reads before the
// phone drops it, so that a stuck program cannot stall the simulator.
constexpr int kWriteWaitMs = 1000;

const QLatin1String kModelQuery("AT+CGMM");
const QLatin1String kFontQuery("AT*EFOS?");
// The text follows in double quotes: AT*EAID=1,2,"Call 123?"
const QLatin1String kDisplayCommand("AT*EAID=1,2,");
const QLatin1String kLogCommand("> ");
const QLatin1String kLogDisplay("display: ");

QByteArray resultLine(const QString& text) {
    return "\r\n" + text.toLatin1() + "\r\n";
}

// The text between the quotes; it may hold quotes of its own, so the last
// double quote closes it.
QString quotedText(QString text) {
    // Only one quote goes at each end, so the inner quotes of "Call "A"?" stay, and text without
    // quotes comes back unchanged.
    if (text.startsWith(QLatin1Char('"'))) {
        text.remove(0, 1);
    }
    if (text.endsWith(QLatin1Char('"'))) {
        text.chop(1);
    }
    return text;
}

}  // namespace

// Bytes without a line end wait in line_ until a later call completes them. Commands are recorded
// and logged even when silentTo mutes them; muted ones get no echo and no answer, and leave no
// display text.
QByteArray Phone::receive(const QByteArray& bytes, QStringList* log) {
    QByteArray sent;
    for (const char byte : bytes) {
        if (byte != kCarriageReturn && byte != kLineFeed) {
            line_ += byte;
            continue;
        }
        if (line_.isEmpty()) {
            continue;  // the LF of a CR LF, or a blank line
        }
        const QString command = QString::fromLatin1(line_);
        line_.clear();
        commands_ << command;
        if (log) {
            *log << kLogCommand + command;
        }
        const qsizetype displaysBefore = displayTexts_.size();
        bool silent = false;
        for (const QString& prefix : options_.silentTo) {
            silent = silent || command.startsWith(prefix, Qt::CaseInsensitive);
        }
        if (silent) {
            continue;
        }
        if (options_.echo) {
            sent += command.toLatin1() + kCarriageReturn;
        }
        sent += answer(command);
        if (log && displayTexts_.size() > displaysBefore) {
            *log << kLogDisplay + displayTexts_.last();
        }
    }
    return sent;
}

QByteArray Phone::answer(const QString& command) {
    // Matching ignores case. A font query gets data only when fontCode is set; otherwise it gets
    // the bare result code, as any unknown command does.
    if (command.compare(kModelQuery, Qt::CaseInsensitive) == 0) {
        return resultLine(options_.model) + resultCode();
    }
    if (command.compare(kFontQuery, Qt::CaseInsensitive) == 0 && options_.fontCode) {
        return resultLine(QStringLiteral("*EFOS: %1").arg(*options_.fontCode)) + resultCode();
    }
    if (command.startsWith(kDisplayCommand, Qt::CaseInsensitive)) {
        displayTexts_ << quotedText(command.mid(kDisplayCommand.size()));
    }
    return resultCode();
}

QByteArray Phone::resultCode() const {
    return resultLine(options_.lowerCaseOk ? QStringLiteral("ok") : QStringLiteral("OK"));
}

PtyPhone::PtyPhone(Options options) : phone_(std::move(options)) {
    ptypeer::Ends ends;
    if (!ptypeer::Open(ends)) {
        return;
    }
    master_ = ends.master;
    slave_ = ends.slave;
    wake_[0] = ends.wake[0];
    wake_[1] = ends.wake[1];
    slavePath_ = ends.slavePath;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ok_ = true;
    thread_ = std::thread([this] { run(); });
}

PtyPhone::~PtyPhone() {
    if (thread_.joinable()) {
        (void)!::write(wake_[1], &kStop, 1);
        thread_.join();
    }
    ptypeer::CloseAll({master_, slave_, wake_[0], wake_[1]});
}

void PtyPhone::setLog(std::function<void(const QString&)> log) {
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

QStringList PtyPhone::commands() const {
    std::lock_guard lock(mutex_);
    return phone_.commands();
}

QStringList PtyPhone::displayTexts() const {
    std::lock_guard lock(mutex_);
    return phone_.displayTexts();
}

bool PtyPhone::waitForCommand(const QString& prefix, std::chrono::milliseconds timeout) {
    return waitForCommandCount(prefix, 1, timeout);
}

// Counts every matching command since the start, so after two matches a count of 3 waits for one
// more; returns false on timeout. Woken after each received chunk and when the line closes.
bool PtyPhone::waitForCommandCount(const QString& prefix, int count,
                                   std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return countLocked(prefix) >= count; });
}

int PtyPhone::countLocked(const QString& prefix) const {
    int count = 0;
    for (const QString& command : phone_.commands()) {
        count += command.startsWith(prefix, Qt::CaseInsensitive) ? 1 : 0;
    }
    return count;
}

void PtyPhone::pressKey(const QString& key) {
    sendKey(key, true);
    sendKey(key, false);
}

void PtyPhone::sendKey(const QString& key, bool down) {
    sendRaw(resultLine(QStringLiteral("+CKEV: %1,%2").arg(key).arg(down ? 1 : 0)));
}

void PtyPhone::openAccessory() {
    sendRaw(resultLine(QStringLiteral("*EAAI")));
}

// Holding the lock keeps it from interleaving with a reply being written; once the line is closed,
// nothing is written.
void PtyPhone::sendRaw(const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    writeLocked(bytes);
}

// Returns at once when the constructor failed and no thread runs.
void PtyPhone::hangUp() {
    if (!thread_.joinable()) {
        return;
    }
    (void)!::write(wake_[1], &kHangUp, 1);
    // The thread closes the master itself, so that it never polls a closed
    // (and perhaps reused) descriptor; wait until it has.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return master_ < 0; });
}

// On a full line it waits up to kWriteWaitMs for room and tries again; a timeout, a zero write or
// any other error drops the rest. The lock stays held while it waits.
void PtyPhone::writeLocked(const QByteArray& bytes) {
    qsizetype done = 0;
    while (master_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        pollfd room{master_, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&room, 1, kWriteWaitMs) > 0) {
            continue;
        }
        return;
    }
}

void PtyPhone::run() {
    serve();
    // However the service ended, the line is gone now; hangUp() waits for this.
    closeMaster();
}

// Closing twice does nothing, since master_ becomes -1; waiters are notified after the lock is
// released.
void PtyPhone::closeMaster() {
    {
        std::lock_guard lock(mutex_);
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    changed_.notify_all();
}

// The wake pipe is checked first, so a stop wins over pending input. End of file or a read error
// closes the line, but the thread keeps polling the pipe until it is told to stop.
void PtyPhone::serve() {
    for (;;) {
        // After a hang-up master_ is -1, which poll() skips.
        pollfd waits[2] = {{wake_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (waits[0].revents != 0) {
            char order = kStop;
            if (::read(wake_[0], &order, 1) != 1 || order != kHangUp) {
                return;
            }
            closeMaster();
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            closeMaster();
            continue;
        }
        // Copied under the lock so that a concurrent setLog() cannot change it while it is in use.
        std::function<void(const QString&)> log;
        QStringList lines;
        {
            std::lock_guard lock(mutex_);
            writeLocked(phone_.receive(QByteArray(buffer, n), &lines));
            log = log_;
        }
        changed_.notify_all();
        // Outside the lock, so that the log may ask the phone for its record.
        for (const QString& line : lines) {
            if (log) {
                log(line);
            }
        }
    }
}

}  // namespace pelora::gsmsim
