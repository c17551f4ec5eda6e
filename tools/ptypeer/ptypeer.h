// What the device simulators share: a pseudo-terminal pair whose slave the
// program under test opens as its serial port, and the link that gives the
// slave a stable name.
#pragma once

#include <QString>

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

// Makes link a symbolic link to target, replacing what was there; says why
// not on stderr, naming program.
bool MakeLink(const QString& target, const QString& link, const char* program);

}  // namespace pelora::ptypeer
