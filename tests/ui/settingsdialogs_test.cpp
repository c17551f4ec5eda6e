// The registration and audio dialogs under the offscreen platform, with the
// real core, the real engine (file audio) and the project's IAX2 server.
#include <dlfcn.h>
#include <stdlib.h>

#include <QApplication>
#include <QMessageBox>
#include <QtTest>
#include <memory>

#include "storage/settings.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using namespace std::chrono_literals;
using pelora::ui::MainWindow;

class SettingsDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newServerRegistersAfterOk();
    void duplicateAliasInOtherCaseIsRefused();
    void shortCallerNameIsRefusedInTheStatusLine();
    void differentPasswordsAreRefused();
    void enterSavesWhenChangedAndRestartsWhenNot();
    void deleteThenSaveDropsThePositionFromTheAliases();
    void defaultButtonWritesAtOnceEvenAfterExit();
    void dialWithoutAServerOpensTheRegistration();

    void pcSpeakerIsStoredInEnglish();
    void uncheckingThePreferredCodecMovesThePreference();
    void zeroLatencyKeepsTheDialogOpen();
    void filtersReachTheEngineOnOk();

private:
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    void startWindow();
    pelora::ui::RegistrationDialog* openRegistration();
    // Opens the audio dialog with a latency typed (a stored 0 keeps OK from
    // closing it).
    pelora::ui::AudioDialog* openAudio(const QString& latency = QStringLiteral("80"));
    // Closes the message box the next click opens, keeping its text.
    void expectMessageBox();
    void fill(pelora::ui::RegistrationDialog* d, const QString& alias, const QString& password2);

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    QString host;
    std::unique_ptr<MainWindow> window;
    QString boxText;
};

void SettingsDialogsTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\nuser bob b0b\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    host = bed.host;
    boxText.clear();
}

void SettingsDialogsTest::cleanup() {
    window.reset();
    server->stop();
}

