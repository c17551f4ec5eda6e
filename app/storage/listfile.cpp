#include "listfile.h"

#include <QFileInfo>

#include "textfile.h"
#include "textsearch.h"

namespace pelora::storage {

std::optional<QString> ListFile::read() {
    const FileBytes file = readFileBytes(path_);
    switch (file.state) {
        case FileBytes::State::Read:
            held_ = false;
            return withCrLf(decodeFileText(file.bytes));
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
    return writeFileAtomically(path_, encodeFileText(text));
}

}  // namespace pelora::storage
