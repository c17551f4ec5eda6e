// The command line of a first start: option switches and a call request
// from a pelora:// link.
#pragma once

#include <QString>
#include <QStringList>

namespace pelora::core {

struct CommandLine {
    QString urlNumber;
    QString urlAlias;
    bool debugMode = false;       // d
    bool startMinimized = false;  // m
    bool handsetEnabled = false;  // u
    bool noEngineThread = false;  // n
};

// Parses up to five blank-separated arguments (the program name excluded).
// The first may be a link "pelora://NUMBER/ALIAS", quoted or not; switches
// are a mark and one letter (/d or -d).
CommandLine ParseCommandLine(const QStringList& arguments);

}  // namespace pelora::core
