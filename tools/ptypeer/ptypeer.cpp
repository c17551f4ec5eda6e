/*
 * Implements what the device simulators share: opening the pseudo-terminal pair with its wake
 * pipe, closing descriptors, logging a line and linking a stable name to the slave.
 */
#include "ptypeer.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>

namespace pelora::ptypeer {

namespace {
constexpr size_t kPtyNameSize = 128;
}  // namespace

bool Open(Ends& ends) {
    char name[kPtyNameSize] = {};
    if (::openpty(&ends.master, &ends.slave, name, nullptr, nullptr) != 0) {
        ends.master = ends.slave = -1;
        return false;
    }
    // On a pipe failure the pty pair is closed and every descriptor in ends goes back to -1.
    if (::pipe(ends.wake) != 0) {
        ::close(ends.master);
        ::close(ends.slave);
        ends = Ends{};
        return false;
    }
    termios raw{};
    ::tcgetattr(ends.slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(ends.slave, TCSANOW, &raw);
    for (const int fd : {ends.master, ends.slave, ends.wake[0], ends.wake[1]}) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ends.slavePath = QString::fromLocal8Bit(name);
    return true;
}

void CloseAll(std::initializer_list<int> fds) {
    for (const int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void PrintLine(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool MakeLink(const QString& target, const QString& link, const char* program) {
    // Removing first lets the link replace whatever was at that path; a failed removal is ignored
    // and shows up as a failed link.
    QFile::remove(link);
    if (!QFile::link(target, link)) {
        std::fprintf(stderr, "%s: cannot make the link %s\n", program, qPrintable(link));
        return false;
    }
    return true;
}

}  // namespace pelora::ptypeer
