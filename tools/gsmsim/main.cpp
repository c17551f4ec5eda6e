// gsmsim: a Bluetooth GSM phone on a pseudo-terminal, for trying the phone
// link by hand. Prints the slave path to open as the serial port, then the
// commands received and the texts shown on the display; takes key presses
// and other events on stdin, until stopped or stdin ends.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gsmsim.h"
#include "ptypeer.h"

namespace {

// Prints the option and stdin command summary to stderr; main calls it on any option it cannot
// parse and then exits with status 2.
void usage() {
    std::fprintf(stderr,
                 "usage: gsmsim [--model TEXT] [--efos N|none] [--lower-ok] [--no-echo]\n"
                 "              [--silent CMD]... [--link PATH]\n"
                 "  --model TEXT   the reply to AT+CGMM\n"
                 "  --efos N|none  the font code replied to AT*EFOS?, or a bare OK\n"
                 "  --lower-ok     answer \"ok\" instead of \"OK\"\n"
                 "  --no-echo      do not echo the command lines\n"
                 "  --silent CMD   ignore commands starting with CMD (repeatable)\n"
                 "  --link PATH    also make PATH a symbolic link to the port\n"
                 "then on stdin, one a line:\n"
                 "  key K          press and release key K\n"
                 "  down K, up K   key K goes down, or up\n"
                 "  open           open the accessory menu\n"
                 "  raw TEXT       send TEXT; \\r, \\n and \\\\ stand for CR, LF and \\\n");
}

// Fills *code from an --efos value: "none" gives no font code, so AT*EFOS? gets a bare OK, and
// otherwise the whole text must be a decimal from 0 to 1000000. "7" gives 7, while "" (end stays
// at text), "7x" (end stops at 'x') and "-1" all return false and leave *code untouched.
bool fontCode(const char* text, std::optional<int>* code) {
    if (std::strcmp(text, "none") == 0) {
        *code = std::nullopt;
        return true;
    }
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 0 || parsed > 1000000) {
        return false;
    }
    *code = int(parsed);
    return true;
}

// A backslash followed by r or n becomes CR or LF, and before any other character it is dropped
// and that character kept, so "\\" gives one backslash. A backslash as the last byte is kept as
// is. For example, "AT\r" (five bytes) becomes 'A', 'T', CR.
QByteArray unescape(const QByteArray& text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return bytes;
}

// One line from stdin; false if it made no sense.
bool obey(pelora::gsmsim::PtyPhone& phone, const QByteArray& line) {
    // Splits at the first space into a verb and its trimmed argument, so "  down   5 " gives verb
    // "down" and rest "5".
    const QByteArray trimmed = line.trimmed();
    const qsizetype blank = trimmed.indexOf(' ');
    const QByteArray verb = blank < 0 ? trimmed : trimmed.left(blank);
    const QByteArray rest = blank < 0 ? QByteArray() : trimmed.mid(blank + 1).trimmed();
    const QString key = QString::fromLatin1(rest);
    // A blank or all-space line is accepted and does nothing.
    if (verb.isEmpty()) {
        return true;
    }
    // "open" takes no argument. "open x" falls through to the final else and is reported as not
    // understood.
    if (verb == "open" && rest.isEmpty()) {
        phone.openAccessory();
    } else if (verb == "raw" && !rest.isEmpty()) {
        phone.sendRaw(unescape(rest));
    } else if (rest.isEmpty()) {
        return false;
    } else if (verb == "key") {
        phone.pressKey(key);
    } else if (verb == "down" || verb == "up") {
        phone.sendKey(key, verb == "down");
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pelora::gsmsim::Options options;
    QString link;
    // An option that needs a value consumes the next argument. When it is the last argument,
    // hasValue is false and it falls to the final else, so usage is printed and the exit status is
    // 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (arg == "--model" && hasValue) {
            options.model = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--efos" && hasValue) {
            ok = fontCode(argv[++i], &options.fontCode);
        } else if (arg == "--lower-ok") {
            options.lowerCaseOk = true;
        } else if (arg == "--no-echo") {
            options.echo = false;
        } else if (arg == "--silent" && hasValue) {
            options.silentTo << QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--link" && hasValue) {
            link = QFile::decodeName(argv[++i]);
        } else {
            ok = false;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }

    // Blocked before the phone's thread starts, so that the signals reach
    // only the signalfd watched below.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // Stops with status 1 before the phone is created if signalfd fails.
    const int stopSignals = signalfd(-1, &stops, SFD_CLOEXEC);
    if (stopSignals < 0) {
        std::fprintf(stderr, "gsmsim: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }

    pelora::gsmsim::PtyPhone phone(options);
    // When Announce returns false, main exits with status 1.
    if (!pelora::ptypeer::Announce(phone, link, "gsmsim")) {
        return 1;
    }

    QByteArray input;
    for (;;) {
        // Waits with no timeout on stdin and on the signalfd together.
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stopSignals, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // A pending SIGINT or SIGTERM ends the loop even when stdin also has input ready.
        if (waits[1].revents != 0) {
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 bytes is the end of stdin, so the loop ends. Bytes after the last newline
        // are then never passed to obey.
        if (n <= 0) {
            break;
        }
        input.append(buffer, n);
        // Handles each complete line and keeps any partial tail in input until a later read brings
        // its newline. Reading "key 1\nop" runs "key 1" and keeps "op".
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray line = input.left(end);
            input.remove(0, end + 1);
            if (!obey(phone, line)) {
                std::fprintf(stderr, "gsmsim: not understood: %s\n", line.constData());
            }
        }
    }
    // Removes the --link path on the way out, after either a signal or the end of stdin.
    if (!link.isEmpty()) {
        QFile::remove(link);
    }
    ::close(stopSignals);
    return 0;
}
