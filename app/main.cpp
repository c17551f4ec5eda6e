// Pelora: the phone window over the telephony core and the tavox engine.
#include <QApplication>
#include <QMessageBox>
#include <QRandomGenerator>
#include <cstdio>
#include <cstring>

#include "core/commandline.h"
#include "desktop/desktopentry.h"
#include "desktop/secretservice.h"
#include "desktop/singleinstance.h"
#include "devices/hidapihandset.h"
#include "storage/datafolder.h"
#include "ui/mainwindow.h"
#include "ui/messagebox.h"

namespace {
// The request's nonce runs from 0 to this.
constexpr int kLargestNonce = 9999;
}  // namespace

int main(int argc, char* argv[]) {
    // Answered before any window system is needed: packaging checks and
    // scripts ask it without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pelora %s\n", PELORA_VERSION);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelora"));
    QApplication::setApplicationVersion(QStringLiteral(PELORA_VERSION));
    // Closing the window sends the phone to the tray; only Exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString folder = pelora::storage::dataFolderPath();
    if (!pelora::storage::ensureDataFolder(folder)) {
        QMessageBox::warning(nullptr, pelora::ui::kMessageTitle,
                             QStringLiteral("Cannot create the data folder %1.").arg(folder));
        return 1;
    }
    const QStringList arguments = app.arguments().mid(1);
    // Every start writes the entry, so a program that moved is found again.
    pelora::desktop::WriteDesktopEntry(folder, QApplication::applicationFilePath(),
                                       pelora::ui::DesktopIcon(folder));

    pelora::desktop::InstanceChannel channel(
        pelora::desktop::InstanceChannel::socketPathFor(folder));
    if (!channel.listen()) {
        // The phone runs already: it takes the request and comes forward.
        const QString request = pelora::core::CallRequestMessage(
            pelora::core::ParseCommandLine(arguments),
            QRandomGenerator::global()->bounded(kLargestNonce + 1));
        if (channel.handOver(request)) {
            return 0;
        }
        QMessageBox::warning(
            nullptr, pelora::ui::kMessageTitle,
            QStringLiteral("Pelora runs already but does not answer: %1").arg(channel.error()));
        return 1;
    }
    // Outlives the window: the phone closes it at its end.
    pelora::devices::HidapiHandset handset;
    pelora::core::Phone::Options options{QApplication::applicationDirPath(), folder, arguments,
                                         QStringLiteral(PELORA_VERSION)};
    options.handset = &handset;
    pelora::desktop::SecretServiceKeyring keyring;
    options.keyring = &keyring;
    pelora::ui::MainWindow window(options);
    window.acceptRequestsFrom(channel);
    if (!window.startUp()) {
        return 1;
    }
    return app.exec();
}
