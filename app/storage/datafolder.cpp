#include "datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QString>

namespace pelora::storage {

QString dataFolderPath() {
    const QString home = qEnvironmentVariable("PELORA_HOME");
    if (!home.isEmpty()) {
        return QDir::cleanPath(home);
    }
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules say a relative value is to be ignored.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base + QStringLiteral("/pelora"));
}

bool ensureDataFolder(const QString& folder) {
    QDir dir(folder);
    if (dir.exists()) {
        return true;
    }
    if (!QDir().mkpath(folder)) {
        return false;
    }
    return QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

DataFiles DataFiles::in(const QString& folder) {
    const QString base = folder + QStringLiteral("/pelora");
    return DataFiles{base + QStringLiteral(".cfg"), base + QStringLiteral(".cl"),
                     base + QStringLiteral(".pb"), base + QStringLiteral(".log")};
}

}  // namespace pelora::storage
