#include "desktopentry.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

#include "programstart.h"
#include "storage/datafolder.h"

namespace pelora::desktop {

namespace {

constexpr int kXdgMimeTimeoutMs = 10000;
const QString kDefaultApplications = QStringLiteral("[Default Applications]");
const QString kMimeAppsList = QStringLiteral("mimeapps.list");

bool saveText(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The folder a user's own files of one kind go to, created when missing.
QString userFolder(QStandardPaths::StandardLocation location, const QString& below = QString()) {
    const QString base = QStandardPaths::writableLocation(location);
    if (base.isEmpty()) {
        return {};
    }
    const QString folder = below.isEmpty() ? base : QDir(base).absoluteFilePath(below);
    return QDir().mkpath(folder) ? folder : QString();
}

// mimeapps.list with the scheme's default set to the entry: the line is
// replaced where it stands, or added to the [Default Applications] group
// (which is created when missing). Other lines stay as they were.
QString withDefaultHandler(const QString& list) {
    const QString line = kLinkScheme + QLatin1Char('=') + kDesktopEntryName;
    QStringList lines = list.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    bool inDefaults = false;
    for (QString& each : lines) {
        const QString trimmed = each.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            inDefaults = trimmed == kDefaultApplications;
        } else if (inDefaults && trimmed.startsWith(kLinkScheme + QLatin1Char('='))) {
            each = line;
            return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        }
    }
    const qsizetype header = lines.indexOf(kDefaultApplications);
    if (header < 0) {
        lines << kDefaultApplications << line;
    } else {
        lines.insert(header + 1, line);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace

QString QuotedExecArgument(const QString& argument) {
    static const QString kReserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    const bool needsQuotes = std::any_of(argument.begin(), argument.end(),
                                         [](QChar c) { return kReserved.contains(c); });
    if (!needsQuotes) {
        QString plain = argument;
        return plain.replace(QLatin1Char('%'), QStringLiteral("%%"));
    }
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // The desktop file's own escaping comes on top: a backslash in a
    // string value is written twice, and line breaks and tabs as \n, \r
    // and \t, so that the entry keeps its lines.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    quoted.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    quoted.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString DesktopEntryText(const QString& programPath, const QString& dataFolder,
                         const QString& icon) {
    // A relative folder would be taken from wherever the browser runs.
    const QString home = QLatin1String(storage::kDataFolderVariable) + QLatin1Char('=') +
                         QDir(dataFolder).absolutePath();
    const QString exec =
        QStringLiteral("env %1 %2").arg(QuotedExecArgument(home), QuotedExecArgument(programPath));
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Pelora\n"
               "GenericName=Internet Phone\n"
               "Comment=Make and answer calls over IAX2\n"
               "Exec=%1 %u\n"
               "Icon=%2\n"
               "Terminal=false\n"
               "Categories=Network;Telephony;\n"
               "MimeType=%3;\n"
               "StartupWMClass=pelora\n")
        .arg(exec, icon, kLinkScheme);
}

bool WriteDesktopEntry(const QString& dataFolder, const QString& programPath, const QString& icon) {
    return saveText(QDir(dataFolder).absoluteFilePath(kDesktopEntryName),
                    DesktopEntryText(programPath, dataFolder, icon).toUtf8());
}

IntegrationResult IntegrateInBrowser(const QString& dataFolder) {
    QFile entry(QDir(dataFolder).absoluteFilePath(kDesktopEntryName));
    if (!entry.open(QIODevice::ReadOnly)) {
        return {false,
                QStringLiteral("Cannot read %1: %2").arg(entry.fileName(), entry.errorString())};
    }
    const QByteArray text = entry.readAll();
    const QString applications =
        userFolder(QStandardPaths::GenericDataLocation, QStringLiteral("applications"));
    if (applications.isEmpty()) {
        return {false, QStringLiteral("There is no folder for your applications.")};
    }
    const QString installed = QDir(applications).absoluteFilePath(kDesktopEntryName);
    if (!saveText(installed, text)) {
        return {false, QStringLiteral("Cannot write %1.").arg(installed)};
    }
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!xdgMime.isEmpty()) {
        if (RunQuietly(xdgMime, {QStringLiteral("default"), kDesktopEntryName, kLinkScheme},
                       kXdgMimeTimeoutMs)) {
            return {true, QStringLiteral("pelora:// links now open in Pelora.")};
        }
        // xdg-mime failed: the list below is what it would have written.
    }
    const QString config = userFolder(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) {
        return {false, QStringLiteral("There is no folder for your settings.")};
    }
    const QString listPath = QDir(config).absoluteFilePath(kMimeAppsList);
    QFile list(listPath);
    QString current;
    if (list.exists()) {
        if (!list.open(QIODevice::ReadOnly)) {
            return {false, QStringLiteral("Cannot read %1: %2").arg(listPath, list.errorString())};
        }
        current = QString::fromUtf8(list.readAll());
        list.close();
    }
    if (!saveText(listPath, withDefaultHandler(current).toUtf8())) {
        return {false, QStringLiteral("Cannot write %1.").arg(listPath)};
    }
    return {true, QStringLiteral("pelora:// links now open in Pelora.")};
}

}  // namespace pelora::desktop
