// The engine against iaxmodem, an independent IAX2 implementation, driven
// through its pty with AT commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "engine/engine_harness.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wav.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

// One iaxmodem instance and its pty.
class Modem {
public:
    Modem(const TempDir& dir, int port, int enginePort) : port_(port) {
        const QString config = dir.file("modem");
        const QString device = dir.file("ttyIAX");
        writeBytes(config, QStringLiteral("device %1\nowner root:root\nmode 660\nport %2\n"
                                          "refresh 0\nserver 127.0.0.1:%3\npeername %4\n"
                                          "secret unused\ncidname Modem\ncidnumber 555\n"
                                          "codec ulaw\nrecord\n")
                               .arg(device)
                               .arg(port)
                               .arg(enginePort)
                               .arg(QString::fromStdString(peerName()))
                               .toUtf8());
        // iaxmodem reads its configuration from /etc/iaxmodem/NAME only.
        QDir().mkpath(QStringLiteral("/etc/iaxmodem"));
        const std::string name = "../.." + config.toStdString();
        process_ = std::make_unique<Process>(std::vector<std::string>{"iaxmodem", name});
        for (int i = 0; i < 100 && !QFile::exists(device); ++i) {
            ::usleep(50'000);
        }
        fd_ = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
        if (fd_ >= 0) {
            termios t{};
            ::tcgetattr(fd_, &t);
            ::cfmakeraw(&t);  // or the pty echoes the modem's output back as commands
            ::tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~Modem() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool ready() const { return fd_ >= 0; }

    void send(const std::string& command) {
        const std::string line = command + "\r";
        (void)::write(fd_, line.data(), line.size());
    }

    // Reads until the output holds text.
    bool expect(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                std::fprintf(stderr, "modem waited for \"%s\", said: \"%s\"\n", text.c_str(),
                             output_.c_str());
                return false;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
                char chunk[256];
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n > 0) {
                    output_.append(chunk, static_cast<size_t>(n));
                }
            }
        }
        output_.erase(0, output_.find(text) + text.size());
        return true;
    }

    bool command(const std::string& command) {
        send(command);
        return expect("OK", 3s);
    }

    int port() const { return port_; }

    // The modem records what it hears (16-bit signed samples at 8 kHz) in
    // /tmp/<peer name>-iax.raw.
    static std::string peerName() { return "pelora" + std::to_string(::getpid()); }
    static std::vector<int16_t> heard() {
        std::ifstream in("/tmp/" + peerName() + "-iax.raw", std::ios::binary);
        std::vector<int16_t> samples;
        int16_t s = 0;
        while (in.read(reinterpret_cast<char*>(&s), sizeof s)) {
            samples.push_back(s);
        }
        return samples;
    }

private:
    int port_;
    std::unique_ptr<Process> process_;
    int fd_ = -1;
    std::string output_;
};

class EngineIaxmodemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "iaxmodem must run as root";
        }
        spoken = dir.file("spoken.wav").toStdString();
        heard = dir.file("heard.wav").toStdString();
        writeWav(spoken, sineTone(1004, 0.3, 10.0));
        ::setenv("TAVOX_AUDIO_IN", spoken.c_str(), 1);
        ::setenv("TAVOX_AUDIO_OUT", heard.c_str(), 1);
        ASSERT_EQ(recorder().start(), 0);
        modem = std::make_unique<Modem>(dir, freeUdpPort(), recorder().port());
        ASSERT_TRUE(modem->ready()) << "iaxmodem did not start";
        ASSERT_TRUE(modem->command("ATE0"));
        ASSERT_TRUE(modem->command("AT+VCID=1"));
        // Give up quickly when no modem answers the carrier.
        ASSERT_TRUE(modem->command("ATS7=3"));
    }

    void TearDown() override {
        modem.reset();
        recorder().stop();
        ::unsetenv("TAVOX_AUDIO_IN");
        ::unsetenv("TAVOX_AUDIO_OUT");
        std::remove(("/tmp/" + Modem::peerName() + "-iax.raw").c_str());
        std::remove(("/tmp/" + Modem::peerName() + "-dsp.raw").c_str());
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }

    std::string modemAddress() const { return "127.0.0.1:" + std::to_string(modem->port()); }

    TempDir dir;
    std::string spoken;
    std::string heard;
    std::unique_ptr<Modem> modem;
};

TEST_F(EngineIaxmodemTest, CallToTheModemAnsweredThenHungUpHere) {
    Capture capture(dir.file("modem.pcap").toStdString(), {modem->port(), recorder().port()});
    IAX_Call((modemAddress() + "/123").c_str());
    // Caller id comes before the ring.
    EXPECT_TRUE(modem->expect("NMBR=56088439", 5s));
    ASSERT_TRUE(modem->expect("RING", 5s));
    modem->send("ATA");
    EXPECT_TRUE(recorder().waitForText("110", 5s));
    const std::optional<EngineEvent> answered = recorder().waitFor(
        [](const EngineEvent& e) {
            return e.kind == EngineEvent::kState && (e.state & TAVOX_CALL_COMPLETE) != 0;
        },
        2s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->format, TAVOX_FORMAT_ULAW);
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(modem->expect("NO CARRIER", 5s));
    EXPECT_GT(capture.frames(), 5u);
    EXPECT_EQ(capture.problems(), std::vector<std::string>{});
}

