// The phonebook window under the offscreen platform, on a phonebook file in
// a temporary folder. Questions are answered and messages collected by the
// test instead of message boxes.
#include "ui/phonebookwindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "support/tempdir.h"
#include "ui/twips.h"

using pelora::core::DialRequest;
using pelora::ui::PhonebookWindow;

// Each test slot gets a fresh temporary folder and handler state from init(), and cleanup()
// destroys the window before the next slot starts; the slots that end in _data only fill the rows
// their same-named test runs once each.
class PhonebookWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttonsAreCyanAndAddTurnsGreenWhileEditing();
    void captionsFitInEveryLanguage_data();
    void captionsFitInEveryLanguage();
    void typingEmptiesTheOtherBoxesAndKeepsTheCaret_data();
    void typingEmptiesTheOtherBoxesAndKeepsTheCaret();
    void choosingAnEntrySyncsTheBoxesAndTheAlias_data();
    void choosingAnEntrySyncsTheBoxesAndTheAlias();
    void saveWithoutPositionFillsTheGap();
    void refusalIsShownAndEditingGoesOn_data();
    void refusalIsShownAndEditingGoesOn();
    void usedPositionIsReplacedOnlyOnYes_data();
    void usedPositionIsReplacedOnlyOnYes();
    void searchWalksTheMatchesThenSaysSo();
    void enterSearchesEvenWithSearchDisabled_data();
    void enterSearchesEvenWithSearchDisabled();
    void deleteRemovesTheSelectedPositionOnYes_data();
    void deleteRemovesTheSelectedPositionOnYes();
    void dialHandsTheEntryAndClosesWhenTaken_data();
    void dialHandsTheEntryAndClosesWhenTaken();
    void escapeCloses_data();
    void escapeCloses();
    void exitCloses();

private:
    // Opens the window on a phonebook with these entry lines.
    void open(const QString& lines);
    // Returns the entry lines saved on disk, with the header and footer lines cut off, so they
    // compare directly with the lines given to open().
    QString fileEntries() const;
    // Selects the item and then emits activated by hand, because setCurrentIndex alone does not
    // emit activated the way a user's pick does.
    static void choose(QComboBox* box, int index);
    static void type(QComboBox* box, const QString& text);
    // Types text over the box's whole text, as a user who selected it all.
    static void retype(QComboBox* box, const QString& text);
    // Samples the button's rendered pixel three pixels in from the left edge at half its height.
    static QColor colourOf(QPushButton* button);
    // Asks for focus and waits until the window is the application's active window; tests that set
    // or read keyboard focus call it first, since focus only moves inside an active window.
    bool activate();

    // A new folder per test, so each test's pelora.pb starts from its own open() call.
    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::storage::Phonebook> book;
    pelora::desktop::Localization texts;
    std::unique_ptr<PhonebookWindow> window;
    // Every question the window asks, in order; each one is answered with answer.
    QStringList questions;
    // Every message the window shows, in order; a test that expects no refusal compares this list
    // with an empty one.
    QStringList messages;
    // Reply to every question; set before the click that asks, true unless a test says otherwise.
    bool answer = true;
    // Requests handed to the dial callback, one per call.
    QList<DialRequest> dialled;
    // What the dial callback returns; false plays a line that is busy and does not take the call.
    bool dialTaken = true;
    // Counts calls of the change callback, which the tests expect once per save or delete that
    // reached the file.
    int changes = 0;
};

namespace {

// Entry fields are position, number, name and server, as the save test shows by writing Eve's
// chosen server 2 in the last field. Position 3 is left free between Dan and Tom.
const QString kBook = QStringLiteral("1,100,Ann,1\r\n2,200,Dan,3\r\n4,400,Tom,10\r\n");

}  // namespace

// Resets every handler field so that no answer, dial result or count carries over from the
// previous test.
void PhonebookWindowTest::init() {
    dir = std::make_unique<pelora::test::TempDir>();
    book = std::make_unique<pelora::storage::Phonebook>(dir->file(QStringLiteral("pelora.pb")));
    texts = pelora::desktop::Localization();
    questions.clear();
    messages.clear();
    answer = true;
    dialled.clear();
    dialTaken = true;
    changes = 0;
}

