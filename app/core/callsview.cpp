/*
 * CallsView reads the call list through storage::CallList and keeps the rows of one call kind, or
 * of all kinds. Each row carries its server alias, kind letter, file line and parsed moment, and
 * the rows are sorted by the chosen column. Open must succeed before the rows mean anything: it
 * reloads the file, refuses a text without the [CALLS] line, and resets the sort to newest first.
 * Every change goes through CallList's removal calls; save then writes the list text back and fill
 * parses it again, so rows are rebuilt from the list text rather than edited in place. Row numbers
 * passed in refer to the shown, sorted order.
 */
#include "callsview.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <iterator>

#include "keypad.h"
#include "storage/phonebook.h"

namespace pelora::core {

namespace {

const QString kCallsHeader = QStringLiteral("[CALLS]");
const QString kUnknownName = QStringLiteral("Unknown");

// Column titles and widths (twips).
constexpr CallsHeader kCallerHeader{Text::CallerId, 2000};
constexpr CallsHeader kDateHeader{Text::Date, 1400};
constexpr CallsHeader kTimeHeader{Text::Time, 1050};
constexpr CallsHeader kDurationHeader{Text::Duration, 1050};
constexpr CallsHeader kServerHeader{Text::Server, 1100};
constexpr CallsHeader kTypeHeader{Text::Type, 700};

// Turns a Julian day into seconds, so that a date and a time compare as one number.
constexpr int kSecondsPerDay = 24 * 60 * 60;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "03-Mar-2005", months in English whatever the desktop's language (the
// file is written so).
QDate parseDate(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('-'));
    if (parts.size() != 3) {
        return {};
    }
    bool dayOk = false;
    bool yearOk = false;
    const int day = parts[0].toInt(&dayOk);
    const int year = parts[2].toInt(&yearOk);
    // Month names match case-insensitively, so "03-mar-2005" reads as 3 March 2005. A bad day or
    // year number yields an invalid QDate, and so does an impossible date such as "31-Feb-2005".
    for (int month = 1; month <= static_cast<int>(std::size(kMonths)); ++month) {
        if (parts[1].compare(QLatin1String(kMonths[month - 1]), Qt::CaseInsensitive) == 0) {
            return dayOk && yearOk ? QDate(year, month, day) : QDate();
        }
    }
    return {};
}

// When the call was, in seconds; nothing for a date that cannot be read. A
// time that cannot be read counts as the start of that day.
std::optional<qint64> momentOf(const storage::CallRecord& record) {
    const QDate date = parseDate(record.date);
    if (!date.isValid()) {
        return std::nullopt;
    }
    const QTime time = QTime::fromString(record.time.trimmed(), QStringLiteral("HH:mm:ss"));
    // For example, "03-Mar-2005" and "10:30:00" give the Julian day times 86400 plus 37800. A time
    // of "10:30" does not match the format and counts as 0 seconds.
    return date.toJulianDay() * kSecondsPerDay + (time.isValid() ? QTime(0, 0).secsTo(time) : 0);
}

int compareText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// Calls whose date cannot be read count as older than any other.
int compareMoments(const CallsRow& a, const CallsRow& b) {
    const std::optional<qint64>& ma = a.moment;
    const std::optional<qint64>& mb = b.moment;
    if (ma && mb) {
        return *ma < *mb ? -1 : (*ma > *mb ? 1 : 0);
    }
    if (ma || mb) {
        return ma ? 1 : -1;
    }
    // When neither date can be read, the raw date texts decide, compared case-insensitively.
    return compareText(a.record.date, b.record.date);
}

// Valid row numbers, each once, in list order.
QList<int> inListOrder(QList<int> selected, qsizetype rowCount) {
    // For example, {4, 1, 4, -1, 9} with 5 rows gives {1, 4}: the numbers are sorted, duplicates
    // are dropped, then out-of-range numbers are removed.
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    selected.removeIf([rowCount](int row) { return row < 0 || row >= rowCount; });
    return selected;
}

}  // namespace

QString CallKindLetter(int kind) {
    switch (kind) {
        case storage::kCallIncomingAnswered:
            return QStringLiteral("I");
        case storage::kCallOutgoingAnswered:
            return QStringLiteral("O");
        case storage::kCallMissed:
            return QStringLiteral("M");
        case storage::kCallRejected:
            return QStringLiteral("R");
        case storage::kCallOutgoingUnanswered:
            return QStringLiteral("D");
        default:
            return {};
    }
}

// The Server and Type columns show values derived when the row was built, not fields of the
// record.
QString CallsRow::text(int column) const {
    switch (column) {
        case kColumnCaller:
            return record.remote;
        case kColumnDate:
            return record.date;
        case kColumnTime:
            return record.time;
        case kColumnDuration:
            return record.duration;
        case kColumnServer:
            return serverAlias;
        case kColumnType:
            return typeLetter;
        default:
            return {};
    }
}

