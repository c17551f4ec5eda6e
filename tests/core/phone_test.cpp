// The core through the real engine and the project's IAX2 server.
#include "core/phone.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <thread>

#include "core/callcontrol.h"
#include "engine/slow_lookup.h"
#include "phone_fixture.h"
#include "storage/calllist.h"
#include "storage/settings.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/unreadable.h"

namespace pelora::core {
namespace {

using namespace std::chrono_literals;
using fixture::PhoneTest;

TEST_F(PhoneTest, FirstStartWithoutSettingsUsesTheDefaultsAndCreatesTheFiles) {
    start();
    // An empty data folder: built-in defaults are used and the three files are created.
    EXPECT_EQ(phone->settings().callerName, "PELORA");
    EXPECT_EQ(phone->settings().allowedFormats, 1550);
    for (int n = 1; n <= kServerCount; ++n) {
        EXPECT_EQ(phone->state().window.ServerLights[n], ServerLight::Unconfigured) << n;
    }
    EXPECT_EQ(phone->windowTitle(), "PELORA v0.1.0g(EN)");
    // New lists hold only their header and end marker, each line ended by CR LF.
    EXPECT_EQ(test::readBytes(dir.file("pelora.cl")), "[CALLS]\r\n[END]\r\n");
    EXPECT_EQ(test::readBytes(dir.file("pelora.pb")), "[PHONEBOOK]\r\n[END]\r\n");
    // The stored version is the one passed in Options with a "g" appended, the same text the title
    // shows.
    EXPECT_EQ(profile().readText("GENERAL", "VERSION", ""), "0.1.0g");
    // One function-button state was sent during start, and it is 0.
    EXPECT_EQ(face.buttons, std::vector<int>{0});
}

TEST_F(PhoneTest, ServersRegisterTurnGreenAndAddUpTheirMessages) {
    // Two accounts on one server, each acknowledged as its own.
    configure(1, "One", host, "alice", "s3cret");
    configure(2, "Two", host, "bob", "b0b");
    configure(3, "Gone", "127.0.0.1:9", "carol", "x");  // nobody answers there
    configure(4, "NoBit", host, "alice", "s3cret");
    // Bits of servers 1, 2 and 3; server 4 has no bit, so it stays Configured and never registers.
    profile().writeInt("GENERAL", "REGTYPE", 2 + 4 + 8);
    start();
    ASSERT_TRUE(runUntil([&] {
        return phone->state().window.ServerLights[1] == ServerLight::Registered &&
               phone->state().window.ServerLights[2] == ServerLight::Registered;
    }));
    EXPECT_EQ(phone->state().window.ServerLights[3], ServerLight::Overdue);
    EXPECT_EQ(phone->state().window.ServerLights[4], ServerLight::Configured);
    for (int tick = 0; tick < 17; ++tick) {
        phone->CheckRegistrationTick();
    }
    EXPECT_EQ(phone->state().window.ServerLights[3], ServerLight::Overdue);
    // New messages add up over the registered accounts: 2 for alice and 3 for bob in the fixture's
    // users file, 5 in all.
    EXPECT_EQ(phone->registrations().newMessagesTooltip(), "You have 5 New message(s)");
    // Server 1 has not been acknowledged for 17 ticks either: overdue next.
    phone->CheckRegistrationTick();
    // With no acknowledgement for 18 ticks, server 1 turns Overdue like the silent server 3.
    EXPECT_EQ(phone->state().window.ServerLights[1], ServerLight::Overdue);
}

TEST_F(PhoneTest, OutgoingCallIsDialledAnsweredHungUpAndLogged) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    phone->state().DialNumber = "600";
    phone->state().DisplayText = "600";
    phone->DialServer();
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    // The face gets state 2 when the call is answered and state 5 once it has ended.
    EXPECT_EQ(face.buttons.back(), 2);
    phone->keypad().FunctionButton(1);  // HANGUP
    ASSERT_TRUE(runUntil([&] { return face.buttons.back() == 5; }));
    const QByteArray calls = test::readBytes(dir.file("pelora.cl"));
    // The outgoing record ends with kind 2 on server 1.
    EXPECT_TRUE(calls.contains(",2,1\r\n[END]")) << calls.toStdString();
}

TEST_F(PhoneTest, IncomingCallRingsIsAnsweredAndLogged) {
    ASSERT_TRUE(startRegisteredOnOneServer());
    server->write("call alice 200 Ann");
    // State 3 is the state the face gets while the phone rings.
    ASSERT_TRUE(runUntil([&] { return !face.buttons.empty() && face.buttons.back() == 3; }));
    // The caller is shown as the quoted name followed by the number in angle brackets.
    EXPECT_EQ(face.display, "\"Ann\"<200>");
    phone->keypad().FunctionButton(0);  // ANSWER
    ASSERT_TRUE(runUntil([&] { return face.buttons.back() == 2; }));
    server->write("hangup alice");
    ASSERT_TRUE(
        runUntil([&] { return phone->loop().status().text == "Call disconnected by remote"; }));
    ASSERT_TRUE(runUntil([&] { return test::readBytes(dir.file("pelora.cl")).contains("Ann"); }));
    EXPECT_TRUE(test::readBytes(dir.file("pelora.cl")).contains("\"Ann\"<200>,"));
    // Answered incoming, on the default server (the server's address names
    // no called context).
    EXPECT_TRUE(test::readBytes(dir.file("pelora.cl")).contains(",1,1\r\n"));
}

// Callers choose their names and numbers; none of them may add, forge or
// break a record of the call list.
TEST_F(PhoneTest, CallersCannotWriteTheCallList) {
    ASSERT_TRUE(startRegisteredOnOneServer());
    const struct {
        const char* command;  // the server's escapes
        const char* remote;   // as the record keeps it, UTF-8
    } callers[] = {
        {"200 Eve\\r\\n+1900,01-Jan-2026,10:00:00,01:00:00,2,1",
         "\"Eve+190001-Jan-202610:00:0001:00:0021\"<200>"},
        {"201 [END]", "\"[END]\"<201>"},
        {"202\\r\\n[END] \\\"Smith, John\\\"", "\"Smith John\"<202[END]>"},
        {"2,03 <b>bold</b>", "\"<b>bold</b>\"<203>"},
        {"204 J\\xfcrgen", "\"J\xc3\xbcrgen\"<204>"},
    };
    for (const auto& caller : callers) {
        // The server turns its escapes into CR, LF, quote and raw bytes before it sends the
        // caller's name and number.
        server->write(std::string("call alice ") + caller.command);
        // Each caller has to ring before the hangup, or no record would be written.
        ASSERT_TRUE(runUntil([&] { return face.buttons.back() == 3; })) << caller.command;
        server->write("hangup alice");
        ASSERT_TRUE(runUntil([&] {
            return test::readBytes(dir.file("pelora.cl")).contains(caller.remote);
        })) << caller.remote;
        // The ringing of this call must end before the next caller, so face.buttons.back() == 3
        // does not match the old call.
        ASSERT_TRUE(runUntil([&] { return face.buttons.back() != 3; }));
    }
    const QByteArray file = test::readBytes(dir.file("pelora.cl"));
    const QList<QByteArray> lines = file.split('\n');
    // [CALLS], five records, [END], and the empty rest after the last break.
    ASSERT_EQ(lines.size(), 8) << file.toStdString();
    for (int i = 1; i <= 5; ++i) {
        // Six fields each: commas, CR and LF in a caller's text were removed, as in "Smith John"
        // and "202[END]".
        EXPECT_EQ(lines[i].count(','), 5) << lines[i].toStdString();
        // The split leaves each line's CR, and every record ends with the same kind and server.
        EXPECT_TRUE(lines[i].endsWith(",3,1\r")) << lines[i].toStdString();
    }
    const QList<storage::CallRecord> records =
        storage::ParseCallList(storage::decodeFileText(file));
    ASSERT_EQ(records.size(), 5);
    // The non-ASCII name, kept as UTF-8 in the file, parses back to the same text.
    EXPECT_EQ(records[4].remote, u"\"J\u00fcrgen\"<204>"_qs);
}

TEST_F(PhoneTest, SecretWithSlashAndAtRegistersAndCalls) {
    // The fixture's users file gives dave this secret, so / and @ must survive the way the account
    // reaches the engine.
    configure(1, "One", host, "dave", "pa/ss@x");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    // The server notes which user called which number, so the call went out with dave's account.
    EXPECT_TRUE(server->waitFor("call dave -> 600", 2s));
}

TEST_F(PhoneTest, DialWatchdogMessageAndPartyStayShown) {
    configure(1, "Gone", "127.0.0.1:9", "alice", "s3cret");  // nobody answers there
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    // Typed as on the keyboard and dialled with the DIAL button, not through dial().
    phone->keypad().KeyDownHandler('6');
    phone->keypad().KeyDownHandler('0');
    phone->keypad().KeyDownHandler('0');
    phone->keypad().FunctionButton(0);  // DIAL
    runUntil([&] { return false; }, 200ms);
    // DeleteTick and FlashTick stand in for the window's timers, with short runs between them,
    // until the watchdog gives up on the call.
    for (int tick = 0; tick < 10; ++tick) {
        phone->keypad().DeleteTick();
        phone->FlashTick();
        runUntil([&] { return false; }, 50ms);
    }
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));
    // A further 300 ms of ticks checks that the message and the party stay on screen after the
    // call is gone.
    runUntil([&] { return false; }, 300ms);
    EXPECT_EQ(phone->loop().status().text, "The server could not be contacted");
    EXPECT_EQ(phone->state().DisplayText, "\"Unknown\"<600>");
}

