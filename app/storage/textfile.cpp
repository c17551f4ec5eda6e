#include "textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cerrno>

#include "text/cp1252.h"

namespace pelora::storage {

namespace {

const QByteArray kTemporaryMarker = ".tmp-";
// mkstemp's placeholder: six characters it replaces.
const QByteArray kTemporaryPlaceholder = "XXXXXX";

void appendCp1252(QString& text, QByteArrayView bytes) {
    for (char c : bytes) {
        text.append(QChar(text::cp1252ToUnicode(static_cast<unsigned char>(c))));
    }
}

// One line (with its line end) as UTF-8 when it is valid, else Windows-1252.
void appendLine(QString& text, QByteArrayView line) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(line);
    if (utf8.hasError()) {
        appendCp1252(text, line);
    } else {
        text += decoded;
    }
}

std::optional<QString> decodeUtf16(QByteArrayView bytes) {
    std::optional<QStringDecoder::Encoding> encoding;
    if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringDecoder::Utf16LE;
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringDecoder::Utf16BE;
    }
    if (!encoding) {
        return std::nullopt;
    }
    QStringDecoder decoder(*encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes.sliced(2));
    return text;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// A rename is only durable once the folder that holds the name is flushed.
void flushFolderOf(const QByteArray& target) {
    const QByteArray folder =
        QFile::encodeName(QFileInfo(QFile::decodeName(target)).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

QString decodeFileText(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (std::optional<QString> text = decodeUtf16(view)) {
        return *text;
    }
    if (view.startsWith("\xEF\xBB\xBF")) {
        view = view.sliced(3);
    }
    QString text;
    text.reserve(view.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        // CR alone ends a line too (files from old Macs, some editors).
        if (view[i] == '\n' || view[i] == '\r') {
            appendLine(text, view.sliced(start, i + 1 - start));
            start = i + 1;
        }
    }
    appendLine(text, view.sliced(start));
    return text;
}

QByteArray encodeFileText(const QString& text) {
    return text.toUtf8();
}

FileBytes readFileBytes(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return FileBytes{FileBytes::State::Missing, {}, {}};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return FileBytes{FileBytes::State::Unreadable, {}, file.errorString()};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return FileBytes{FileBytes::State::Unreadable, {}, file.errorString()};
    }
    return FileBytes{FileBytes::State::Read, std::move(bytes), {}};
}

std::optional<QString> readTextFile(const QString& path) {
    FileBytes file = readFileBytes(path);
    if (file.state != FileBytes::State::Read) {
        return std::nullopt;
    }
    return decodeFileText(file.bytes);
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + kTemporaryMarker + kTemporaryPlaceholder;
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    flushFolderOf(target);
    return true;
}

int removeStaleTemporaryFiles(const QString& folder, const QStringList& fileNames) {
    QStringList escaped;
    for (const QString& name : fileNames) {
        escaped.append(QRegularExpression::escape(name));
    }
    // Exactly the names writeFileAtomically makes, nothing a user may keep.
    const QRegularExpression own(
        QStringLiteral("^(%1)%2[A-Za-z0-9]{%3}$")
            .arg(escaped.join(QLatin1Char('|')),
                 QRegularExpression::escape(QString::fromLatin1(kTemporaryMarker)))
            .arg(kTemporaryPlaceholder.size()));
    int removed = 0;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (own.match(entry).hasMatch() && QFile::remove(dir.filePath(entry))) {
            ++removed;
        }
    }
    return removed;
}

bool appendToFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = writeAll(fd, bytes);
    return ::close(fd) == 0 && written;
}

void FileProblems::report(const QString& key, const QString& message, Reach reach) {
    if (keys_.contains(key)) {
        return;
    }
    keys_.append(key);
    new_.append(message);
    if (reach == Reach::MustBeSeen) {
        mustBeSeen_.append(message);
    }
}

QStringList FileProblems::takeNew() {
    return std::exchange(new_, {});
}

QStringList FileProblems::takeMustBeSeen() {
    return std::exchange(mustBeSeen_, {});
}

}  // namespace pelora::storage
