#include "userfile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <optional>

#include "textfile.h"

namespace pelora::storage {

namespace {

// At most one control character in this many characters is still text.
constexpr qsizetype kCharactersPerControl = 32;

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// The owner of an existing file when it is not this process's user.
std::optional<uid_t> foreignOwner(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid == ::geteuid()) {
        return std::nullopt;
    }
    return st.st_uid;
}

QString userName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid)) {
        return QString::fromLocal8Bit(entry->pw_name);
    }
    return QString::number(uid);
}

}  // namespace

bool LooksLikeText(const QString& text) {
    qsizetype controls = 0;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\t') &&
            c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            ++controls;
        }
    }
    return controls * kCharactersPerControl <= text.size();
}

bool KeepAside(const QString& path, const QByteArray& original, const QString& what,
               FileProblems* problems) {
    const QString kept = path + kKeptSuffix;
    if (!writeFileAtomically(kept, original)) {
        if (problems) {
            problems->report(QStringLiteral("not-kept:") + path,
                             QStringLiteral("%1 cannot be read as %2 and no copy of it could be "
                                            "made: it is left as it is, and changes are not saved "
                                            "until the next start.")
                                 .arg(fileName(path), what),
                             FileProblems::Reach::MustBeSeen);
        }
        return false;
    }
    if (problems) {
        problems->report(QStringLiteral("kept:") + path,
                         QStringLiteral("%1 could not be read as %2 and starts anew; the "
                                        "original is kept as %3.")
                             .arg(fileName(path), what, fileName(kept)),
                         FileProblems::Reach::MustBeSeen);
    }
    return true;
}

bool ReplaceUserFile(const QString& path, const QByteArray& bytes, FileProblems* problems) {
    const std::optional<uid_t> owner = foreignOwner(path);
    if (!writeFileAtomically(path, bytes)) {
        return false;
    }
    if (owner && problems) {
        problems->report(QStringLiteral("owner:") + path,
                         QStringLiteral("%1 belonged to the user %2: it is now a file of yours, "
                                        "with everything it held.")
                             .arg(fileName(path), userName(*owner)));
    }
    return true;
}

}  // namespace pelora::storage