TEST_F(PhoneTest, LanguageChosenDuringACallWaitsForItsEnd) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    // Index 1 is asked for during the call; it is noted as pending and neither written nor
    // applied.
    phone->ChooseLanguage(1);
    EXPECT_EQ(phone->loop().status().text, "The language changes when the call has ended.");
    runUntil([&] { return false; }, 300ms);
    EXPECT_EQ(phone->state().ActiveCallCount, 1);
    EXPECT_EQ(profile().readInt("GENERAL", "LANGUAGE", 0), 0);
    // The call goes on: the server sees no hangup from the language choice.
    EXPECT_FALSE(server->waitFor("hangup alice", 200ms));
    phone->keypad().FunctionButton(1);  // HANGUP
    // Once the call ends, the pending choice is applied and LANGUAGE is written as 1.
    ASSERT_TRUE(runUntil([&] { return !phone->pendingLanguage(); }));
    EXPECT_EQ(profile().readInt("GENERAL", "LANGUAGE", 0), 1);
    EXPECT_EQ(phone->state().ActiveCallCount, 0);
}

TEST_F(PhoneTest, StartRemovesWhatCrashedSavesLeftBehind) {
    // Names with ".tmp-" and six characters after a file's name are what a save left behind; a
    // name with another suffix is the user's and stays.
    test::writeBytes(dir.file("pelora.cfg.tmp-Ab12Cd"), "[REGISTRATION]\r\n1PASSWORD=xx");
    test::writeBytes(dir.file("pelora.cl.tmp-000000"), "[CALLS]");
    test::writeBytes(dir.file("pelora.cfg.mine"), "kept");
    start();
    EXPECT_FALSE(QFile::exists(dir.file("pelora.cfg.tmp-Ab12Cd")));
    EXPECT_FALSE(QFile::exists(dir.file("pelora.cl.tmp-000000")));
    EXPECT_TRUE(QFile::exists(dir.file("pelora.cfg.mine")));
}

