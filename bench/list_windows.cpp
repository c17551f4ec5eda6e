// Opening, sorting and deleting in the call history and the phonebook at
// their largest: a call list of 10,000 records and a phonebook of 99
// entries. Each step is timed as the user meets it: the file read and the
// window shown (offscreen), the header click, a delete with its save.
//
//   QT_QPA_PLATFORM=offscreen bench_list_windows [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/callsview.h"
#include "core/phonebookform.h"
#include "desktop/language.h"
#include "storage/calllist.h"
#include "storage/phonebook.h"
#include "ui/callswindow.h"
#include "ui/phonebookwindow.h"
#include "verdict.h"

namespace {

// The same count builds the file and checks the rows shown after opening and, less one, after the
// delete.
constexpr int kCallRecords = 10000;
constexpr int kPhonebookEntries = 99;
constexpr int kDefaultRounds = 5;
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Builds the call list in memory as one CRLF line per record between the [CALLS] and [END] lines,
// each field cycling with i by a different modulus so that records differ and sorting has work to
// do; for example i = 1500 gives caller name "Caller 1500" and number 1000 + 1500 % 977 = 1523.
QByteArray callListOf(int records) {
    QByteArray text = "[CALLS]\r\n";
    for (int i = 0; i < records; ++i) {
        text += QStringLiteral("\"Caller %1\"<%2>,%3-%4-20%5,%6:%7:%8,00:%9:10,%10,%11\r\n")
                    .arg(i)
                    .arg(1000 + i % 977)
                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                    .arg(QLatin1String(kMonths[i % 12]))
                    .arg(10 + i % 16)
                    .arg(i % 24, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg((i * 7) % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(1 + i % 5)
                    .arg(1 + i % 8)
                    .toLatin1();
    }
    return text + "[END]\r\n";
}

// One line per position from 1 to entries; p = 1 gives "1,5550001,Person 1,2", the last field
// being 1 + 1 % 8.
QByteArray phonebookOf(int entries) {
    QByteArray text = "[PHONEBOOK]\r\n";
    for (int p = 1; p <= entries; ++p) {
        text += QStringLiteral("%1,%2,Person %1,%3\r\n")
                    .arg(p)
                    .arg(5550000 + p)
                    .arg(1 + p % 8)
                    .toLatin1();
    }
    return text + "[END]\r\n";
}

// Exits the whole process if the file cannot be opened or is written short, so no round runs on a
// partial file.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Names and lists servers 1 through kServerCount; nothing is written at index 0.
pelora::core::ServerAliases aliases() {
    pelora::core::ServerAliases a;
    for (int n = 1; n <= pelora::core::kServerCount; ++n) {
        a.alias[n] = QStringLiteral("Server %1").arg(n);
        a.listed[n] = true;
    }
    return a;
}

// One duration per round, in milliseconds from the timer's nanoseconds.
struct Figures {
    std::vector<double> ms;
    void add(const QElapsedTimer& t) { ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6); }
    // Sorts in place, so after this ms.back() is the worst round; it needs at least one figure,
    // which the clamp on rounds ensures.
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-44s median %8.2f ms   worst %8.2f ms\n", what, median(), ms.back());
    }
    // Judged on the median: on a shared machine the worst round measures
    // the other programs as much as the window.
    double median() const { return ms[ms.size() / 2]; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A missing number or a non-numeric argument still gives one round, since atoi's 0 is raised
    // to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    QTemporaryDir dir;
    const QString callsPath = dir.filePath(QStringLiteral("pelora.cl"));
    const QString bookPath = dir.filePath(QStringLiteral("pelora.pb"));
    const QByteArray calls = callListOf(kCallRecords);
    const QByteArray book = phonebookOf(kPhonebookEntries);
    const pelora::desktop::Localization texts;
    // Accepts every dial request; nothing here dials.
    const auto noDial = [](const pelora::core::DialRequest&) { return true; };

    Figures readCalls, openCalls, sortCalls, deleteCall, openBook, addEntry;
    // Both files are rewritten each round because the delete and the replace save their changes,
    // and every round must start from the same content.
    for (int round = 0; round < rounds; ++round) {
        write(callsPath, calls);
        pelora::storage::CallList list(callsPath);
        QElapsedTimer t;
        // The timer starts before the view is built, so readCalls covers construction plus Open.
        t.start();
        pelora::core::CallsView view(list, pelora::core::kCallsAll, aliases(),
                                     QString::fromLatin1(book));
        if (!view.Open()) {
            std::fprintf(stderr, "the call list did not open: %s\n", qPrintable(view.error()));
            return 1;
        }
        readCalls.add(t);
        // The view is moved into the window.
        pelora::ui::CallsWindow window(std::move(view), texts, noDial, nullptr);
        window.show();
        // Lets the show and its pending events run before the time is taken.
        QApplication::processEvents();
        // The timer was not restarted, so this figure includes the read above as well as the fill
        // and show.
        openCalls.add(t);
        if (window.list()->topLevelItemCount() != kCallRecords) {
            std::fprintf(stderr, "%d rows shown\n", window.list()->topLevelItemCount());
            return 1;
        }

        t.restart();
        // Emits the header's click signal directly, as a user's click on the caller column would.
        window.list()->header()->sectionClicked(pelora::core::kColumnCaller);
        QApplication::processEvents();
        sortCalls.add(t);

        // Answers every confirmation with yes, so the delete goes ahead without a dialog.
        window.setAsker([](const QString&) { return true; });
        // The middle row is selected for the delete.
        window.list()->setCurrentItem(window.list()->topLevelItem(kCallRecords / 2));
        t.restart();
        window.deleteButton()->click();
        QApplication::processEvents();
        deleteCall.add(t);
        if (window.list()->topLevelItemCount() != kCallRecords - 1) {
            std::fprintf(stderr, "the delete left %d rows\n", window.list()->topLevelItemCount());
            return 1;
        }
        window.close();

        write(bookPath, book);
        pelora::storage::Phonebook phonebook(bookPath);
        phonebook.load();
        // Only the form, the fill and the show are timed; loading the file comes before.
        t.restart();
        pelora::core::PhonebookForm form(phonebook, aliases(), 1);
        if (!form.Open()) {
            std::fprintf(stderr, "the phonebook did not open\n");
            return 1;
        }
        pelora::ui::PhonebookWindow bookWindow(
            std::move(form), texts, noDial, [] {}, nullptr);
        bookWindow.show();
        QApplication::processEvents();
        openBook.add(t);

        bookWindow.setAsker([](const QString&) { return true; });
        // This first, untimed click comes before the boxes are filled; only the second click, with
        // its save, is timed.
        bookWindow.addButton()->click();
        // Position 50 lies within the 99 entries written, so the entry there is replaced rather
        // than a new one added.
        bookWindow.positionBox()->setEditText(QStringLiteral("50"));
        bookWindow.numberBox()->setEditText(QStringLiteral("123"));
        bookWindow.nameBox()->setEditText(QStringLiteral("Replaced"));
        t.restart();
        bookWindow.addButton()->click();
        QApplication::processEvents();
        addEntry.add(t);
        bookWindow.close();
    }
    std::printf("%d call records, %d phonebook entries, %d rounds\n", kCallRecords,
                kPhonebookEntries, rounds);
    readCalls.print("calls window: read the file, sort (no widget)");
    openCalls.print("calls window: read, fill, show");
    sortCalls.print("calls window: header click (sort)");
    deleteCall.print("calls window: delete one, save, refill");
    openBook.print("phonebook window: fill, show");
    addEntry.print("phonebook window: replace an entry, save");
    // The goal applies to the medians of the open figures, which for the calls window include
    // reading the file.
    constexpr double kOpenGoalMs = 100;
    using pelora::bench::judge;
    const bool callsMet =
        judge({.what = "calls window opens, median", .limit = kOpenGoalMs, .unit = " ms"},
              openCalls.median());
    const bool bookMet =
        judge({.what = "phonebook window opens, median", .limit = kOpenGoalMs, .unit = " ms"},
              openBook.median());
    // Both windows must meet the goal for the run to pass.
    return pelora::bench::verdictStatus(callsMet && bookMet);
}
