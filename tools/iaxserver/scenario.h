// Scripted extensions: a number whose calls go the way a real server's do,
// step by step, with the delays a test chooses.
//
//   extension NUMBER [format=CODEC] STEP...
//
// A call to NUMBER is accepted (ACCEPT, with CODEC when the caller can take
// it) unless its first step is a reject; then the steps run in order:
//   proceeding progress ringing answer busy congestion   the control frame
//   wait=MS                                              a pause (0..600000 ms)
//   hangup=CODE                                          HANGUP with CAUSECODE
//                                                        only, as Asterisk sends it
//   reject=CODE ["TEXT"]                                 REJECT with CAUSECODE and
//                                                        CAUSE (TEXT, or none)
// After "answer" the caller's voice is echoed. Steps after the call ended
// are ignored; a script that ends leaves the call as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iaxserver {

struct ScriptStep {
    enum class Kind {
        Proceeding,
        Progress,
        Ringing,
        Answer,
        Busy,
        Congestion,
        Wait,
        HangUp,
        Reject
    };
    explicit ScriptStep(Kind k) : kind(k) {}

    Kind kind;
    std::chrono::milliseconds wait{0};
    uint8_t causeCode = 0;
    std::optional<std::string> cause;  // REJECT's CAUSE text
};

struct Scenario {
    uint32_t format = 0;  // what ACCEPT names; 0: the usual choice
    std::vector<ScriptStep> steps;

    // The server refuses the call at once instead of accepting it.
    bool rejectsFirst() const {
        return !steps.empty() && steps.front().kind == ScriptStep::Kind::Reject;
    }
};

// Parses the words of an "extension" line after the keyword: the number,
// then the script. nullopt with a reason in error for anything malformed.
std::optional<std::pair<std::string, Scenario>> parseScenario(std::string_view rest,
                                                              std::string& error);

}  // namespace iaxserver
