#include "media/jitter.h"

#include <speex/speex_jitter.h>

namespace tavox::media {

namespace {
constexpr int kStepMs = 20;
constexpr size_t kMaxPayload = 2048;
}  // namespace

JitterBuffer::JitterBuffer() : buffer_(jitter_buffer_init(kStepMs)) {
    // Trade a little delay for fewer late frames: a late frame is a gap the
    // listener hears, a few milliseconds more delay is not.
    spx_int32_t margin = 0;
    jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_MARGIN, &margin);
    spx_int32_t lateCost = 50;
    jitter_buffer_ctl(buffer_, JITTER_BUFFER_SET_LATE_COST, &lateCost);
}

JitterBuffer::~JitterBuffer() {
    jitter_buffer_destroy(buffer_);
}

void JitterBuffer::put(std::span<const uint8_t> payload, uint32_t timestamp, uint32_t spanMs) {
    if (payload.empty() || payload.size() > kMaxPayload) {
        return;
    }
    JitterBufferPacket packet{};
    // The buffer copies the data; it never writes through this pointer.
    packet.data = const_cast<char*>(reinterpret_cast<const char*>(payload.data()));
    packet.len = static_cast<spx_uint32_t>(payload.size());
    packet.timestamp = timestamp;
    packet.span = spanMs;
    jitter_buffer_put(buffer_, &packet);
    started_ = true;
}

JitterBuffer::Result JitterBuffer::get(std::vector<uint8_t>& payload) {
    if (!started_) {
        return Result::Missing;
    }
    payload.resize(kMaxPayload);
    JitterBufferPacket packet{};
    packet.data = reinterpret_cast<char*>(payload.data());
    packet.len = static_cast<spx_uint32_t>(payload.size());
    spx_int32_t offset = 0;
    const int result = jitter_buffer_get(buffer_, &packet, kStepMs, &offset);
    jitter_buffer_tick(buffer_);
    if (result == JITTER_BUFFER_OK) {
        payload.resize(packet.len);
        ++stats_.played;
        return Result::Frame;
    }
    payload.clear();
    ++stats_.missing;
    return Result::Missing;
}

}  // namespace tavox::media
