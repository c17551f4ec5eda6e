// Calls with audio between two engines on loopback, both on the file audio
// driver: a tone goes in at each end and must come out at the other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <thread>

#include "engine/engine_harness.h"
#include "support/process.h"
#include "support/tempdir.h"
#include "support/wav.h"
#include "tavox.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;

constexpr double kToneHere = 1004;  // what this engine says (not a divisor of 8000:
constexpr double kToneThere = 704;  // every sample differs)

// What the steady parts of recordings are measured over: a second and a half.
constexpr size_t kSteadySamples = 12000;

struct CodecCase {
    const char* name;
    int format;
    double floorDb;  // signal-to-noise ratio the tone must keep; 0: see below
};

// How much of the steady part's power sits at the tone rather than a few
// hundred hertz off it.
double toneDominance(const std::vector<int16_t>& samples, double frequency) {
    const std::span<const int16_t> s(samples);
    const double at = powerAt(s, frequency, 8000);
    return at /
           std::max({powerAt(s, frequency - 300, 8000), powerAt(s, frequency + 300, 8000), 1e-9});
}

class EngineAudioTest : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override {
        hereIn = dir.file("here-in.wav").toStdString();
        hereOut = dir.file("here-out.wav").toStdString();
        thereIn = dir.file("there-in.wav").toStdString();
        thereOut = dir.file("there-out.wav").toStdString();
        writeWav(hereIn, sineTone(kToneHere, 0.3, 4.0));
        writeWav(thereIn, sineTone(kToneThere, 0.3, 4.0));

        therePort = freeUdpPort();
        there = std::make_unique<Process>(
            std::vector<std::string>{TAVOX_CLI, "--auto-answer"},
            std::vector<std::string>{"TAVOX_PORT=" + std::to_string(therePort),
                                     "TAVOX_AUDIO_DRIVER=file", "TAVOX_AUDIO_IN=" + thereIn,
                                     "TAVOX_AUDIO_OUT=" + thereOut});
        ASSERT_TRUE(there->waitFor("ready", 5s));

        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_AUDIO_IN", hereIn.c_str(), 1);
        ::setenv("TAVOX_AUDIO_OUT", hereOut.c_str(), 1);
        ASSERT_EQ(recorder().start(), 0);
    }

    void TearDown() override {
        recorder().stop();
        there->write("quit");
        there->stop();
        ::unsetenv("TAVOX_AUDIO_DRIVER");
        ::unsetenv("TAVOX_AUDIO_IN");
        ::unsetenv("TAVOX_AUDIO_OUT");
    }

    static EngineRecorder& recorder() { return EngineRecorder::instance(); }

    // Calls the other engine (or whatever address stands for it) and keeps
    // the call up for a while.
    void talk(int format, std::chrono::milliseconds length, std::string address = {}) {
        if (address.empty()) {
            address = "127.0.0.1:" + std::to_string(therePort);
        }
        // A steady tone is what noise reduction removes: measure the codec.
        IAX_SetFilters(0);
        there->write("filters 0");
        IAX_SetFormats(format, format);
        IAX_Call((address + "/200").c_str());
        const std::optional<EngineEvent> answered = recorder().waitFor(
            [](const EngineEvent& e) {
                return e.kind == EngineEvent::kState && (e.state & TAVOX_CALL_COMPLETE) != 0;
            },
            5s);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->format, format);
        std::this_thread::sleep_for(length);
        IAX_DumpCall();
        ASSERT_TRUE(recorder().waitForState(0, TAVOX_CALL_FREE, 2s));
    }

    TempDir dir;
    std::string hereIn, hereOut, thereIn, thereOut;
    int therePort = 0;
    std::unique_ptr<Process> there;
};

TEST_P(EngineAudioTest, ToneCrossesBothWays) {
    talk(GetParam().format, 3000ms);
    recorder().stop();  // the recordings are complete once the engines stop
    there->write("quit");
    there->stop();

    const std::vector<int16_t> heardHere = steadyPart(readWav(hereOut), kSteadySamples);
    const std::vector<int16_t> heardThere = steadyPart(readWav(thereOut), kSteadySamples);
    ASSERT_FALSE(heardHere.empty()) << "nothing was heard here";
    ASSERT_FALSE(heardThere.empty()) << "nothing was heard there";
    // Per 20 ms block: the codec's quality, not the jitter buffer's gaps
    // (those are measured under loss and jitter below).
    const double snrHere = medianBlockSnr(heardHere, kToneThere);
    const double snrThere = medianBlockSnr(heardThere, kToneHere);
    std::printf("%s: tone SNR %.1f dB one way, %.1f dB the other\n", GetParam().name, snrHere,
                snrThere);
    if (GetParam().floorDb > 0) {
        EXPECT_GT(snrHere, GetParam().floorDb) << GetParam().name;
        EXPECT_GT(snrThere, GetParam().floorDb) << GetParam().name;
        EXPECT_NEAR(rmsDb(heardHere), -13.5, 3.0) << GetParam().name;
    } else {
        // libspeex's concealment of a single late frame can throw its
        // decoder off a pure tone for the rest of a call (speech recovers
        // at once), so a tone's SNR says little there. The tone must still
        // come through at its own frequency.
        EXPECT_GT(toneDominance(heardHere, kToneThere), 10.0) << GetParam().name;
        EXPECT_GT(toneDominance(heardThere, kToneHere), 10.0) << GetParam().name;
    }
}

