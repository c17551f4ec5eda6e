/*
 * Reads and rewrites a whole list file, with held_ recording whether the file on disk must be left
 * alone. Each path of read sets held_: a good text clears it; a damaged text clears it only when
 * KeepAside saved a copy, after which the file is replaced by its empty form; an unreadable file
 * sets it and reports the problem under a key built from the path. write checks held_ first, so a
 * failed read protects the file until a later read succeeds.
 */
#include "listfile.h"

#include <QFileInfo>

#include "textfile.h"
#include "textsearch.h"
#include "userfile.h"

namespace pelora::storage {

std::optional<QString> ListFile::read() {
    const FileBytes file = readFileBytes(path_);
    switch (file.state) {
        case FileBytes::State::Read: {
            // The form check runs on the CRLF text, the same line ends that read returns and later
            // writes store.
            QString text = withCrLf(decodeFileText(file.bytes));
            if (LooksLikeText(text) && hasForm_(text)) {
                held_ = false;
                return text;
            }
            // Kept aside first: without the copy the damaged file stays.
            held_ = !KeepAside(path_, file.bytes, kind_, problems_);
            if (held_) {
                return std::nullopt;
            }
            ReplaceUserFile(path_, encodeFileText(emptyForm_), problems_);
            return emptyForm_;
        }
        case FileBytes::State::Missing:
            held_ = false;
            writeFileAtomically(path_, encodeFileText(emptyForm_));
            return emptyForm_;
        case FileBytes::State::Unreadable:
            break;
    }
    held_ = true;
    if (problems_) {
        problems_->report(QStringLiteral("unreadable:") + path_,
                          QStringLiteral("Cannot read %1 (%2): it is left as it is and "
                                         "changes are kept in memory only.")
                              .arg(QFileInfo(path_).fileName(), file.error));
    }
    return std::nullopt;
}

bool ListFile::write(const QString& text) {
    if (held_) {
        return false;
    }
    return ReplaceUserFile(path_, encodeFileText(text), problems_);
}

}  // namespace pelora::storage
