/*
 * Checks when a server password moves from the profile file into a keyring and when it is read
 * back from one. The fixture saves server settings to a temporary profile. It builds each
 * PasswordStore with a FakeKeyring and a callback that records every Place the store reports into
 * told. The fake keyring holds its requests until answerAll, so each test can look at the file
 * both before and after the keyring answers. Tests also cover a declined keyring, a missing
 * keyring, settings changed while a request is pending, and an answer that arrives after the store
 * is gone.
 */
#include "storage/passwordstore.h"

#include <gtest/gtest.h>

#include "support/fakekeyring.h"
#include "support/passwordsearch.h"
#include "support/tempdir.h"

namespace pelora::storage {
namespace {

const QString kSecret = QStringLiteral("s3cret-Pw");

class PasswordStoreTest : public ::testing::Test {
protected:
    // The fields are alias, host, user name, password and context, with an empty context.
    ServerSettings alice() const {
        return {QStringLiteral("Home"), QStringLiteral("pbx.example"), QStringLiteral("alice"),
                kSecret, QString()};
    }
    void save(int server, const ServerSettings& values) {
        ASSERT_TRUE(WriteServerSettings(profile, server, values));
    }
    // Looks at the profile file itself rather than at settings read back through
    // ReadServerSettings.
    bool fileHoldsSecret() const {
        return test::fileHoldsPassword(dir.file("pelora.cfg"), kSecret);
    }
    PasswordStore store(test::FakeKeyring* with) {
        // The callback captures this, so a store must not outlive the fixture. Each report appends
        // one entry to told.
        return PasswordStore(profile, with, [this](PasswordStore::Place p) { told.push_back(p); });
    }

