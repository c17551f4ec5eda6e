// The core's fixture against the real engine and the project's IAX2 server:
// a face, handset and phone link that note what they are asked, a server
// with two users, and ticks run as the window runs them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDateTime>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/phone.h"
#include "storage/settings.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace pelora::core::fixture {

using namespace std::chrono_literals;

struct RecordingFace : Face {
    void SetFunctionButtons(int state) override { buttons.push_back(state); }
    void ShowDisplay(const QString& text, const QString& extra) override {
        display = text;
        extraLine = extra;
    }
    void Fatal(const QString& text) override { fatal = text; }
    void Notice(const QString& text) override { notices.push_back(text); }
    void Wake() override { woken = true; }
    void SplashDone() override { ++splashesDone; }
    void OpenRegistration() override { ++registrationDialogs; }
    void StatusLine(const QString& text) override { statusLines.push_back(text); }
    // Noted with the thread it came on; under a lock, so that a tone from
    // the wrong thread shows as such rather than as a race.
    void Tone(int hz, int ms, const QString& playDevice) override {
        const std::lock_guard lock(toneMutex);
        tones.push_back({hz, ms, playDevice, std::this_thread::get_id()});
    }
    struct PlayedTone {
        int hz = 0;
        int ms = 0;
        QString playDevice;
        std::thread::id thread;
    };
    std::vector<PlayedTone> playedTones() {
        const std::lock_guard lock(toneMutex);
        return tones;
    }

    std::vector<int> buttons;
    std::vector<QString> notices;
    std::vector<QString> statusLines;
    int splashesDone = 0;
    int registrationDialogs = 0;
    QString display;
    QString extraLine;
    QString fatal;
    std::atomic<bool> woken{false};
    std::mutex toneMutex;
    std::vector<PlayedTone> tones;  // guarded by toneMutex
};

// Records the handset library's operations in the order they are called.
struct RecordingHandset : devices::HandsetLibrary {
    void Close() override { calls.push_back("close"); }
    void DeviceChanged(long, long) override { calls.push_back("device-change"); }
    void StartRinger() override { calls.push_back("ring"); }
    void Register(devices::HandsetListener*) override { calls.push_back("register"); }
    void Attached() override { calls.push_back("attached"); }
    void StopRinger() override { calls.push_back("stop-ring"); }
    void Detached() override { calls.push_back("detached"); }
    std::vector<std::string> calls;
};

struct RecordingPhoneLink : devices::PhoneLink {
    void ConnectPhone() override { calls.push_back("connect"); }
    void DisconnectPhone() override { calls.push_back("disconnect"); }
    bool ModemLinesOff() override { return linesOff; }
    bool linesOff = false;
    std::vector<std::string> calls;
};

// A clock the test moves, for start moments and durations.
struct TestClock {
    QDateTime at{QDate(2026, 12, 13), QTime(10, 0, 0)};
    void advance(int seconds) { at = at.addSecs(seconds); }
};

class PhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVOX_LIBRARY", TAVOX_LIBRARY, 1);
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_PORT", "0", 1);
        test::writeBytes(dir.file("users.conf"),
                         "user alice s3cret msgcount=2\nuser bob b0b msgcount=3\n"
                         "user dave pa/ss@x\n");
        server = std::make_unique<test::Process>(std::vector<std::string>{
            TAVOX_SERVER, "--config", dir.file("users.conf").toStdString(), "--port", "0"});
        const std::optional<std::string> ready = server->waitFor("listening on", 5s);
        ASSERT_TRUE(ready);
        host = QString::fromStdString(ready->substr(ready->find("on ") + 3));
    }
    void TearDown() override {
        if (phone) {
            phone->Exit();
        }
        server->stop();
    }

    void configure(int position, const QString& alias, const QString& at, const QString& user,
                   const QString& secret) {
        storage::WriteServerSettings(profile(), position, {alias, at, user, secret, {}});
    }
    storage::ProfileFile profile() { return storage::ProfileFile(dir.file("pelora.cfg")); }

    void start(QStringList arguments = {}) {
        Phone::Options options{"/nowhere", dir.path(), arguments, QStringLiteral("0.1.0")};
        options.handset = &handset;
        options.phoneLink = &phoneLink;
        options.keyring = keyring;
        phone = std::make_unique<Phone>(options, face);
        ASSERT_TRUE(phone->Start()) << phone->error().toStdString();
    }

    // Server 1 (alice) is configured to register; true once it has.
    bool startRegisteredOnOneServer() {
        configure(1, "One", host, "alice", "s3cret");
        profile().writeInt("GENERAL", "REGTYPE", 2);
        start();
        return runUntil(
            [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; });
    }

    // Server 1 registers; call events are timed by the test's clock.
    void startOnOneServerWithTestClock() {
        configure(1, "One", host, "alice", "s3cret");
        profile().writeInt("GENERAL", "REGTYPE", 2);
        start();
        phone->eventHandler().now = [this] { return clock.at; };
    }

    void dial(const QString& number) {
        phone->state().DialNumber = number;
        phone->state().DisplayText = number;
        phone->DialServer();
    }

    // Runs the user-interface side until the condition holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            face.woken = false;
            phone->ExecuteTick();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Runs the user-interface side only when something woke it, as the
    // window does between the user's actions, until the condition holds.
    bool runWhenWoken(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (face.woken.exchange(false)) {
                phone->ExecuteTick();
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    test::TempDir dir;
    std::unique_ptr<test::Process> server;
    QString host;
    RecordingFace face;
    RecordingHandset handset;
    RecordingPhoneLink phoneLink;
    TestClock clock;
    storage::Keyring* keyring = nullptr;  // none: passwords stay in the file
    std::unique_ptr<Phone> phone;
};

}  // namespace pelora::core::fixture
