#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "media/dsp.h"
#include "media/jitter.h"
#include "media/levels.h"
#include "support/alloc_counter.h"

namespace tavox::media {
namespace {

std::vector<uint8_t> packet(uint32_t timestamp) {
    return {static_cast<uint8_t>(timestamp / 20), static_cast<uint8_t>(timestamp / 20 >> 8)};
}

uint32_t timestampOf(const std::vector<uint8_t>& payload) {
    return (payload[0] | (payload[1] << 8)) * 20u;
}

// Plays 20 ms ticks; arrivals[t] lists the timestamps that arrive before tick
// t. Returns what each tick played (-1 for a gap).
std::vector<int> play(JitterBuffer& buffer, const std::vector<std::vector<uint32_t>>& arrivals) {
    std::vector<int> played;
    std::vector<uint8_t> payload;
    for (const auto& arriving : arrivals) {
        for (uint32_t ts : arriving) {
            buffer.put(packet(ts), ts);
        }
        played.push_back(buffer.get(payload) == JitterBuffer::Result::Frame
                             ? static_cast<int>(timestampOf(payload))
                             : -1);
    }
    return played;
}

TEST(JitterBufferTest, EvenArrivalPlaysEveryFrameInOrder) {
    JitterBuffer buffer;
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t i = 0; i < 50; ++i) {
        arrivals.push_back({i * 20});
    }
    const std::vector<int> played = play(buffer, arrivals);
    std::vector<int> frames;
    for (int p : played) {
        if (p >= 0) {
            frames.push_back(p);
        }
    }
    // After the first few ticks every frame plays, in order, with no gap.
    ASSERT_GE(frames.size(), 45u);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], frames[i - 1] + 20);
    }
    EXPECT_LE(buffer.stats().missing, 5u);
}

TEST(JitterBufferTest, LateAndLostFramesLeaveGapsButOrderHolds) {
    JitterBuffer buffer;
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t i = 0; i < 40; ++i) {
        if (i == 10) {
            arrivals.push_back({});  // 200 comes late, after 220
        } else if (i == 11) {
            arrivals.push_back({220, 200});
        } else if (i == 25) {
            arrivals.push_back({});  // 500 is lost
        } else {
            arrivals.push_back({i * 20});
        }
    }
    std::vector<int> frames;
    int gaps = 0;
    for (int p : play(buffer, arrivals)) {
        if (p >= 0) {
            frames.push_back(p);
        } else if (!frames.empty()) {
            ++gaps;
        }
    }
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_EQ(std::find(frames.begin(), frames.end(), 500), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), 700), frames.end());
    EXPECT_LE(gaps, 3);
}

TEST(JitterBufferTest, AdaptsToSteadyJitter) {
    JitterBuffer buffer;
    // Frames arrive in pairs every 40 ms: every other one is 20 ms late.
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t i = 0; i < 300; ++i) {
        if (i % 2 == 0) {
            arrivals.push_back({});
        } else {
            arrivals.push_back({(i - 1) * 20, i * 20});
        }
    }
    const std::vector<int> played = play(buffer, arrivals);
    const long lateGaps = std::count(played.begin() + 150, played.end(), -1);
    EXPECT_LE(lateGaps, 2) << "the buffer did not grow to cover the jitter";
}

struct ArrivalCase {
    const char* name;
    std::vector<std::vector<uint32_t>> arrivals;
    uint64_t late;    // payloads the buffer should count as late
    bool framePlays;  // whether the disturbed frame plays
};

// 60 even ticks, but frame 30 (timestamp 600) arrives as arrivalsAt says.
std::vector<std::vector<uint32_t>> evenExceptFrame30(
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& arrivalsAt) {
    std::vector<std::vector<uint32_t>> arrivals;
    for (uint32_t i = 0; i < 60; ++i) {
        arrivals.push_back(i == 30 ? std::vector<uint32_t>{} : std::vector<uint32_t>{i * 20});
    }
    for (const auto& [tick, timestamps] : arrivalsAt) {
        arrivals[tick] = timestamps;
    }
    return arrivals;
}

