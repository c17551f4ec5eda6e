#include "delivery.h"

#include <cstdio>

namespace tavox {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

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

int report(int result, const Event& event) {
    if (result < 0) {
        std::fputs("IAXCLIENT: BIG PROBLEM, event callback returned failure!\n", stderr);
    } else if (result == 0) {
        if (const auto* text = std::get_if<TextEvent>(&event)) {
            std::fprintf(stderr, "IAXCLIENT: %s\n", text->text.c_str());
        }
    }
    return result;
}

}  // namespace

std::u16string toUtf16(std::string_view utf8, size_t maxBytes) {
    utf8 = utf8.substr(0, std::min(maxBytes, utf8.size()));
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = sequenceLength(lead);
        if (length == 0 || i + length > utf8.size()) {
            // A character cut by the limit is dropped; anything else malformed
            // is marked.
            if (length != 0 && i + length > utf8.size()) {
                break;
            }
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (b & 0x3F);
        }
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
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
        return report(
            callbacks.callState(state->callNo, state->state, state->format, remote.c_str(),
                                remoteName.c_str(), local.c_str(), context.c_str()),
            event);
    }
    if (const auto* reg = std::get_if<RegistrationEvent>(&event)) {
        const std::u16string host = toUtf16(reg->host);
        return report(callbacks.registration(host.c_str(), reg->messageCount), event);
    }
    return 0;
}

}  // namespace tavox
