// Writes the settings of a demo data folder: one server, registered at
// start, and "Call Me!" aimed at its echo test, for trying Pelora against
// the project's test server.
//
//   pelora-demo-config [--encrypt] DATA_FOLDER HOST[:PORT] [USER SECRET]
//
// --encrypt: the server's calls are encrypted when the server agrees.
#include <QCoreApplication>
#include <QTextStream>

#include "storage/datafolder.h"
#include "storage/settings.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool encrypt = args.removeAll(QStringLiteral("--encrypt")) > 0;
    if (args.size() != 3 && args.size() != 5) {
        QTextStream(stderr)
            << "usage: pelora-demo-config [--encrypt] DATA_FOLDER HOST[:PORT] [USER SECRET]\n";
        return 2;
    }
    using namespace pelora::storage;
    const QString folder = args[1];
    if (!ensureDataFolder(folder)) {
        QTextStream(stderr) << "cannot create " << folder << '\n';
        return 1;
    }
    const ProfileFile profile(DataFiles::in(folder).config);
    const QString user = args.size() == 5 ? args[3] : QStringLiteral("alice");
    const QString secret = args.size() == 5 ? args[4] : QStringLiteral("s3cret");
    bool ok = WriteServerSettings(profile, 1,
                                  {QStringLiteral("Demo"),
                                   args[2],
                                   user,
                                   secret,
                                   {},
                                   encrypt ? encryption::kWhenAgreed : encryption::kOff});
    // Server 1 registers and is the default server.
    ok = profile.writeInt(section::kGeneral, key::kRegType, 1 << 1) && ok;
    ok = profile.writeText(section::kGeneral, key::kCidName, user) && ok;
    ok = profile.writeText(section::kGeneral, key::kCidNumber, QStringLiteral("201")) && ok;
    // "Call Me!" reaches the server's echo test as its guest.
    ok = profile.writeText(section::kGeneral, key::kCallMe,
                           QStringLiteral("guest@%1/600").arg(args[2])) &&
         ok;
    ok = profile.writeInt(section::kGeneral, key::kShowStatus, 1) && ok;
    return ok ? 0 : 1;
}
