#include "texttable.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <array>

#include "storage/textfile.h"

namespace pelora::desktop {

namespace {

constexpr std::array<LanguageInfo, kLanguageCount> kLanguages = {{
    {"en.txt", "English", 2057, 0, "the Pelora team"},
    {"ro.txt", "Romanian", 1048, 238, "the Pelora team"},
    {"de.txt", "German", 1031, 0, "the Pelora team"},
    {"nl.txt", "Dutch", 1043, 0, "the Pelora team"},
    {"fr.txt", "French", 1036, 0, "the Pelora team"},
    {"es.txt", "Spanish", 1034, 0, "the Pelora team"},
    {"it.txt", "Italian", 1040, 0, "the Pelora team"},
    {"pt.txt", "Portuguese", 1046, 0, "the Pelora team"},
    {"cs.txt", "Czech", 1029, 238, "the Pelora team"},
    {"th.txt", "Thai", 1054, 222, "the Pelora team"},
    {"sv.txt", "Swedish", 1053, 0, "the Pelora team"},
}};

constexpr int kLanguageStride = 1000;

QString unescape(const QString& quoted) {
    QString out;
    out.reserve(quoted.size());
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == QLatin1Char('\\') && i + 1 < quoted.size()) {
            ++i;
        }
        out.append(quoted[i]);
    }
    return out;
}

}  // namespace

QString WithoutMnemonic(const QString& title) {
    static const QRegularExpression kLatinSuffix(QStringLiteral(" \\(&[^&]\\)$"));
    QString plain = title;
    plain.remove(kLatinSuffix);
    QString result;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        if (plain[i] == QLatin1Char('&') && i + 1 < plain.size()) {
            ++i;  // the marked letter, or the second "&" of "&&"
        }
        result += plain[i];
    }
    return result;
}

const LanguageInfo& languageInfo(int language) {
    return kLanguages.at(static_cast<size_t>(language));
}

QHash<int, QString> TextTable::parseLanguageFile(const QString& content, QStringList* errors) {
    static const QRegularExpression kLine(
        QStringLiteral(R"re(^(\d+)(?: [A-Z][A-Za-z0-9]*)? "((?:[^"\\]|\\.)*)"$)re"));
    QHash<int, QString> texts;
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QRegularExpressionMatch m = kLine.match(line);
        const int id = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (id < kFirstTextId || id > kLastTextId) {
            if (errors) {
                errors->append(QStringLiteral("line %1: %2").arg(n + 1).arg(line));
            }
            continue;
        }
        texts.insert(id, unescape(m.captured(2)));
    }
    return texts;
}

void TextTable::addLanguage(int language, const QHash<int, QString>& texts) {
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        texts_.insert(it.key() + kLanguageStride * language, it.value());
    }
}

std::optional<QString> TextTable::text(int id) const {
    if (auto it = texts_.constFind(id); it != texts_.cend()) {
        return *it;
    }
    if (id / kLanguageStride >= kLanguageCount) {
        return std::nullopt;
    }
    if (auto it = texts_.constFind(id % kLanguageStride); it != texts_.cend()) {
        return *it;
    }
    return std::nullopt;
}

const TextTable& TextTable::builtIn() {
    static const TextTable table = [] {
        TextTable t;
        for (int language = 0; language < kLanguageCount; ++language) {
            const QString path =
                QStringLiteral(":/lang/") + QLatin1String(languageInfo(language).file);
            const std::optional<QString> content = storage::readTextFile(path);
            if (content) {
                t.addLanguage(language, parseLanguageFile(*content, nullptr));
            }
        }
        return t;
    }();
    return table;
}

}  // namespace pelora::desktop
