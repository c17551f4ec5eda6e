// Pelora: the phone window over the telephony core and the tavox engine.
#include <QApplication>
#include <QMessageBox>

#include "storage/datafolder.h"
#include "ui/mainwindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelora"));
    QApplication::setApplicationVersion(QStringLiteral(PELORA_VERSION));
    // Closing the window sends the phone to the tray; only Exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString folder = pelora::storage::dataFolderPath();
    if (!pelora::storage::ensureDataFolder(folder)) {
        QMessageBox::warning(nullptr, QStringLiteral("Pelora"),
                             QStringLiteral("Cannot create the data folder %1.").arg(folder));
        return 1;
    }
    pelora::ui::MainWindow window({QApplication::applicationDirPath(), folder,
                                   app.arguments().mid(1), QStringLiteral(PELORA_VERSION)});
    if (!window.startUp()) {
        return 1;
    }
    return app.exec();
}