CallsView::CallsView(storage::CallList& list, int filter, ServerAliases aliases,
                     QString phonebookText)
    : list_(&list),
      filter_(filter),
      aliases_(std::move(aliases)),
      phonebookText_(std::move(phonebookText)),
      headers_{kCallerHeader, kDateHeader, kTimeHeader, kDurationHeader, kServerHeader} {
    // Only the view of all calls gets the sixth column, Type, so SortBy accepts kColumnType only
    // there.
    if (filter_ == kCallsAll) {
        headers_.append(kTypeHeader);
    }
}

Text CallsView::caption() const {
    switch (filter_) {
        case kCallsIncoming:
            return Text::IncomingCallsList;
        case kCallsOutgoing:
            return Text::OutgoingCallsList;
        case kCallsMissed:
            return Text::MissedCallsList;
        case kCallsRejected:
            return Text::RejectedCallsList;
        default:
            return Text::AllCallsList;
    }
}

bool CallsView::Open() {
    // The file is reloaded on every open, so the rows show changes made since the view was built.
    list_->load();
    rows_.clear();
    // The check runs on the raw text: a file without the header opens no window even if some of
    // its lines parse.
    if (!list_->text().contains(kCallsHeader)) {
        error_ =
            QStringLiteral("The call list lacks its [CALLS] line: there are no calls to show.");
        return false;
    }
    error_.clear();
    // Each open starts sorted by date, newest first.
    sortColumn_ = kColumnDate;
    ascending_ = false;
    fill();
    return true;
}

void CallsView::fill() {
    rows_.clear();
    const QList<storage::CallRecord> records = storage::ParseCallList(list_->text());
    for (qsizetype i = 0; i < records.size(); ++i) {
        const storage::CallRecord& record = records[i];
        // i counts all parsed records, not just the rows kept, so the tie-break follows the file
        // even when the filter skips records.
        if (filter_ != kCallsAll && record.type != filter_) {
            continue;
        }
        rows_.append(CallsRow{record, aliases_.aliasOf(record.server), CallKindLetter(record.type),
                              static_cast<int>(i), momentOf(record)});
    }
    sortRows();
}

void CallsView::sortRows() {
    const int column = sortColumn_;
    const bool ascending = ascending_;
    // Equal keys keep the file's order (inverted with the order), so a
    // descending sort is exactly the ascending one read backwards.
    std::sort(rows_.begin(), rows_.end(),
              [column, ascending](const CallsRow& a, const CallsRow& b) {
                  int order = column == kColumnDate ? compareMoments(a, b)
                                                    : compareText(a.text(column), b.text(column));
                  if (order == 0) {
                      order = a.line - b.line;
                  }
                  return ascending ? order < 0 : order > 0;
              });
}

void CallsView::SortBy(int column) {
    // A column beyond the shown headers is ignored, leaving both the order and the direction as
    // they were.
    if (column < 0 || column >= headers_.size()) {
        return;
    }
    // Right after Open, Date is already the sort column and descending, so the first click on Date
    // makes it ascending and the second makes it descending again.
    ascending_ = column == sortColumn_ ? !ascending_ : true;
    sortColumn_ = column;
    sortRows();
}

std::optional<DialRequest> CallsView::DialRequestFor(QList<int> selectedRows) const {
    const QList<int> selected = inListOrder(std::move(selectedRows), rows_.size());
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    // Selection indices are rows in the shown order; the smallest one is used, not the one clicked
    // first.
    const CallsRow& row = rows_[selected.first()];
    const QString number = NumberOf(row.record.remote);
    // A number missing from the phonebook gets the name "Unknown"; the server is recovered from
    // the row's alias through aliases_.
    return DialRequest{storage::LookUpName(phonebookText_, number, kUnknownName), number,
                       aliases_.serverOf(row.serverAlias)};
}

bool CallsView::Delete(QList<int> selectedRows) {
    const QList<int> selected = inListOrder(std::move(selectedRows), rows_.size());
    if (selected.isEmpty()) {
        return false;
    }
    // Keys first: each removal takes the first line that matches, so two
    // identical records selected together remove one line each.
    QList<storage::CallRecord> doomed;
    for (const int row : selected) {
        doomed.append(rows_[row].record);
    }
    for (const storage::CallRecord& record : doomed) {
        // Removal is keyed by remote, date and time only; the record's other fields play no part.
        list_->RemoveCallRecord(record.remote, record.date, record.time);
    }
    return save();
}

bool CallsView::DeleteAll() {
    if (filter_ == kCallsAll) {
        // In the view of all calls the whole list is cleared; otherwise the record of each shown
        // row is removed one at a time.
        list_->ClearCallList();
    } else {
        for (const CallsRow& row : rows_) {
            list_->RemoveCallRecord(row.record.remote, row.record.date, row.record.time);
        }
    }
    return save();
}

bool CallsView::save() {
    // The rows are refilled from the list text even when saving fails, so the view matches what
    // CallList holds; the return value reports only the save.
    const bool saved = list_->SaveCallList(list_->text());
    fill();
    return saved;
}

}  // namespace pelora::core