void SettingsDialogsTest::startWindow() {
    window = std::make_unique<MainWindow>(pelora::core::Phone::Options{
        QStringLiteral("/nowhere"), dir->path(), {}, QStringLiteral("0.1.0")});
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

pelora::ui::RegistrationDialog* SettingsDialogsTest::openRegistration() {
    window->registrationAction()->trigger();
    pelora::ui::RegistrationDialog* d = window->registrationDialog();
    return d;
}

pelora::ui::AudioDialog* SettingsDialogsTest::openAudio(const QString& latency) {
    window->audioAction()->trigger();
    pelora::ui::AudioDialog* d = window->audioDialog();
    if (d) {
        d->latencyBox()->setText(latency);
    }
    return d;
}

void SettingsDialogsTest::expectMessageBox() {
    QTimer::singleShot(0, this, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
}

void SettingsDialogsTest::fill(pelora::ui::RegistrationDialog* d, const QString& alias,
                               const QString& password2) {
    d->aliasBox()->lineEdit()->clear();
    QTest::keyClicks(d->aliasBox()->lineEdit(), alias);
    QTest::keyClicks(d->serverBox(), host);
    QTest::keyClicks(d->userBox(), QStringLiteral("bob"));
    QTest::keyClicks(d->passwordBox(), QStringLiteral("b0b"));
    QTest::keyClicks(d->password2Box(), password2);
    if (!d->registerBox()->isChecked()) {
        QTest::mouseClick(d->registerBox(), Qt::LeftButton);
    }
}

void SettingsDialogsTest::newServerRegistersAfterOk() {
    startWindow();
    QVERIFY(!window->serverButton(2)->isEnabled());
    auto* d = openRegistration();
    QVERIFY(d);
    QVERIFY(!window->isEnabled());
    d->positionBox()->setCurrentIndex(1);
    emit d->positionBox()->activated(1);
    fill(d, QStringLiteral("Office"), QStringLiteral("b0b"));
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    QVERIFY(d->form().aliases().contains(QStringLiteral("Office")));
    // The password is stored scrambled, never as typed.
    QVERIFY(!pelora::test::readBytes(dir->file(QStringLiteral("pelora.cfg"))).contains("b0b"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);  // OK: restart
    QTRY_VERIFY(!window->registrationDialog());
    QVERIFY(window->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(server->count("registered bob") > 0, 8000);
    QTRY_VERIFY(window->serverButton(2)->isEnabled());
}

void SettingsDialogsTest::duplicateAliasInOtherCaseIsRefused() {
    pelora::storage::WriteServerSettings(
        profile(), 1,
        {QStringLiteral("Home"), host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
    startWindow();
    auto* d = openRegistration();
    d->positionBox()->setCurrentIndex(2);
    emit d->positionBox()->activated(2);
    fill(d, QStringLiteral("HOME"), QStringLiteral("b0b"));
    expectMessageBox();
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(boxText, QStringLiteral("This Alias is in use"));
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QVERIFY(window->registrationDialog());
    // Saving position 1 again under its own alias is fine.
    d->positionBox()->setCurrentIndex(0);
    emit d->positionBox()->activated(0);
    QTest::keyClicks(d->contextBox(), QStringLiteral("office"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(window->phone().state().ServerTable[1].Context, QStringLiteral("office"));
}

void SettingsDialogsTest::shortCallerNameIsRefusedInTheStatusLine() {
    startWindow();
    auto* d = openRegistration();
    d->callerNameBox()->clear();
    QTest::keyClicks(d->callerNameBox(), QStringLiteral("J"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(d->lastMessage(), QString());
    QCOMPARE(window->phone().loop().status().text,
             QStringLiteral("ERRORInvalid CallerID information"));
    QCOMPARE(window->phone().loop().status().age, 0);
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
}

void SettingsDialogsTest::differentPasswordsAreRefused() {
    startWindow();
    auto* d = openRegistration();
    fill(d, QStringLiteral("Office"), QStringLiteral("b0x"));
    expectMessageBox();
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QCOMPARE(boxText, QStringLiteral("Password do not match!"));
    QCOMPARE(window->phone().state().ServerTable[1].Alias, QString());
}

void SettingsDialogsTest::enterSavesWhenChangedAndRestartsWhenNot() {
    startWindow();
    auto* d = openRegistration();
    fill(d, QStringLiteral("Office"), QStringLiteral("b0b"));
    QTest::keyClick(d->callerNameBox(), Qt::Key_Return);  // the caller boxes do not take part
    QCOMPARE(d->okButton()->text(), QStringLiteral("Save"));
    QTest::keyClick(d->serverBox(), Qt::Key_Return);
    QCOMPARE(d->okButton()->text(), QStringLiteral("OK"));
    QCOMPARE(window->phone().state().ServerTable[1].Alias, QStringLiteral("Office"));
    QTest::keyClick(d->serverBox(), Qt::Key_Return);
    QTRY_VERIFY(!window->registrationDialog());
    QTRY_VERIFY_WITH_TIMEOUT(server->count("registered bob") > 0, 8000);
}

void SettingsDialogsTest::deleteThenSaveDropsThePositionFromTheAliases() {
    pelora::storage::WriteServerSettings(
        profile(), 3,
        {QStringLiteral("Old"), host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
    startWindow();
    auto* d = openRegistration();
    QVERIFY(d->form().aliases().contains(QStringLiteral("Old")));
    d->positionBox()->setCurrentIndex(2);
    emit d->positionBox()->activated(2);
    QCOMPARE(d->serverBox()->text(), host);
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
    d->positionBox()->setCurrentIndex(4);
    emit d->positionBox()->activated(4);
    QTest::mouseClick(d->defaultButton(), Qt::LeftButton);
    QCOMPARE(d->defaultButton()->text(), QStringLiteral("5"));
    QTest::keyClick(d, Qt::Key_Escape);
    QTRY_VERIFY(!window->registrationDialog());
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), 0), 4 * 512);
}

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
    QCOMPARE(d->ringBox()->itemText(last), window->phone().texts().LoadText(138));
    QVERIFY(d->ringBox()->itemText(last) != QStringLiteral("PC Speaker"));
    d->ringBox()->setCurrentIndex(last);
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("RING"), QString()),
             QStringLiteral("PC Speaker"));
}

void SettingsDialogsTest::uncheckingThePreferredCodecMovesThePreference() {
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("FORMAT"), 4);  // uLaw
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("FORMATA"), 4 + 8 + 2 + 512);
    startWindow();
    auto* d = openAudio();
    QVERIFY(!d->codecBox(3)->isEnabled());  // no iLBC in this engine
    QVERIFY(d->codecOption(0)->isChecked());
    QTest::mouseClick(d->codecBox(0), Qt::LeftButton);
    QVERIFY(d->codecOption(4)->isChecked());  // the last checked: Speex
    QVERIFY(!d->codecOption(0)->isVisible());
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMAT"), 0), 512);
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMATA"), 0),
             8 + 2 + 512);
    QCOMPARE(window->codecLabel()->text(), QStringLiteral("Speex"));

    // Unchecking everything offers nothing and keeps the preference.
    d = openAudio();
    for (int row : {1, 2, 4}) {
        QTest::mouseClick(d->codecBox(row), Qt::LeftButton);
    }
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMATA"), -1), 0);
    QCOMPARE(profile().readInt(QStringLiteral("GENERAL"), QStringLiteral("FORMAT"), 0), 512);
}

void SettingsDialogsTest::zeroLatencyKeepsTheDialogOpen() {
    startWindow();
    auto* d = openAudio();
    d->latencyBox()->setText(QStringLiteral("0"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QVERIFY(window->audioDialog());
    d->latencyBox()->setText(QStringLiteral("soon"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QVERIFY(window->audioDialog());
    QVERIFY(!window->isEnabled());
    d->latencyBox()->setText(QStringLiteral("80"));
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(profile().readText(QStringLiteral("GENERAL"), QStringLiteral("LATENCY"), QString()),
             QStringLiteral("80"));
    QCOMPARE(qgetenv("PA_MIN_LATENCY_MSEC"), QByteArray("80"));
}

void SettingsDialogsTest::filtersReachTheEngineOnOk() {
    startWindow();
    // The library the phone loaded, asked directly.
    void* library = ::dlopen(TAVOX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    QVERIFY(library);
    auto getFilters = reinterpret_cast<int (*)()>(::dlsym(library, "IAX_GetFilters"));
    QVERIFY(getFilters);
    QCOMPARE(getFilters(), 1);  // denoise, the default
    auto* d = openAudio();
    QTest::mouseClick(d->denoiseBox(), Qt::LeftButton);
    QTest::mouseClick(d->gainBox(), Qt::LeftButton);
    QCOMPARE(getFilters(), 1);  // not before OK
    QTest::mouseClick(d->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!window->audioDialog());
    QCOMPARE(getFilters(), 2);
    ::dlclose(library);
}

QTEST_MAIN(SettingsDialogsTest)
#include "settingsdialogs_test.moc"