    // dir is declared before profile because profile's initializer calls dir.file, and members are
    // built in declaration order.
    test::TempDir dir;
    ProfileFile profile{dir.file("pelora.cfg")};
    test::FakeKeyring keyring;
    std::vector<PasswordStore::Place> told;
};

TEST_F(PasswordStoreTest, FileKeepsThePasswordUntilTheKeyringConfirmsThenOnlyTheMark) {
    save(1, alice());
    PasswordStore passwords = store(&keyring);
    // keep only starts the keyring write; until answerAll the file must still hold the password.
    passwords.keep(1, ReadServerSettings(profile, 1));
    EXPECT_TRUE(fileHoldsSecret()) << "gone before the keyring answered";
    EXPECT_EQ(ReadServerSettings(profile, 1).password, kSecret);

    keyring.answerAll();
    EXPECT_EQ(keyring.entries[QStringLiteral("alice@pbx.example")], kSecret);
    EXPECT_FALSE(fileHoldsSecret());
    const ServerSettings stored = ReadServerSettings(profile, 1);
    EXPECT_TRUE(stored.passwordInKeyring);
    EXPECT_EQ(stored.userName, QStringLiteral("alice"));
    EXPECT_EQ(stored.alias, QStringLiteral("Home"));
    // One confirmed write gives exactly one Keyring report.
    EXPECT_EQ(told, std::vector{PasswordStore::Place::Keyring});
}

TEST_F(PasswordStoreTest, KeyringThatCannotBeUsedLeavesTheFileAsItWasAndSaysSoOnce) {
    keyring.available = false;
    save(1, alice());
    ServerSettings bob = alice();
    bob.userName = QStringLiteral("bob");
    save(2, bob);
    PasswordStore passwords = store(&keyring);
    passwords.keep(1, ReadServerSettings(profile, 1));
    keyring.answerAll();
    passwords.keep(2, ReadServerSettings(profile, 2));
    keyring.answerAll();
    // The first refusal makes the store stop asking. The second keep never reaches the keyring, so
    // writes stays at 1 and told holds a single File.
    EXPECT_EQ(keyring.writes, 1) << "a declined keyring is asked again";
    EXPECT_EQ(ReadServerSettings(profile, 1).password, kSecret);
    EXPECT_EQ(ReadServerSettings(profile, 2).password, kSecret);
    EXPECT_FALSE(ReadServerSettings(profile, 1).passwordInKeyring);
    EXPECT_EQ(told, std::vector{PasswordStore::Place::File});
}

TEST_F(PasswordStoreTest, ValuesSavedWhileTheKeyringWasAskedStayAsSaved) {
    struct Case {
        const char* what;
        QString user;
        QString password;
    };
    // The first case changes only the password while the request is pending; the second changes
    // only the user.
    for (const Case& c : {Case{"another password", QStringLiteral("alice"), QStringLiteral("new")},
                          Case{"another account", QStringLiteral("carol"), kSecret}}) {
        SCOPED_TRACE(c.what);
        save(1, alice());
        PasswordStore passwords = store(&keyring);
        passwords.keep(1, ReadServerSettings(profile, 1));
        ServerSettings changed = alice();
        changed.userName = c.user;
        changed.password = c.password;
        // This save lands between keep and the keyring's answer. The answer must not then mark the
        // entry or clear the newly saved values.
        save(1, changed);
        keyring.answerAll();
        const ServerSettings stored = ReadServerSettings(profile, 1);
        EXPECT_FALSE(stored.passwordInKeyring);
        EXPECT_EQ(stored.password, c.password);
        EXPECT_EQ(stored.userName, c.user);
    }
}

TEST_F(PasswordStoreTest, MarkedPasswordArrivesFromTheKeyringOnceThenFromMemory) {
    keyring.entries[QStringLiteral("alice@pbx.example")] = kSecret;
    ServerSettings marked = alice();
    marked.password.clear();
    marked.passwordInKeyring = true;
    save(1, marked);
    PasswordStore passwords = store(&keyring);
    QString password;
    std::optional<QString> arrived;
    // The password is not in memory yet, so fetch returns Later and the callback runs only when
    // the keyring answers.
    EXPECT_EQ(passwords.fetch(ReadServerSettings(profile, 1), password,
                              [&](const std::optional<QString>& p) { arrived = p; }),
              PasswordStore::Fetch::Later);
    EXPECT_FALSE(arrived);
    keyring.answerAll();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(*arrived, kSecret);
    // A second fetch is served from memory: it returns Now, fills password, and leaves reads at 1.
    EXPECT_EQ(passwords.fetch(ReadServerSettings(profile, 1), password, {}),
              PasswordStore::Fetch::Now);
    EXPECT_EQ(password, kSecret);
    EXPECT_EQ(keyring.reads, 1);
    EXPECT_TRUE(passwords.heldByKeyring(alice()));
}

TEST_F(PasswordStoreTest, MarkedPasswordTheKeyringDoesNotGiveArrivesAsNone) {
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available ? "no entry" : "no keyring");
        keyring.available = available;
        ServerSettings marked = alice();
        marked.password.clear();
        marked.passwordInKeyring = true;
        PasswordStore passwords = store(&keyring);
        QString password = QStringLiteral("old");
        // arrived starts non-empty so that the later EXPECT_FALSE proves the callback set it to
        // nullopt.
        std::optional<QString> arrived = QStringLiteral("unset");
        passwords.fetch(marked, password, [&](const std::optional<QString>& p) { arrived = p; });
        keyring.answerAll();
        EXPECT_FALSE(arrived);
        EXPECT_TRUE(password.isEmpty());
        // After a miss, a working keyring is still asked again (Later), while an unusable one is
        // given up on (Never).
        EXPECT_EQ(passwords.fetch(marked, password, {}),
                  available ? PasswordStore::Fetch::Later : PasswordStore::Fetch::Never);
    }
}

TEST_F(PasswordStoreTest, WithoutAKeyringTheFileKeepsEverythingSilently) {
    save(1, alice());
    // A null keyring leaves the password in the file, fetch answers Now from the settings, and
    // nothing is reported.
    PasswordStore passwords = store(nullptr);
    passwords.keep(1, ReadServerSettings(profile, 1));
    EXPECT_EQ(ReadServerSettings(profile, 1).password, kSecret);
    QString password;
    EXPECT_EQ(passwords.fetch(ReadServerSettings(profile, 1), password, {}),
              PasswordStore::Fetch::Now);
    EXPECT_EQ(password, kSecret);
    EXPECT_TRUE(told.empty());
}

TEST_F(PasswordStoreTest, AnswerAfterTheStoreIsGoneChangesNothing) {
    save(1, alice());
    {
        PasswordStore passwords = store(&keyring);
        passwords.keep(1, ReadServerSettings(profile, 1));
    }
    keyring.answerAll();
    EXPECT_EQ(ReadServerSettings(profile, 1).password, kSecret);
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace pelora::storage
