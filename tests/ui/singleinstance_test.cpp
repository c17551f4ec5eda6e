// One phone per data folder: the real program started a second time hands
// its pelora:// link to the phone running here (the window under the
// offscreen platform, with the real core, engine and the project's server).
#include <signal.h>

#include <QtTest>
#include <memory>

#include "storage/settings.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using pelora::ui::MainWindow;

namespace {
// Servers 1 and 2 register (bits 1 and 2).
constexpr int kRegisterServers1And2 = 6;
const QString kRefused = QStringLiteral("Invalid parameter for the remote command!");

// A phone that a test may have started by mistake on a folder of its own:
// ended, by the process id its instance lock names, when the test ends.
struct StrayPhone {
    QString folder;
    ~StrayPhone() {
        QFile lock(pelora::desktop::InstanceChannel::socketPathFor(folder) +
                   QStringLiteral(".lock"));
        if (!lock.open(QIODevice::ReadOnly)) {
            return;
        }
        const pid_t pid = static_cast<pid_t>(lock.readLine().trimmed().toLongLong());
        if (pid > 0) {
            ::kill(pid, SIGTERM);
        }
    }
};
}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linkFromALaterStartIsDialledHere();
    void malformedLinksAreRefusedHere_data();
    void malformedLinksAreRefusedHere();
    void laterStartWithoutALinkBringsThePhoneForward();
    void otherDataFolderIsAnotherPhone();
    void firstStartWithALinkDialsOnceRegistered();
    void linkOpenedByTheDesktopIsDialledHere();

private:
    void startWindow(QStringList arguments = {}, const QString& dataFolder = QString());
    // Starts the program as a user would a second time; its exit code, or
    // -1 when it kept running.
    int laterStart(const QStringList& arguments, const QString& dataFolder = QString());
    void waitRegistered(int position);
    pelora::storage::ProfileFile profile() const {
        return pelora::storage::ProfileFile(dir->file(QStringLiteral("pelora.cfg")));
    }

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    std::unique_ptr<pelora::desktop::InstanceChannel> channel;
    std::unique_ptr<MainWindow> window;
};

void SingleInstanceTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\nuser bob b0b\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    pelora::storage::WriteServerSettings(
        profile(), 1,
        {QStringLiteral("Home"), bed.host, QStringLiteral("alice"), QStringLiteral("s3cret"), {}});
    pelora::storage::WriteServerSettings(
        profile(), 2,
        {QStringLiteral("Office"), bed.host, QStringLiteral("bob"), QStringLiteral("b0b"), {}});
    profile().writeInt(QStringLiteral("GENERAL"), QStringLiteral("REGTYPE"), kRegisterServers1And2);
}

void SingleInstanceTest::cleanup() {
    window.reset();
    channel.reset();
    server->stop();
}

