#include "delivery.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

#include "text/cp1252.h"

namespace tavox {

namespace {

// The call-state event whose callback runs on this thread, if any.
thread_local const CallStateEvent* tDeliveredState = nullptr;

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;
constexpr char16_t kHighSurrogateBase = 0xD800;
constexpr char16_t kLowSurrogateBase = 0xDC00;
constexpr unsigned kSurrogateBits = 10;
constexpr char32_t kLowSurrogateMask = (1u << kSurrogateBits) - 1;
constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationTag = 0x80;
constexpr unsigned kContinuationBits = 6;
constexpr unsigned char kContinuationPayload = 0x3F;
constexpr size_t kLongestSequence = 4;
// The smallest code point each sequence length may carry; anything below is
// an overlong form.
constexpr char32_t kShortestFor[kLongestSequence + 1] = {0, 0, 0x80, 0x800, kFirstSupplementary};

// Length of the UTF-8 sequence starting with lead, 0 when lead cannot start one.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

struct Utf8Character {
    char32_t codePoint = 0;
    size_t length = 0;
};

// The character whose sequence starts at text[at]; nullopt when the bytes
// there are malformed, overlong, a surrogate, past U+10FFFF or run past the
// end of text.
std::optional<Utf8Character> characterAt(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = sequenceLength(lead);
    if (length == 0 || at + length > text.size()) {
        return std::nullopt;
    }
    // The lead byte's payload is below its length marker (one bit per byte
    // plus a zero bit).
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & kContinuationMask) != kContinuationTag) {
            return std::nullopt;
        }
        c = (c << kContinuationBits) | (b & kContinuationPayload);
    }
    if (c < kShortestFor[length] || c > kLastCodePoint ||
        (c >= kFirstSurrogate && c <= kLastSurrogate)) {
        return std::nullopt;
    }
    return Utf8Character{c, length};
}

void appendUtf16(std::u16string& out, char32_t c) {
    if (c >= kFirstSupplementary) {
        c -= kFirstSupplementary;
        out.push_back(static_cast<char16_t>(kHighSurrogateBase + (c >> kSurrogateBits)));
        out.push_back(static_cast<char16_t>(kLowSurrogateBase + (c & kLowSurrogateMask)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

std::u16string fromCp1252(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        out.push_back(pelora::text::cp1252ToUnicode(static_cast<unsigned char>(b)));
    }
    return out;
}

std::atomic<bool> textEcho{false};

int report(int result, const Event& event) {
    if (result < 0) {
        std::fputs("IAXCLIENT: BIG PROBLEM, event callback returned failure!\n", stderr);
    } else if (result == 0 && textEcho.load(std::memory_order_relaxed)) {
        if (const auto* text = std::get_if<TextEvent>(&event)) {
            std::fprintf(stderr, "IAXCLIENT: %s\n", text->text.c_str());
        }
    }
    return result;
}

}  // namespace

std::u16string toUtf16(std::string_view text, size_t maxBytes) {
    const size_t kept = std::min(maxBytes, text.size());
    std::u16string out;
    out.reserve(kept);
    size_t i = 0;
    while (i < kept) {
        // Checked against the whole text: a character the limit cuts is
        // still well formed there.
        const std::optional<Utf8Character> c = characterAt(text, i);
        if (!c) {
            // Peers that do not speak UTF-8 mostly send Windows-1252 or its
            // Latin-1 subset; read so, a name like "Jürgen" stays readable.
            return fromCp1252(text.substr(0, kept));
        }
        if (i + c->length > kept) {
            break;
        }
        appendUtf16(out, c->codePoint);
        i += c->length;
    }
    return out;
}

void SetTextEcho(bool on) {
    textEcho.store(on, std::memory_order_relaxed);
}

int deliver(const Callbacks& callbacks, const Event& event) {
    if (const auto* text = std::get_if<TextEvent>(&event)) {
        const std::u16string message = toUtf16(text->text);
        return report(callbacks.text(text->type, text->callNo, message.c_str()), event);
    }
    if (const auto* levels = std::get_if<LevelsEvent>(&event)) {
        // Truncation toward zero: -0.9 dB and 0.9 dB are both 0.
        const int output = static_cast<int>(levels->output);
        const int input = static_cast<int>(levels->input);
        return report(callbacks.levels(input, output), event);
    }
    if (const auto* state = std::get_if<CallStateEvent>(&event)) {
        const std::u16string remote = toUtf16(state->remote);
        const std::u16string remoteName = toUtf16(state->remoteName);
        const std::u16string local = toUtf16(state->local);
        const std::u16string context = toUtf16(state->localContext);
        tDeliveredState = state;
        struct Delivered {
            ~Delivered() { tDeliveredState = nullptr; }
        } delivered;
        return report(
            callbacks.callState(state->callNo, state->state, state->format, remote.c_str(),
                                remoteName.c_str(), local.c_str(), context.c_str()),
            event);
    }
    if (const auto* reg = std::get_if<RegistrationEvent>(&event)) {
        const std::u16string host = toUtf16(reg->host);
        if (callbacks.accountRegistration) {
            const std::u16string user = toUtf16(reg->user);
            return report(
                callbacks.accountRegistration(host.c_str(), user.c_str(), reg->messageCount),
                event);
        }
        return report(callbacks.registration(host.c_str(), reg->messageCount), event);
    }
    return 0;
}

const CallStateEvent* deliveredCallState() {
    return tDeliveredState;
}

}  // namespace tavox
