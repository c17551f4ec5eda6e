#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "desktop/language.h"
#include "storage/calllist.h"
#include "storage/datafolder.h"
#include "storage/phonebook.h"
#include "storage/profile.h"
#include "storage/settings.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELORA_VERSION));

    using namespace pelora;
    QTextStream out(stdout);
    const QString folder = storage::dataFolderPath();
    if (!storage::ensureDataFolder(folder)) {
        QTextStream(stderr) << "pelora: cannot create the data folder " << folder << '\n';
        return 1;
    }
    const storage::DataFiles files = storage::DataFiles::in(folder);
    const storage::ProfileFile profile(files.config);
    desktop::Localization localization;
    localization.setLanguageIndex(
        profile.readInt(storage::section::kGeneral, storage::key::kLanguage, 0));

    storage::CallList calls(files.callList);
    calls.load();
    storage::Phonebook phonebook(files.phonebook);
    phonebook.load();

    out << "PELORA v" << QCoreApplication::applicationVersion() << " ("
        << localization.LoadText(236) << ")\n"
        << "data folder: " << folder << '\n';
    return 0;
}
