// pelora:// links on the desktop: the desktop entry that names the program
// as the handler of the scheme, written into the data folder at every start
// (so a moved program is picked up), and installed for the user on request.
#pragma once

#include <QString>

namespace pelora::desktop {

inline const QString kDesktopEntryName = QStringLiteral("pelora.desktop");
inline const QString kLinkScheme = QStringLiteral("x-scheme-handler/pelora");

// The entry for the program at programPath serving the data folder; icon is
// an icon name or a file. A link opened through it starts the program with
// PELORA_HOME naming that folder, so the start finds the phone running there
// (whatever the browser's environment) and hands it the link.
QString DesktopEntryText(const QString& programPath, const QString& dataFolder,
                         const QString& icon);

// One argument as an Exec= field quotes it: in double quotes when it holds a
// character the field reserves, with `"`, `` ` ``, `$` and `\` escaped inside
// them; a percent sign is doubled.
QString QuotedExecArgument(const QString& argument);

// Writes the entry into the data folder. False when it could not be written.
bool WriteDesktopEntry(const QString& dataFolder, const QString& programPath, const QString& icon);

struct IntegrationResult {
    bool ok = false;
    QString message;  // for the status line
};

// Copies the data folder's entry into the user's applications folder
// ($XDG_DATA_HOME/applications) and makes it the default handler of
// pelora:// links: with xdg-mime when it is installed, else by writing the
// user's mimeapps.list ($XDG_CONFIG_HOME) directly.
IntegrationResult IntegrateInBrowser(const QString& dataFolder);

}  // namespace pelora::desktop
