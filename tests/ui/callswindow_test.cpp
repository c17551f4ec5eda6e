// The Calls window under the offscreen platform, on a call list file of a
// few lines; the main window is played by the dial function.
#include "ui/callswindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QMessageBox>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "support/tempdir.h"
#include "ui/fittext.h"
#include "ui/twips.h"

using pelora::core::CallsView;
using pelora::core::DialRequest;
using pelora::ui::CallsWindow;

namespace {

// Oldest first. The second "Ann" line is the first one again.
const QList<QByteArray> kLines = {
    R"("Ann"<200>,03-Dec-2024,09:15:00,00:01:15,1,1)",
    R"("Bob"<300>,28-Jan-2025,18:00:05,00:00:00,5,2)",
    R"(Unknown,02-Feb-2025,12:00:00,00:00:10,3,9)",
    R"("Ann"<200>,03-Dec-2024,09:15:00,00:01:15,1,1)",
    R"("Cy"<400>,15-Jan-2025,08:00:00,00:00:30,1,3)",
};
// The rows of the view of all calls as it opens, newest first.
constexpr int kUnknownRow = 0;
constexpr int kBobRow = 1;
constexpr int kCyRow = 2;
constexpr int kAnnRow = 3;
constexpr int kAnnTwinRow = 4;

QByteArray callList(const QList<QByteArray>& lines) {
    QByteArray text = "[CALLS]\r\n";
    for (const QByteArray& line : lines) {
        text += line + "\r\n";
    }
    return text + "[END]\r\n";
}

QByteArray callListWithout(const QList<int>& removed) {
    QList<QByteArray> kept;
    for (int i = 0; i < kLines.size(); ++i) {
        if (!removed.contains(i)) {
            kept << kLines[i];
        }
    }
    return callList(kept);
}

}  // namespace

class CallsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void viewShowsItsCallsWithTheFirstSelected_data();
    void viewShowsItsCallsWithTheFirstSelected();
    void windowFollowsTheDesign();
    void headerClicksSortKeepingTheSelection();
    void dialHandsOverTheFirstSelectedCallAndCloses_data();
    void dialHandsOverTheFirstSelectedCallAndCloses();
    void dialRefusedByTheMainWindowKeepsTheWindowOpen();
    void dialWithoutSelectionWarns();
    void deleteRemovesTheSelectedCallsOneLineEach();
    void questionAnsweredNoChangesNothing_data();
    void questionAnsweredNoChangesNothing();
    void enterOnTheQuestionAnswersNo();
    void deleteAllRemovesWhatTheViewShows_data();
    void deleteAllRemovesWhatTheViewShows();
    void escapeClosesFromEveryControl_data();
    void escapeClosesFromEveryControl();
    void exitCloses();

private:
    // Writes the call list file and shows the window on it.
    bool open(int filter, bool messageBoxes = false);
    // A click on a row; with Ctrl it adds the row to the selection or takes
    // it out.
    void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void clickHeader(int column);
    QString rowText(int row) const;
    QStringList callers() const;
    QByteArray file() const { return pelora::test::readBytes(path()); }
    QString path() const { return dir->file(QStringLiteral("pelora.cl")); }

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::storage::CallList> list;
    pelora::desktop::Localization texts;
    std::unique_ptr<CallsWindow> window;
    QList<DialRequest> dialled;
    bool mainWindowIdle = true;
    bool answer = true;
    QStringList asked;
    QStringList warned;
};

void CallsWindowTest::init() {
    dir = std::make_unique<pelora::test::TempDir>();
    pelora::test::writeBytes(path(), callList(kLines));
    list = std::make_unique<pelora::storage::CallList>(path());
    dialled.clear();
    asked.clear();
    warned.clear();
    mainWindowIdle = true;
    answer = true;
}

void CallsWindowTest::cleanup() {
    window.reset();
}

