// The phone on the desktop: requests from later starts of the program, and
// pelora:// links handed to it by the desktop.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "desktop/desktopentry.h"
#include "mainwindow.h"

namespace pelora::ui {

namespace {
const QString kInstalledIcon = QStringLiteral("../share/icons/hicolor/scalable/apps/pelora.svg");
const QString kBuiltInIcon = QStringLiteral(":/icons/pelora.svg");
const QString kIconCopy = QStringLiteral("pelora.svg");
}  // namespace

QString DesktopIcon(const QString& dataFolder) {
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(kInstalledIcon);
    if (QFile::exists(installed)) {
        return QDir::cleanPath(installed);
    }
    // Not installed (run from its build folder): the icon the program
    // carries, beside the entry that names it.
    const QString copy = QDir(dataFolder).absoluteFilePath(kIconCopy);
    if (QFileInfo(copy).size() == QFileInfo(kBuiltInIcon).size()) {
        return copy;  // written by an earlier start
    }
    QFile::remove(copy);
    if (QFile::copy(kBuiltInIcon, copy)) {
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
        return copy;
    }
    return QStringLiteral("pelora");
}

void MainWindow::acceptRequestsFrom(desktop::InstanceChannel& channel) {
    channel.onRequest([this](const QString& request) {
        // Every later start brings the phone forward, with a call or without.
        BringForward(true);
        if (!request.isEmpty()) {
            phone_->RemoteRequest(request);
            executeTick();
        }
        render();
    });
}

void MainWindow::integrateInBrowser() {
    // Nothing of the desktop's may end up hidden behind a topmost phone.
    setTopmost(false);
    const desktop::IntegrationResult result = desktop::IntegrateInBrowser(phone_->dataFolder());
    setTopmost(mnuOnTop_->isChecked());
    StatusLine(result.message);
}

}  // namespace pelora::ui
