// Writes the settings of a demo data folder: one server, registered at
// start, and "Call Me!" aimed at its echo test, for trying Pelora against
// the project's test server.
//
//   pelora-demo-config [--encrypt] DATA_FOLDER HOST[:PORT] [USER SECRET]
//
// --encrypt: the server's calls are encrypted when the server agrees.
//
// Run again on the same folder, it rewrites only what is its own: the server
// named "Demo" (else the first free position) and a "Call Me!" that aims at
// it. The accounts the user added, their registration bits, the default
// server and the caller identity stay as the user left them.
#include <QCoreApplication>
#include <QTextStream>

#include "storage/datafolder.h"
#include "storage/settings.h"

namespace {

using namespace pelora::storage;

const QString kDemoAlias = QStringLiteral("Demo");
const QString kDemoCallerNumber = QStringLiteral("201");
// The test server's echo, called as its guest.
const QString kCallMeForm = QStringLiteral("guest@%1/600");

bool isFree(const ServerSettings& server) {
    return server.alias.trimmed().isEmpty() && server.host.trimmed().isEmpty() &&
           server.userName.trimmed().isEmpty();
}

// The demo's own position: the server named Demo, else the first free one;
// 0 when all are taken by the user's own servers.
int demoPosition(const ProfileText& stored) {
    int firstFree = 0;
    for (int n = 1; n <= kServerCount; ++n) {
        const ServerSettings server = ReadServerSettings(stored, n);
        if (server.alias.trimmed() == kDemoAlias) {
            return n;
        }
        if (firstFree == 0 && isFree(server)) {
            firstFree = n;
        }
    }
    return firstFree;
}

bool writeIfUnset(const ProfileFile& profile, const QString& key, const QString& value) {
    if (!profile.readText(section::kGeneral, key, QString()).isEmpty()) {
        return true;
    }
    return profile.writeText(section::kGeneral, key, value);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool encrypt = args.removeAll(QStringLiteral("--encrypt")) > 0;
    if (args.size() != 3 && args.size() != 5) {
        QTextStream(stderr)
            << "usage: pelora-demo-config [--encrypt] DATA_FOLDER HOST[:PORT] [USER SECRET]\n";
        return 2;
    }
    const QString folder = args[1];
    if (!ensureDataFolder(folder)) {
        QTextStream(stderr) << "cannot create " << folder << '\n';
        return 1;
    }
    const ProfileFile profile(DataFiles::in(folder).config);
    const ProfileText stored = profile.snapshot();
    const int position = demoPosition(stored);
    if (position == 0) {
        QTextStream(stderr) << "pelora-demo-config: all " << kServerCount << " server positions in "
                            << folder << " are the user's; the demo server was not added\n";
        return 1;
    }
    const QString host = args[2];
    const QString user = args.size() == 5 ? args[3] : QStringLiteral("alice");
    const QString secret = args.size() == 5 ? args[4] : QStringLiteral("s3cret");
    const QString previousHost = ReadServerSettings(stored, position).host;
    bool ok = WriteServerSettings(
        profile, position,
        {kDemoAlias, host, user, secret, {}, encrypt ? encryption::kWhenAgreed : encryption::kOff});
    // The demo server registers; the other bits (and the default server in
    // the bits above them) stay.
    const int regType = profile.readInt(section::kGeneral, key::kRegType, 0);
    ok = profile.writeInt(section::kGeneral, key::kRegType, regType | (1 << position)) && ok;
    ok = writeIfUnset(profile, key::kCidName, user) && ok;
    ok = writeIfUnset(profile, key::kCidNumber, kDemoCallerNumber) && ok;
    // "Call Me!" follows the demo server, unless the user aimed it elsewhere.
    const QString callMe = profile.readText(section::kGeneral, key::kCallMe, QString());
    if (callMe.isEmpty() || (!previousHost.isEmpty() && callMe == kCallMeForm.arg(previousHost))) {
        ok = profile.writeText(section::kGeneral, key::kCallMe, kCallMeForm.arg(host)) && ok;
    }
    ok = writeIfUnset(profile, key::kShowStatus, QStringLiteral("1")) && ok;
    return ok ? 0 : 1;
}
