// The phone against the desktop's real keyring: gnome-keyring on a D-Bus
// session of its own (keyring_session.sh starts both), and against no
// keyring at all (a session bus that does not exist).
#include <QCoreApplication>
#include <algorithm>

#include "core/phone_fixture.h"
#include "desktop/secretservice.h"
#include "support/passwordsearch.h"

namespace pelora::core::fixture {
namespace {

class KeyringSessionTest : public PhoneTest {
protected:
    void SetUp() override {
        PhoneTest::SetUp();
        keyring = &secretService;
        profile().writeInt("GENERAL", "REGTYPE", 2);
        configure(1, "One", host, "alice", "s3cret");
    }
    // Runs the event loop, where the keyring's answers come, and the ticks.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            // The keyring's finished jobs delete themselves later; outside
            // exec() only this runs those deletions.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            phone->ExecuteTick();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool registered() {
        return pump(
            [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; });
    }
    bool fileHolds(const QString& password) {
        return test::fileHoldsPassword(dir.file("pelora.cfg"), password);
    }
    bool told(const QString& text) const {
        return std::find(face.statusLines.begin(), face.statusLines.end(), text) !=
               face.statusLines.end();
    }

    desktop::SecretServiceKeyring secretService;
};

TEST_F(KeyringSessionTest, InKeyringSavedPasswordLeavesTheFileAndAStartReadsItBack) {
    if (qEnvironmentVariableIsEmpty("PELORA_KEYRING_SESSION")) {
        GTEST_SKIP() << "needs the keyring session of keyring_session.sh";
    }
    start();
    ASSERT_TRUE(registered());
    ASSERT_TRUE(pump([&] { return storage::ReadServerSettings(profile(), 1).passwordInKeyring; }))
        << "the keyring did not take the password";
    EXPECT_FALSE(fileHolds("s3cret"));
    EXPECT_TRUE(told("Passwords are kept in the desktop's keyring."));

    // A new password saved goes the same way.
    phone->state().ServerTable[1].Password = "n3w-Secret";
    ASSERT_TRUE(phone->registrations().SaveRegistrations(phone->profile()));
    ASSERT_TRUE(pump([&] { return storage::ReadServerSettings(profile(), 1).passwordInKeyring; }));
    EXPECT_FALSE(fileHolds("n3w-Secret"));
    phone->state().ServerTable[1].Password = "s3cret";
    ASSERT_TRUE(phone->registrations().SaveRegistrations(phone->profile()));
    ASSERT_TRUE(pump([&] { return storage::ReadServerSettings(profile(), 1).passwordInKeyring; }));

    // The next start has only the mark: the password comes from the keyring.
    phone->Exit();
    phone.reset();
    start();
    EXPECT_TRUE(phone->state().ServerTable[1].PasswordPending);
    EXPECT_TRUE(registered());
    EXPECT_EQ(phone->state().ServerTable[1].Password, "s3cret");
}

TEST_F(KeyringSessionTest, NoKeyringKeepsThePasswordInTheFileAndSaysSo) {
    if (!qEnvironmentVariableIsEmpty("PELORA_KEYRING_SESSION")) {
        GTEST_SKIP() << "runs where no keyring answers";
    }
    start();
    ASSERT_TRUE(registered());
    ASSERT_TRUE(pump([&] {
        return told("No keyring could be used: passwords are kept scrambled in pelora.cfg.");
    }));
    const storage::ServerSettings stored = storage::ReadServerSettings(profile(), 1);
    EXPECT_FALSE(stored.passwordInKeyring);
    EXPECT_EQ(stored.password, "s3cret");
}

}  // namespace
}  // namespace pelora::core::fixture

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the keyring answers through its event loop
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