// Destroys the window at the end of each test so that none is still shown when the next test opens
// its own.
void PhonebookWindowTest::cleanup() {
    window.reset();
}

// Writes the file fresh and loads it before the form is built, so the window lists exactly these
// lines in the given order.
void PhonebookWindowTest::open(const QString& lines) {
    pelora::test::writeBytes(dir->file(QStringLiteral("pelora.pb")),
                             ("[PHONEBOOK]\r\n" + lines + "[END]\r\n").toUtf8());
    book->load();
    // Servers 1 "Home" and 2 "Work" can be chosen.
    pelora::core::ServerAliases aliases;
    aliases.alias[1] = QStringLiteral("Home");
    aliases.alias[2] = QStringLiteral("Work");
    // Both servers are marked listed, so the alias box has two items and index 1 is "Work".
    aliases.listed[1] = aliases.listed[2] = true;
    pelora::core::PhonebookForm form(*book, aliases, 2);
    QVERIFY(form.Open());
    // The dial callback records each request and answers with dialTaken; the second callback only
    // counts changes.
    window = std::make_unique<PhonebookWindow>(
        form, texts,
        [this](const DialRequest& request) {
            dialled.append(request);
            return dialTaken;
        },
        [this] { ++changes; }, nullptr);
    // Questions and messages go to these lambdas instead of modal boxes, which would block an
    // unattended run.
    window->setAsker([this](const QString& question) {
        questions.append(question);
        return answer;
    });
    window->setNotifier([this](const QString& message) { messages.append(message); });
    window->show();
    // Waits for the window to be exposed so that grab(), geometry and key events act on a laid-out
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QString PhonebookWindowTest::fileEntries() const {
    const QString text =
        QString::fromUtf8(pelora::test::readBytes(dir->file(QStringLiteral("pelora.pb"))));
    // The header is 11 characters plus CR LF, which makes 13, and the footer is 5 plus CR LF,
    // which makes 7.
    return text.mid(13).chopped(7);  // between "[PHONEBOOK]\r\n" and "[END]\r\n"
}

void PhonebookWindowTest::choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void PhonebookWindowTest::type(QComboBox* box, const QString& text) {
    QTest::keyClicks(box->lineEdit(), text);
}

void PhonebookWindowTest::retype(QComboBox* box, const QString& text) {
    // With all the text selected, keyClicks replaces it. An empty text needs a Backspace instead,
    // because typing nothing would leave the old text in place.
    box->lineEdit()->selectAll();
    if (text.isEmpty()) {
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    } else {
        // The key clicks go to the line edit, so the window reacts as it would to a user's typing.
        type(box, text);
    }
}

QColor PhonebookWindowTest::colourOf(QPushButton* button) {
    // Beside the border, clear of the caption.
    return button->grab().toImage().pixelColor(3, button->height() / 2);
}

bool PhonebookWindowTest::activate() {
    window->activateWindow();
    return QTest::qWaitFor([this] { return QApplication::activeWindow() == window.get(); });
}

// Checks the idle look first, then edit mode after one click, then the return to idle after a save
// to position 9, which kBook leaves free, so no question comes up.
void PhonebookWindowTest::buttonsAreCyanAndAddTurnsGreenWhileEditing() {
    open(kBook);
    QCOMPARE(window->windowTitle(), QStringLiteral("Phonebook"));
    QPushButton* buttons[] = {window->searchButton(), window->addButton(), window->deleteButton(),
                              window->dialButton(), window->exitButton()};
    for (QPushButton* b : buttons) {
        QCOMPARE(colourOf(b), pelora::ui::colour::kCyan);
    }
    // In a row at the bottom, in this order.
    for (int i = 1; i < 5; ++i) {
        QCOMPARE(buttons[i]->y(), buttons[0]->y());
        QVERIFY(buttons[i]->x() > buttons[i - 1]->x());
    }
    // The button row lies below the alias box, the lowest of the boxes.
    QVERIFY(buttons[0]->y() > window->aliasBox()->geometry().bottom());
    QVERIFY(!window->searchButton()->isEnabled());
    QCOMPARE(window->addButton()->text(), QStringLiteral("Add/Edit"));

    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    QCOMPARE(window->addButton()->text(), QStringLiteral("Save"));
    QCOMPARE(colourOf(window->addButton()), pelora::ui::colour::kGreen);
    QVERIFY(!window->deleteButton()->isEnabled());
    QVERIFY(!window->dialButton()->isEnabled());

    type(window->positionBox(), QStringLiteral("9"));
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    QCOMPARE(window->addButton()->text(), QStringLiteral("Add"));
    QCOMPARE(colourOf(window->addButton()), pelora::ui::colour::kCyan);
    QVERIFY(window->deleteButton()->isEnabled());
    QVERIFY(window->dialButton()->isEnabled());
}

void PhonebookWindowTest::captionsFitInEveryLanguage_data() {
    QTest::addColumn<int>("language");
    // Languages run from 1 up to one less than kLanguageMenuEntries; index 0 gets no row.
    for (int language = 1; language < pelora::desktop::kLanguageMenuEntries; ++language) {
        QTest::addRow("%d", language) << language;
    }
}

void PhonebookWindowTest::captionsFitInEveryLanguage() {
    QFETCH(int, language);
    // The language is set before open(), so the window is built with the captions of that
    // language.
    texts.setLanguageIndex(language);
    open(kBook);
    // The longest caption Add/Edit shows.
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    for (QPushButton* b : {window->searchButton(), window->addButton(), window->deleteButton(),
                           window->dialButton(), window->exitButton()}) {
        // QTRY retries the check, because the layout may settle only after the caption has changed
        // to Save.
        QTRY_VERIFY2(b->sizeHint().width() <= b->width(), qPrintable(b->text()));
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
    }
    // Never smaller than the design.
    QVERIFY(window->width() >= pelora::ui::px(4830) - 10);
}

void PhonebookWindowTest::typingEmptiesTheOtherBoxesAndKeepsTheCaret_data() {
    // aliasLeft is the alias the box should still show: typing into the position box keeps "Home",
    // while typing a name or number clears the alias.
    QTest::addColumn<int>("typed");  // 0 position, 1 name, 2 number
    QTest::addColumn<QString>("aliasLeft");
    QTest::newRow("position") << 0 << QStringLiteral("Home");
    QTest::newRow("name") << 1 << QString();
    QTest::newRow("number") << 2 << QString();
}

void PhonebookWindowTest::typingEmptiesTheOtherBoxesAndKeepsTheCaret() {
    QFETCH(int, typed);
    QFETCH(QString, aliasLeft);
    open(kBook);
    QComboBox* boxes[] = {window->positionBox(), window->nameBox(), window->numberBox()};
    QLineEdit* edit = boxes[typed]->lineEdit();
    const QString shown = edit->text();
    // Typed at the front of the entry shown: the caret stays after it.
    edit->setCursorPosition(0);
    type(boxes[typed], QStringLiteral("8"));
    QCOMPARE(edit->text(), "8" + shown);
    QCOMPARE(edit->cursorPosition(), 1);
    type(boxes[typed], QStringLiteral("9"));
    QCOMPARE(edit->text(), "89" + shown);
    QCOMPARE(edit->cursorPosition(), 2);
    // Whichever box is typed into, the other two are emptied, while their lists keep their items.
    for (int i = 0; i < 3; ++i) {
        if (i != typed) {
            QCOMPARE(boxes[i]->currentText(), QString());
        }
    }
    QCOMPARE(window->aliasBox()->currentText(), aliasLeft);
    // Search is enabled once the boxes hold typed text instead of a chosen entry.
    QVERIFY(window->searchButton()->isEnabled());
    // The lists still hold every entry.
    QCOMPARE(boxes[typed]->count(), 3);
}

void PhonebookWindowTest::choosingAnEntrySyncsTheBoxesAndTheAlias_data() {
    QTest::addColumn<bool>("byName");
    QTest::newRow("position") << false;
    QTest::newRow("name") << true;
}

void PhonebookWindowTest::choosingAnEntrySyncsTheBoxesAndTheAlias() {
    QFETCH(bool, byName);
    open(kBook);
    QComboBox* chosen = byName ? window->nameBox() : window->positionBox();
    QCOMPARE(window->aliasBox()->currentText(), QStringLiteral("Home"));
    // Typing first empties the other boxes and enables Search, so the pick below has to refill
    // every box and disable Search again.
    type(window->numberBox(), QStringLiteral("5"));
    // Index 2 is Tom, position 4, in either list, because both lists keep the file's order.
    choose(chosen, 2);
    QCOMPARE(window->positionBox()->currentText(), QStringLiteral("4"));
    QCOMPARE(window->nameBox()->currentText(), QStringLiteral("Tom"));
    QCOMPARE(window->numberBox()->currentText(), QStringLiteral("400"));
    // Server 10 is server 2, marked for auto-answer.
    QCOMPARE(window->aliasBox()->currentText(), QStringLiteral("Work"));
    QVERIFY(!window->searchButton()->isEnabled());
}

void PhonebookWindowTest::saveWithoutPositionFillsTheGap() {
    open(kBook);
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    // Edit mode starts on Ann's entry, so each box is cleared or overwritten, and alias index 1
    // chooses Work, which is server 2.
    retype(window->positionBox(), QString());
    retype(window->nameBox(), QStringLiteral("Eve"));
    retype(window->numberBox(), QStringLiteral("300"));
    choose(window->aliasBox(), 1);
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    // The empty position takes 3, the free slot between 2 and 4, and the new line is stored in
    // position order, not at the end.
    QCOMPARE(fileEntries(), QStringLiteral("1,100,Ann,1\r\n2,200,Dan,3\r\n3,300,Eve,2\r\n"
                                           "4,400,Tom,10\r\n"));
    QCOMPARE(changes, 1);
    QCOMPARE(messages, QStringList());
    QCOMPARE(window->positionBox()->count(), 4);
    QCOMPARE(window->positionBox()->currentText(), QStringLiteral("3"));
    // In the name list Eve now sits at index 2, between Dan and Tom, in the same order as the
    // file.
    QCOMPARE(window->nameBox()->itemText(2), QStringLiteral("Eve"));
}

void PhonebookWindowTest::refusalIsShownAndEditingGoesOn_data() {
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Position refusals include 0 as well as non-digits; a comma in the number or name is refused
    // because comma separates the fields in the file.
    const QString position = QStringLiteral("Invalid position number!");
    QTest::newRow("letters") << "ab"
                             << "300"
                             << "Eve" << position;
    QTest::newRow("zero") << "0"
                          << "300"
                          << "Eve" << position;
    QTest::newRow("comma in number") << "3"
                                     << "3,00"
                                     << "Eve"
                                     << "Invalid phone number!";
    QTest::newRow("blank name") << "3"
                                << "300"
                                << " "
                                << "Invalid name!";
    QTest::newRow("comma in name") << "3"
                                   << "300"
                                   << "E,ve"
                                   << "Invalid name!";
}

void PhonebookWindowTest::refusalIsShownAndEditingGoesOn() {
    QFETCH(QString, position);
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, message);
    open(kBook);
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    // The boxes are filled in the order position, number, name; with each row, only one field
    // fails and it picks the message.
    retype(window->positionBox(), position);
    retype(window->numberBox(), number);
    retype(window->nameBox(), name);
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    // Only one message is shown, and the window stays in edit mode with the typed name kept. The
    // file is unchanged and no change is reported.
    QCOMPARE(messages, QStringList{message});
    QCOMPARE(window->addButton()->text(), QStringLiteral("Save"));
    QVERIFY(!window->dialButton()->isEnabled());
    QCOMPARE(window->nameBox()->currentText(), name);
    QCOMPARE(fileEntries(), kBook);
    QCOMPARE(changes, 0);
}

