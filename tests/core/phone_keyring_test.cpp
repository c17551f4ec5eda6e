// The phone with a keyring that answers when the test lets it: passwords
// move there, registration waits for them, and a keyring that cannot be used
// leaves them in the file.
#include <algorithm>

#include "core/phone_fixture.h"
#include "support/fakekeyring.h"
#include "support/passwordsearch.h"

namespace pelora::core::fixture {
namespace {

// Exact status lines that told() counts; a line sent twice counts 2.
const QString kInKeyring = QStringLiteral("Passwords are kept in the desktop's keyring.");
const QString kInFile =
    QStringLiteral("No keyring could be used: passwords are kept scrambled in pelora.cfg.");

class PhoneKeyringTest : public PhoneTest {
protected:
    void SetUp() override {
        PhoneTest::SetUp();
        // The fake is put in place before any test starts the phone, since start hands the keyring
        // pointer to the Phone.
        keyring = &fake;
        profile().writeInt("GENERAL", "REGTYPE", 2);
    }
    // Key under which the fake keeps the first server's password: user, "@", then the server
    // address.
    QString account() const { return QStringLiteral("alice@") + host; }
    bool fileHolds(const QString& password) {
        return test::fileHoldsPassword(dir.file("pelora.cfg"), password);
    }
    long told(const QString& text) const {
        return std::count(face.statusLines.begin(), face.statusLines.end(), text);
    }
    bool registered() {
        return runUntil(
            [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; });
    }

    test::FakeKeyring fake;
};

// Registration does not wait for the keyring: the password in the file is used at once.
TEST_F(PhoneKeyringTest, PasswordInTheFileRegistersAtOnceAndMovesToTheKeyring) {
    configure(1, "One", host, "alice", "s3cret");
    start();
    ASSERT_TRUE(registered());
    // The file keeps the password until the keyring has answered, so a failed keyring write cannot
    // lose it.
    EXPECT_TRUE(fileHolds("s3cret")) << "left the file before the keyring had it";
    fake.answerAll();
    EXPECT_EQ(fake.entries[account()], "s3cret");
    EXPECT_FALSE(fileHolds("s3cret"));
    EXPECT_TRUE(storage::ReadServerSettings(profile(), 1).passwordInKeyring);
    EXPECT_EQ(told(kInKeyring), 1);
}

// The setting carries only the mark and an empty password, so registration has to wait for the
// keyring's answer.
TEST_F(PhoneKeyringTest, MarkedPasswordIsWaitedForThenRegisters) {
    storage::ServerSettings marked{"One", host, "alice", {}, {}};
    marked.passwordInKeyring = true;
    ASSERT_TRUE(storage::WriteServerSettings(profile(), 1, marked));
    fake.entries[account()] = "s3cret";
    start();
    // The window goes on while the keyring is asked; nothing registers.
    EXPECT_FALSE(runUntil(
        [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }, 1s));
    // The start finished and the keyring was asked exactly once while the answer was held back.
    EXPECT_EQ(face.splashesDone, 1);
    EXPECT_EQ(fake.reads, 1);
    fake.answerAll();
    EXPECT_TRUE(registered());
    EXPECT_FALSE(fileHolds("s3cret"));
}

TEST_F(PhoneKeyringTest, SavedPasswordGoesToTheKeyringNotTheFile) {
    configure(1, "One", host, "alice", "s3cret");
    start();
    fake.answerAll();
    // The first answerAll moved the original password; a new one set in the table is saved next.
    phone->state().ServerTable[1].Password = "n3w-Secret";
    ASSERT_TRUE(phone->registrations().SaveRegistrations(phone->profile()));
    fake.answerAll();
    EXPECT_EQ(fake.entries[account()], "n3w-Secret");
    EXPECT_FALSE(fileHolds("n3w-Secret"));
    EXPECT_FALSE(fileHolds("s3cret"));
    // Saving again leaves the keyring alone: it holds that password.
    const int writes = fake.writes;
    ASSERT_TRUE(phone->registrations().SaveRegistrations(phone->profile()));
    EXPECT_EQ(fake.writes, writes);
    EXPECT_TRUE(storage::ReadServerSettings(profile(), 1).passwordInKeyring);
}

TEST_F(PhoneKeyringTest, WithoutAKeyringTheFileKeepsThePasswordAndTheUserIsToldOnce) {
    fake.available = false;
    configure(1, "One", host, "alice", "s3cret");
    configure(2, "Two", host, "bob", "b0b");
    // REGTYPE 6 sets the bits of servers 1 and 2, so both passwords are handled.
    profile().writeInt("GENERAL", "REGTYPE", 6);
    start();
    fake.answerAll();
    ASSERT_TRUE(registered());
    EXPECT_EQ(storage::ReadServerSettings(profile(), 1).password, "s3cret");
    EXPECT_EQ(storage::ReadServerSettings(profile(), 2).password, "b0b");
    // Two servers stay in the file, but the user is told once.
    EXPECT_EQ(told(kInFile), 1);
    EXPECT_EQ(told(kInKeyring), 0);
}

TEST_F(PhoneKeyringTest, MarkedPasswordTheKeyringDoesNotGiveKeepsItsMarkAndIsTold) {
    storage::ServerSettings marked{"One", host, "alice", {}, {}};
    marked.passwordInKeyring = true;
    ASSERT_TRUE(storage::WriteServerSettings(profile(), 1, marked));
    start();
    fake.answerAll();  // no entry
    EXPECT_FALSE(runUntil(
        [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }, 1s));
    // The status line names the server by its alias.
    EXPECT_EQ(told(QStringLiteral("The keyring gave no password for server One")), 1);
    // Saving other changes keeps the mark: the entry is not lost.
    ASSERT_TRUE(phone->registrations().SaveRegistrations(phone->profile()));
    EXPECT_TRUE(storage::ReadServerSettings(profile(), 1).passwordInKeyring);
}

}  // namespace
}  // namespace pelora::core::fixture
