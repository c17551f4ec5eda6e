// One call's media apart from the protocol: its send clock, its codec
// changes and what it plays.
#include "media/call_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "protocol/constants.h"

namespace tavox::media {
namespace {

using iax::format::kAlaw;
using iax::format::kGsm;
using iax::format::kIlbc;
using iax::format::kUlaw;

// Peak level of every loud test signal; loud() counts a sample as loud above half of it (4000), so
// a codec that shrinks the peaks still passes.
constexpr int16_t kLoud = 8000;
// Frames run through each codec, one 20 ms frame per tick.
constexpr int kTicks = 20;
// Ten samples high, then ten low: a 20-sample period, which the test's own comment names a 400 Hz
// square wave.
constexpr size_t kHalfPeriod = 10;  // samples

// True when any sample's magnitude exceeds kLoud / 2, e.g. one sample at -4001 among zeros.
bool loud(const std::vector<int16_t>& samples) {
    return std::any_of(samples.begin(), samples.end(),
                       [](int16_t v) { return std::abs(v) > kLoud / 2; });
}

// encode returns each frame's send time in ms from the start, so the expected values trace the
// clock: 0 for the first frame, 20 after a silent frame, 40 after the codec change, and 0 again
// once start is called.
TEST(CallMediaTest, SendClockCountsSilenceGoesOnAcrossACodecChangeAndStartsAgainWithACall) {
    CallMedia media;
    ASSERT_TRUE(media.start(kUlaw));
    EXPECT_EQ(media.frameMs(), 20u);
    EXPECT_EQ(media.frameSamples(), kFrameSamples);
    const std::vector<int16_t> microphone(kFrameSamples, kLoud);
    std::vector<uint8_t> payload;
    EXPECT_EQ(media.encode(microphone.data(), payload), 0u);
    EXPECT_EQ(payload.size(), kFrameSamples);  // a byte a sample
    EXPECT_EQ(media.encode(nullptr, payload), 20u);
    EXPECT_TRUE(payload.empty());  // silence is not sent, its time passes
    ASSERT_TRUE(media.change(kAlaw));
    EXPECT_EQ(media.format(), kAlaw);
    EXPECT_EQ(media.encode(microphone.data(), payload), 40u);
    ASSERT_TRUE(media.start(kAlaw));
    EXPECT_EQ(media.encode(microphone.data(), payload), 0u);
}

TEST(CallMediaTest, UnplayableFormatLeavesTheMediaOff) {
    CallMedia media;
    EXPECT_FALSE(media.start(kIlbc));
    EXPECT_FALSE(media.active());
    EXPECT_EQ(media.format(), 0u);
    EXPECT_FALSE(media.jitterStats());
}

TEST(CallMediaTest, PlaysWhatItIsGivenAndReportsWhatItCannotDecode) {
    // iLBC is left out because start refuses it, as the next test shows.
    const struct { uint32_t format; } cases[] = {{kUlaw}, {kAlaw}, {kGsm}};
    for (const auto& c : cases) {
        CallMedia sender;
        CallMedia receiver;
        ASSERT_TRUE(sender.start(c.format));
        ASSERT_TRUE(receiver.start(c.format));
        // A 400 Hz square wave: a vocoder passes no steady level.
        std::vector<int16_t> microphone(kFrameSamples);
        for (size_t i = 0; i < kFrameSamples; ++i) {
            // (i / 10) % 2 flips every ten samples: samples 0 to 9 are +8000, 10 to 19 are -8000,
            // and so on.
            microphone[i] = (i / kHalfPeriod) % 2 == 0 ? kLoud : -kLoud;
        }
        std::vector<uint8_t> payload;
        std::vector<int16_t> speaker;
        int heard = 0;
        for (int tick = 0; tick < kTicks; ++tick) {
            // The sender's clock value goes with the payload, so the receiver places each frame by
            // that time rather than by arrival.
            const uint32_t at = sender.encode(microphone.data(), payload);
            receiver.put(payload, at);
            EXPECT_EQ(receiver.pull(speaker), CallMedia::Played::Voice) << c.format;
            EXPECT_EQ(speaker.size(), kFrameSamples);
            heard += loud(speaker) ? 1 : 0;
        }
        // More than half of the 20 ticks, not all, must be loud, which leaves room for frames that
        // play quiet.
        EXPECT_GT(heard, kTicks / 2) << c.format;
        EXPECT_GT(receiver.jitterStats()->played, 0u);
    }

    // Two bytes are no GSM frame.
    CallMedia gsm;
    ASSERT_TRUE(gsm.start(kGsm));
    std::vector<int16_t> speaker;
    int undecodable = 0;
    for (uint32_t tick = 0; tick < kTicks; ++tick) {
        const std::vector<uint8_t> broken = {1, 2};
        // Timestamps step 20 ms a tick, like real frames, so only the two-byte payload is wrong.
        gsm.put(broken, tick * 20);
        undecodable += gsm.pull(speaker) == CallMedia::Played::Undecodable ? 1 : 0;
        EXPECT_EQ(speaker.size(), kFrameSamples);
    }
    EXPECT_GT(undecodable, 0);
}

}  // namespace
}  // namespace tavox::media