void PhonebookWindowTest::usedPositionIsReplacedOnlyOnYes_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("entries");
    QTest::newRow("no") << false << kBook;
    // Retyping the position keeps the alias box on "Home", so the replaced entry at position 2
    // gets server 1 together with the new number and name.
    QTest::newRow("yes") << true
                         << QStringLiteral("1,100,Ann,1\r\n2,222,Eve,1\r\n4,400,Tom,10\r\n");
}

void PhonebookWindowTest::usedPositionIsReplacedOnlyOnYes() {
    QFETCH(bool, yes);
    QFETCH(QString, entries);
    open(kBook);
    // Activation and focusing Add before the click let the "no" case check where the focus ends up
    // afterwards.
    QVERIFY(activate());
    answer = yes;
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    retype(window->positionBox(), QStringLiteral("2"));
    retype(window->nameBox(), QStringLiteral("Eve"));
    retype(window->numberBox(), QStringLiteral("222"));
    window->addButton()->setFocus();
    QTest::mouseClick(window->addButton(), Qt::LeftButton);
    QCOMPARE(questions,
             QStringList{QStringLiteral("This position is used.\nDo you want to replace it?")});
    QCOMPARE(fileEntries(), entries);
    QCOMPARE(changes, yes ? 1 : 0);
    QCOMPARE(window->addButton()->text(), yes ? QStringLiteral("Add") : QStringLiteral("Save"));
    // After a no, the window stays in edit mode with focus on the position box, or on its line
    // edit, so the user can pick another position.
    if (!yes) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus == window->positionBox() || focus == window->positionBox()->lineEdit());
    }
}

