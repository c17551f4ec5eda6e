#include "devices/phonelinkworker.h"

#include <gtest/gtest.h>

#include <QThread>
#include <memory>
#include <mutex>

#include "gsmsim.h"

namespace pelora::devices {
namespace {

using namespace std::chrono_literals;
using Kind = PhoneLinkReport::Kind;
using gsmsim::PtyPhone;

// Generous bounds: a connection alone takes two seconds of welcome.
constexpr auto kConnectBound = 20s;
constexpr auto kBound = 10s;

gsmsim::Options phoneModel(const QString& model, std::optional<int> font = 1) {
    gsmsim::Options o;
    o.model = model;
    o.fontCode = font;
    return o;
}

gsmsim::Options silentTo(const QString& command, bool lowerCaseOk = false) {
    gsmsim::Options o;
    o.silentTo = {command};
    o.lowerCaseOk = lowerCaseOk;
    return o;
}

class PhoneLinkWorkerTest : public ::testing::Test {
protected:
    void start(gsmsim::Options options = {}) {
        phone = std::make_unique<PtyPhone>(options);
        ASSERT_TRUE(phone->ok());
        worker = std::make_unique<PhoneLinkWorker>([this](const PhoneLinkReport& r) {
            const std::lock_guard lock(mutex);
            reports.push_back(r);
        });
    }
    void TearDown() override { worker.reset(); }

    // Connects and waits until the link is up or down again.
    void connect() {
        worker->Connect(phone->slavePath(), face);
        ASSERT_TRUE(worker->WaitUntilIdle(kConnectBound));
    }
    bool has(Kind kind, std::optional<Text> status = std::nullopt) const {
        const std::lock_guard lock(mutex);
        for (const PhoneLinkReport& r : reports) {
            if (r.kind == kind && (!status || r.status == status)) {
                return true;
            }
        }
        return false;
    }
    std::vector<PhoneLinkReport> keys() const {
        const std::lock_guard lock(mutex);
        std::vector<PhoneLinkReport> found;
        for (const PhoneLinkReport& r : reports) {
            if (r.kind == Kind::Key) {
                found.push_back(r);
            }
        }
        return found;
    }
    QString model() const {
        const std::lock_guard lock(mutex);
        for (const PhoneLinkReport& r : reports) {
            if (r.kind == Kind::PhoneType) {
                return r.model;
            }
        }
        return {};
    }
    template <typename Predicate>
    static bool eventually(Predicate done, std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QThread::msleep(10);
        }
        return true;
    }
    // Sends one key report and waits until the worker has reported it.
    void press(const QString& key) {
        const size_t before = keys().size();
        phone->sendKey(key, true);
        ASSERT_TRUE(eventually([&] { return keys().size() > before; }));
        phone->sendKey(key, false);
    }

    PhoneFace face{"\"Anna\"<123>", "Home", false, "HANGUP", "SELECT"};
    std::unique_ptr<PtyPhone> phone;
    std::unique_ptr<PhoneLinkWorker> worker;
    mutable std::mutex mutex;
    std::vector<PhoneLinkReport> reports;
};

TEST_F(PhoneLinkWorkerTest, ConnectsAndMirrorsTheWindow) {
    start(phoneModel("\r\nT68i"));
    connect();
    ASSERT_TRUE(worker->linkUp());
    EXPECT_TRUE(has(Kind::Up));
    EXPECT_TRUE(has(Kind::Status, Text::BluetoothInitializedSuccessfully));
    EXPECT_FALSE(has(Kind::Status, Text::PhoneNotAccessible));
    EXPECT_EQ(model(), "T68i");
    const QStringList sent = phone->commands();
    const QStringList expected = {"ATZ",
                                  "AT+CGMM",
                                  "AT*EFOS?",
                                  "AT*ECAM=1",
                                  "AT+CSCS=\"8859-1\"",
                                  "AT*EAM=\"PELORA IP Phone\"",
                                  "AT+CMER=3,2,0,0"};
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(sent.mid(0, expected.size()), expected);
    // The welcome, then the window: lower case, single quotes, font 1 is 15
    // characters wide.
    const QStringList shown = phone->displayTexts();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "welcome to pelora");
    EXPECT_EQ(shown[1], PhoneDisplay(face, {15, true}).toLower().replace('"', '\''));
    EXPECT_TRUE(shown[1].contains("'anna'<123>"));

    // The same screen is not sent again; a new one is, in several writes
    // when long, and arrives whole.
    worker->Show(face);
    face.displayText = "\"A caller with a long name\"<0049301234567>\r\nSecond line of text";
    worker->Show(face);
    ASSERT_TRUE(eventually([&] { return phone->displayTexts().size() == 3; }));
    EXPECT_GT(PhoneTextCommand(PhoneDisplay(face, {15, true})).size(), kTransferBufferSize);
    EXPECT_EQ(phone->displayTexts()[2],
              PhoneDisplay(face, {15, true}).toLower().replace('"', '\''));
    ASSERT_TRUE(worker->WaitUntilIdle(kBound));
    EXPECT_EQ(phone->displayTexts().size(), 3);
}

