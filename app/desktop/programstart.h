// Starting other programs: a command line split into arguments as a shell
// would split it, but never run through a shell, and started with a plain
// fork and exec (nothing of the parent's runs in the child between the two).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace pelora::desktop {

// Splits a command line at unquoted blanks. Single quotes keep everything
// up to the next one; double quotes keep everything but a backslash before
// ", \, $ or `; outside quotes a backslash keeps the next character.
// Nothing else of a shell's language is known: $, *, | and ; are plain
// characters. nullopt for an unclosed quote or a trailing backslash.
std::optional<QStringList> SplitCommandLine(const QString& commandLine);

struct StartedProgram {
    bool started = false;
    // Why not (errno of the failed step); 0 when started.
    int error = 0;
    // The read end of the program's standard output and error (non-blocking,
    // close-on-exec) when they were asked for; -1 otherwise.
    int outputFd = -1;
};

// Starts arguments[0] (looked up in PATH when it holds no slash) with the
// rest as its arguments, in its own session, in workingFolder, and does not
// wait for it: it is no child of this program and outlives it. Its input is
// /dev/null; its output goes to outputFd when captureOutput, else to
// /dev/null. Fails when the program cannot be executed (missing, not
// executable, a folder).
StartedProgram StartDetached(const QStringList& arguments, const QString& workingFolder,
                             bool captureOutput);

// Runs a program with its output discarded; true when it ended with 0
// within the time (it is killed after it).
bool RunQuietly(const QString& program, const QStringList& arguments, int timeoutMs);

}  // namespace pelora::desktop