void PhonebookWindowTest::searchWalksTheMatchesThenSaysSo() {
    open(kBook);
    QVERIFY(activate());
    window->nameBox()->setFocus();
    // "an" matches both "Ann" and "Dan" and not "Tom", so matching ignores case here, and each
    // click moves on to the next match in list order.
    retype(window->nameBox(), QStringLiteral("an"));
    QCOMPARE(window->nameBox()->currentText(), QStringLiteral("an"));  // not completed to Ann
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    QCOMPARE(window->nameBox()->currentText(), QStringLiteral("Ann"));
    QCOMPARE(window->positionBox()->currentText(), QStringLiteral("1"));
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    QCOMPARE(window->nameBox()->currentText(), QStringLiteral("Dan"));
    QCOMPARE(window->numberBox()->currentText(), QStringLiteral("200"));
    QCOMPARE(messages, QStringList());
    // The third click finds no match beyond Dan: a message is shown, the selection stays on Dan
    // and Search is disabled.
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    QCOMPARE(messages, QStringList{QStringLiteral("No record found matching your query!")});
    QCOMPARE(window->nameBox()->currentText(), QStringLiteral("Dan"));
    QVERIFY(!window->searchButton()->isEnabled());
}

void PhonebookWindowTest::enterSearchesEvenWithSearchDisabled_data() {
    QTest::addColumn<int>("box");  // 0 position, 1 name, 2 number
    QTest::newRow("position") << 0;
    QTest::newRow("name") << 1;
    QTest::newRow("number") << 2;
}