// An empty or damaged phonebook or call list is set aside: the phone starts
// as with none, registers, says where the file went and records calls.
TEST_F(PhoneTest, DamagedListsAreKeptAsideAndThePhoneWorksOn) {
    // The length is given, because the bytes hold a zero that would otherwise end the literal.
    const QByteArray junk(
        "\x7f"
        "ELF\x02\x01\x01\x00\xff\xfe\x00\x01 junk",
        18);
    // First an empty file, then junk; both are set aside the same way.
    for (const QByteArray& damaged : {QByteArray(), junk}) {
        SCOPED_TRACE(damaged.size());
        test::writeBytes(dir.file("pelora.pb"), damaged);
        test::writeBytes(dir.file("pelora.cl"), damaged);
        // Notices are cleared so each round counts only its own.
        face.notices.clear();
        ASSERT_TRUE(startRegisteredOnOneServer());
        EXPECT_EQ(test::readBytes(dir.file("pelora.pb.bad")), damaged);
        EXPECT_EQ(test::readBytes(dir.file("pelora.cl.bad")), damaged);
        // One notice names both files set aside.
        ASSERT_EQ(face.notices.size(), 1u);
        EXPECT_TRUE(face.notices[0].contains("pelora.pb.bad")) << face.notices[0].toStdString();
        EXPECT_TRUE(face.notices[0].contains("pelora.cl.bad")) << face.notices[0].toStdString();
        EXPECT_TRUE(test::readBytes(dir.file("pelora.log")).contains("pelora.pb.bad"));
        dial("600");
        ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
        phone->keypad().FunctionButton(1);  // HANGUP
        ASSERT_TRUE(
            runUntil([&] { return storage::ParseCallList(phone->callList().text()).size() == 1; }));
        // The new list starts with the header and this call's record, not the damaged content.
        EXPECT_TRUE(test::readBytes(dir.file("pelora.cl")).startsWith("[CALLS]\r\n600,"));
        phone->Exit();
        // Exit and reset before the next round, which starts a new Phone over the same folder.
        phone.reset();
    }
}

TEST_F(PhoneTest, UnreadableSettingsAreToldAndNeverReplaced) {
    configure(1, "One", host, "alice", "s3cret");
    const QByteArray original = test::readBytes(dir.file("pelora.cfg"));
    // Keeps file rights in force for this test, so an unreadable file really cannot be read.
    test::FileRightsEnforced enforced;
    if (!test::makeUnreadable(dir.file("pelora.cfg"))) {
        GTEST_SKIP() << "files cannot be made unreadable here";
    }
    start();
    // The unreadable settings file is named on the status line and in the log.
    EXPECT_TRUE(phone->loop().status().text.contains("pelora.cfg"))
        << phone->loop().status().text.toStdString();
    EXPECT_TRUE(test::readBytes(dir.file("pelora.log")).contains("pelora.cfg"));
    // Settings changed during the session stay in memory.
    EXPECT_FALSE(phone->profile().writeText("GENERAL", "ONTOP", "1"));
    EXPECT_EQ(phone->profile().readInt("GENERAL", "ONTOP", 0), 1);
    test::makeReadable(dir.file("pelora.cfg"));
    // The file's bytes are the ones written before start: the phone did not replace it.
    EXPECT_EQ(test::readBytes(dir.file("pelora.cfg")), original);
}

