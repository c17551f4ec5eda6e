// DTMF, hold and the codec offer on the wire, between the engine and the
// project's IAX2 server, as tshark decodes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "engine/engine_harness.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

class EngineCallControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = startServer(dir.file("users.conf").toStdString(), "user alice s3cret\n", host);
        ASSERT_TRUE(server) << "the test server did not start";
        ASSERT_EQ(recorder().start(), 0);
    }

    void TearDown() override {
        recorder().stop();
        if (server) {
            server->stop();
        }
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }
    int serverPort() const { return std::stoi(host.substr(host.find(':') + 1)); }

    TempDir dir;
    std::unique_ptr<Process> server;
    std::string host;
};

TEST_F(EngineCallControlTest, DtmfHoldAndCodecOfferDecodeAsSuch) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "capturing needs root";
    }
    Capture capture(dir.file("call.pcap").toStdString(), {serverPort(), recorder().port()});
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW | TAVOX_FORMAT_GSM | TAVOX_FORMAT_SPEEX);
    // 601 logs each digit and sends it back (as an END alone).
    IAX_Call(("alice:s3cret@" + host + "/601").c_str());
    ASSERT_TRUE(recorder().waitForState(0, kActive | kOutgoing | kComplete | kSelected, 5s));

    IAX_StartDTMF('5');
    std::this_thread::sleep_for(300ms);
    IAX_StopDTMF('5');
    EXPECT_TRUE(server->waitFor("dtmf alice 5", 3s));
    EXPECT_TRUE(recorder().waitForText("DTMF53", 3s));
    IAX_SendDTMF('#');
    EXPECT_TRUE(server->waitFor("dtmf alice #", 3s));
    EXPECT_TRUE(recorder().waitForText("DTMF35", 3s));

    EXPECT_EQ(IAX_HoldCall(0, TAVOX_HOLD_ON), 1);
    EXPECT_TRUE(recorder().waitForText("342", 2s));
    EXPECT_EQ(IAX_HoldCall(0, TAVOX_HOLD_ON), 1);  // already: nothing more goes out
    std::this_thread::sleep_for(200ms);
    // The selected call, toggled: off hold again.
    EXPECT_EQ(IAX_HoldCall(-1, TAVOX_HOLD_TOGGLE), 0);
    EXPECT_TRUE(recorder().waitForText("343", 2s));
    EXPECT_EQ(IAX_HoldCall(0, 3), -1);  // no such mode
    std::this_thread::sleep_for(200ms);
    IAX_DumpCall();
    ASSERT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    EXPECT_EQ(IAX_HoldCall(0, TAVOX_HOLD_ON), -1);  // no call any more

    EXPECT_EQ(capture.problems(), std::vector<std::string>{});
    const std::string fromUs = "udp.srcport == " + std::to_string(recorder().port()) + " && ";
    // Each digit as BEGIN and END, the held one for as long as the key,
    // the one-press one for 100 ms.
    const std::vector<std::string> dtmf =
        capture.decode(fromUs + "(iax2.type == 12 || iax2.type == 1) && iax2.retransmission == 0",
                       {"iax2.type", "iax2.dtmf.subclass", "iax2.timestamp"});
    ASSERT_EQ(dtmf.size(), 4u);
    std::vector<std::string> kinds;
    std::vector<long> times;
    for (const std::string& line : dtmf) {
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        kinds.push_back(line.substr(0, tab2));
        times.push_back(std::stol(line.substr(tab2 + 1)));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"12\t5", "1\t5", "12\t#", "1\t#"}));
    EXPECT_GE(times[1] - times[0], 250);
    EXPECT_LT(times[1] - times[0], 1000);
    EXPECT_GE(times[3] - times[2], 90);
    EXPECT_LT(times[3] - times[2], 500);

    // The NEW (twice: without and with its call token) offers the codecs
    // in order and in both forms.
    EXPECT_EQ(capture.decode(fromUs + "iax2.iax.subclass == 1", {"iax2.iax.codecprefs"}),
              (std::vector<std::string>{"DCK", "DCK"}));
    EXPECT_EQ(capture.decode(fromUs + "iax2.iax.format2 && iax2.iax.capability2").size(), 2u);
    // HOLD with QUELCH asking for music, then UNHOLD and UNQUELCH.
    EXPECT_EQ(capture.decode(fromUs + "iax2.control.subclass == 16").size(), 1u);
    EXPECT_EQ(capture.decode(fromUs + "iax2.iax.subclass == 28 && iax2.iax.moh").size(), 1u);
    EXPECT_EQ(capture.decode(fromUs + "iax2.control.subclass == 17").size(), 1u);
    EXPECT_EQ(capture.decode(fromUs + "iax2.iax.subclass == 29").size(), 1u);
}

// The server calls with FORMAT u-law among four codecs: the engine takes the
// caller's choice, not its own first.
TEST_F(EngineCallControlTest, IncomingCallTakesTheCallersFormat) {
    IAX_SetFormats(TAVOX_FORMAT_SPEEX, TAVOX_FORMATS_PLAYABLE);
    IAX_Register("alice", "s3cret", host.c_str());
    ASSERT_TRUE(recorder().waitFor(
        [](const EngineEvent& e) { return e.kind == EngineEvent::kRegistration; }, 5s));
    server->write("call alice 200 Ann");
    const std::optional<EngineEvent> ringing = recorder().waitForState(0, kActive | kRinging, 5s);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->format, TAVOX_FORMAT_ULAW);
}

}  // namespace
}  // namespace pelora::test