bool CallsWindowTest::open(int filter, bool messageBoxes) {
    pelora::core::ServerAliases aliases;
    aliases.alias[1] = QStringLiteral("Home");
    aliases.alias[2] = QStringLiteral("Office");
    aliases.alias[3] = QStringLiteral("Lab");
    CallsView view(*list, filter, aliases,
                   QStringLiteral("[PHONEBOOK]\r\n1,200,Annie,1\r\n[END]\r\n"));
    if (!view.Open()) {
        return false;
    }
    window = std::make_unique<CallsWindow>(
        std::move(view), texts,
        [this](const DialRequest& request) {
            dialled << request;
            return mainWindowIdle;
        },
        nullptr);
    if (!messageBoxes) {
        window->setAsker([this](const QString& question) {
            asked << question;
            return answer;
        });
        window->setWarner([this](const QString& text) { warned << text; });
    }
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

void CallsWindowTest::click(int row, Qt::KeyboardModifiers modifiers) {
    QTreeWidget* l = window->list();
    const QRect rect = l->visualItemRect(l->topLevelItem(row));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void CallsWindowTest::clickHeader(int column) {
    QHeaderView* header = window->list()->header();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
               header->height() / 2));
}

QString CallsWindowTest::rowText(int row) const {
    const QTreeWidgetItem* item = window->list()->topLevelItem(row);
    QStringList cells;
    for (int c = 0; c < window->list()->columnCount(); ++c) {
        cells << item->text(c);
    }
    return cells.join(QLatin1Char('|'));
}

QStringList CallsWindowTest::callers() const {
    QStringList shown;
    for (int row = 0; row < window->list()->topLevelItemCount(); ++row) {
        shown << window->list()->topLevelItem(row)->text(0);
    }
    return shown;
}

void CallsWindowTest::viewShowsItsCallsWithTheFirstSelected_data() {
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("headers");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("firstRow");
    const QString five = QStringLiteral("Caller ID|Date|Time|Duration|Server");
    QTest::newRow("incoming") << pelora::core::kCallsIncoming << "Incoming calls list" << five << 3
                              << R"("Cy"<400>|15-Jan-2025|08:00:00|00:00:30|Lab)";
    // Server 9 is none of the eight.
    QTest::newRow("missed") << pelora::core::kCallsMissed << "Missed calls list" << five << 1
                            << "Unknown|02-Feb-2025|12:00:00|00:00:10|";
    // A call that rang without answer is no outgoing call.
    QTest::newRow("outgoing") << pelora::core::kCallsOutgoing << "Outgoing calls list" << five << 0
                              << "";
    QTest::newRow("rejected") << pelora::core::kCallsRejected << "Rejected calls list" << five << 0
                              << "";
    QTest::newRow("all") << pelora::core::kCallsAll << "All calls list" << five + "|Type" << 5
                         << "Unknown|02-Feb-2025|12:00:00|00:00:10||M";
}

void CallsWindowTest::viewShowsItsCallsWithTheFirstSelected() {
    QFETCH(int, filter);
    QFETCH(QString, title);
    QFETCH(QString, headers);
    QFETCH(int, rows);
    QFETCH(QString, firstRow);
    QVERIFY(open(filter));
    QTreeWidget* l = window->list();
    QCOMPARE(window->windowTitle(), title);
    QStringList shownHeaders;
    for (int c = 0; c < l->columnCount(); ++c) {
        shownHeaders << l->headerItem()->text(c);
    }
    QCOMPARE(shownHeaders.join(QLatin1Char('|')), headers);
    QCOMPARE(l->topLevelItemCount(), rows);
    if (rows > 0) {
        QCOMPARE(rowText(0), firstRow);
        QCOMPARE(l->selectedItems(), QList<QTreeWidgetItem*>{l->topLevelItem(0)});
    }
}

// What the design gives the user: the list and, to its right, the four
// buttons in their order, all inside the window and none over another;
// every column wide enough for its title and its cells, all of them in the
// list's width; captions that fit their buttons.
void CallsWindowTest::windowFollowsTheDesign() {
    QVERIFY(open(pelora::core::kCallsAll));
    QTreeWidget* calls = window->list();
    QVERIFY(window->rect().contains(calls->geometry()));

    QHeaderView* header = calls->header();
    QCOMPARE(header->count(), 6);
    const QFontMetrics titles(header->font());
    const QFontMetrics cells(calls->font());
    int total = 0;
    for (int c = 0; c < header->count(); ++c) {
        const QString title = calls->headerItem()->text(c);
        QVERIFY2(header->sectionSize(c) >= titles.horizontalAdvance(title), qPrintable(title));
        for (int row = 0; row < calls->topLevelItemCount(); ++row) {
            const QString cell = calls->topLevelItem(row)->text(c);
            QVERIFY2(header->sectionSize(c) >= cells.horizontalAdvance(cell), qPrintable(cell));
        }
        total += header->sectionSize(c);
    }
    QVERIFY(total <= calls->viewport()->width());
    // The other row shows the letter of a call that rang without answer.
    QCOMPARE(rowText(kBobRow), R"("Bob"<300>|28-Jan-2025|18:00:05|00:00:00|Office|D)");

    const struct {
        QPushButton* button;
        const char* name;
        const char* caption;
    } buttons[] = {
        {window->dialButton(), "btnDial", "Dial"},
        {window->deleteButton(), "btnDelete", "Delete"},
        {window->deleteAllButton(), "btnDelAll", "Del All"},
        {window->exitButton(), "btnExit", "Exit"},
    };
    QRect above;
    for (const auto& b : buttons) {
        QCOMPARE(b.button->objectName(), QLatin1String(b.name));
        QCOMPARE(b.button->text(), QLatin1String(b.caption));
        const QRect at = b.button->geometry();
        QVERIFY2(window->rect().contains(at), b.name);
        QVERIFY2(at.left() > calls->geometry().right(), b.name);
        QVERIFY2(above.isNull() || at.top() > above.bottom(), b.name);
        QVERIFY2(pelora::ui::captionFits(b.button), b.name);
        QVERIFY(b.button->font().bold());
        QCOMPARE(b.button->grab().toImage().pixelColor(4, 4), pelora::ui::colour::kCyan);
        above = at;
    }
}

