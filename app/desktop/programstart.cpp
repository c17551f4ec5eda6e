#include "programstart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <vector>

namespace pelora::desktop {

namespace {

// The texts of an argument vector, kept alive while argv points into them.
struct ArgumentVector {
    explicit ArgumentVector(const QStringList& arguments) {
        for (const QString& argument : arguments) {
            texts.push_back(QFile::encodeName(argument));
        }
        for (QByteArray& text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
    }
    std::vector<QByteArray> texts;
    std::vector<char*> argv;
};

void closeIfOpen(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// In a child between fork and exec: only async-signal-safe calls.
void reportAndExit(int channel, int error) {
    [[maybe_unused]] const ssize_t written = ::write(channel, &error, sizeof error);
    ::_exit(127);
}

// Signal handling as a freshly started program expects it: nothing blocked,
// nothing ignored that the program would not ignore itself.
void resetSignals() {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace

std::optional<QStringList> SplitCommandLine(const QString& commandLine) {
    enum class Quote { None, Single, Double };
    static const QString kEscapableInDouble = QStringLiteral("\"\\$`");
    QStringList arguments;
    QString current;
    bool inArgument = false;
    Quote quote = Quote::None;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine[i];
        if (quote == Quote::Single) {
            if (c == QLatin1Char('\'')) {
                quote = Quote::None;
            } else {
                current += c;
            }
        } else if (quote == Quote::Double) {
            if (c == QLatin1Char('"')) {
                quote = Quote::None;
            } else if (c == QLatin1Char('\\') && i + 1 < commandLine.size() &&
                       kEscapableInDouble.contains(commandLine[i + 1])) {
                current += commandLine[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument) {
                arguments << current;
                current.clear();
                inArgument = false;
            }
        } else {
            inArgument = true;
            if (c == QLatin1Char('\'')) {
                quote = Quote::Single;
            } else if (c == QLatin1Char('"')) {
                quote = Quote::Double;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == commandLine.size()) {
                    return std::nullopt;
                }
                current += commandLine[++i];
            } else {
                current += c;
            }
        }
    }
    if (quote != Quote::None) {
        return std::nullopt;
    }
    if (inArgument) {
        arguments << current;
    }
    return arguments;
}

StartedProgram StartDetached(const QStringList& arguments, const QString& workingFolder,
                             bool captureOutput) {
    StartedProgram result;
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        result.error = ENOENT;
        return result;
    }
    ArgumentVector vector(arguments);
    const QByteArray folder = QFile::encodeName(workingFolder);
    // The exec's failure travels back through this pipe; a successful exec
    // closes it (close-on-exec) without a word.
    int errorPipe[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0 ||
        (captureOutput && ::pipe2(outputPipe, O_CLOEXEC) != 0)) {
        result.error = errno;
        closeIfOpen(devNull);
        for (int* fd : {&errorPipe[0], &errorPipe[1], &outputPipe[0], &outputPipe[1]}) {
            closeIfOpen(*fd);
        }
        return result;
    }
    const int output = captureOutput ? outputPipe[1] : devNull;
    const pid_t child = ::fork();
    if (child == 0) {
        // The intermediate child ends at once, so that the program is
        // adopted by init and never waits as a zombie of this one.
        const pid_t program = ::fork();
        if (program < 0) {
            reportAndExit(errorPipe[1], errno);
        }
        if (program > 0) {
            ::_exit(0);
        }
        ::setsid();
        resetSignals();
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
            reportAndExit(errorPipe[1], errno);
        }
        if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
            ::dup2(output, STDERR_FILENO) < 0) {
            reportAndExit(errorPipe[1], errno);
        }
        // Descriptors of this program opened without close-on-exec (sockets,
        // devices) must not leak into the other one.
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execvp(vector.argv[0], vector.argv.data());
        reportAndExit(errorPipe[1], errno);
    }
    const int forkError = child < 0 ? errno : 0;
    closeIfOpen(errorPipe[1]);
    closeIfOpen(outputPipe[1]);
    closeIfOpen(devNull);
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int error = 0;
        ssize_t got = 0;
        do {
            got = ::read(errorPipe[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        result.started = got == 0;
        result.error = got == 0 ? 0 : (got == sizeof error ? error : EIO);
    } else {
        result.error = forkError;
    }
    closeIfOpen(errorPipe[0]);
    if (result.started && captureOutput) {
        ::fcntl(outputPipe[0], F_SETFL, ::fcntl(outputPipe[0], F_GETFL) | O_NONBLOCK);
        result.outputFd = outputPipe[0];
    } else {
        closeIfOpen(outputPipe[0]);
    }
    return result;
}

bool RunQuietly(const QString& program, const QStringList& arguments, int timeoutMs) {
    ArgumentVector vector(QStringList{program} + arguments);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (devNull >= 0) {
            ::close(devNull);
        }
        return false;
    }
    if (pid == 0) {
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execv(vector.argv[0], vector.argv.data());
        ::_exit(127);
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    constexpr int kStepMs = 20;
    int status = 0;
    for (int waited = 0; waited <= timeoutMs; waited += kStepMs) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        ::usleep(kStepMs * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

}  // namespace pelora::desktop