TEST_F(PhoneLinkWorkerTest, ModelAndFontGiveTheScreenWidth) {
    const struct {
        const char* model;
        std::optional<int> font;
        const char* name;
        int width;
    } cases[] = {
        {"T68", 3, "T68", 13},
        {"AAB-1022011-BV", 3, "T610", 15},  // the model wins over the font
        {"K750i", std::nullopt, "Unknown", 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        start(phoneModel(c.model, c.font));
        reports.clear();
        connect();
        ASSERT_TRUE(worker->linkUp());
        EXPECT_EQ(model(), c.name);
        const QString rule = QString(c.width, '+') + ' ';
        ASSERT_FALSE(phone->displayTexts().isEmpty());
        const QString screen = phone->displayTexts().last();
        EXPECT_TRUE(screen.contains(rule));
        EXPECT_FALSE(screen.contains('+' + rule));
    }
}

TEST_F(PhoneLinkWorkerTest, AnUnansweredRequiredCommandDisconnects) {
    for (const char* silent : {"AT+CGMM", "AT*ECAM", "AT+CSCS", "AT*EAM", "AT+CMER"}) {
        SCOPED_TRACE(silent);
        start(silentTo(QString::fromLatin1(silent)));
        reports.clear();
        connect();
        EXPECT_FALSE(worker->linkUp());
        EXPECT_TRUE(has(Kind::Down));
        EXPECT_TRUE(has(Kind::Status, Text::BluetoothDisconnected));
        EXPECT_FALSE(has(Kind::Up));
    }
    // A silent ATZ is said, and the link comes up all the same; "ok" in
    // lower case answers as well.
    start(silentTo("ATZ", true));
    reports.clear();
    connect();
    EXPECT_TRUE(has(Kind::Status, Text::PhoneNotAccessible));
    EXPECT_TRUE(worker->linkUp());
}

TEST_F(PhoneLinkWorkerTest, RetriesDoNotPileUpBehindASlowDialogue) {
    // A phone that answers nothing takes seconds per attempt.
    start(silentTo("AT"));
    for (int i = 0; i < 5; ++i) {
        worker->Disconnect();
        worker->Connect(phone->slavePath(), face);
    }
    ASSERT_TRUE(worker->WaitUntilIdle(kConnectBound));
    // The attempt under way when the retries came, and the newest one.
    EXPECT_LE(phone->commands().count("ATZ"), 2);
    EXPECT_FALSE(worker->linkUp());
}

TEST_F(PhoneLinkWorkerTest, KeysAreReportedOnPress) {
    start();
    connect();
    ASSERT_TRUE(worker->linkUp());
    press("5");
    // A press and its release in one read are no press. The accessory
    // notice after them shows when the worker has read them.
    phone->sendRaw("\r\n+CKEV: 7,1\r\n\r\n+CKEV: 7,0\r\n");
    phone->openAccessory();
    ASSERT_TRUE(phone->waitForCommand("AT+CMER =3,2,0,0", kBound));
    press("e");
    press("<");
    const auto found = keys();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].key.action, PhoneKeyAction::Keypad);
    EXPECT_EQ(found[0].key.keypadKey, 5);
    EXPECT_EQ(found[1].key.action, PhoneKeyAction::RightButton);
    EXPECT_EQ(found[2].key.action, PhoneKeyAction::PreviousServer);
}

TEST_F(PhoneLinkWorkerTest, GarbageWithoutLineEndsIsDroppedAndKeysStillCount) {
    start();
    connect();
    ASSERT_TRUE(worker->linkUp());
    // A babbling line: binary junk and a long text that never ends.
    phone->sendRaw(QByteArray(300, '\xff') + QByteArray(2000, 'x'));
    phone->sendRaw("\r\n+CKEV: junk\r\n\r\n*EAAX\r\n");
    press("9");
    const auto found = keys();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].key.action, PhoneKeyAction::Keypad);
    EXPECT_EQ(found[0].key.keypadKey, 9);
    EXPECT_TRUE(worker->linkUp());
}

TEST_F(PhoneLinkWorkerTest, AccessoryOpenedAndClosed) {
    start();
    connect();
    const int shownBefore = int(phone->displayTexts().size());
    phone->openAccessory();
    ASSERT_TRUE(phone->waitForCommand("AT+CMER =3,2,0,0", kBound));
    // The screen is sent again although it did not change.
    ASSERT_TRUE(eventually([&] { return phone->displayTexts().size() == shownBefore + 2; }));
    EXPECT_EQ(phone->displayTexts()[shownBefore], "PELORA");

    phone->sendKey("c", true);
    ASSERT_TRUE(phone->waitForCommand("AT*EAID=0", kBound));
    EXPECT_TRUE(phone->commands().contains("AT+CMER =3,0,0,0"));
    ASSERT_TRUE(worker->WaitUntilIdle(kBound));
    EXPECT_TRUE(keys().empty());
    EXPECT_EQ(phone->displayTexts().size(), shownBefore + 2);
}

TEST_F(PhoneLinkWorkerTest, TheLinkVanishingIsSaidAndSeen) {
    start();
    connect();
    ASSERT_TRUE(worker->linkUp());
    phone->hangUp();
    ASSERT_TRUE(eventually([&] { return !worker->linkUp(); }));
    EXPECT_TRUE(worker->linesOff());
    EXPECT_TRUE(has(Kind::Status, Text::BluetoothDisconnected));

    reports.clear();
    worker->Connect("/dev/no-such-phone", face);
    ASSERT_TRUE(worker->WaitUntilIdle(kBound));
    EXPECT_TRUE(has(Kind::Down));
    // So that the registration check keeps trying.
    EXPECT_TRUE(worker->linesOff());
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, Text::BluetoothDisconnected);
    EXPECT_FALSE(reports.back().detail.isEmpty());
}

}  // namespace
}  // namespace pelora::devices
