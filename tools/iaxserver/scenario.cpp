/*
 * Parses the text after the "extension" keyword into an extension number and its Scenario. tokens
 * splits the text into words and keeps a double-quoted word whole, quotes included. The first word
 * is the number, format= may follow only in second place, and every later word adds one step in
 * order. Numbers are checked against fixed bounds. A reject step may take the next quoted word as
 * its cause text. Any unknown word fails the whole extension and leaves a reason in error.
 */
#include "scenario.h"

#include <charconv>
#include <map>

#include "protocol/constants.h"

namespace iaxserver {

namespace {

using Kind = ScriptStep::Kind;

// Waits are in milliseconds, so at most ten minutes.
constexpr unsigned kMaxWaitMs = 600000;
constexpr unsigned kMaxCauseCode = 127;  // Q.850 causes are 7 bits

// Words split at blanks; a double-quoted word may hold blanks (no escapes).
std::optional<std::vector<std::string>> tokens(std::string_view text, std::string& error) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        // '\r' counts as a blank, so a CRLF line leaves no stray character in the last word.
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
            ++i;
            continue;
        }
        if (text[i] == '"') {
            // A quoted word ends at the next quote, and text right after it starts a new word: "a
            // b"c gives "\"a b\"" and "c". The quotes are kept so the parser can tell a quoted
            // word from a plain one.
            const size_t end = text.find('"', i + 1);
            if (end == std::string_view::npos) {
                error = "a quoted text is not closed";
                return std::nullopt;
            }
            out.emplace_back(text.substr(i, end + 1 - i));
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') {
            ++end;
        }
        out.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

std::optional<unsigned> number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Rejects empty text, signs, trailing characters and values above max, so "wait=" and
    // "wait=5s" both fail.
    if (text.empty() || ec != std::errc() || ptr != end || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint32_t> codec(std::string_view name) {
    using namespace tavox::iax::format;
    // Codec names match exactly, in lowercase only.
    static const std::map<std::string_view, uint32_t> kCodecs = {
        {"ulaw", kUlaw}, {"alaw", kAlaw}, {"gsm", kGsm}, {"speex", kSpeex}};
    const auto it = kCodecs.find(name);
    return it == kCodecs.end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

const std::map<std::string_view, Kind> kSignals = {
    {"proceeding", Kind::Proceeding},
    {"progress", Kind::Progress},
    {"ringing", Kind::Ringing},
    {"answer", Kind::Answer},
    {"busy", Kind::Busy},
    {"congestion", Kind::Congestion},
};

}  // namespace

std::optional<std::pair<std::string, Scenario>> parseScenario(std::string_view rest,
                                                              std::string& error) {
    const std::optional<std::vector<std::string>> words = tokens(rest, error);
    if (!words) {
        return std::nullopt;
    }
    // A quoted first word cannot be an extension number.
    if (words->empty() || words->front().starts_with('"')) {
        error = "expected: extension NUMBER [format=CODEC] STEP...";
        return std::nullopt;
    }
    Scenario scenario;
    for (size_t i = 1; i < words->size(); ++i) {
        const std::string& word = (*words)[i];
        const size_t equals = word.find('=');
        const std::string_view key = std::string_view(word).substr(0, equals);
        const std::string_view value = equals == std::string::npos
                                           ? std::string_view()
                                           : std::string_view(word).substr(equals + 1);
        // Signal words must match the whole word, so "answer=1" is not a signal and ends up as an
        // unknown step.
        if (const auto signal = kSignals.find(word); signal != kSignals.end()) {
            scenario.steps.emplace_back(signal->second);
        } else if (key == "format" && i == 1 && codec(value)) {
            scenario.format = *codec(value);
        } else if (key == "wait" && number(value, kMaxWaitMs)) {
            scenario.steps.emplace_back(Kind::Wait).wait =
                std::chrono::milliseconds(*number(value, kMaxWaitMs));
        } else if ((key == "hangup" || key == "reject") && number(value, kMaxCauseCode)) {
            ScriptStep step(key == "hangup" ? Kind::HangUp : Kind::Reject);
            step.causeCode = static_cast<uint8_t>(*number(value, kMaxCauseCode));
            // Only reject takes a cause text. The quoted word is consumed by ++i and its quotes
            // stripped; a closed quote has at least two characters, so "" gives an empty cause. A
            // quoted word after hangup fails as an unknown step.
            if (key == "reject" && i + 1 < words->size() && (*words)[i + 1].starts_with('"')) {
                const std::string& quoted = (*words)[++i];
                step.cause = quoted.substr(1, quoted.size() - 2);
            }
            scenario.steps.push_back(step);
        } else {
            error = "unknown step '" + word + "'";
            return std::nullopt;
        }
    }
    // The extension number is kept as text, exactly as written.
    return std::make_pair(words->front(), std::move(scenario));
}

}  // namespace iaxserver