TEST_F(PhoneTest, LinkNumbersAreCheckedBeforeTheyAreDialled) {
    configure(1, "One", host, "alice", "s3cret");
    const struct {
        const char* link;
        const char* dialled;  // nullptr: refused
    } cases[] = {
        {"pelora://12345678901234567890123/One", "12345678901234567890123"},
        {"pelora://+600/one", "+600"},
        {"pelora://-600/One", nullptr},
        {"pelora://600;x/One", nullptr},
        {"pelora://600/Nobody", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        start({c.link});
        // An accepted link raises a dial request carrying the number; a refused one raises none
        // and shows the status below.
        if (c.dialled) {
            EXPECT_TRUE(phone->state().requests.DialRequest.isRaised());
            EXPECT_EQ(phone->state().DialNumber, c.dialled);
        } else {
            EXPECT_FALSE(phone->state().requests.DialRequest.isRaised());
            EXPECT_EQ(phone->loop().status().text, "Invalid parameter for the remote command!");
        }
        phone->Exit();
        phone.reset();
    }
}

TEST_F(PhoneTest, DtmfOfAnAnsweredIncomingCallReachesTheStatusLine) {
    ASSERT_TRUE(startRegisteredOnOneServer());
    server->write("call alice 200 Ann");
    ASSERT_TRUE(runUntil([&] { return !face.buttons.empty() && face.buttons.back() == 3; }));
    phone->keypad().FunctionButton(0);  // ANSWER
    ASSERT_TRUE(runUntil([&] { return face.buttons.back() == 2; }));
    server->write("dtmf alice 7");
    // An answered incoming call shows each digit it gets as "DTMF: '<digit>'".
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "DTMF: '7'"; }));
    server->write("dtmf alice #");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "DTMF: '#'"; }));
}

TEST_F(PhoneTest, MonitoredRulesStartProgramsForACallerAndADigit) {
    // A program that notes what started it, in the data folder.
    test::writeBytes(dir.file("note.sh"), "#!/bin/sh\necho \"$1\" >> fired.txt\n");
    // The program has to be executable for the phone to start it.
    ASSERT_EQ(::chmod(dir.file("note.sh").toUtf8().constData(), 0755), 0);
    // Application entries hold the command and the name that rules refer to; Monitoring rules hold
    // a trigger and "Application&" plus that name.
    profile().writeText("Application", "A1", "./note.sh caller,NoteCaller");
    profile().writeText("Application", "A2", "./note.sh digit,NoteDigit");
    profile().writeText("Monitoring", "M1", "200,Application&NoteCaller");
    profile().writeText("Monitoring", "M2", "dtmf7,Application&NoteDigit");
    profile().writeText("Monitoring", "M3", "20,Application&NoteDigit");
    // Both option bits are needed: rules are watched and applications are started.
    profile().writeInt("GENERAL", "OTHERS",
                       storage::option::kMonitoredEvents | storage::option::kApplications);
    ASSERT_TRUE(startRegisteredOnOneServer());
    const auto fired = [&] { return test::readBytes(dir.file("fired.txt")); };

    server->write("call alice 200 Ann");
    // Caller 200 fires its rule only; rule M3's "20" starts no program, as the exact contents of
    // fired.txt show.
    ASSERT_TRUE(runUntil([&] { return fired() == "caller\n"; }));
    ASSERT_TRUE(runUntil([&] { return !face.buttons.empty() && face.buttons.back() == 3; }));
    phone->keypad().FunctionButton(0);  // ANSWER
    ASSERT_TRUE(runUntil([&] { return face.buttons.back() == 2; }));
    server->write("dtmf alice 7");
    ASSERT_TRUE(runUntil([&] { return fired() == "caller\ndigit\n"; }));
    // After a rule's program starts, the status names the application.
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "NoteDigit executed."; }));
    // A digit without a rule is only shown.
    server->write("dtmf alice 8");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "DTMF: '8'"; }));
    // No new line in fired.txt: the digit 8 started nothing.
    EXPECT_EQ(fired(), "caller\ndigit\n");
}

TEST_F(PhoneTest, HeldKeyLastsUntilReleasedAndTheHoldKeyHoldsTheCall) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    dial("601");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    // A key held down sends no digit; the digit goes out when the key comes up.
    phone->keypad().KeypadKeyDown(5);
    EXPECT_FALSE(server->waitFor("dtmf alice 5", 300ms));  // not before the key comes up
    phone->keypad().KeyReleased();
    EXPECT_TRUE(server->waitFor("dtmf alice 5", 3s));
    // The keyboard's h toggles hold: the first press holds, the second releases.
    phone->keypad().KeyboardKeyDown('h');
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "On hold"; }));
    phone->keypad().KeyboardKeyDown('h');
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Off hold"; }));
}

