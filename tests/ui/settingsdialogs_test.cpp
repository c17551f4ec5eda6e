// The registration and audio dialogs under the offscreen platform, with the
// real core, the real engine (file audio) and the project's IAX2 server.
#include <dlfcn.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "storage/settings.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using namespace std::chrono_literals;
using pelora::Text;
using pelora::ui::MainWindow;

class SettingsDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newServerRegistersAfterOk();
    void typedAliasStaysTypedUntilOk_data();
    void typedAliasStaysTypedUntilOk();
    void aliasChosenFromTheListOpensItsPosition();
    void savingAPositionUnderItsOwnAliasIsAllowed();
    void refusalIsShownInTheDialog_data();
    void refusalIsShownInTheDialog();
    void enterSavesWhenChangedAndRestartsWhenNot();
    void deleteThenSaveDropsThePositionFromTheAliases();
    void defaultButtonWritesAtOnceEvenAfterExit();
    void dialWithoutAServerOpensTheRegistration();
    void encryptionIsChosenAndSavedPerPosition();
    void callTokensBoxIsSavedPerPosition();

    void pcSpeakerIsStoredInEnglish();
    void uncheckingThePreferredCodecMovesThePreference();
    void freshProfileOkStoresTheDefaultLatency_data();
    void freshProfileOkStoresTheDefaultLatency();
    void badLatencyIsExplainedAndKeepsTheDialogOpen_data();
    void badLatencyIsExplainedAndKeepsTheDialogOpen();
    void filtersReachTheEngineOnOk();
    void freshSetupShowsTheDevicesInUse();
    void deviceListingIsLoggedInDebugMode_data();
    void deviceListingIsLoggedInDebugMode();

private:
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    void startWindow(const QStringList& arguments = {});
    pelora::ui::RegistrationDialog* openRegistration();
    pelora::ui::AudioDialog* openAudio();
    // Makes the dialog the active window, so that focus can move in it.
    static bool activate(QWidget* dialog);
    // The refusal the dialog shows; empty while it shows none.
    static QString shownError(QWidget* dialog);
    static void choosePosition(pelora::ui::RegistrationDialog* d, int position);
    static void typeAlias(pelora::ui::RegistrationDialog* d, const QString& alias);
    void fill(pelora::ui::RegistrationDialog* d, const QString& alias, const QString& password2);
    void fillServer(pelora::ui::RegistrationDialog* d, const QString& password2);
    void storeServer(int position, const QString& alias);

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    QString host;
    std::unique_ptr<MainWindow> window;
};

// Runs before each test function, so every test gets a new temporary folder and a freshly started
// server that knows the users alice and bob. The folder and server are moved out of the local
// TestBed so that they outlive it until cleanup. A failed start fails the test before its body
// runs.
void SettingsDialogsTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\nuser bob b0b\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    host = bed.host;
}

// The window, and with it the phone, is destroyed before the server is stopped, so the server
// stays up for as long as the phone exists. Every test must have called startWindow, or window is
// empty and reset does nothing.
void SettingsDialogsTest::cleanup() {
    window.reset();
    server->stop();
}

// The phone gets the test's temporary folder as its data folder, so the pelora.cfg that profile()
// opens is the file the phone reads and writes. Arguments are passed through, as
// deviceListingIsLoggedInDebugMode does with /d. QTRY_VERIFY processes events for up to five
// seconds until the window is shown.
void SettingsDialogsTest::startWindow(const QStringList& arguments) {
    window = std::make_unique<MainWindow>(pelora::core::Phone::Options{
        QStringLiteral("/nowhere"), dir->path(), arguments, QStringLiteral("0.1.0")});
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

// Triggers the same action a user would, then asks the window for its dialog. The pointer is null
// when the action opened none, which is why several tests check it with QVERIFY first.
pelora::ui::RegistrationDialog* SettingsDialogsTest::openRegistration() {
    window->registrationAction()->trigger();
    pelora::ui::RegistrationDialog* d = window->registrationDialog();
    return d;
}

pelora::ui::AudioDialog* SettingsDialogsTest::openAudio() {
    window->audioAction()->trigger();
    return window->audioDialog();
}

// Returns false when the dialog has not become QApplication::activeWindow within qWaitFor's
// default five seconds. Tests that move focus, or read which widget has it, call this first.
bool SettingsDialogsTest::activate(QWidget* dialog) {
    // Not qWaitForWindowActive: a dialog counts as active while its parent is.
    dialog->activateWindow();
    return QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; });
}

