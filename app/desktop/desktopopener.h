// Opening a file or a link with the desktop's own choice of program, through
// xdg-open, and learning whether that worked. xdg-open ends with 0 once a
// program has it, and with a code of its own when none could take it; on
// desktops without a session of their own it runs until the viewer it
// started is closed, so the answer comes later and the window goes on.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace pelora::desktop {

// Starts xdg-open for target (a path or a link) and returns at once. done
// runs once xdg-open has ended: with an empty text when it ended with 0,
// else with why it failed. The opener belongs to owner: an opener still
// running when owner goes is stopped (the viewer it started stays).
void OpenWithDesktop(const QString& target, QObject* owner,
                     std::function<void(const QString& failure)> done);

// What xdg-open's exit code says went wrong; empty for 0.
QString OpenerFailure(int exitCode);

}  // namespace pelora::desktop
