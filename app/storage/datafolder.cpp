#include "datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QString>

namespace pelora::storage {

QString dataFolderPath() {
    const QString home = qEnvironmentVariable(kDataFolderVariable);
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
    constexpr QFileDevice::Permissions kOwnerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        return false;
    }
    // The folder holds the passwords: others get no access, even to a folder
    // that was made by hand or by an older build. Qt reports the owner's
    // rights twice (as owner and as user), so only the group and other bits
    // are looked at.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    if ((QFile::permissions(folder) & others) != 0 ||
        (QFile::permissions(folder) & kOwnerOnly) != kOwnerOnly) {
        QFile::setPermissions(folder, kOwnerOnly);
    }
    return true;
}

DataFiles DataFiles::in(const QString& folder) {
    const QString base = folder + QStringLiteral("/pelora");
    return DataFiles{base + QStringLiteral(".cfg"), base + QStringLiteral(".cl"),
                     base + QStringLiteral(".pb"), base + QStringLiteral(".log")};
}

QStringList DataFiles::rewrittenNames() {
    return {QStringLiteral("pelora.cfg"), QStringLiteral("pelora.cfg.bad"),
            QStringLiteral("pelora.cl"),  QStringLiteral("pelora.cl.bad"),
            QStringLiteral("pelora.pb"),  QStringLiteral("pelora.pb.bad")};
}

}  // namespace pelora::storage