// Looks the label up by its object name. A missing or hidden label yields a null QString, so
// comparing with QString() covers both cases.
QString SettingsDialogsTest::shownError(QWidget* dialog) {
    const auto* label = dialog->findChild<QLabel*>(QStringLiteral("lblError"));
    return label && label->isVisible() ? label->text() : QString();
}

// Positions are numbered from 1 and the box's rows from 0, so position 2 is row 1. setCurrentIndex
// does not emit activated, which Qt keeps for a user's pick, so the signal is emitted by hand to
// run the dialog's handling of a chosen position.
void SettingsDialogsTest::choosePosition(pelora::ui::RegistrationDialog* d, int position) {
    d->positionBox()->setCurrentIndex(position - 1);
    emit d->positionBox()->activated(position - 1);
}

// Clears first, because keyClicks appends. Typing key by key makes the line edit react to each
// character as it would to a user.
void SettingsDialogsTest::typeAlias(pelora::ui::RegistrationDialog* d, const QString& alias) {
    d->aliasBox()->lineEdit()->clear();
    QTest::keyClicks(d->aliasBox()->lineEdit(), alias);
}

void SettingsDialogsTest::fill(pelora::ui::RegistrationDialog* d, const QString& alias,
                               const QString& password2) {
    typeAlias(d, alias);
    fillServer(d, password2);
}

// keyClicks appends, so the boxes are expected to be empty, as for a position with nothing stored.
// User bob with password b0b matches the server's users from init; passing another password2 makes
// the confirmation differ. The register box is clicked only when unchecked, so it ends checked
// whatever its start state.
void SettingsDialogsTest::fillServer(pelora::ui::RegistrationDialog* d, const QString& password2) {
    QTest::keyClicks(d->serverBox(), host);
    QTest::keyClicks(d->userBox(), QStringLiteral("bob"));
    QTest::keyClicks(d->passwordBox(), QStringLiteral("b0b"));
    QTest::keyClicks(d->password2Box(), password2);
    if (!d->registerBox()->isChecked()) {
        QTest::mouseClick(d->registerBox(), Qt::LeftButton);
    }
}