TEST_F(PhoneTest, DtmfOfAnOutgoingCallIsNotShown) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    phone->state().DialNumber = "600";
    phone->DialServer();
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    server->write("dtmf alice 7");
    // It arrives ("7" is 55), but only an answered incoming call shows it.
    ASSERT_TRUE(runUntil([&] { return phone->state().LastText == "DTMF55"; }));
    EXPECT_EQ(phone->loop().status().text, "Call answered");
}

TEST_F(PhoneTest, TwoCallsSelectAndOneEnds) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    dial("600");
    ASSERT_TRUE(runUntil(
        [&] { return phone->state().ActiveCallCount == 1 && phone->state().StateComplete; }));
    dial("601");
    ASSERT_TRUE(runUntil([&] {
        return phone->state().ActiveCallCount == 2 && phone->state().CurrentAppearance == 2 &&
               phone->state().StateComplete;
    }));
    // State 4 is sent while two calls are up.
    EXPECT_EQ(face.buttons.back(), 4);
    // SelectCall takes a row from 0, so row 0 is appearance 1, the call to 600.
    phone->SelectCall(0);
    ASSERT_TRUE(runUntil([&] { return phone->state().CurrentAppearance == 1; }));
    EXPECT_EQ(face.buttons.back(), 4);
    phone->HangUpCall();  // the selected call, 600
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 1; }));
    // One call left: the face is back at state 2, the answered state.
    EXPECT_EQ(face.buttons.back(), 2);
    EXPECT_EQ(phone->state().DisplayText, "601");
    // The call left is current, keeps its panel, and one HANGUP ends it.
    EXPECT_EQ(phone->state().CurrentAppearance, 2);
    EXPECT_TRUE(phone->state().window.AudioPanelVisible);
    phone->keypad().FunctionButton(1);
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));
    const QByteArray calls = test::readBytes(dir.file("pelora.cl"));
    // Both calls were answered outgoing calls on server 1, so two records end ",2,1".
    EXPECT_EQ(calls.count(",2,1\r\n"), 2) << calls.toStdString();
}

// The call list's lines after its header, without the end marker, one a line.
std::string callLines(const QString& file) {
    // Empty parts are skipped, so the final CR LF adds no empty line.
    QStringList lines = QString::fromUtf8(test::readBytes(file)).split("\r\n", Qt::SkipEmptyParts);
    lines.removeAll("[CALLS]");
    lines.removeAll("[END]");
    return lines.join('\n').toStdString();
}

TEST_F(PhoneTest, TwoCallsEndedTogetherGiveTwoLinesWithTheirOwnKinds) {
    startOnOneServerWithTestClock();
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->state().CallAppearances[1].CallKind == 2; }));
    clock.advance(42);
    dial("604");  // rings for ever
    // Kind 5 is the state of the call to 604, which is never answered.
    ASSERT_TRUE(runUntil([&] { return phone->state().CallAppearances[2].CallKind == 5; }));
    clock.advance(8);
    // The server ends both; nothing is handled until both have arrived.
    server->write("hangup alice");
    // The server writes one hangup line per call; two lines mean both endings were sent before the
    // single tick below.
    ASSERT_TRUE(server->waitFor("hangup alice", 2s));
    ASSERT_TRUE(server->waitFor("hangup alice", 2s));
    std::this_thread::sleep_for(300ms);
    phone->ExecuteTick();
    EXPECT_EQ(phone->state().ActiveCallCount, 0);
    // The call to 600 started at 10:00:00 and lasted 42 + 8 = 50 s. The call to 604, dialled at
    // 10:00:42, carries 10:00:50, the moment both endings were handled, with zero duration.
    EXPECT_EQ(callLines(dir.file("pelora.cl")),
              "600,13-Dec-2026,10:00:00,00:00:50,2,1\n"
              "604,13-Dec-2026,10:00:50,00:00:00,5,1");
    EXPECT_EQ(phone->state().MissedCount, 0);
}

