// The GSM phone as remote control and second display: the program against
// the phone simulator on a pty, under the offscreen platform.
#include <QtTest>
#include <memory>

#include "gsmsim.h"
#include "storage/settings.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using namespace std::chrono_literals;
using pelora::ui::MainWindow;
namespace option = pelora::storage::option;
namespace key = pelora::storage::key;
using pelora::storage::section::kGeneral;

namespace {
// A connection takes a few seconds of dialogue and two of welcome.
constexpr int kConnectMs = 20000;
// Time limit for the program to react to a key from the phone, or to report the link as down.
constexpr int kReplyMs = 10000;
// Exact status texts that mark the link as up or down; a disconnect is matched by its start only.
const QString kLinkUp = QStringLiteral("Bluetooth initialized successfully");
const QString kLinkDown = QStringLiteral("Bluetooth disconnected!");
}  // namespace

// Each test starts a test server and a phone simulator on a pty, then points the program's serial
// port setting at that pty.
class PhoneLinkTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void phoneConnectsAtStartAndMirrorsTheDisplay();
    void phoneKeysPressTheKeypad();
    void switchingTheOptionConnectsAndDisconnects();
    void rightClickOnThePicturePausesThePhone();

private:
    // Rebuilt on each call over the same pelora.cfg, so every read sees what the window or the
    // test wrote last.
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }
    void startWindow();
    QString status() const { return window->phone().loop().status().text; }
    QWidget* picBT() const { return window->findChild<QWidget*>(QStringLiteral("picBT")); }

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    std::unique_ptr<pelora::gsmsim::PtyPhone> phone;
    std::unique_ptr<MainWindow> window;
};

void PhoneLinkTest::init() {
    pelora::test::TestBed bed;
    // The bed's temporary folder and server are moved into the fixture so that they last beyond
    // this function.
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    phone = std::make_unique<pelora::gsmsim::PtyPhone>();
    QVERIFY(phone->ok());
    auto p = profile();
    // Port COM6 is mapped to the simulator's pty and chosen as the phone's port through the value
    // 6. The phone option itself is not set here: each test that wants the link at start sets it
    // before startWindow().
    p.writeText(QStringLiteral("SerialPorts"), QStringLiteral("COM6"), phone->slavePath());
    p.writeInt(kGeneral, key::kBtCom, 6);
}

void PhoneLinkTest::cleanup() {
    // The window is destroyed before the simulator it talks to, and the server is stopped last.
    window.reset();
    phone.reset();
    server->stop();
}

