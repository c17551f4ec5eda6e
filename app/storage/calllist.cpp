#include "calllist.h"

#include <QStringList>

#include "textfile.h"
#include "textsearch.h"

namespace pelora::storage {

namespace {

const QString kCallsHeader = QStringLiteral("[CALLS]");
const QString kCrLf = QStringLiteral("\r\n");

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString formatDate(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

}  // namespace

QString WithoutControlsAnd(const QString& text, QStringView delimiters) {
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control && !delimiters.contains(c)) {
            clean.append(c);
        }
    }
    return clean;
}

QString CallRecordField(const QString& text) {
    return WithoutControlsAnd(text, u",");
}

QString formatHms(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FormatCallRecord(const QString& remote, const QDate& startDate, const QTime& startTime,
                         const QDateTime& nowGiven, int kind, int server) {
    // A record always carries a real date, even from a caller without a clock.
    const QDateTime now = nowGiven.isValid() ? nowGiven : QDateTime::currentDateTime();
    const QDate date = startDate.isValid() ? startDate : now.date();
    const QTime time = startTime.isValid() ? startTime : now.time();
    QString duration = formatHms(0);
    if (startTime.isValid()) {
        // A call that runs past midnight counts on from the start date.
        const QDateTime start(date, startTime);
        duration = formatHms(start.secsTo(now));
    }
    const QString remoteField = CallRecordField(remote);
    const QStringList fields = {remoteField.isEmpty() ? QStringLiteral("Unknown") : remoteField,
                                formatDate(date),
                                time.toString(QStringLiteral("HH:mm:ss")),
                                duration,
                                QString::number(kind),
                                QString::number(server)};
    return fields.join(QLatin1Char(',')) + kCrLf;
}

QList<CallRecord> ParseCallList(const QString& text) {
    QList<CallRecord> records;
    const qsizetype header = text.indexOf(kCallsHeader);
    if (header < 0) {
        return records;
    }
    const QStringList lines = text.mid(header + kCallsHeader.size()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
        if (line.trimmed() == kEndMarker) {
            break;
        }
        if (!line.contains(QLatin1Char(','))) {
            continue;
        }
        // The last field takes the rest of the line, so a comma in the party
        // text shifts the fields instead of losing them.
        const QStringList f = line.split(QLatin1Char(','));
        const auto field = [&](qsizetype i) { return i < f.size() ? f[i] : QString(); };
        CallRecord record{field(0), field(1), field(2), field(3), leadingNumber(field(4)), 0};
        record.server = f.size() > 5 ? leadingNumber(f.mid(5).join(QLatin1Char(','))) : 0;
        records.append(record);
    }
    return records;
}

CallList::CallList(QString path)
    : file_(std::move(path), kEmptyCallList, QStringLiteral("a call list"),
            [](const QString& text) { return text.contains(kCallsHeader); }) {}

void CallList::setProblems(FileProblems* problems) {
    problems_ = problems;
    file_.setProblems(problems);
}

void CallList::load() {
    if (std::optional<QString> text = file_.read()) {
        // A list cut before its "[END]" line gets it back: its calls stay
        // and new ones are recorded after them.
        text_ = withEndLine(*text, kCallsHeader);
    } else if (text_.isEmpty()) {
        text_ = kEmptyCallList;
    }
}

bool CallList::write() {
    return file_.write(text_);
}

bool CallList::AppendCallRecord(const QString& line) {
    const qsizetype header = text_.indexOf(kCallsHeader);
    const qsizetype end = header < 0 ? -1 : endMarkerLine(text_, header + kCallsHeader.size());
    if (end < 0) {
        if (problems_) {
            problems_->report(QStringLiteral("calls-damaged:") + file_.path(),
                              QStringLiteral("The call list %1 lacks its [CALLS] or [END] line: "
                                             "calls are not recorded until it is repaired.")
                                  .arg(file_.path()));
        }
        return false;
    }
    text_ = text_.left(end) + line + kEndMarker + kCrLf;
    return write();
}

bool CallList::RemoveCallRecord(const QString& remote, const QString& date, const QString& time) {
    const QString key = remote + QLatin1Char(',') + date + QLatin1Char(',') + time;
    // Only a match at the start of a line is a record; a match inside another
    // line (a remote that ends with this one) would cut that line in half.
    qsizetype at = text_.indexOf(key);
    while (at > 0 && text_[at - 1] != QLatin1Char('\n')) {
        at = text_.indexOf(key, at + 1);
    }
    if (at < 0) {
        return false;
    }
    const qsizetype lineFeed = text_.indexOf(QLatin1Char('\n'), at);
    text_.remove(at, lineFeed < 0 ? text_.size() - at : lineFeed - at + 1);
    return true;
}

void CallList::ClearCallList() {
    text_ = kEmptyCallList;
}

bool CallList::SaveCallList(const QString& text) {
    // The cut after the last "]" needs the "[END]" line: without it the cut
    // falls inside the header or a record, and the calls after it are lost.
    text_ = cutAfterLastBracket(withEndLine(text, kCallsHeader)) + kCrLf;
    return write();
}

}  // namespace pelora::storage
