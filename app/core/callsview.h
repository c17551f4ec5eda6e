// The call history as the Calls window shows it: one view of the call list
// file (incoming, outgoing, missed, rejected or all calls), its columns and
// sort order, and what Dial, Delete and Del All do to the list. It owns no
// widget: the window shows rows() and presses these methods.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "dialrequest.h"
#include "storage/calllist.h"
#include "text.h"

namespace pelora::core {

// View filters: a call kind, or every call.
constexpr int kCallsIncoming = storage::kCallIncomingAnswered;
constexpr int kCallsOutgoing = storage::kCallOutgoingAnswered;
constexpr int kCallsMissed = storage::kCallMissed;
constexpr int kCallsRejected = storage::kCallRejected;
constexpr int kCallsAll = 9;

// Columns, left to right; Type only in the view of all calls.
enum CallsColumn : int {
    kColumnCaller = 0,
    kColumnDate,
    kColumnTime,
    kColumnDuration,
    kColumnServer,
    kColumnType,
};

struct CallsHeader {
    Text title;
    int widthTwips = 0;
};

struct CallsRow {
    storage::CallRecord record;
    QString serverAlias;  // empty for a server outside 1..8
    QString typeLetter;   // empty for an unknown kind
    int line = 0;         // the record's place in the file, oldest first
    // When the call was (seconds), read once for sorting: nothing when the
    // date cannot be read.
    std::optional<qint64> moment;

    QString text(int column) const;
};

class CallsView {
public:
    CallsView(storage::CallList& list, int filter, ServerAliases aliases, QString phonebookText);

    // Reads the call list file again and fills the rows, newest first.
    // False: the window must not open; error() says why.
    bool Open();
    QString error() const { return error_; }

    int filter() const { return filter_; }
    Text caption() const;
    const QList<CallsHeader>& headers() const { return headers_; }
    // In the shown order.
    const QList<CallsRow>& rows() const { return rows_; }

    // A header click: that column becomes the sort column, and the order is
    // inverted on every click (ascending on a column's first click). Dates
    // sort by the moment of the call, the other columns as text.
    void SortBy(int column);
    int sortColumn() const { return sortColumn_; }
    bool ascending() const { return ascending_; }

    // The call of the first of the selected rows, to go out on the server it
    // was on. Nothing when no row is selected.
    std::optional<DialRequest> DialRequestFor(QList<int> selectedRows) const;

    // Removes the lines of the selected rows, saves and fills again.
    bool Delete(QList<int> selectedRows);
    // Removes every line the view shows (the whole list in the view of all
    // calls), saves and fills again.
    bool DeleteAll();

private:
    void fill();
    void sortRows();
    bool save();

    storage::CallList* list_;
    int filter_;
    ServerAliases aliases_;
    QString phonebookText_;
    QString error_;
    QList<CallsHeader> headers_;
    QList<CallsRow> rows_;
    int sortColumn_ = kColumnDate;
    bool ascending_ = false;
};

// The letter of a call kind ("I", "O", "M", "R", "D"); empty for any other
// code.
QString CallKindLetter(int kind);

}  // namespace pelora::core
