// Encrypted calls between the engine, through its C interface, and the
// project's IAX2 server over loopback: echo calls that keep their audio with
// and without key rotation, a server's call to us, wrong secrets, a server
// that will not encrypt, and what a capture shows of it all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "engine/engine_harness.h"
#include "protocol/md5.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wav.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

constexpr double kTone = 1004;  // what this engine says, and hears back from the echo
constexpr double kToneAmplitude = 0.3;
constexpr double kToneSeconds = 4.0;
constexpr const char* kUsers =
    "user alice s3cret encryption=aes128\n"
    "user bob b0b\n"
    "user carol c4rol encryption=required\n";

// The echo's steady part is measured over a second.
constexpr size_t kSteadySamples = 8000;

class EngineEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        heardFile = dir.file("heard.wav").toStdString();
        const std::string microphone = dir.file("microphone.wav").toStdString();
        writeWav(microphone, sineTone(kTone, kToneAmplitude, kToneSeconds));
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_AUDIO_IN", microphone.c_str(), 1);
        ::setenv("TAVOX_AUDIO_OUT", heardFile.c_str(), 1);
    }

    void TearDown() override {
        recorder().react({});
        recorder().stop();
        if (server) {
            server->stop();
        }
        ::unsetenv("TAVOX_AUDIO_DRIVER");
        ::unsetenv("TAVOX_AUDIO_IN");
        ::unsetenv("TAVOX_AUDIO_OUT");
    }

    void start(const std::vector<std::string>& serverOptions = {}) {
        server = startServer(dir.file("users.conf").toStdString(), kUsers, host, serverOptions);
        ASSERT_TRUE(server) << "the test server did not start";
        ASSERT_EQ(recorder().start(), 0);
        // A steady tone is what noise reduction removes: measure the path.
        IAX_SetFilters(0);
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }

    // The tone heard back, after the engine stopped and the file is whole.
    double heardSnr() {
        recorder().stop();
        const std::vector<int16_t> heard = steadyPart(readWav(heardFile), kSteadySamples);
        EXPECT_FALSE(heard.empty()) << "nothing was heard";
        return heard.empty() ? 0 : medianBlockSnr(heard, kTone);
    }

    TempDir dir;
    std::unique_ptr<Process> server;
    std::string host;
    std::string heardFile;
};

struct EchoCase {
    const char* name;
    int format;
    bool rotation;  // the server hands over new keys every second
    bool farEndHangsUp;
    double floorDb;  // as for calls in clear
};

class EncryptedEchoTest : public EngineEncryptionTest,
                          public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EncryptedEchoTest, CarriesTheAudioAndEndsFromEitherSide) {
    const EchoCase& c = GetParam();
    start({"--key-rotation", c.rotation ? "1" : "0"});
    ASSERT_EQ(IAX_SetEncryption(host.c_str(), TAVOX_ENCRYPTION_REQUIRE), 0);
    IAX_SetFormats(c.format, c.format);
    IAX_Call(("alice:s3cret@" + host + "/600").c_str());
    const std::optional<EngineEvent> answered =
        recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected | kEncrypted, 5s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->format, c.format);
    EXPECT_TRUE(server->waitFor("encrypted alice", 2s));
    std::this_thread::sleep_for(3s);
    if (c.rotation) {
        EXPECT_TRUE(server->waitFor("rtkey alice", 1s));
    }
    if (c.farEndHangsUp) {
        server->write("hangup alice");
        EXPECT_TRUE(recorder().waitForText("107", 5s));
    } else {
        IAX_DumpCall();
        EXPECT_TRUE(server->waitFor("hangup alice", 5s));
    }
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 5s));
    const double snr = heardSnr();
    std::printf("%s: echo SNR %.1f dB\n", c.name, snr);
    EXPECT_GT(snr, c.floorDb);
}

// The floors of the clear calls' audio tests.
INSTANTIATE_TEST_SUITE_P(
    Calls, EncryptedEchoTest,
    ::testing::Values(EchoCase{"UlawHungUpHere", TAVOX_FORMAT_ULAW, false, false, 33},
                      EchoCase{"UlawRotatedHungUpThere", TAVOX_FORMAT_ULAW, true, true, 33},
                      EchoCase{"GsmRotatedHungUpHere", TAVOX_FORMAT_GSM, true, false, 27},
                      EchoCase{"GsmHungUpThere", TAVOX_FORMAT_GSM, false, true, 27}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(EngineEncryptionTest, ServersCallIsChallengedAndEncrypted) {
    start({"--key-rotation", "1"});
    ASSERT_EQ(IAX_SetEncryption(host.c_str(), TAVOX_ENCRYPTION_OFFER), 0);
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    IAX_Register("alice", "s3cret", host.c_str());
    ASSERT_TRUE(recorder().waitFor(
        [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 5s));
    server->write("call alice 200 Ann");
    const std::optional<EngineEvent> ringing =
        recorder().waitForState(0, kActive | kRinging | kEncrypted, 5s);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->remote, "200");
    IAX_SelectCall(0);
    ASSERT_TRUE(recorder().waitForState(0, kActive | kComplete | kSelected | kEncrypted, 5s));
    EXPECT_TRUE(server->waitFor("encrypted alice", 2s));
    // The server offered to take new keys: ours comes before our voice.
    EXPECT_TRUE(server->waitFor("rtkey-in alice", 2s));
    std::this_thread::sleep_for(2500ms);
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 5s));
    EXPECT_GT(heardSnr(), 33);
}