// Writes position and alias straight into the profile with user alice. Tests call it before
// startWindow, so the phone finds the server at start.
void SettingsDialogsTest::storeServer(int position, const QString& alias) {
    pelora::storage::WriteServerSettings(
        profile(), position, {alias, host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
}

// Before any server is stored, button 2 is disabled, and while the dialog is open the main window
// is too.
void SettingsDialogsTest::newServerRegistersAfterOk() {
    startWindow();
    QVERIFY(!window->serverButton(2)->isEnabled());
    auto* d = openRegistration();
    QVERIFY(d);
    QVERIFY(!window->isEnabled());
    choosePosition(d, 2);
    fill(d, QStringLiteral("Office"), QStringLiteral("b0b"));
    // The button reads Save while there are unsaved edits, and OK once they are stored.
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    // The stored password is only compared against the file's bytes, so the test relies on the
    // scrambled form not containing the plain text.
    QVERIFY(d->form().aliases().contains(QStringLiteral("Office")));
    // The password is stored scrambled, never as typed.
    QVERIFY(!pelora::test::readBytes(dir->file(QStringLiteral("pelora.cfg"))).contains("b0b"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);  // OK: restart
    QTRY_VERIFY(!window->registrationDialog());
    QVERIFY(window->isEnabled());
    // Registration goes through the real server, so the wait for its "registered bob" count is
    // stretched to eight seconds.
    QTRY_VERIFY_WITH_TIMEOUT(server->count("registered bob") > 0, 8000);
    QTRY_VERIFY(window->serverButton(2)->isEnabled());
}

// "HOME" differs from the stored "Home" only in letter case and still counts as in use, so the
// check ignores case; "Wor", the start of "Work", is not in use, so only whole aliases match.
void SettingsDialogsTest::typedAliasStaysTypedUntilOk_data() {
    QTest::addColumn<QString>("alias");
    QTest::addColumn<bool>("inUse");
    QTest::newRow("another position's alias in other letters") << "HOME" << true;
    QTest::newRow("another position's alias as stored") << "Work" << true;
    QTest::newRow("the start of another position's alias") << "Wor" << false;
}

// Positions 1 and 3 hold aliases; the user types on position 2. Leaving
// the box must not turn the typing into a choice of another position.
void SettingsDialogsTest::typedAliasStaysTypedUntilOk() {
    QFETCH(QString, alias);
    QFETCH(bool, inUse);
    storeServer(1, QStringLiteral("Home"));
    storeServer(3, QStringLiteral("Work"));
    startWindow();
    auto* d = openRegistration();
    // Focus moves only inside the active window, and the test moves focus from the alias box to
    // the server box.
    QVERIFY(activate(d));
    choosePosition(d, 2);
    d->aliasBox()->lineEdit()->setFocus();
    typeAlias(d, alias);
    d->serverBox()->setFocus();
    // Focus arrives through events, hence the polling before the checks.
    QTRY_VERIFY(d->serverBox()->hasFocus());
    // After focus left the alias box, the typed text is still there, the position is still 2, and
    // the server and user boxes are still empty: a matching alias did not load position 1 or 3.
    QCOMPARE(d->aliasBox()->currentText(), alias);
    QCOMPARE(d->form().position(), 2);
    QCOMPARE(d->positionBox()->currentText(), QStringLiteral("2"));
    QCOMPARE(d->serverBox()->text(), QString());
    QCOMPARE(d->userBox()->text(), QString());

    fillServer(d, QStringLiteral("b0b"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    // ServerTable is indexed by position number, so servers[2] is position 2.
    const auto& servers = window->phone().state().ServerTable;
    if (inUse) {
        // A refused alias keeps the dialog open on unsaved edits, puts focus back on the alias box
        // and leaves position 2 without an alias.
        QCOMPARE(shownError(d), QStringLiteral("This Alias is in use"));
        QVERIFY(d->aliasBox()->lineEdit()->hasFocus());
        QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
        QCOMPARE(window->registrationDialog(), d);
        QCOMPARE(servers[2].Alias, QString());
    } else {
        QCOMPARE(shownError(d), QString());
        QCOMPARE(servers[2].Alias, alias);
    }
    // The other positions keep what they had, in memory and in the file.
    for (int position : {1, 3}) {
        QCOMPARE(servers[position].UserName, QStringLiteral("alice"));
        QCOMPARE(pelora::storage::ReadServerSettings(profile(), position).userName,
                 QStringLiteral("alice"));
    }
    // The alias of position 1 is checked in the file too, since a refused save must not rename it.
    QCOMPARE(pelora::storage::ReadServerSettings(profile(), 1).alias, QStringLiteral("Home"));
}

void SettingsDialogsTest::aliasChosenFromTheListOpensItsPosition() {
    storeServer(3, QStringLiteral("Work"));
    startWindow();
    auto* d = openRegistration();
    QVERIFY(activate(d));
    QAbstractItemView* list = d->aliasBox()->view();
    // The popup is opened and the row for Work is clicked at the centre of its rectangle, as a
    // user would pick it. findText returns -1 when the alias is missing, giving an invalid index.
    d->aliasBox()->showPopup();
    QTRY_VERIFY(list->isVisible());
    const QModelIndex work =
        list->model()->index(d->aliasBox()->findText(QStringLiteral("Work")), 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(work).center());
    // Picking from the list, unlike typing, switches to the alias's position and loads its stored
    // server and user. The click is handled through events, hence QTRY_COMPARE.
    QTRY_COMPARE(d->form().position(), 3);
    QCOMPARE(d->positionBox()->currentText(), QStringLiteral("3"));
    QCOMPARE(d->serverBox()->text(), host);
    QCOMPARE(d->userBox()->text(), QStringLiteral("alice"));
}

// Position 1 is saved while its alias is still Home, so the in-use check must not count a
// position's own alias against it; only the context box is edited.
void SettingsDialogsTest::savingAPositionUnderItsOwnAliasIsAllowed() {
    storeServer(1, QStringLiteral("Home"));
    startWindow();
    auto* d = openRegistration();
    choosePosition(d, 1);
    QTest::keyClicks(d->contextBox(), QStringLiteral("office"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(shownError(d), QString());
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(window->phone().state().ServerTable[1].Context, QStringLiteral("office"));
}

// Each row names the refusal and the object name of the box that should then hold focus. "J" is a
// one-letter caller name; "b0x" differs from bob's password b0b.
void SettingsDialogsTest::refusalIsShownInTheDialog_data() {
    QTest::addColumn<QString>("callerName");
    QTest::addColumn<QString>("password2");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("boxAtFault");
    QTest::newRow("short caller name") << "J"
                                       << "b0b"
                                       << "Invalid CallerID information"
                                       << "txtCIDName";
    QTest::newRow("different passwords") << "Alice"
                                         << "b0x"
                                         << "Password do not match!"
                                         << "txtPassword2";
}

// The main window's status line is hidden under the dialog: the refusal is
// shown in the dialog, on the box to correct, and nothing is saved.
void SettingsDialogsTest::refusalIsShownInTheDialog() {
    QFETCH(QString, callerName);
    QFETCH(QString, password2);
    QFETCH(QString, message);
    QFETCH(QString, boxAtFault);
    startWindow();
    auto* d = openRegistration();
    QVERIFY(activate(d));
    fill(d, QStringLiteral("Office"), password2);
    d->callerNameBox()->clear();
    QTest::keyClicks(d->callerNameBox(), callerName);
    // Focus is parked on the server box first, so the later check shows that the dialog moved it
    // to the faulty box.
    d->serverBox()->setFocus();
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(shownError(d), message);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), boxAtFault);
    QCOMPARE(window->registrationDialog(), d);
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    // The refusal must not be sent to the main window's status line, where the dialog would hide
    // it.
    QVERIFY(!window->phone().loop().status().text.contains(message));
    // No position is chosen, so the dialog works on position 1, which stays without an alias while
    // the refusal stands.
    QCOMPARE(window->phone().state().ServerTable[1].Alias, QString());

    // Corrected, the next OK saves and the message goes.
    d->callerNameBox()->clear();
    QTest::keyClicks(d->callerNameBox(), QStringLiteral("Alice"));
    d->password2Box()->clear();
    QTest::keyClicks(d->password2Box(), QStringLiteral("b0b"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(shownError(d), QString());
    QCOMPARE(window->phone().state().ServerTable[1].Alias, QStringLiteral("Office"));
}

void SettingsDialogsTest::enterSavesWhenChangedAndRestartsWhenNot() {
    startWindow();
    auto* d = openRegistration();
    fill(d, QStringLiteral("Office"), QStringLiteral("b0b"));
    // Return in a caller box neither saves nor closes: the button still reads Save.
    QTest::keyClick(d->callerNameBox(), Qt::Key_Return);  // the caller boxes do not take part
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    // Return in the server box acts as the button: with unsaved edits it saves, and the alias
    // reaches the phone's state.
    QTest::keyClick(d->serverBox(), Qt::Key_Return);
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(window->phone().state().ServerTable[1].Alias, QStringLiteral("Office"));
    // With nothing left to save, the same Return acts as OK: the dialog closes and the phone
    // restarts, which brings bob's registration at the server.
    QTest::keyClick(d->serverBox(), Qt::Key_Return);
    QTRY_VERIFY(!window->registrationDialog());
    QTRY_VERIFY_WITH_TIMEOUT(server->count("registered bob") > 0, 8000);
}

// Old is stored before start, so it is in the alias list when the dialog opens.
void SettingsDialogsTest::deleteThenSaveDropsThePositionFromTheAliases() {
    storeServer(3, QStringLiteral("Old"));
    startWindow();
    auto* d = openRegistration();
    QVERIFY(d->form().aliases().contains(QStringLiteral("Old")));
    choosePosition(d, 3);
    QCOMPARE(d->serverBox()->text(), host);
    // Delete empties the boxes and counts as an edit, so the button turns to Save; only the Save
    // that follows writes the empty host and drops Old from the list.
    QTest::mouseClick(d->deleteButton(), Qt::LeftButton);
    QCOMPARE(d->serverBox()->text(), QString());
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QVERIFY(!d->form().aliases().contains(QStringLiteral("Old")));
    QCOMPARE(pelora::storage::ReadServerSettings(profile(), 3).host, QString());
}

void SettingsDialogsTest::defaultButtonWritesAtOnceEvenAfterExit() {
    startWindow();
    auto* d = openRegistration();
    choosePosition(d, 5);
    // The default button takes the number of the chosen position as its text.
    QTest::mouseClick(d->defaultButton(), Qt::LeftButton);
    QCOMPARE(d->defaultButton()->text(), QStringLiteral("5"));
    // Escape closes the dialog without Save, yet REGTYPE already holds 4 * 512 = 2048 for position
    // 5, so the default button writes to the file at the click.
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->registrationDialog());
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 0), 4 * 512);
}

// The Call tokens box: checked for a position from a file without the key;
// a click is an edit, Save stores it, and each position shows its own.
void SettingsDialogsTest::callTokensBoxIsSavedPerPosition() {
    storeServer(1, QStringLiteral("Home"));
    storeServer(3, QStringLiteral("Work"));
    startWindow();
    auto* d = openRegistration();
    QVERIFY(activate(d));
    QCheckBox* box = d->callTokensBox();
    QCOMPARE(box->text(), QStringLiteral("Call tokens"));
    QVERIFY(box->isChecked());
    // The click lands eight pixels from the right edge, halfway down, not at the centre QTest
    // would use.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 8, box->height() / 2));
    QVERIFY(!box->isChecked());
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(shownError(d), QString());
    // No position was chosen, so the save went to position 1, in the file and in the phone's state
    // alike.
    QVERIFY(!pelora::storage::ReadServerSettings(profile(), 1).callTokens);
    QVERIFY(!window->phone().state().ServerTable[1].CallTokens);

    // Position 3 comes from a file without the key and shows checked; back on position 1 the saved
    // unchecked value is shown, and position 3's file entry is untouched.
    choosePosition(d, 3);
    QVERIFY(box->isChecked());
    choosePosition(d, 1);
    QVERIFY(!box->isChecked());
    QVERIFY(pelora::storage::ReadServerSettings(profile(), 3).callTokens);
}

// The user picks a mode from the list: Save stores it with the position, and
// choosing a position shows its own mode.
void SettingsDialogsTest::encryptionIsChosenAndSavedPerPosition() {
    namespace mode = pelora::storage::encryption;
    storeServer(1, QStringLiteral("Home"));
    // Position 3 is written with the mode as a sixth field; position 1, through storeServer, has
    // none.
    pelora::storage::WriteServerSettings(profile(), 3,
                                         {QStringLiteral("Work"),
                                          host,
                                          QStringLiteral("alice"),
                                          QStringLiteral("s3cret"),
                                          {},
                                          mode::kRequired});
    startWindow();
    auto* d = openRegistration();
    QVERIFY(activate(d));
    QComboBox* box = d->encryptionBox();
    // The test compares row numbers with the mode constants, so the three rows must stay in the
    // constants' order.
    QCOMPARE(box->count(), 3);
    QCOMPARE(box->itemText(0), QStringLiteral("Off"));
    QCOMPARE(box->itemText(1), QStringLiteral("When the server agrees"));
    QCOMPARE(box->itemText(2), QStringLiteral("Required"));
    QCOMPARE(box->currentIndex(), mode::kOff);  // position 1, from a file without the key
    // Loading a position's values is no edit, so the button still reads OK.
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));

    QAbstractItemView* list = box->view();
    box->showPopup();
    QTRY_VERIFY(list->isVisible());
    // The row is picked with the mouse from the open popup, at the centre of row kWhenAgreed.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(mode::kWhenAgreed, 0)).center());
    QTRY_COMPARE(box->currentIndex(), mode::kWhenAgreed);
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(shownError(d), QString());
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(pelora::storage::ReadServerSettings(profile(), 1).encryption, mode::kWhenAgreed);
    QCOMPARE(window->phone().state().ServerTable[1].Encryption, mode::kWhenAgreed);

    choosePosition(d, 3);
    QCOMPARE(box->currentIndex(), mode::kRequired);
    // Position 2 has nothing stored and shows kOff, the same as a file without the key.
    choosePosition(d, 2);
    QCOMPARE(box->currentIndex(), mode::kOff);
    choosePosition(d, 1);
    QCOMPARE(box->currentIndex(), mode::kWhenAgreed);
    QCOMPARE(pelora::storage::ReadServerSettings(profile(), 3).encryption, mode::kRequired);
}

// Typing 600 and Return on the main window, with no server stored, opens the registration dialog
// and disables the window.
void SettingsDialogsTest::dialWithoutAServerOpensTheRegistration() {
    startWindow();
    QTest::keyClicks(window.get(), QStringLiteral("600"));
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTRY_VERIFY(window->registrationDialog());
    QVERIFY(!window->isEnabled());
}

void SettingsDialogsTest::pcSpeakerIsStoredInEnglish() {
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("LANGUAGE"), 10);  // Thai
    startWindow();
    auto* d = openAudio();
    QVERIFY(d);
    const int last = d->ringBox()->count() - 1;
    // The last ring entry is the phone's text for Text::PcSpeaker in the chosen language, and it
    // must differ from the English name, or the stored value would not show which form is written.
    QCOMPARE(d->ringBox()->itemText(last), window->phone().texts().LoadText(Text::PcSpeaker));
    QVERIFY(d->ringBox()->itemText(last) != QStringLiteral("PC Speaker"));
    d->ringBox()->setCurrentIndex(last);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    // Whatever the language shown, the profile gets the English name.
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("RING"), QString()),
             QStringLiteral("PC Speaker"));
}