// Floors about 4 dB under the lowest each codec measured here per 20 ms
// block (G.711 36-37 dB both ways; GSM 31.5 and 36.6 dB), so a broken path
// fails and a different libgsm build does not. The loudness check: 0.3 of
// full scale is -13.5 dB RMS.
INSTANTIATE_TEST_SUITE_P(Codecs, EngineAudioTest,
                         ::testing::Values(CodecCase{"ulaw", TAVOX_FORMAT_ULAW, 33},
                                           CodecCase{"alaw", TAVOX_FORMAT_ALAW, 32},
                                           CodecCase{"gsm", TAVOX_FORMAT_GSM, 27},
                                           CodecCase{"speex", TAVOX_FORMAT_SPEEX, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineAudioTest, DtmfDuringAudio) {
    IAX_SetFormats(TAVOX_FORMAT_ULAW, TAVOX_FORMAT_ULAW);
    IAX_Call(("127.0.0.1:" + std::to_string(therePort) + "/200").c_str());
    ASSERT_TRUE(recorder().waitForText("110", 5s));
    std::this_thread::sleep_for(500ms);
    IAX_SendDTMF('9');
    EXPECT_TRUE(there->waitFor("text DTMF57", 3s));
    IAX_DumpCall();
}

TEST_F(EngineAudioTest, AudioGoesOnThroughLossAndJitter) {
    Process relay({UDP_RELAY, "--listen", "127.0.0.1:0", "--to",
                   "127.0.0.1:" + std::to_string(therePort), "--drop", "0.03", "--delay-ms", "30",
                   "--jitter-ms", "30", "--seed", "11"});
    const std::optional<std::string> ready = relay.waitFor("relay ", 5s);
    ASSERT_TRUE(ready);
    talk(TAVOX_FORMAT_ULAW, 4000ms, ready->substr(6, ready->find(" ->") - 6));
    recorder().stop();
    there->write("quit");
    there->stop();
    for (const std::string& file : {hereOut, thereOut}) {
        const std::vector<int16_t> steady = steadyPart(readWav(file), kSteadySamples);
        ASSERT_FALSE(steady.empty()) << file;
        // 3 % loss and up to 60 ms of jitter: the buffer grows to cover the
        // jitter, so only the lost frames are gaps.
        EXPECT_LT(gapShare(steady), 0.08) << file;
    }
}

TEST_F(EngineAudioTest, SilenceThresholdZeroSendsNothing) {
    IAX_SetSilenceThreshold(0);
    talk(TAVOX_FORMAT_ULAW, 2000ms);
    IAX_SetSilenceThreshold(-99);
    recorder().stop();
    there->write("quit");
    there->stop();
    const std::vector<int16_t> heardThere = readWav(thereOut);
    ASSERT_FALSE(heardThere.empty());
    EXPECT_LT(rmsDb(heardThere), -80.0);
    // The muted side still hears the other.
    EXPECT_FALSE(steadyPart(readWav(hereOut), kSteadySamples).empty());
}

TEST_F(EngineAudioTest, LevelsArePacedAndFollowTheAudio) {
    talk(TAVOX_FORMAT_ULAW, 2000ms);
    int levels = 0;
    int loudIn = 0;
    int loudOut = 0;
    for (const EngineEvent& e : recorder().all()) {
        if (e.kind == EngineEvent::kLevels) {
            ++levels;
            // The tones are 0.3 of full scale: about -10 dB peak.
            loudIn += e.state > -16 && e.state <= 0;
            loudOut += e.format > -16 && e.format <= 0;
        }
    }
    // At most one event every 100 ms over about two seconds.
    EXPECT_GE(levels, 10);
    EXPECT_LE(levels, 23);
    EXPECT_GE(loudIn, levels / 2);
    EXPECT_GE(loudOut, levels / 3);
}

TEST_F(EngineAudioTest, NoLevelsWhileNobodyShowsThemAndTheVoiceGoesOn) {
    IAX_SetLevelReports(0);
    talk(TAVOX_FORMAT_ULAW, 2000ms);
    IAX_SetLevelReports(1);
    recorder().stop();
    there->write("quit");
    there->stop();
    for (const EngineEvent& e : recorder().all()) {
        EXPECT_NE(e.kind, EngineEvent::kLevels);
    }
    // No level is needed to send with the threshold that sends everything.
    EXPECT_FALSE(steadyPart(readWav(thereOut), kSteadySamples).empty());
    EXPECT_FALSE(steadyPart(readWav(hereOut), kSteadySamples).empty());
}

TEST(EngineNoSoundTest, NoDeviceListsNothingAndReports204) {
    ::unsetenv("TAVOX_AUDIO_DRIVER");
    EngineRecorder& engine = EngineRecorder::instance();
    // The portable audio layer on a machine that may have no sound card.
    ASSERT_EQ(engine.start(2, 1), 0);
    int count = -1;
    int input = -1;
    int output = -1;
    int ring = -1;
    EXPECT_EQ(IAX_AudioDevicesGetSatus(&count, &input, &output, &ring), 0);
    EXPECT_GE(count, 0);
    char name[100] = "unchanged";
    int caps = 0;
    int id = 0;
    EXPECT_EQ(IAX_AudioDevicesGetOne(count, name, &caps, &id), -1);  // past the end
    if (count == 0) {
        TempDir dir;
        const int port = freeUdpPort();
        Process there({TAVOX_CLI, "--auto-answer"},
                      {"TAVOX_PORT=" + std::to_string(port), "TAVOX_AUDIO_DRIVER=file"});
        ASSERT_TRUE(there.waitFor("ready", 5s));
        IAX_Call(("127.0.0.1:" + std::to_string(port) + "/200").c_str());
        EXPECT_TRUE(engine.waitForText("204", 5s));
        IAX_DumpCall();
    }
    engine.stop();
}

}  // namespace
}  // namespace pelora::test