TEST(JitterBufferTest, CountsFramesThatComeAfterTheirTurn) {
    const ArrivalCase cases[] = {
        {"on time", evenExceptFrame30({{30, {600}}}), 0, true},
        {"swapped within its tick", evenExceptFrame30({{29, {600, 580}}}), 0, true},
        {"100 ms late", evenExceptFrame30({{35, {700, 600}}}), 1, false},
        {"late twice over", evenExceptFrame30({{35, {700, 600}}, {36, {720, 600}}}), 2, false},
        {"lost", evenExceptFrame30({}), 0, false},
    };
    JitterBuffer even;
    play(even, cases[0].arrivals);
    for (const ArrivalCase& c : cases) {
        SCOPED_TRACE(c.name);
        JitterBuffer buffer;
        const std::vector<int> played = play(buffer, c.arrivals);
        EXPECT_EQ(buffer.stats().late, c.late);
        EXPECT_EQ(std::count(played.begin(), played.end(), 600), c.framePlays ? 1 : 0);
        // A frame that does not play is a gap the buffer owns up to (a late
        // one may cost more: the buffer grows its delay by a gap).
        if (c.framePlays) {
            EXPECT_EQ(buffer.stats().missing, even.stats().missing);
        } else {
            EXPECT_GT(buffer.stats().missing, even.stats().missing);
        }
        EXPECT_EQ(buffer.stats().played + buffer.stats().missing, played.size());
    }
}

// A payload that tells which frame it is and whether it came back intact:
// its frame number, then a filler derived from it.
std::vector<uint8_t> checkedPacket(uint32_t timestamp, size_t size) {
    std::vector<uint8_t> p = packet(timestamp);
    p.resize(size, static_cast<uint8_t>(timestamp / 20 * 7));
    return p;
}

bool intact(const std::vector<uint8_t>& payload) {
    return payload.size() >= 2 && std::all_of(payload.begin() + 2, payload.end(), [&](uint8_t b) {
               return b == static_cast<uint8_t>(timestampOf(payload) / 20 * 7);
           });
}

TEST(JitterBufferTest, PayloadsComeBackIntactAndItsStorageIsReusedWhateverArrives) {
    JitterBuffer buffer;
    std::vector<uint8_t> payload;
    uint32_t next = 0;  // the sender's next timestamp
    int played = 0;
    int damaged = 0;
    const auto tick = [&](const std::vector<std::vector<uint8_t>>& arriving) {
        for (const std::vector<uint8_t>& p : arriving) {
            buffer.put(p, timestampOf(p));
        }
        if (buffer.get(payload) == JitterBuffer::Result::Frame) {
            ++played;
            damaged += intact(payload) ? 0 : 1;
        }
    };
    const auto steady = [&](int frames, size_t size) {
        for (int i = 0; i < frames; ++i, next += 20) {
            tick({checkedPacket(next, size)});
        }
    };
    steady(100, 160);
    // Reordered pairs, a duplicate, a hopelessly late one and payloads too
    // large for the buffer's blocks.
    tick({checkedPacket(next + 20, 160), checkedPacket(next, 160)});
    tick({checkedPacket(next, 160), checkedPacket(next - 2000, 160)});
    next += 40;
    // More hopelessly late frames than the buffer has blocks.
    for (size_t i = 0; i < 2 * JitterBuffer::kBlocks; ++i, next += 20) {
        tick({checkedPacket(next, 160), checkedPacket(next - 2000, 160)});
    }
    steady(20, JitterBuffer::kBlockBytes + 100);
    // A burst of more frames than the buffer has blocks, then silence.
    std::vector<std::vector<uint8_t>> burst;
    for (size_t i = 0; i < JitterBuffer::kBlocks + 20; ++i, next += 20) {
        burst.push_back(checkedPacket(next, 160));
    }
    tick(burst);
    for (int i = 0; i < 100; ++i) {
        tick({});
    }
    // The sender starts its clock over: the buffer resynchronises.
    next = 0;
    steady(100, 160);
    EXPECT_EQ(damaged, 0);

    // Made up front: the window counts the buffer's allocations alone.
    std::vector<std::vector<uint8_t>> window;
    for (int i = 0; i < 500; ++i, next += 20) {
        window.push_back(checkedPacket(next, 160));
    }
    payload.reserve(JitterBuffer::kBlockBytes * 2);
    played = 0;
    pelora::test::countAllocationsOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    for (const std::vector<uint8_t>& p : window) {
        buffer.put(p, timestampOf(p));
        if (buffer.get(payload) == JitterBuffer::Result::Frame) {
            ++played;
            damaged += intact(payload) ? 0 : 1;
        }
    }
    const long allocations = pelora::test::countedAllocations();
    pelora::test::countAllocationsOf(0);
    // No block was lost on the way: a steady stream fits in them again.
    EXPECT_EQ(allocations, 0);
    EXPECT_GE(played, 495);
    EXPECT_EQ(damaged, 0);
}