void SettingsDialogsTest::uncheckingThePreferredCodecMovesThePreference() {
    // FORMATA is 4 + 8 + 2 + 512 = 526, and the preferred FORMAT 4 is among them.
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("FORMAT"), 4);  // uLaw
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("FORMATA"), 4 + 8 + 2 + 512);
    startWindow();
    auto* d = openAudio();
    QVERIFY(!d->codecBox(3)->isEnabled());  // no iLBC in this engine
    QVERIFY(d->codecOption(0)->isChecked());
    // Unchecking the preferred codec moves the preference to another checked one, here row 4, and
    // hides row 0's preference choice.
    QTest::mouseClick(d->codecBox(0), Qt::LeftButton);
    QVERIFY(d->codecOption(4)->isChecked());  // the last checked: Speex
    QVERIFY(!d->codecOption(0)->isVisible());
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    // After OK the preference is 512 and the offered set is 526 - 4 = 522, that is 8 + 2 + 512;
    // the window's codec label follows.
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMAT"), 0), 512);
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMATA"), 0),
             8 + 2 + 512);
    QCOMPARE(window->codecLabel()->text(), QStringLiteral("Speex"));

    // Unchecking everything offers nothing and keeps the preference.
    d = openAudio();
    // Rows 1, 2 and 4 are the ones still checked, so this unchecks all offered codecs; row 3 is
    // disabled.
    for (int row : {1, 2, 4}) {
        QTest::mouseClick(d->codecBox(row), Qt::LeftButton);
    }
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    // The default -1 makes sure a stored 0 is read, not a missing key. FORMAT keeps 512, as no
    // checked codec is left to move to.
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMATA"), -1), 0);
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMAT"), 0), 512);
}