TEST_F(EngineEncryptionTest, WrongSecretNeverSetsUpAndTimesOut) {
    start();
    ASSERT_EQ(IAX_SetEncryption(host.c_str(), TAVOX_ENCRYPTION_OFFER), 0);
    IAX_Call(("alice:wrong@" + host + "/600").c_str());
    // The server cannot read our answer and asks again in clear: given up.
    EXPECT_TRUE(recorder().waitForText("341", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    const std::vector<EngineEvent> all = recorder().all();
    EXPECT_FALSE(std::any_of(all.begin(), all.end(), [](const EngineEvent& e) {
        return e.kind == EngineEvent::kState && (e.state & kComplete) != 0;
    }));
    EXPECT_FALSE(server->waitFor("encrypted alice", 100ms));
}

TEST_F(EngineEncryptionTest, RequiredAgainstAServerThatWillNotHangsUpAndSaysSo) {
    start();
    ASSERT_EQ(IAX_SetEncryption(host.c_str(), TAVOX_ENCRYPTION_REQUIRE), 0);
    IAX_Call(("bob:b0b@" + host + "/600").c_str());
    EXPECT_TRUE(recorder().waitForText("338", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    // Offered only: the same server gives a clear call, and it is said.
    ASSERT_EQ(IAX_SetEncryption(host.c_str(), TAVOX_ENCRYPTION_OFFER), 0);
    IAX_Call(("bob:b0b@" + host + "/600").c_str());
    EXPECT_TRUE(recorder().waitForText("337", 5s));
    EXPECT_TRUE(recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 5s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 5s));
}

TEST_F(EngineEncryptionTest, ServerRequiringItRefusesAClearCall) {
    start();
    IAX_Call(("carol:c4rol@" + host + "/600").c_str());
    EXPECT_TRUE(recorder().waitForText("108", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(server->waitFor("reject carol", 2s));
}

TEST_F(EngineEncryptionTest, CaptureShowsNothingOfTheCallAfterTheChallenge) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "capturing needs root";
    }
    start();
    const std::string pcap = dir.file("call.pcap").toStdString();
    Capture capture(pcap, {std::stoi(host.substr(host.find(':') + 1)), recorder().port()});
    ASSERT_EQ(IAX_SetEncryption(host.c_str(), TAVOX_ENCRYPTION_OFFER), 0);
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    IAX_Call(("alice:s3cret@" + host + "/601").c_str());
    ASSERT_TRUE(
        recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected | kEncrypted, 5s));
    IAX_SendDTMF('7');
    EXPECT_TRUE(recorder().waitForText("DTMF55", 3s));
    std::this_thread::sleep_for(1s);
    IAX_DumpCall();
    ASSERT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));

    // The offer and the agreement are readable, as they must be for the
    // peers to find each other.
    // The NEW goes twice: without and with its call token.
    EXPECT_EQ(capture.decode("iax2.iax.encryption == 0x8001").size(), 2u);
    EXPECT_EQ(capture.decode("iax2.iax.encryption == 0x0001").size(), 1u);
    // After the challenge nothing of the call reads: no answer, no codec,
    // no cause, no u-law voice (a few hundred frames went by).
    const std::vector<std::string> after = capture.decode(
        "iax2 && !(iax2.iax.subclass == 1) && !(iax2.iax.subclass == 8) && "
        "!(iax2.iax.subclass == 40)",
        {"iax2.iax.auth.md5", "iax2.iax.format", "iax2.iax.cause"});
    EXPECT_GT(after.size(), 100u);
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](const std::string& line) {
                                return line.find_first_not_of('\t') != std::string::npos;
                            }),
              0);
    EXPECT_LT(capture.decode("iax2.voice.codec == 4").size(), 2u);
    // Neither the secret nor the answer to the challenge is on the wire.
    const std::vector<std::string> challenges =
        capture.decode("iax2.iax.auth.challenge", {"iax2.iax.auth.challenge"});
    ASSERT_EQ(challenges.size(), 1u);
    const QByteArray bytes = readBytes(QString::fromStdString(pcap));
    EXPECT_FALSE(bytes.contains("s3cret"));
    EXPECT_FALSE(bytes.contains(tavox::iax::md5Answer(challenges[0], "s3cret").c_str()));
}

}  // namespace
}  // namespace pelora::test
