#include "textsearch.h"

#include "profile.h"

namespace pelora::storage {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}  // namespace

qsizetype FindAfter(const QString& key, const QString& text, qsizetype start) {
    if (key.isEmpty() || text.isEmpty() || text.size() < key.size()) {
        return 0;
    }
    const qsizetype from = std::max<qsizetype>(start, 1) - 1;
    if (from >= text.size()) {
        return 0;
    }
    const qsizetype at = text.indexOf(key, from, Qt::CaseInsensitive);
    return at < 0 ? 0 : at + key.size() + 1;
}

QString ReadToLineEnd(const QString& text, qsizetype start) {
    if (start < 1 || start > text.size()) {
        return QString();
    }
    const qsizetype from = start - 1;
    const qsizetype cr = text.indexOf(QLatin1Char('\r'), from);
    return text.mid(from, cr < 0 ? -1 : cr - from);
}

QString InsertText(const QString& text, const QString& piece, qsizetype at) {
    const qsizetype index = std::clamp<qsizetype>(at - 1, 0, text.size());
    QString result = text;
    result.insert(index, piece);
    return result;
}

QString RemoveText(const QString& text, qsizetype from, qsizetype to) {
    const qsizetype first = std::max<qsizetype>(from, 1) - 1;
    const qsizetype last = std::min<qsizetype>(to, text.size()) - 1;
    if (first > last) {
        return text;
    }
    QString result = text;
    result.remove(first, last - first + 1);
    return result;
}

int leadingNumber(const QString& text) {
    return profileInt(text);
}

QString withCrLf(const QString& text) {
    QString result = text;
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    result.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return result;
}

QString cutAfterLastBracket(const QString& text) {
    const qsizetype bracket = text.lastIndexOf(QLatin1Char(']'));
    return bracket < 0 ? text : text.left(bracket + 1);
}

qsizetype endMarkerLine(const QString& text, qsizetype from) {
    qsizetype lineStart = text.indexOf(QLatin1Char('\n'), from);
    while (lineStart >= 0) {
        ++lineStart;
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
        const QString line = text.mid(lineStart, lineEnd < 0 ? -1 : lineEnd - lineStart);
        if (line.trimmed() == kEndMarker) {
            return lineStart;
        }
        lineStart = lineEnd;
    }
    return -1;
}

QString withEndLine(const QString& text, const QString& header) {
    QString whole = text;
    const qsizetype at = whole.indexOf(header);
    if (at >= 0 && endMarkerLine(whole, at) < 0) {
        if (!whole.endsWith(QLatin1Char('\n'))) {
            whole += kCrLf;
        }
        whole += kEndMarker + kCrLf;
    }
    return whole;
}

}  // namespace pelora::storage