void SettingsDialogsTest::freshProfileOkStoresTheDefaultLatency_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("no latency stored") << QString();
    QTest::newRow("0 stored") << "0";
}

void SettingsDialogsTest::freshProfileOkStoresTheDefaultLatency() {
    QFETCH(QString, stored);
    // The data row with a null string stores nothing, so the key is absent; the other stores "0".
    if (!stored.isNull()) {
        profile().writeText(QStringLiteral("GENERAL"), QStringLiteral("LATENCY"), stored);
    }
    // Set to 1 beforehand, so that 80 afterwards can only come from start-up.
    qputenv("PA_MIN_LATENCY_MSEC", "1");
    startWindow();
    // Start-up hands the engine the default too.
    QCOMPARE(qgetenv("PA_MIN_LATENCY_MSEC"), QByteArray("80"));
    auto* d = openAudio();
    QCOMPARE(d->latencyBox()->text(), QStringLiteral("80"));
    // Pressing OK without changing the box still writes the default 80, for both a missing and a
    // zero value.
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("LATENCY"), QString()),
             QStringLiteral("80"));
}

// Zero, a negative number, 32768, one above the largest accepted 32767, and text that is no
// number.
void SettingsDialogsTest::badLatencyIsExplainedAndKeepsTheDialogOpen_data() {
    QTest::addColumn<QString>("latency");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-20";
    QTest::newRow("too long") << "32768";
    QTest::newRow("not a number") << "soon";
}

