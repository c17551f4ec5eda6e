#include "desktopopener.h"

#include <QProcess>

namespace pelora::desktop {

namespace {

const QString kOpener = QStringLiteral("xdg-open");

// xdg-open's exit codes.
constexpr int kOpened = 0;
constexpr int kBadCommandLine = 1;
constexpr int kNoSuchFile = 2;
constexpr int kNoProgram = 3;
constexpr int kProgramFailed = 4;

}  // namespace

QString OpenerFailure(int exitCode) {
    switch (exitCode) {
        case kOpened:
            return {};
        case kBadCommandLine:
            return QStringLiteral("xdg-open did not understand its command line");
        case kNoSuchFile:
            return QStringLiteral("xdg-open did not find the file");
        case kNoProgram:
            return QStringLiteral("xdg-open found no program for it");
        case kProgramFailed:
            return QStringLiteral("the program xdg-open chose failed");
        default:
            return QStringLiteral("xdg-open ended with code %1").arg(exitCode);
    }
}

void OpenWithDesktop(const QString& target, QObject* owner,
                     std::function<void(const QString& failure)> done) {
    auto* opener = new QProcess(owner);
    // A viewer that xdg-open leaves running must not write into pipes that
    // close with this program.
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // Exactly one of the two signals ends the opener's run.
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, done](int exitCode, QProcess::ExitStatus status) {
                         done(status == QProcess::CrashExit
                                  ? QStringLiteral("xdg-open stopped unexpectedly")
                                  : OpenerFailure(exitCode));
                         opener->deleteLater();
                     });
    QObject::connect(
        opener, &QProcess::errorOccurred, opener, [opener, done](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) {
                return;  // finished follows
            }
            done(QStringLiteral("xdg-open cannot be started: %1").arg(opener->errorString()));
            opener->deleteLater();
        });
    opener->start(kOpener, {target});
}

}  // namespace pelora::desktop
