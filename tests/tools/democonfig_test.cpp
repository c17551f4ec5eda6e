// The demo set-up: the settings writer rewrites only its own account, and
// scripts/run.sh run again keeps the demo server where the user's accounts
// on it expect it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <memory>
#include <thread>

#include "storage/settings.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/udp.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using storage::ProfileFile;
using storage::ServerSettings;
namespace section = storage::section;
namespace key = storage::key;

// The default server is kept in the bits above the registration bits.
constexpr int kDefaultServerShift = 9;

int runDemoConfig(const QString& folder, const QString& host) {
    test::Process writer({DEMO_CONFIG, "--encrypt", folder.toStdString(), host.toStdString()});
    for (int i = 0; i < 500; ++i) {
        if (const std::optional<int> code = writer.exited()) {
            return *code;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

class DemoConfigTest : public ::testing::Test {
protected:
    ProfileFile profile() const { return ProfileFile(dir.file("pelora.cfg")); }
    ServerSettings server(int n) const { return storage::ReadServerSettings(profile(), n); }
    int regType() const { return profile().readInt(section::kGeneral, key::kRegType, -1); }

    test::TempDir dir;
};

TEST_F(DemoConfigTest, FreshFolderRegistersTheDemoOnServerOne) {
    ASSERT_EQ(runDemoConfig(dir.path(), "127.0.0.1:4575"), 0);
    EXPECT_EQ(server(1).alias, "Demo");
    EXPECT_EQ(server(1).host, "127.0.0.1:4575");
    EXPECT_EQ(server(1).userName, "alice");
    EXPECT_EQ(server(1).encryption, storage::encryption::kWhenAgreed);
    EXPECT_EQ(regType(), 1 << 1);
    EXPECT_EQ(profile().readText(section::kGeneral, key::kCallMe, {}), "guest@127.0.0.1:4575/600");
    EXPECT_EQ(profile().readText(section::kGeneral, key::kCidName, {}), "alice");
}

TEST_F(DemoConfigTest, RunAgainRewritesOnlyTheDemoAccount) {
    ASSERT_EQ(runDemoConfig(dir.path(), "127.0.0.1:4575"), 0);
    // The user adds bob on the demo server as server 2, registers it, makes
    // it the default and names the phone.
    const ServerSettings bob{"Bob", "127.0.0.1:4575", "bob", "b0b", "inside", 0};
    ASSERT_TRUE(storage::WriteServerSettings(profile(), 2, bob));
    const int chosen = (1 << 1) | (1 << 2) | (1 << kDefaultServerShift);
    profile().writeInt(section::kGeneral, key::kRegType, chosen);
    profile().writeText(section::kGeneral, key::kCidName, "Me");

    ASSERT_EQ(runDemoConfig(dir.path(), "127.0.0.1:4999"), 0);
    EXPECT_EQ(server(1).host, "127.0.0.1:4999");
    EXPECT_EQ(server(2).alias, bob.alias);
    EXPECT_EQ(server(2).host, bob.host);
    EXPECT_EQ(server(2).userName, bob.userName);
    EXPECT_EQ(server(2).password, bob.password);
    EXPECT_EQ(server(2).context, bob.context);
    EXPECT_EQ(regType(), chosen);
    EXPECT_EQ(profile().readText(section::kGeneral, key::kCidName, {}), "Me");
    // "Call Me!" aimed at the demo follows it.
    EXPECT_EQ(profile().readText(section::kGeneral, key::kCallMe, {}), "guest@127.0.0.1:4999/600");
}

TEST_F(DemoConfigTest, UsersOwnServersAreNeverTaken) {
    const struct {
        int ownServers;  // positions 1..ownServers hold the user's servers
        int demoAt;      // 0: refused
    } cases[] = {{1, 2}, {3, 4}, {8, 0}};
    for (const auto& c : cases) {
        QFile::remove(dir.file("pelora.cfg"));
        for (int n = 1; n <= c.ownServers; ++n) {
            storage::WriteServerSettings(
                profile(), n,
                {QStringLiteral("Work%1").arg(n), "pbx.example.com", "me", "pw", {}, 0});
        }
        profile().writeInt(section::kGeneral, key::kRegType, 1 << 1);
        profile().writeText(section::kGeneral, key::kCallMe, "me@pbx.example.com/100");
        EXPECT_EQ(runDemoConfig(dir.path(), "127.0.0.1:4575"), c.demoAt == 0 ? 1 : 0)
            << c.ownServers;
        for (int n = 1; n <= c.ownServers; ++n) {
            EXPECT_EQ(server(n).alias, QStringLiteral("Work%1").arg(n)) << c.ownServers;
        }
        if (c.demoAt != 0) {
            EXPECT_EQ(server(c.demoAt).alias, "Demo") << c.ownServers;
            EXPECT_EQ(regType(), (1 << 1) | (1 << c.demoAt)) << c.ownServers;
        } else {
            EXPECT_EQ(regType(), 1 << 1);
        }
        EXPECT_EQ(profile().readText(section::kGeneral, key::kCallMe, {}), "me@pbx.example.com/100")
            << c.ownServers;
    }
}

// scripts/run.sh in a copy of the tree where setting up and building do
// nothing and the program only waits: the server it starts is the real one.
class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QDir root(dir.path());
        for (const char* folder : {"scripts", "build/tools/iaxserver", "build/tools/democonfig",
                                   "build/app", "build/demo-home"}) {
            ASSERT_TRUE(root.mkpath(folder));
        }
        ASSERT_TRUE(QFile::copy(RUN_SCRIPT, dir.file("scripts/run.sh")));
        script("scripts/setup.sh", "#!/bin/sh\nexit 0\n");
        script("scripts/build.sh", "#!/bin/sh\nexit 0\n");
        // The program: says it runs and waits for a line on its input.
        script("build/app/pelora", "#!/bin/sh\necho pelora runs\nread line\n");
        ASSERT_TRUE(QFile::link(TAVOX_SERVER, dir.file("build/tools/iaxserver/tavox-testserver")));
        ASSERT_TRUE(
            QFile::link(DEMO_CONFIG, dir.file("build/tools/democonfig/pelora-demo-config")));
        test::writeBytes(dir.file("microphone.wav"), "");
        port = test::freeUdpPort();
    }

    void script(const char* path, const QByteArray& text) {
        test::writeBytes(dir.file(path), text);
        ::chmod(QFile::encodeName(dir.file(path)).constData(), 0755);
    }

    // Starts run.sh; the demo server runs until finish().
    std::unique_ptr<test::Process> start() {
        auto run = std::make_unique<test::Process>(
            std::vector<std::string>{"/bin/bash", dir.file("scripts/run.sh").toStdString()},
            std::vector<std::string>{"PELORA_DEMO_PORT=" + std::to_string(port),
                                     "TAVOX_AUDIO_DRIVER=file",
                                     "TAVOX_AUDIO_IN=" + dir.file("microphone.wav").toStdString(),
                                     "TAVOX_AUDIO_OUT=" + dir.file("heard.wav").toStdString(),
                                     "QT_QPA_PLATFORM=offscreen"});
        return run;
    }

    // The program ends, and with it run.sh and its server; true once all
    // have ended.
    static bool finish(test::Process& run) {
        run.write("");
        for (int i = 0; i < 1000; ++i) {
            if (run.exited()) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    test::TempDir dir;
    int port = 0;
};

// Registers user at host with the command-line phone; true once the server
// acknowledged.
bool registers(const std::string& user, const std::string& secret, const std::string& host) {
    test::Process phone({TAVOX_CLI}, {"TAVOX_AUDIO_DRIVER=file", "TAVOX_PORT=0"});
    phone.write("register " + user + " " + secret + " " + host);
    const bool acknowledged = phone.waitFor("registered " + user, 5s).has_value();
    phone.write("quit");
    return acknowledged;
}

TEST_F(RunScriptTest, AnAccountAddedOnTheDemoServerRegistersAtTheNextRun) {
    std::string address;
    {
        const std::unique_ptr<test::Process> run = start();
        const std::optional<std::string> line = run->waitFor("run: test server at ", 10s);
        ASSERT_TRUE(line);
        address = line->substr(line->find(" at ") + 4);
        address = address.substr(0, address.find(' '));
        ASSERT_TRUE(run->waitFor("pelora runs", 5s));
        // The user adds bob on the demo server, at the address it has now.
        ASSERT_TRUE(registers("bob", "b0b", address));
        ASSERT_TRUE(finish(*run));
    }
    const std::unique_ptr<test::Process> run = start();
    ASSERT_TRUE(run->waitFor("pelora runs", 10s));
    EXPECT_TRUE(registers("bob", "b0b", address)) << "the demo server moved from " << address;
    EXPECT_TRUE(finish(*run));
}

}  // namespace
}  // namespace pelora