void PhoneLinkTest::startWindow() {
    pelora::core::Phone::Options options{
        QStringLiteral("/nowhere"), dir->path(), {}, QStringLiteral("0.1.0")};
    // The device folder is the test folder, where init() wrote the profile that startUp() reads.
    options.deviceFolder = dir->path();
    window = std::make_unique<MainWindow>(options);
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

void PhoneLinkTest::phoneConnectsAtStartAndMirrorsTheDisplay() {
    profile().writeInt(kGeneral, key::kOthers, option::kBluetoothPhone);
    startWindow();
    QVERIFY(picBT()->isVisible());
    // The link comes up on its own only because the option was stored before the window started.
    QTRY_COMPARE_WITH_TIMEOUT(status(), kLinkUp, kConnectMs);
    QVERIFY(window->phone().state().PhoneLinkUp);
    QVERIFY(picBT()->isEnabled());
    // The program is expected to have sent this AT*EAM command to the phone during connection.
    QVERIFY(phone->commands().contains(QStringLiteral("AT*EAM=\"PELORA IP Phone\"")));
    const QStringList shown = phone->displayTexts();
    QVERIFY(shown.size() >= 2);
    QCOMPARE(shown.first(), QStringLiteral("welcome to pelora"));
    // The simulator is a T610: 15 characters a line, a rule of "+" above
    // the soft keys.
    QVERIFY(shown.last().contains(QString(15, QLatin1Char('+')) + QLatin1Char(' ')));
}

void PhoneLinkTest::phoneKeysPressTheKeypad() {
    profile().writeInt(kGeneral, key::kOthers, option::kBluetoothPhone);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(status(), kLinkUp, kConnectMs);
    // Screens sent to the phone so far, so the later check can wait for a new one.
    const qsizetype before = phone->displayTexts().size();
    // Each key is sent twice, first with true and then with false; the program's display must show
    // the digit before the second send.
    phone->sendKey(QStringLiteral("4"), true);
    QTRY_VERIFY_WITH_TIMEOUT(window->phone().state().DisplayText.contains(QLatin1Char('4')),
                             kReplyMs);
    phone->sendKey(QStringLiteral("4"), false);
    // The phone's screen follows.
    QTRY_VERIFY_WITH_TIMEOUT(phone->displayTexts().size() > before, kReplyMs);
    QVERIFY(phone->displayTexts().last().contains(QLatin1Char('4')));
    phone->sendKey(QStringLiteral("2"), true);
    // The second digit is appended after the first, so the display holds "42".
    QTRY_VERIFY_WITH_TIMEOUT(window->phone().state().DisplayText.contains(QStringLiteral("42")),
                             kReplyMs);
    phone->sendKey(QStringLiteral("2"), false);
}

void PhoneLinkTest::switchingTheOptionConnectsAndDisconnects() {
    startWindow();
    // Without the option, the port is never opened: the picture stays hidden and the simulator has
    // received no commands.
    QVERIFY(!picBT()->isVisible());
    QVERIFY(phone->commands().isEmpty());
    window->othersAction()->trigger();
    pelora::ui::OthersDialog* d = window->othersDialog();
    QVERIFY(d);
    QTest::mouseClick(d->box(option::kBluetoothPhone), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), kLinkUp, kConnectMs);
    QVERIFY(picBT()->isVisible());
    // Ticking the box in the dialog stores the option in the profile as well as connecting.
    QCOMPARE(profile().readInt(kGeneral, key::kOthers, -1), option::kBluetoothPhone);
    QTest::mouseClick(d->box(option::kBluetoothPhone), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(kLinkDown), kReplyMs);
    QVERIFY(!picBT()->isVisible());
    QVERIFY(!window->phone().state().PhoneLinkUp);
    // On again: the port is opened anew.
    const qsizetype resets = phone->commands().count(QStringLiteral("ATZ"));
    QTest::mouseClick(d->box(option::kBluetoothPhone), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), kLinkUp, kConnectMs);
    QCOMPARE(phone->commands().count(QStringLiteral("ATZ")), resets + 1);
}

void PhoneLinkTest::rightClickOnThePicturePausesThePhone() {
    profile().writeInt(kGeneral, key::kOthers, option::kBluetoothPhone);
    startWindow();
    QTRY_COMPARE_WITH_TIMEOUT(status(), kLinkUp, kConnectMs);
    QTest::mouseClick(picBT(), Qt::RightButton);
    // A right click clears PhoneOptionOn at once, while the picture is greyed only afterwards,
    // hence QTRY.
    QVERIFY(!window->phone().state().PhoneOptionOn);
    QTRY_VERIFY(!picBT()->isEnabled());  // greyed while paused
    // Nothing is stored: the option stays on in the file.
    QCOMPARE(profile().readInt(kGeneral, key::kOthers, -1), option::kBluetoothPhone);
    // The phone's keys count for nothing while paused.
    phone->sendKey(QStringLiteral("4"), true);
    phone->sendKey(QStringLiteral("4"), false);
    // A fixed wait, since the check is that nothing arrives; after one second, the key must not
    // have reached the display.
    QTest::qWait(1000);
    QVERIFY(!window->phone().state().DisplayText.contains(QLatin1Char('4')));
    // Another right click resumes; a left click does nothing.
    QTest::mouseClick(picBT(), Qt::LeftButton);
    // A left click leaves the pause in place.
    QVERIFY(!window->phone().state().PhoneOptionOn);
    QTest::mouseClick(picBT(), Qt::RightButton);
    QVERIFY(window->phone().state().PhoneOptionOn);
    QTRY_VERIFY(picBT()->isEnabled());
    phone->sendKey(QStringLiteral("2"), true);
    QTRY_VERIFY_WITH_TIMEOUT(window->phone().state().DisplayText.contains(QLatin1Char('2')),
                             kReplyMs);
    phone->sendKey(QStringLiteral("2"), false);
}

QTEST_MAIN(PhoneLinkTest)
#include "phonelink_test.moc"