// A peer of the time before DTMF BEGIN (it sends END alone) still
// acknowledges BEGIN and END, and hold's frames: nothing is repeated and the
// call goes on.
TEST_F(EngineIaxmodemTest, DtmfAndHoldFramesAreAcknowledgedByAnOlderPeer) {
    Capture capture(dir.file("modem.pcap").toStdString(), {modem->port(), recorder().port()});
    IAX_Call((modemAddress() + "/123").c_str());
    ASSERT_TRUE(modem->expect("RING", 5s));
    modem->send("ATA");
    ASSERT_TRUE(recorder().waitForText("110", 5s));
    IAX_StartDTMF('4');
    std::this_thread::sleep_for(200ms);
    IAX_StopDTMF('4');
    IAX_SendDTMF('*');
    EXPECT_EQ(IAX_HoldCall(0, TAVOX_HOLD_ON), 1);
    EXPECT_EQ(IAX_HoldCall(0, TAVOX_HOLD_OFF), 0);
    // Past the first retransmission of anything left unacknowledged.
    std::this_thread::sleep_for(1s);
    const std::vector<EngineEvent> events = recorder().all();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const EngineEvent& e) {
                                return e.kind == EngineEvent::kState && e.state == TAVOX_CALL_FREE;
                            }),
              0);
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_EQ(capture.problems(), std::vector<std::string>{});
    const std::string fromUs = "udp.srcport == " + std::to_string(recorder().port()) + " && ";
    EXPECT_EQ(capture.decode(fromUs + "(iax2.type == 12 || iax2.type == 1)").size(), 4u);
    EXPECT_EQ(capture.decode(fromUs + "iax2.retransmission == 1"), std::vector<std::string>{});
}

// An independent peer that knows nothing of encryption ignores the offer.
TEST_F(EngineIaxmodemTest, PeerWithoutEncryptionGetsAClearCallWhenOffered) {
    ASSERT_EQ(IAX_SetEncryption(modemAddress().c_str(), TAVOX_ENCRYPTION_OFFER), 0);
    IAX_Call((modemAddress() + "/123").c_str());
    EXPECT_TRUE(recorder().waitForText("337", 5s));
    ASSERT_TRUE(modem->expect("RING", 5s));
    modem->send("ATA");
    EXPECT_TRUE(recorder().waitForText("110", 5s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(modem->expect("NO CARRIER", 5s));
}

TEST_F(EngineIaxmodemTest, PeerWithoutEncryptionIsHungUpWhenRequired) {
    ASSERT_EQ(IAX_SetEncryption(modemAddress().c_str(), TAVOX_ENCRYPTION_REQUIRE), 0);
    IAX_Call((modemAddress() + "/123").c_str());
    EXPECT_TRUE(recorder().waitForText("338", 5s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineIaxmodemTest, UlawAudioFlowsBothWays) {
    IAX_SetFilters(0);
    // As a fax modem it answers with a tone we can hear.
    ASSERT_TRUE(modem->command("AT+FCLASS=1"));
    IAX_Call((modemAddress() + "/123").c_str());
    ASSERT_TRUE(modem->expect("RING", 5s));
    modem->send("ATA");
    ASSERT_TRUE(recorder().waitForText("110", 5s));
    std::this_thread::sleep_for(3s);
    IAX_DumpCall();
    ASSERT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    recorder().stop();  // completes the recording

    // The modem heard our tone...
    modem.reset();  // the modem writes its recording as it ends
    const std::vector<int16_t> atModem = Modem::heard();
    ASSERT_GT(atModem.size(), 16000u);
    const std::vector<int16_t> middle(atModem.begin() + 4000, atModem.begin() + 16000);
    EXPECT_GT(toneSnr(middle, 1004), 25.0);
    // ...and we heard the modem answering (its fax answer tone).
    const std::vector<int16_t> here = readWav(heard);
    ASSERT_GT(here.size(), 16000u);
    EXPECT_GT(rmsDb(std::vector<int16_t>(here.begin() + 4000, here.begin() + 16000)), -40.0);
}

TEST_F(EngineIaxmodemTest, CallFromTheModemAbandonedByTheModem) {
    modem->send("ATDT200");
    ASSERT_TRUE(recorder().waitForText("123", 5s));
    // Once the modem hears the ringing, a character from its terminal aborts
    // the dialling and it hangs up.
    std::this_thread::sleep_for(1s);
    modem->send("ATH");
    EXPECT_TRUE(recorder().waitForText("107", 10s));
    EXPECT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
}

TEST_F(EngineIaxmodemTest, CallFromTheModemIsAnnouncedAndAnswered) {
    modem->send("ATDT200");
    const std::optional<EngineEvent> ringing =
        recorder().waitFor([](const EngineEvent& e) { return e.kind == EngineEvent::kState; }, 5s);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->state, TAVOX_CALL_ACTIVE | TAVOX_CALL_RINGING);
    EXPECT_EQ(ringing->remote, "555");
    EXPECT_EQ(ringing->remoteName, "Modem");
    EXPECT_EQ(ringing->local, "200");
    EXPECT_TRUE(recorder().waitForText("123", 1s));
    IAX_SelectCall(ringing->callNo);
    EXPECT_TRUE(recorder().waitForState(
        ringing->callNo, TAVOX_CALL_ACTIVE | TAVOX_CALL_COMPLETE | TAVOX_CALL_SELECTED, 2s));
    IAX_DumpCall();
    EXPECT_TRUE(recorder().waitForState(ringing->callNo, TAVOX_CALL_FREE, 2s));
    EXPECT_TRUE(modem->expect("NO CARRIER", 10s));
}

}  // namespace
}  // namespace pelora::test
