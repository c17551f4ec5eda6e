// The USB handset through the window, with a fake handset library, under
// the offscreen platform.
#include <QtTest>
#include <memory>

#include "support/fakehandset.h"
#include "testbed.h"
#include "ui/mainwindow.h"

using pelora::ui::MainWindow;

class HandsetWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void noticesReachTheStatusLine();
    void keysPressTheWindowsButtons();
    void aKeyWhileMinimisedRestoresTheWindow();

private:
    void startWindow(const QStringList& arguments = {QStringLiteral("/u")});
    QString status() const { return window->statusBar()->text(); }

    std::unique_ptr<pelora::test::TempDir> dir;
    std::unique_ptr<pelora::test::Process> server;
    pelora::test::FakeHandset handset;
    std::unique_ptr<MainWindow> window;
};

void HandsetWindowTest::init() {
    pelora::test::TestBed bed;
    QVERIFY(bed.start("user alice s3cret\n"));
    dir = std::move(bed.dir);
    server = std::move(bed.server);
    handset = pelora::test::FakeHandset();
}

void HandsetWindowTest::cleanup() {
    window.reset();
    server->stop();
}

void HandsetWindowTest::startWindow(const QStringList& arguments) {
    pelora::core::Phone::Options options{QStringLiteral("/nowhere"), dir->path(), arguments,
                                         QStringLiteral("0.1.0")};
    options.handset = &handset;
    window = std::make_unique<MainWindow>(options);
    QVERIFY(window->startUp());
    QTRY_VERIFY(window->isVisible());
}

void HandsetWindowTest::noticesReachTheStatusLine() {
    startWindow();
    // The notices wake the window on their own; nothing here ticks.
    handset.Plug();
    QTRY_COMPARE(status(), QStringLiteral("USB phone plug in!"));
    handset.PlaybackMute();
    QTRY_COMPARE(status(), QStringLiteral("Playback Mute button pressed!"));
    handset.Press(16);
    QTRY_COMPARE(status(), QStringLiteral("Key RIGHT pressed!"));
    handset.Unplug();
    QTRY_COMPARE(status(), QStringLiteral("USB phone removed!"));
    handset.Press(1);
    QTRY_COMPARE(status(), QStringLiteral("Key  pressed!"));
    QCOMPARE(window->displayLabel()->text(), QString());
}

void HandsetWindowTest::keysPressTheWindowsButtons() {
    startWindow();
    handset.Plug();
    handset.Press(4);   // star
    handset.Press(12);  // hash
    handset.Press(2);   // 4
    QTRY_COMPARE(window->phone().state().DisplayText, QStringLiteral("*#4"));
    QVERIFY(window->displayLabel()->text().contains(QStringLiteral("*#4")));
    QTRY_VERIFY(window->functionButton(1)->isEnabled());
    handset.Press(14);  // NO: the right button, DELETE here
    QTRY_COMPARE(window->phone().state().DisplayText, QStringLiteral("*#"));
    QCOMPARE(status(), QStringLiteral("Key NO pressed!"));
}

void HandsetWindowTest::aKeyWhileMinimisedRestoresTheWindow() {
    startWindow();
    handset.Plug();
    QTRY_VERIFY(window->phone().state().HandsetPresent);
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    handset.Press(15);  // LEFT: restores, presses nothing
    QTRY_COMPARE(status(), QStringLiteral("Key LEFT pressed!"));
    QTRY_VERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());
}

QTEST_MAIN(HandsetWindowTest)
#include "handset_test.moc"