TEST_F(PhoneTest, EachCallHasItsOwnKindAndStartMoment) {
    startOnOneServerWithTestClock();
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->state().CallAppearances[1].CallKind == 2; }));
    clock.advance(57);
    // Ended at 57 s: record at 10:00:00 lasting 00:00:57.
    phone->HangUpCall();
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));

    // 605 answers without ringing, then hangs up after a second: its own
    // start, and the display counts from zero.
    clock.advance(60);
    dial("605");
    ASSERT_TRUE(runUntil([&] { return phone->state().CallAppearances[1].CallKind == 2; }));
    phone->CallTimerTick();
    // The timer counts from this call's own start, not the previous call's.
    EXPECT_EQ(face.extraLine, "00:00:00");
    // Three seconds later the far end hangs up: 00:00:03.
    clock.advance(3);
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));

    // 603 rejects the call before it rings: ours, not answered, not missed.
    clock.advance(10);
    dial("603");
    ASSERT_TRUE(runUntil(
        [&] { return callLines(dir.file("pelora.cl")).find("603") != std::string::npos; }));
    EXPECT_EQ(callLines(dir.file("pelora.cl")),
              "600,13-Dec-2026,10:00:00,00:00:57,2,1\n"
              "605,13-Dec-2026,10:01:57,00:00:03,2,1\n"
              "603,13-Dec-2026,10:02:10,00:00:00,5,1");
    EXPECT_EQ(phone->state().MissedCount, 0);
    // The missed-calls bit of the indicator mask stays clear as well.
    EXPECT_EQ(phone->state().IndicatorMask & (1 << indicator::kMissedCalls), 0);
}

TEST_F(PhoneTest, AfterSelectTheDurationIsTheSelectedCalls) {
    startOnOneServerWithTestClock();
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->state().CallAppearances[1].CallKind == 2; }));
    // 601 starts at 10:00:30, 600 at 10:00:00.
    clock.advance(30);
    dial("601");
    ASSERT_TRUE(runUntil([&] {
        return phone->state().CallAppearances[2].CallKind == 2 &&
               phone->state().CurrentAppearance == 2;
    }));
    clock.advance(10);
    phone->CallTimerTick();
    // Ten seconds after its start, the current call 601 shows 00:00:10.
    EXPECT_EQ(face.extraLine, "00:00:10");
    phone->SelectCall(0);
    ASSERT_TRUE(runUntil([&] { return phone->state().CurrentAppearance == 1; }));
    phone->CallTimerTick();
    // After selecting 600, the same moment shows 600's 30 + 10 = 40 s.
    EXPECT_EQ(face.extraLine, "00:00:40");
}

// Acknowledgements arrive on the engine's thread while the user saves a
// server in the Registration dialog on this one: the engine thread only
// queues, so the server table has one owner.
TEST_F(PhoneTest, AcknowledgementsWhileTheFormSavesTouchNoSharedState) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    const std::u16string acknowledged = host.toStdU16String();
    std::atomic<bool> done{false};
    std::thread engine([&] {
        while (!done) {
            // Called as the engine would call it, as fast as the loop runs; with the engine thread
            // only queuing, the table changes only on this thread's ticks.
            AccountRegistrationCallback(acknowledged.c_str(), u"alice", 515);
        }
    });
    for (int i = 0; i < 50; ++i) {
        RegistrationForm form = phone->registrationForm();
        form.Load("Alice", "200");
        form.PositionChosen(2);
        // Each save changes server 2's host, pbx0.invalid up to pbx49.invalid, so the last save
        // can be told from the rest.
        form.fields = {"Two", QStringLiteral("pbx%1.invalid").arg(i), "bob", "b0b", "b0b", {}};
        form.Edited();
        ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
        phone->ExecuteTick();
    }
    done = true;
    engine.join();
    // One more tick handles what the engine thread queued after the last save.
    phone->ExecuteTick();
    // The table holds the last saved host: no queued acknowledgement wrote over the form's save.
    EXPECT_EQ(phone->state().ServerTable[2].Host, "pbx49.invalid");
    EXPECT_EQ(phone->state().window.ServerLights[1], ServerLight::Registered);
    EXPECT_EQ(phone->state().NewMessages[1], 3);
    EXPECT_EQ(phone->state().OldMessages[1], 2);
}

// A name server that takes its time holds up neither the start nor a save
// of the registration form: the address is filled in when it answers.
TEST_F(PhoneTest, SlowHostLookupsHoldUpNeitherStartNorSave) {
    const QString slowHost =
        QString::fromLatin1(test::kSlowLookupName) + ":" + QString::number(PortOf(host));
    configure(1, "One", slowHost, "alice", "s3cret");
    configure(2, "Two", host, "bob", "b0b");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    start();
    // Answers are taken by a tick only: a lookup on this thread would have
    // filled the address by now.
    EXPECT_EQ(phone->state().ServerTable[1].Address, "");
    // Server 2's numeric host needs no wait and is filled in during start.
    EXPECT_EQ(phone->state().ServerTable[2].Address, "127.0.0.1");
    ASSERT_TRUE(runUntil([&] { return phone->state().ServerTable[1].Address == "127.0.0.1"; },
                         test::kSlowLookupTime * 5));
    ASSERT_TRUE(runUntil(
        [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }, 10s));

    RegistrationForm form = phone->registrationForm();
    form.Load("Alice", "200");
    form.PositionChosen(2);
    form.fields = {"Two", slowHost, "bob", "b0b", "b0b", {}};
    form.Edited();
    // A save must not wait for a lookup: the count of finished lookups must stay the same across
    // Ok.
    const int finished = test::slowLookupsFinished();
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    // The address stays empty until a tick takes the lookup's answer.
    EXPECT_EQ(phone->state().ServerTable[2].Address, "");
    EXPECT_EQ(test::slowLookupsFinished(), finished);
    ASSERT_TRUE(runUntil([&] { return phone->state().ServerTable[2].Address == "127.0.0.1"; },
                         test::kSlowLookupTime * 5));
    // The address a lookup brings is the host's it was asked for: a host
    // changed meanwhile keeps none of it.
    form.fields.server = "no-such-host.invalid";
    form.Edited();
    ASSERT_EQ(form.Ok(), RegistrationForm::Outcome::Saved);
    ASSERT_TRUE(runUntil([&] { return !phone->hostLookups().Busy(); }));
    // The answer for the slow name comes back after the host has changed, and is dropped rather
    // than filled in.
    EXPECT_EQ(phone->state().ServerTable[2].Address, "");
}