void SingleInstanceTest::startWindow(QStringList arguments, const QString& dataFolder) {
    const QString folder = dataFolder.isEmpty() ? dir->path() : dataFolder;
    // As the program does: the channel first, then the phone.
    channel = std::make_unique<pelora::desktop::InstanceChannel>(
        pelora::desktop::InstanceChannel::socketPathFor(folder));
    QVERIFY(channel->listen());
    window = std::make_unique<MainWindow>(pelora::core::Phone::Options{
        QStringLiteral("/nowhere"), folder, arguments, QStringLiteral("0.1.0")});
    window->acceptRequestsFrom(*channel);
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

int SingleInstanceTest::laterStart(const QStringList& arguments, const QString& dataFolder) {
    std::vector<std::string> argv{PELORA_PROGRAM};
    for (const QString& argument : arguments) {
        argv.push_back(argument.toStdString());
    }
    const QString home = dataFolder.isEmpty() ? dir->path() : dataFolder;
    pelora::test::Process program(
        std::move(argv), {"PELORA_HOME=" + home.toStdString(), "QT_QPA_PLATFORM=offscreen"});
    // The running phone reads the request in this process's event loop.
    QDeadlineTimer deadline(5000);
    std::optional<int> exitCode;
    while (!(exitCode = program.exited()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return exitCode ? *exitCode : -1;  // -1: it kept running (stopped with the object)
}

void SingleInstanceTest::waitRegistered(int position) {
    const auto green = [&] {
        return window->serverButton(position)->styleSheet().contains(QStringLiteral("#00ff00"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(green(), 10000);
}

void SingleInstanceTest::linkFromALaterStartIsDialledHere() {
    startWindow();
    waitRegistered(2);
    pelora::core::AppState& s = window->phone().state();
    // Twice the same link: each is a request of its own.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(laterStart({QStringLiteral("pelora://600/office")}), 0);
        QTRY_COMPARE(window->statusBar()->text(), QStringLiteral("Call answered"));
        QCOMPARE(s.CallServer, int16_t{2});
        QCOMPARE(s.DialNumber, QStringLiteral("600"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_COMPARE(s.ActiveCallCount, int16_t{0});
        window->phone().loop().status().text.clear();
    }
}

void SingleInstanceTest::malformedLinksAreRefusedHere_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("letters") << QStringLiteral("pelora://12ab/Home");
    QTest::newRow("at sign") << QStringLiteral("pelora://600@evil/Home");
    QTest::newRow("no number") << QStringLiteral("pelora:///Home");
    QTest::newRow("one digit") << QStringLiteral("pelora://6/Home");
    QTest::newRow("no such server") << QStringLiteral("pelora://600/Nobody");
    QTest::newRow("no alias") << QStringLiteral("pelora://600/");
    QTest::newRow("encoded line break") << QStringLiteral("pelora://6%0A00/Home");
    QTest::newRow("encoded markup") << QStringLiteral("pelora://%3Cb%3E600/Home");
}

void SingleInstanceTest::malformedLinksAreRefusedHere() {
    QFETCH(QString, link);
    startWindow();
    QCOMPARE(laterStart({link}), 0);
    QTRY_COMPARE(window->statusBar()->text(), kRefused);
    QTest::qWait(200);
    QCOMPARE(window->phone().state().ActiveCallCount, int16_t{0});
    QVERIFY(window->phone().state().DialNumber != QStringLiteral("600"));
}

void SingleInstanceTest::laterStartWithoutALinkBringsThePhoneForward() {
    startWindow();
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized() || !window->isVisible());
    QCOMPARE(laterStart({}), 0);
    QTRY_VERIFY(window->isVisible() && !window->isMinimized());
    QVERIFY(window->statusBar()->text() != kRefused);
}

void SingleInstanceTest::otherDataFolderIsAnotherPhone() {
    startWindow();
    pelora::test::TempDir other;
    // A phone of its own: it keeps running until it is ended.
    QCOMPARE(laterStart({}, other.path()), -1);
    QVERIFY(QFile::exists(other.file(QStringLiteral("pelora.cfg"))));
}

void SingleInstanceTest::firstStartWithALinkDialsOnceRegistered() {
    startWindow({QStringLiteral("\"pelora://600/Office\"")});
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->text(), QStringLiteral("Call answered"), 10000);
    QCOMPARE(window->phone().state().CallServer, int16_t{2});
}

void SingleInstanceTest::linkOpenedByTheDesktopIsDialledHere() {
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        QSKIP("gio is not installed");
    }
    // A data folder with a blank, as PELORA_HOME may name it.
    const QString folder = dir->file(QStringLiteral("my phone"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(dir->file(QStringLiteral("pelora.cfg")),
                        folder + QStringLiteral("/pelora.cfg")));
    startWindow({}, folder);
    waitRegistered(2);
    // Every start writes the entry: a later one, as a user's, does it here.
    QCOMPARE(laterStart({}, folder), 0);
    const QString entry = folder + QStringLiteral("/pelora.desktop");
    QVERIFY(QFile::exists(entry));
    // The desktop starts the link's handler in the browser's environment,
    // where PELORA_HOME is not set: a wrongly started phone would take an
    // empty folder of its own here, and is ended below.
    const QString otherConfig = dir->file(QStringLiteral("browser-config"));
    const QString strayFolder = otherConfig + QStringLiteral("/pelora");
    const StrayPhone stray{strayFolder};
    pelora::test::Process launcher({"env", "-u", "PELORA_HOME",
                                    "XDG_CONFIG_HOME=" + otherConfig.toStdString(), "gio", "launch",
                                    entry.toStdString(), "pelora://600/office"});
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->text(), QStringLiteral("Call answered"), 10000);
    QCOMPARE(window->phone().state().CallServer, int16_t{2});
    QVERIFY2(!QFileInfo::exists(strayFolder), "a second phone started");
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTRY_COMPARE(window->phone().state().ActiveCallCount, int16_t{0});
}

QTEST_MAIN(SingleInstanceTest)
#include "singleinstance_test.moc"