void SettingsDialogsTest::badLatencyIsExplainedAndKeepsTheDialogOpen() {
    QFETCH(QString, latency);
    startWindow();
    auto* d = openAudio();
    QVERIFY(activate(d));
    d->latencyBox()->setText(latency);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    // The dialog explains the range, puts focus back on the latency box and stays open with the
    // main window disabled.
    QVERIFY(shownError(d).contains(QStringLiteral("from 1 to 32767")));
    QVERIFY(d->latencyBox()->hasFocus());
    QCOMPARE(window->audioDialog(), d);
    QVERIFY(!window->isEnabled());
    // The default "none" comes back, so nothing was written for a refused value.
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("LATENCY"),
                                QStringLiteral("none")),
             QStringLiteral("none"));

    // A valid value then closes the dialog, is written to the profile and reaches the engine's
    // environment variable.
    d->latencyBox()->setText(QStringLiteral("120"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("LATENCY"), QString()),
             QStringLiteral("120"));
    QCOMPARE(qgetenv("PA_MIN_LATENCY_MSEC"), QByteArray("120"));
}

void SettingsDialogsTest::filtersReachTheEngineOnOk() {
    startWindow();
    // The library the phone loaded, asked directly.
    void* library = ::dlopen(TAVOX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(library);
    auto getFilters = reinterpret_cast<int (*)()>(::dlsym(library, "IAX_GetFilters"));
    QVERIFY(getFilters);
    // IAX_GetFilters is called through the symbol looked up in that library.
    QCOMPARE(getFilters(), 1);  // denoise, the default
    auto* d = openAudio();
    QTest::mouseClick(d->denoiseBox(), Qt::LeftButton);
    QTest::mouseClick(d->gainBox(), Qt::LeftButton);
    // Clicking denoise and gain changes nothing in the engine yet; after OK the value moves from 1
    // to 2.
    QCOMPARE(getFilters(), 1);  // not before OK
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(getFilters(), 2);
    ::dlclose(library);
}

void SettingsDialogsTest::freshSetupShowsTheDevicesInUse() {
    // No device names stored yet, and none of the engine's is the system
    // default: the engine keeps its own choice, which the boxes show.
    startWindow();
    auto* d = openAudio();
    QVERIFY(d);
    // The boxes show the file devices the engine uses, and OK writes those names as PLAY and REC.
    QCOMPARE(d->recordBox()->currentText(), QStringLiteral("File input"));
    QCOMPARE(d->playBox()->currentText(), QStringLiteral("File output"));
    QCOMPARE(d->ringBox()->currentText(), QStringLiteral("File output"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("PLAY"), QString()),
             QStringLiteral("File output"));
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("REC"), QString()),
             QStringLiteral("File input"));
}

void SettingsDialogsTest::deviceListingIsLoggedInDebugMode_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("lines");
    // With /d the device listing is expected once in the log, without it not at all.
    QTest::newRow("debug mode") << QStringList{QStringLiteral("/d")} << 1;
    QTest::newRow("no debug mode") << QStringList{} << 0;
}

void SettingsDialogsTest::deviceListingIsLoggedInDebugMode() {
    QFETCH(QStringList, arguments);
    QFETCH(int, lines);
    startWindow(arguments);
    auto* d = openAudio();
    QVERIFY(d);
    // reject closes the dialog as Cancel would, so only opening the dialog can have written the
    // line.
    d->reject();
    QTRY_VERIFY(!window->audioDialog());
    QFile log(dir->file(QStringLiteral("pelora.log")));
    // A log that cannot be opened counts as empty, giving zero matches; the exact count also
    // catches the listing being written twice.
    const QByteArray written = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    QCOMPARE(written.count("DEBUG: Config Audio - > Load Extra Devices"), lines);
}

// QTEST_MAIN builds the application object and runs each private slot as a test, with init and
// cleanup around each one; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(SettingsDialogsTest)
#include "settingsdialogs_test.moc"