void CallsWindowTest::headerClicksSortKeepingTheSelection() {
    QVERIFY(open(pelora::core::kCallsAll));
    const QString ann = QStringLiteral(R"("Ann"<200>)");
    const QString bob = QStringLiteral(R"("Bob"<300>)");
    const QString cy = QStringLiteral(R"("Cy"<400>)");
    const QString unknown = QStringLiteral("Unknown");
    click(kBobRow);

    clickHeader(pelora::core::kColumnCaller);
    QCOMPARE(callers(), (QStringList{ann, ann, bob, cy, unknown}));
    QCOMPARE(window->list()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeader(pelora::core::kColumnCaller);
    QCOMPARE(callers(), (QStringList{unknown, cy, bob, ann, ann}));
    QCOMPARE(window->list()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The date by the calendar, not as text.
    clickHeader(pelora::core::kColumnDate);
    QCOMPARE(callers(), (QStringList{ann, ann, cy, bob, unknown}));
    QCOMPARE(window->list()->header()->sortIndicatorSection(), pelora::core::kColumnDate);

    const QList<QTreeWidgetItem*> selected = window->list()->selectedItems();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first()->text(0), bob);
}

void CallsWindowTest::dialHandsOverTheFirstSelectedCallAndCloses_data() {
    QTest::addColumn<QList<int>>("clicks");  // the first plain, the others with Ctrl
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("server");
    QTest::newRow("from the phonebook") << QList<int>{kAnnRow} << "Annie"
                                        << "200" << 1;
    // Without "<" the whole text is the number; server 9 names no server.
    QTest::newRow("without number") << QList<int>{kUnknownRow} << "Unknown"
                                    << "Unknown" << 0;
    // Neither the first clicked nor the last.
    QTest::newRow("first in the list") << QList<int>{kAnnTwinRow, kCyRow, kAnnRow} << "Unknown"
                                       << "400" << 3;
}

void CallsWindowTest::dialHandsOverTheFirstSelectedCallAndCloses() {
    QFETCH(QList<int>, clicks);
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(int, server);
    QVERIFY(open(pelora::core::kCallsAll));
    click(clicks.first());
    for (const int row : clicks.mid(1)) {
        click(row, Qt::ControlModifier);
    }
    QSignalSpy finished(window.get(), &QDialog::finished);
    QTest::mouseClick(window->dialButton(), Qt::LeftButton);
    QCOMPARE(dialled.size(), 1);
    QCOMPARE(dialled[0].name, name);
    QCOMPARE(dialled[0].number, number);
    QCOMPARE(dialled[0].server, server);
    QVERIFY(!window->isVisible());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(window->result(), int(QDialog::Accepted));
}

void CallsWindowTest::dialRefusedByTheMainWindowKeepsTheWindowOpen() {
    mainWindowIdle = false;
    QVERIFY(open(pelora::core::kCallsAll));
    QTest::mouseClick(window->dialButton(), Qt::LeftButton);
    QCOMPARE(dialled.size(), 1);
    QVERIFY(window->isVisible());
    QVERIFY(warned.isEmpty());
}

void CallsWindowTest::dialWithoutSelectionWarns() {
    QVERIFY(open(pelora::core::kCallsAll));
    click(kUnknownRow, Qt::ControlModifier);  // takes the opening selection away
    QVERIFY(window->list()->selectedItems().isEmpty());
    QTest::mouseClick(window->dialButton(), Qt::LeftButton);
    QCOMPARE(warned, QStringList{QStringLiteral("No item selected to dial!")});
    QVERIFY(dialled.isEmpty());
    QVERIFY(window->isVisible());
}

void CallsWindowTest::deleteRemovesTheSelectedCallsOneLineEach() {
    QVERIFY(open(pelora::core::kCallsAll));
    click(kAnnRow);
    click(kAnnTwinRow, Qt::ControlModifier);
    click(kBobRow, Qt::ControlModifier);
    QTest::mouseClick(window->deleteButton(), Qt::LeftButton);
    QCOMPARE(
        asked,
        QStringList{QStringLiteral("Do you want to delete the selected call(s) from the list?")});
    QCOMPARE(file(), callListWithout({0, 1, 3}));
    QCOMPARE(callers(), (QStringList{QStringLiteral("Unknown"), QStringLiteral(R"("Cy"<400>)")}));
    QVERIFY(window->isVisible());
}

void CallsWindowTest::questionAnsweredNoChangesNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::newRow("delete") << "btnDelete"
                            << "Do you want to delete the selected call(s) from the list?";
    QTest::newRow("delete all") << "btnDelAll"
                                << "Do you want to delete all the calls from the list?";
}

