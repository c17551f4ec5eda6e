// The command line of a first start: option switches and a call request
// from a pelora:// link.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace pelora::core {

struct CommandLine {
    // A pelora:// link, without its scheme and quotes, as given.
    std::optional<QString> link;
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

// What a later start hands to the running copy: the link as given
// ("NUMBER/ALIAS") with "?NONCE" after it, empty without a link (the
// running copy only comes forward). The nonce (0..9999) makes each request
// differ from the one before.
QString CallRequestMessage(const CommandLine& commandLine, int nonce);

struct CallRequest {
    QString number;
    QString alias;
};

// A request as the running copy receives it, number and alias
// percent-decoded: nothing when it is malformed (no "?", no "/" after a
// number, an empty number or alias).
std::optional<CallRequest> ParseCallRequest(const QString& message);

}  // namespace pelora::core
