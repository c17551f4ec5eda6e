#include "commandline.h"

#include <QUrl>

namespace pelora::core {

namespace {

const QString kScheme = QStringLiteral("pelora://");
constexpr qsizetype kMaxArguments = 5;

void applySwitch(CommandLine& c, const QString& argument) {
    // A mark and one letter; anything longer does nothing.
    const QString letter = argument.mid(1).toLower();
    // Any first character counts as the mark, so "/D", "-d" and "xd" all set debugMode.
    if (letter == QLatin1String("d")) {
        c.debugMode = true;
    } else if (letter == QLatin1String("m")) {
        c.startMinimized = true;
    } else if (letter == QLatin1String("u")) {
        c.handsetEnabled = true;
    } else if (letter == QLatin1String("n")) {
        c.noEngineThread = true;
    }
}

// The number and alias of a link, or false when it is not one.
bool parseLink(const QString& argument, CommandLine& c) {
    QString link = argument.trimmed();
    // Browsers hand the link over with or without the quotes around it.
    const bool quoted = link.startsWith(QLatin1Char('"'));
    if (quoted) {
        link.remove(0, 1);
    }
    if (!link.startsWith(kScheme, Qt::CaseInsensitive) || link.size() < kScheme.size() + 2) {
        return false;
    }
    link.remove(0, kScheme.size());
    if (quoted && link.endsWith(QLatin1Char('"'))) {
        link.chop(1);
    }
    c.link = link;
    const qsizetype slash = link.indexOf(QLatin1Char('/'));
    // When the slash is at position 0 or missing, urlNumber and urlAlias stay empty, yet link is
    // still kept and the call returns true.
    if (slash >= 1) {
        // Browsers hand spaces and other characters over percent-encoded.
        c.urlNumber = QUrl::fromPercentEncoding(link.left(slash).toUtf8());
        c.urlAlias = QUrl::fromPercentEncoding(link.mid(slash + 1).toUtf8());
    }
    return true;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine c;
    const QStringList words =
        arguments.join(QLatin1Char(' ')).split(QLatin1Char(' ')).mid(0, kMaxArguments);
    if (words.isEmpty()) {
        return c;
    }
    if (!parseLink(words[0], c)) {
        // A first word that is neither a link nor at least two characters long ends parsing, so
        // any later switches are ignored.
        if (words[0].size() < 2) {
            return c;
        }
        applySwitch(c, words[0]);
    }
    // The loop stops at the first word shorter than two characters, such as the empty word left by
    // two adjacent blanks.
    for (qsizetype i = 1; i < words.size() && words[i].size() >= 2; ++i) {
        applySwitch(c, words[i]);
    }
    return c;
}

QString CallRequestMessage(const CommandLine& commandLine, int nonce) {
    if (!commandLine.link) {
        return {};
    }
    // For example, link "100/home" and nonce 42 give "100/home?42".
    return *commandLine.link + QLatin1Char('?') + QString::number(nonce);
}

std::optional<CallRequest> ParseCallRequest(const QString& message) {
    const QString text = message.trimmed();
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return std::nullopt;
    }
    // Everything from the first "?" on is dropped, so the nonce is never checked; "100/home?42"
    // gives number "100" and alias "home".
    const QString request = text.left(question);
    const qsizetype slash = request.indexOf(QLatin1Char('/'));
    if (slash < 1) {
        return std::nullopt;
    }
    CallRequest call{QUrl::fromPercentEncoding(request.left(slash).toUtf8()),
                     QUrl::fromPercentEncoding(request.mid(slash + 1).toUtf8())};
    // A number of blanks only counts as empty, while the alias only has to be non-empty.
    if (call.number.trimmed().isEmpty() || call.alias.isEmpty()) {
        return std::nullopt;
    }
    return call;
}

}  // namespace pelora::core