void CallsWindowTest::questionAnsweredNoChangesNothing() {
    QFETCH(QString, button);
    QFETCH(QString, question);
    answer = false;
    QVERIFY(open(pelora::core::kCallsAll));
    const QByteArray before = file();
    QTest::mouseClick(window->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(asked, QStringList{question});
    QCOMPARE(file(), before);
    QCOMPARE(window->list()->topLevelItemCount(), kLines.size());
}

// The question's own box: Enter takes its default answer, which must be No.
void CallsWindowTest::enterOnTheQuestionAnswersNo() {
    QVERIFY(open(pelora::core::kCallsAll, true));
    QString shown;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll.stop();
            shown = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    poll.start(10);
    QTest::mouseClick(window->deleteAllButton(), Qt::LeftButton);
    QCOMPARE(shown, QStringLiteral("Do you want to delete all the calls from the list?"));
    QCOMPARE(file(), callList(kLines));
    QCOMPARE(window->list()->topLevelItemCount(), kLines.size());
}

void CallsWindowTest::deleteAllRemovesWhatTheViewShows_data() {
    QTest::addColumn<int>("filter");
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("all") << pelora::core::kCallsAll << QByteArray("[CALLS]\r\n[END]\r\n");
    QTest::newRow("incoming") << pelora::core::kCallsIncoming << callListWithout({0, 3, 4});
    QTest::newRow("missed") << pelora::core::kCallsMissed << callListWithout({2});
}

void CallsWindowTest::deleteAllRemovesWhatTheViewShows() {
    QFETCH(int, filter);
    QFETCH(QByteArray, left);
    QVERIFY(open(filter));
    QTest::mouseClick(window->deleteAllButton(), Qt::LeftButton);
    QCOMPARE(file(), left);
    QCOMPARE(window->list()->topLevelItemCount(), 0);
}

void CallsWindowTest::escapeClosesFromEveryControl_data() {
    QTest::addColumn<QString>("control");
    for (const char* name :
         {"frmCalls", "lstCalls", "btnDial", "btnDelete", "btnDelAll", "btnExit"}) {
        QTest::newRow(name) << name;
    }
}

void CallsWindowTest::escapeClosesFromEveryControl() {
    QFETCH(QString, control);
    QVERIFY(open(pelora::core::kCallsAll));
    QWidget* target =
        control == window->objectName() ? window.get() : window->findChild<QWidget*>(control);
    QVERIFY(target);
    QSignalSpy finished(window.get(), &QDialog::finished);
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
    QCOMPARE(finished.size(), 1);
    QVERIFY(dialled.isEmpty());
    QCOMPARE(file(), callList(kLines));
}

void CallsWindowTest::exitCloses() {
    QVERIFY(open(pelora::core::kCallsAll));
    QSignalSpy finished(window.get(), &QDialog::finished);
    QTest::mouseClick(window->exitButton(), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(window->result(), int(QDialog::Rejected));
}

QTEST_MAIN(CallsWindowTest)
#include "callswindow_test.moc"