// What the recording engine noted since the last look, a line per call.
QStringList takeEngineNotes() {
    // RTLD_NOLOAD only finds a library already loaded by the phone; when it is not loaded, a
    // single explaining line is returned in place of notes.
    void* engine = ::dlopen(RECORDING_ENGINE, RTLD_NOW | RTLD_NOLOAD);
    if (!engine) {
        return {QStringLiteral("the recording engine is not loaded")};
    }
    const auto take =
        reinterpret_cast<void (*)(char*, int)>(::dlsym(engine, "RecordingEngine_TakeNotes"));
    std::array<char, 4096> notes{};
    // The library writes its notes since the last call into the buffer, at most its size.
    take(notes.data(), static_cast<int>(notes.size()));
    ::dlclose(engine);
    return QString::fromUtf8(notes.data()).split('\n', Qt::SkipEmptyParts);
}

// After each engine start, every server's encryption mode reaches the engine
// before any registration and any call.
TEST_F(PhoneTest, EncryptionModesReachTheEngineBeforeRegistrationsAndCalls) {
    ::setenv("TAVOX_LIBRARY", RECORDING_ENGINE, 1);
    const QString silent = QStringLiteral("127.0.0.1:9");  // nobody answers there
    storage::WriteServerSettings(
        profile(), 1, {"One", host, "alice", "s3cret", {}, storage::encryption::kWhenAgreed});
    storage::WriteServerSettings(profile(), 2,
                                 {"Two", silent, "bob", "b0b", {}, storage::encryption::kRequired});
    profile().writeInt("GENERAL", "REGTYPE", 2 + 4);
    start();
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    dial("600");
    ASSERT_TRUE(runUntil([&] { return phone->loop().status().text == "Call answered"; }));
    // Initialise, then each server's mode in server order (kWhenAgreed as 1, kRequired as 2), then
    // the registrations, then the call.
    const QStringList firstStart = {"Initialize",
                                    "SetEncryption " + host + " 1",
                                    "SetEncryption " + silent + " 2",
                                    "Register alice " + host,
                                    "Register bob " + silent,
                                    "Call " + host + "/600"};
    EXPECT_EQ(takeEngineNotes(), firstStart);

    phone->keypad().FunctionButton(1);  // HANGUP
    ASSERT_TRUE(runUntil([&] { return phone->state().ActiveCallCount == 0; }));
    phone->RestartEngine();
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    // After the restart the same first five steps come again, without a call.
    EXPECT_EQ(takeEngineNotes(), firstStart.mid(0, 5));
    // The engine took the modes: nothing says it cannot encrypt.
    EXPECT_FALSE(phone->loop().status().text.contains("cannot encrypt"));
}

TEST_F(PhoneTest, RestartClearsTheSwitchesAndRegistersAgain) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    phone = std::make_unique<Phone>(
        Phone::Options{"/nowhere", dir.path(), {"/d"}, QStringLiteral("0.1.0")}, face);
    ASSERT_TRUE(phone->Start());
    EXPECT_TRUE(phone->state().DebugMode);
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    // Written behind the running phone's back; RestartEngine reads it again.
    profile().writeInt("GENERAL", "LANGUAGE", 3);  // German
    phone->RestartEngine();
    // The restart drops the command-line switches: debug mode is off.
    EXPECT_FALSE(phone->state().DebugMode);
    // Language 3 shows as DE in the title after the restart.
    EXPECT_EQ(phone->windowTitle(), "PELORA v0.1.0g(DE)");
    // Right after the restart the light is back at Configured until the server acknowledges again.
    EXPECT_EQ(phone->state().window.ServerLights[1], ServerLight::Configured);
    ASSERT_TRUE(
        runUntil([&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; }));
    EXPECT_TRUE(server->waitFor("registered alice", 2s));
}

