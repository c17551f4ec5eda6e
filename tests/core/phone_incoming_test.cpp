// Incoming calls and Call Me! through the core, the real engine and the
// project's IAX2 server: which server a call came in on, how its caller is
// shown and logged, and what the Calls window dials back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "core/callsview.h"
#include "core/phone.h"
#include "storage/settings.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelora::core {
namespace {

using namespace std::chrono_literals;

// Keeps only the latest function-button state, in an atomic; -1 matches no state until the first
// call.
struct ButtonsFace : Face {
    void SetFunctionButtons(int state) override { buttons = state; }
    std::atomic<int> buttons{-1};
};

// Registration bits of GENERAL/REGTYPE: server n registers; the default
// server is 1.
constexpr int registers(int server) {
    // Server n maps to bit n: registers(6) is 64 and registers(2) | registers(3) is 12; bit 0 is
    // never used because positions start at 1.
    return 1 << server;
}

class PhoneIncomingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVOX_LIBRARY", TAVOX_LIBRARY, 1);
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_PORT", "0", 1);
        // Two users without message counts, one for each account the tests configure.
        test::writeBytes(dir.file("users.conf"), "user alice s3cret\nuser bob b0b\n");
        server = std::make_unique<test::Process>(std::vector<std::string>{
            TAVOX_SERVER, "--config", dir.file("users.conf").toStdString(), "--port", "0"});
        const std::optional<std::string> ready = server->waitFor("listening on", 5s);
        ASSERT_TRUE(ready);
        // The address and port follow "on " in the server's ready line; every server setting in
        // these tests points there.
        host = QString::fromStdString(ready->substr(ready->find("on ") + 3));
    }
    void TearDown() override {
        if (phone) {
            phone->Exit();
        }
        server->stop();
    }

    storage::ProfileFile profile() { return storage::ProfileFile(dir.file("pelora.cfg")); }
    void configure(int position, const QString& alias, const QString& at, const QString& user,
                   const QString& secret) {
        storage::WriteServerSettings(profile(), position, {alias, at, user, secret, {}});
    }
    // Server 1, the default, is on the same machine as the test server but
    // not on its port: it brings no call.
    void configureDeadDefault() { configure(1, "Dead", "127.0.0.1:9", "carol", "x"); }

    void start() {
        Phone::Options options{"/nowhere", dir.path(), {}, QStringLiteral("0.1.0")};
        phone = std::make_unique<Phone>(options, face);
        ASSERT_TRUE(phone->Start()) << phone->error().toStdString();
    }
    // Ticks the core every 5 ms until done holds; false once the timeout passes.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            phone->ExecuteTick();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool registered(int position) {
        return runUntil([&] {
            return phone->state().window.ServerLights[position] == ServerLight::Registered;
        });
    }
    // The server calls user; true once the phone rings.
    bool ringsFrom(const std::string& command) {
        server->write(command);
        // Ringing is seen as the kRinging function-button state reaching the face.
        return runUntil([&] { return face.buttons == function_state::kRinging; });
    }
    // The far end gives up; the call's record, once written.
    QString missedRecord(const std::string& user) {
        // A new record is detected by the call list's text changing length after the hangup, since
        // its content is not known in advance.
        const qsizetype before = phone->callList().text().size();
        server->write("hangup " + user);
        if (!runUntil([&] { return phone->callList().text().size() != before; })) {
            return QString();
        }
        const QList<storage::CallRecord> records = storage::ParseCallList(phone->callList().text());
        // Gives "remote,server" of the last record, for example "\"Ann\"<201>,3"; an empty string
        // when no record was written in time or none parses.
        return records.isEmpty() ? QString()
                                 : records.last().remote + QLatin1Char(',') +
                                       QString::number(records.last().server);
    }

    test::TempDir dir;
    std::unique_ptr<test::Process> server;
    QString host;
    ButtonsFace face;
    std::unique_ptr<Phone> phone;
};

TEST_F(PhoneIncomingTest, CallIsShownLoggedAndDialledBackOnTheServerItCameIn) {
    configureDeadDefault();
    configure(6, "Six", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", registers(6));
    start();
    ASSERT_TRUE(registered(6));
    // Before any call the label names the default server, here the silent one.
    ASSERT_EQ(phone->state().window.ServerLabel.toStdString(), "Dead");

    // A name with markup of its own: the number is still the number.
    ASSERT_TRUE(ringsFrom("call alice 555 <b>Bank"));
    EXPECT_EQ(phone->state().window.ServerLabel.toStdString(), "Six");
    // The display label quotes the name, breaks the line with CR LF and puts the number in angle
    // brackets; the name's markup is kept as text.
    EXPECT_EQ(phone->state().window.DisplayLabel.toStdString(), "\"<b>Bank\"\r\n<555>");
    EXPECT_EQ(missedRecord("alice").toStdString(), "\"<b>Bank\"<555>,6");

    CallsView view(phone->callList(), kCallsAll, phone->serverAliases(), phone->phonebook().text());
    ASSERT_TRUE(view.Open());
    // Row 0 is the one record written above; dialling it back asks for number 555 on server 6, the
    // server it came in on.
    const std::optional<DialRequest> back = view.DialRequestFor({0});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->number.toStdString(), "555");
    EXPECT_EQ(back->server, 6);
}

TEST_F(PhoneIncomingTest, TwoAccountsOnOneServerEachTakeTheirOwnCalls) {
    configureDeadDefault();
    configure(2, "Alice", host, "alice", "s3cret");
    configure(3, "Bob", host, "bob", "b0b");
    profile().writeInt("GENERAL", "REGTYPE", registers(2) | registers(3));
    start();
    ASSERT_TRUE(registered(2));
    ASSERT_TRUE(registered(3));
    const struct {
        const char* user;
        const char* alias;
        const char* record;
    } cases[] = {
        {"bob", "Bob", "\"Ann\"<201>,3"},
        {"alice", "Alice", "\"Ann\"<201>,2"},
        {"bob", "Bob", "\"Ann\"<201>,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        ASSERT_TRUE(ringsFrom(std::string("call ") + c.user + " 201 Ann"));
        EXPECT_EQ(phone->state().window.ServerLabel.toStdString(), c.alias);
        EXPECT_EQ(missedRecord(c.user).toStdString(), c.record);
        // Ringing must end before the next call, or ringsFrom would see the old ringing and return
        // at once.
        ASSERT_TRUE(runUntil([&] { return face.buttons != function_state::kRinging; }));
    }
}

TEST_F(PhoneIncomingTest, CallMeWithoutANumberSaysWhatToSetAndDialsNothing) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", registers(1));
    start();
    ASSERT_TRUE(registered(1));
    phone->CallMe();
    // The status names the CALLME setting that the user has to set.
    EXPECT_TRUE(phone->loop().status().text.contains("CALLME"))
        << phone->loop().status().text.toStdString();
    // Nothing was dialled: neither the server nor this phone hears a call.
    phone->ExecuteTick();
    // The server logs a line starting "call " for each call it sees; none within half a second
    // means nothing was dialled.
    EXPECT_FALSE(server->waitFor("call ", 500ms));
    EXPECT_FALSE(runUntil([&] { return face.buttons == function_state::kRinging; }, 500ms));
    EXPECT_EQ(phone->state().ActiveCallCount, 0);
}

}  // namespace
}  // namespace pelora::core