void PhonebookWindowTest::enterSearchesEvenWithSearchDisabled() {
    QFETCH(int, box);
    // Dan's position 2 is part of Ann's position 12.
    open(QStringLiteral("12,100,Ann,1\r\n2,200,Dan,1\r\n"));
    QComboBox* boxes[] = {window->positionBox(), window->nameBox(), window->numberBox()};
    // Choosing Dan fills all three boxes and disables Search, so only the Return key can start the
    // search below.
    choose(window->nameBox(), 1);
    QVERIFY(!window->searchButton()->isEnabled());
    QTest::keyClick(boxes[box], Qt::Key_Return);
    QCOMPARE(window->nameBox()->currentText(), QStringLiteral("Ann"));
    QVERIFY(window->searchButton()->isEnabled());
    // Return searches but does not accept the dialog: the window stays open in every row.
    QVERIFY(window->isVisible());
}

void PhonebookWindowTest::deleteRemovesTheSelectedPositionOnYes_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("entries");
    // The positions 5, 05 and 50 differ only in form. Deleting index 1 must remove the "05" line
    // alone, not the equal-valued 5 and not 50, which contains a 5.
    const QString lines = QStringLiteral("5,500,Bob,1\r\n05,501,Eve,1\r\n50,550,Cy,1\r\n");
    QTest::newRow("no") << false << lines;
    QTest::newRow("yes") << true << QStringLiteral("5,500,Bob,1\r\n50,550,Cy,1\r\n");
}

