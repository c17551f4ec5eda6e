// What an engine event means for the phone, worked out on the user-interface
// thread in the order the engine reported the events: the call appearances,
// the party texts, the kinds and start moments of calls, the call-list lines,
// the registration lights and message counts, and the requests the loop
// serves next.
#pragma once

#include <QDateTime>
#include <functional>

#include "appstate.h"
#include "callbacks.h"
#include "partytext.h"
#include "storage/statuslog.h"

namespace pelora::core {

// New and old voice messages of an acknowledgement's message count: low
// byte new, high byte old; 65535 (or -1) stands for one new message.
struct MessageCounts {
    int newMessages;
    int oldMessages;
};
MessageCounts DecodeMessageCount(int messageCount);

class EngineEventHandler {
public:
    EngineEventHandler(AppState& state, storage::StatusLog& statusLog)
        : state_(state), statusLog_(statusLog) {}

    void handle(const EngineEvent& event);

    void levels(const LevelsEvent& event);
    void text(const TextEvent& event);
    void callState(const CallStateEvent& event);
    void registration(const RegistrationEvent& event);

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

private:
    void activeCall(CallAppearance& call, int appearance, const CallStateEvent& event);
    void endedCall(CallAppearance& call);
    void requestFunctionState(int16_t functionState);

    AppState& state_;
    storage::StatusLog& statusLog_;
};

}  // namespace pelora::core
