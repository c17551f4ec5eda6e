// What the device simulators share: a pseudo-terminal pair whose slave the
// program under test opens as its serial port, and the link that gives the
// slave a stable name.
#pragma once

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace pelora::ptypeer {

struct Ends {
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1};  // a pipe that wakes the serving thread
    QString slavePath;
};

// Opens a pty pair with a raw line (no echo or line editing by the pty
// itself) and the wake pipe, all close-on-exec. On failure nothing stays
// open and false is returned.
bool Open(Ends& ends);

// Closes each descriptor that is open (not negative).
void CloseAll(std::initializer_list<int> fds);

// Makes link a symbolic link to target, replacing what was there; says why
// not on stderr, naming program.
bool MakeLink(const QString& target, const QString& link, const char* program);

// One line on standard output, at once: the traffic a simulator logs.
void PrintLine(const QString& line);

// What a simulator program does once its device is made: says so when the
// pseudo-terminal could not be opened, makes the link if one is asked for,
// prints the slave's path as the first line and the traffic after it.
// False when the program has to end.
template <typename Simulator>
bool Announce(Simulator& simulator, const QString& link, const char* program) {
    if (!simulator.ok()) {
        std::fprintf(stderr, "%s: cannot open a pseudo-terminal: %s\n", program,
                     std::strerror(errno));
        return false;
    }
    if (!link.isEmpty() && !MakeLink(simulator.slavePath(), link, program)) {
        return false;
    }
    simulator.setLog(PrintLine);
    PrintLine(simulator.slavePath());
    return true;
}

}  // namespace pelora::ptypeer
