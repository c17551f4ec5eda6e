// Files the test process cannot read, even when the tests run as root: root
// reads a file of mode 0000 through its capability to override file rights,
// so that capability is set aside for the calling thread while this lives.
#pragma once

#include <QString>

namespace pelora::test {

class FileRightsEnforced {
public:
    FileRightsEnforced();
    ~FileRightsEnforced();
    FileRightsEnforced(const FileRightsEnforced&) = delete;
    FileRightsEnforced& operator=(const FileRightsEnforced&) = delete;

private:
    struct Saved;
    Saved* saved_;
};

// Takes every right from the file (mode 0000); true when this thread can then
// no longer read it.
bool makeUnreadable(const QString& path);

// Gives the owner back reading and writing.
void makeReadable(const QString& path);

}  // namespace pelora::test