TEST_F(PhoneTest, HandsetLibraryIsRegisteredOnlyWithTheSwitchAndAlwaysClosed) {
    start({"/u"});
    EXPECT_EQ(handset.calls, std::vector<std::string>{"register"});
    phone->ForwardDeviceChange(7, 0);
    phone->RestartEngine();  // the switch holds for the first start only
    // The restart closed the library and did not register it again.
    EXPECT_EQ(handset.calls, (std::vector<std::string>{"register", "device-change", "close"}));
    phone->ForwardDeviceChange(7, 0);  // no longer forwarded
    phone->Exit();
    EXPECT_EQ(handset.calls.back(), "close");
    // Register, device change, close on restart, close on exit: four calls, none from the second
    // ForwardDeviceChange.
    EXPECT_EQ(handset.calls.size(), 4u);
    phone.reset();
}

TEST_F(PhoneTest, NoEngineThreadLeavesTheHandsetAlone) {
    // With /n no engine thread runs, and even /u leaves the handset library without a call.
    start({"/u", "/n"});
    EXPECT_TRUE(handset.calls.empty());
    EXPECT_FALSE(phone->engineRunning());
}

TEST_F(PhoneTest, PhoneLinkIsReconnectedWhenItsModemLinesDrop) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    profile().writeInt("GENERAL", "OTHERS", 2);  // Bluetooth phone
    start();
    // Start first disconnects the phone link.
    EXPECT_EQ(phoneLink.calls, std::vector<std::string>{"disconnect"});
    // A later tick connects it.
    ASSERT_TRUE(runUntil([&] { return phoneLink.calls.size() == 2; }));
    EXPECT_EQ(phoneLink.calls.back(), "connect");
    phone->CheckRegistrationTick();
    EXPECT_EQ(phoneLink.calls.size(), 2u);  // lines up: nothing to do
    phoneLink.linesOff = true;
    // With the modem lines off, the registration tick disconnects and connects again.
    phone->CheckRegistrationTick();
    EXPECT_EQ(phoneLink.calls,
              (std::vector<std::string>{"disconnect", "connect", "disconnect", "connect"}));
}

TEST_F(PhoneTest, DirectoryHostIsASetting) {
    configure(1, "One", host, "alice", "s3cret");
    // The same server under another host name, the one DIRECTORYHOST names, so only server 2
    // counts as the directory.
    configure(2, "Dir", QString(host).replace("127.0.0.1", "localhost"), "bob", "b0b");
    profile().writeInt("GENERAL", "REGTYPE", 2 + 4);
    profile().writeText("GENERAL", "DIRECTORYHOST",
                        QString(host).replace("127.0.0.1", "localhost"));
    start();
    ASSERT_TRUE(runUntil([&] {
        return phone->state().window.ServerLights[1] == ServerLight::Registered &&
               phone->state().window.ServerLights[2] == ServerLight::Registered;
    }));
    phone->CheckRegistrationTick();
    // Server 2 is the directory: its 3 messages and alice's 2 before it drop out.
    EXPECT_EQ(phone->registrations().newMessagesTooltip(), "You have 0 New message(s)");
}

TEST_F(PhoneTest, EngineTextsReachTheTerminalOnlyInDebugMode) {
    configure(1, "One", host, "alice", "s3cret");
    profile().writeInt("GENERAL", "REGTYPE", 2);
    const struct {
        QStringList arguments;
        bool echoed;
    } cases[] = {{{}, false}, {{"/d"}, true}, {{}, false}};
    for (const auto& c : cases) {
        const QString capture = dir.file("stderr.txt");
        QFile::remove(capture);
        // Buffered output is flushed before and after the swap, so it lands in the descriptor that
        // was current when it was written.
        std::fflush(stderr);
        const int saved = ::dup(2);
        // Descriptor 2 is pointed at the capture file while the phone runs, then put back from the
        // saved copy.
        const int file = ::open(QFile::encodeName(capture).constData(), O_WRONLY | O_CREAT, 0600);
        ::dup2(file, 2);
        ::close(file);
        start(c.arguments);
        const bool registered = runUntil(
            [&] { return phone->state().window.ServerLights[1] == ServerLight::Registered; });
        phone->Exit();
        phone.reset();
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        // Checked only after stderr is restored, so a failure message reaches the terminal.
        ASSERT_TRUE(registered);
        const QByteArray written = test::readBytes(capture);
        EXPECT_EQ(written.contains("RegReplyOk from host"), c.echoed)
            << c.arguments.join(' ').toStdString() << ": " << written.toStdString();
    }
}

TEST_F(PhoneTest, MissingEngineLibraryIsAClearMessage) {
    ::setenv("TAVOX_LIBRARY", "/nonexistent/libtavox.so", 1);
    phone = std::make_unique<Phone>(
        Phone::Options{"/nowhere", dir.path(), {}, QStringLiteral("0.1.0")}, face);
    // Start fails, and the face's fatal text names the library file that could not be loaded.
    EXPECT_FALSE(phone->Start());
    EXPECT_TRUE(face.fatal.contains("libtavox.so could not be loaded"));
    phone.reset();
}

}  // namespace
}  // namespace pelora::core