std::vector<int16_t> tone(double amplitude, size_t samples = 160) {
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<int16_t>(amplitude * 32767 *
                                      std::sin(2 * std::numbers::pi * 1000 * i / 8000.0));
    }
    return out;
}

TEST(LevelsTest, DecibelsOfPeakAmplitude) {
    EXPECT_NEAR(levelOf(tone(1.0)), 0.0, 0.1);
    EXPECT_NEAR(levelOf(tone(0.5)), -6.02, 0.1);
    EXPECT_NEAR(levelOf(tone(0.1)), -20.0, 0.1);
    EXPECT_LT(levelOf(std::vector<int16_t>(160, 0)), -1000.0f);
}

TEST(LevelsTest, ReportsAtMostEvery100MsAndSilenceAfterASecond) {
    using namespace std::chrono_literals;
    LevelMeter meter;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    meter.input(peakOf(tone(0.5)), t0);
    meter.output(peakOf(tone(0.1)), t0);
    const auto first = meter.report(t0);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->input, -6.02, 0.1);
    EXPECT_NEAR(first->output, -20.0, 0.1);
    EXPECT_FALSE(meter.report(t0 + 99ms));
    // Audio stopped: still the quiet level of recent silence, then -99.9.
    meter.output(peakOf(std::vector<int16_t>(160, 0)), t0 + 500ms);
    const auto later = meter.report(t0 + 600ms);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->output, kSilentLevel);
    const auto gone = meter.report(t0 + 1700ms);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->input, kSilentLevel);
    EXPECT_EQ(gone->output, kSilentLevel);
}

TEST(DspTest, SilenceThreshold) {
    const struct {
        float level;
        int threshold;
        bool sent;
    } cases[] = {
        {-2000.0f, -99, true},  // -99 sends everything, digital silence too
        {-2000.0f, -120, true}, {-30.0f, -40, true},
        {-50.0f, -40, false},   {-0.1f, 0, false},  // 0 sends nothing: the mute
        {0.0f, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InputProcessor::passes(c.level, c.threshold), c.sent)
            << c.level << " " << c.threshold;
    }
}

TEST(DspTest, NoiseReductionLowersSteadyNoise) {
    InputProcessor dsp;
    dsp.setFilters(filter::kDenoise);
    uint32_t seed = 1;
    float lastLevel = 0;
    for (int frame = 0; frame < 200; ++frame) {
        std::array<int16_t, kFrameSamples> noise;
        for (int16_t& s : noise) {
            seed = seed * 1103515245 + 12345;
            s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 2001) - 1000);
        }
        dsp.process(noise);
        lastLevel = levelOf(noise);
    }
    // White noise at about -30 dB peak ends well below it once learnt.
    EXPECT_LT(lastLevel, -40.0f);
}

}  // namespace
}  // namespace tavox::media