void PhonebookWindowTest::deleteRemovesTheSelectedPositionOnYes() {
    QFETCH(bool, yes);
    QFETCH(QString, entries);
    open(QStringLiteral("5,500,Bob,1\r\n05,501,Eve,1\r\n50,550,Cy,1\r\n"));
    answer = yes;
    // Index 1 is the "05" entry, since the list keeps the file's order.
    choose(window->positionBox(), 1);
    QTest::mouseClick(window->deleteButton(), Qt::LeftButton);
    QCOMPARE(questions, QStringList{QStringLiteral("Do you really want to delete this position?")});
    QCOMPARE(fileEntries(), entries);
    QCOMPARE(changes, yes ? 1 : 0);
    QCOMPARE(window->positionBox()->count(), yes ? 2 : 3);
}

void PhonebookWindowTest::dialHandsTheEntryAndClosesWhenTaken_data() {
    QTest::addColumn<bool>("taken");
    QTest::newRow("idle") << true;
    QTest::newRow("busy") << false;
}

void PhonebookWindowTest::dialHandsTheEntryAndClosesWhenTaken() {
    QFETCH(bool, taken);
    dialTaken = taken;
    open(kBook);
    // Index 1 of the name list is Dan; alias index 1 is Work, so the request is expected to carry
    // server 2, not Dan's stored server 3.
    choose(window->nameBox(), 1);
    choose(window->aliasBox(), 1);
    QTest::mouseClick(window->dialButton(), Qt::LeftButton);
    QCOMPARE(dialled.size(), 1);
    QCOMPARE(dialled[0].name, QStringLiteral("Dan"));
    QCOMPARE(dialled[0].number, QStringLiteral("200"));
    QCOMPARE(dialled[0].server, 2);
    // A taken call closes the window with Accepted, while a busy line leaves it open; either way
    // exactly one request is handed over.
    QCOMPARE(window->isVisible(), !taken);
    if (taken) {
        QCOMPARE(window->result(), int(QDialog::Accepted));
    }
}

void PhonebookWindowTest::escapeCloses_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("closes");
    // Object names of the window's widgets; frmPhonebook is the window itself, which gets the key
    // directly instead of through a focused child.
    for (const char* name : {"cmbPosition", "cmbName", "cmbNumber", "btnSearch", "btnDelete",
                             "btnDial", "btnCancel", "frmPhonebook"}) {
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    }
    // Escape does not close the window while focus is on the Add button or on the alias box.
    QTest::newRow("btnAdd") << QStringLiteral("btnAdd") << false;
    QTest::newRow("cmbAlias") << QStringLiteral("cmbAlias") << false;
}

void PhonebookWindowTest::escapeCloses() {
    QFETCH(QString, widget);
    QFETCH(bool, closes);
    open(kBook);
    QVERIFY(activate());
    type(window->nameBox(), QStringLiteral("x"));  // Search takes the focus only when enabled
    if (widget == window->objectName()) {
        QTest::keyClick(window.get(), Qt::Key_Escape);
    } else {
        // Escape goes to whatever widget actually holds the focus after setFocus, which may be a
        // child of the target, such as a combo box's line edit.
        QWidget* target = window->findChild<QWidget*>(widget);
        QVERIFY(target);
        target->setFocus();
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    QCOMPARE(window->isVisible(), !closes);
    // Closing with Escape never dials.
    QCOMPARE(dialled.size(), 0);
}

void PhonebookWindowTest::exitCloses() {
    open(kBook);
    QTest::mouseClick(window->exitButton(), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    // Exit closes the window as Rejected and saves nothing.
    QCOMPARE(window->result(), int(QDialog::Rejected));
    QCOMPARE(changes, 0);
}

QTEST_MAIN(PhonebookWindowTest)
#include "phonebookwindow_test.moc"
