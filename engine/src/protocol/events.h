// What the engine reports to the program: the four kinds of events.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "tavox.h"

namespace tavox {

// Call-state bits.
namespace call_state {
constexpr int kFree = TAVOX_CALL_FREE;
constexpr int kActive = TAVOX_CALL_ACTIVE;
constexpr int kOutgoing = TAVOX_CALL_OUTGOING;
constexpr int kRinging = TAVOX_CALL_RINGING;
constexpr int kComplete = TAVOX_CALL_COMPLETE;
constexpr int kSelected = TAVOX_CALL_SELECTED;
constexpr int kEncrypted = TAVOX_CALL_ENCRYPTED;
constexpr int kAccepted = TAVOX_CALL_ACCEPTED;
}  // namespace call_state

namespace text_type {
constexpr int kStatus = 1;
constexpr int kNotice = 2;
constexpr int kError = 3;
constexpr int kOther = 4;
}  // namespace text_type

struct TextEvent {
    int type = text_type::kStatus;
    int callNo = -1;
    std::string text;  // UTF-8
};

struct LevelsEvent {
    float input = 0;
    float output = 0;
};

struct CallStateEvent {
    int callNo = 0;
    int state = call_state::kFree;
    int format = 0;
    std::string remote;
    std::string remoteName;
    std::string local;
    std::string localContext;
    // Where the call's frames come from (IPv4, host order); port 0 for a
    // free slot and for a call whose server's name is still being looked up.
    uint32_t peerIp = 0;
    uint16_t peerPort = 0;
};

struct RegistrationEvent {
    std::string host;
    std::string user;
    int messageCount = 0;
};

using Event = std::variant<TextEvent, LevelsEvent, CallStateEvent, RegistrationEvent>;

}  // namespace tavox
