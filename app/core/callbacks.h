// The four functions the engine calls on its own thread. They only copy the
// event into a queue and wake the user-interface thread, which drains the
// queue and handles the events in order (engineevents.h). They touch no other
// state, so nothing the user-interface thread owns is ever written here.
#pragma once

#include <QString>
#include <functional>
#include <variant>
#include <vector>

#include "core/mailbox.h"

namespace pelora::core {

struct LevelsEvent {
    int input = 0;
    int output = 0;
};
struct TextEvent {
    QString message;
};
struct CallStateEvent {
    int callNo = 0;
    int state = 0;
    int format = 0;
    QString remote;
    QString remoteName;
    QString local;
    QString localContext;
    // Where the call comes from ("a.b.c.d:port") as the engine said when it
    // reported the event; empty when it could not say.
    QString peer;
};
struct RegistrationEvent {
    QString host;
    QString user;  // empty from an engine that does not name the account
    int messageCount = 0;
    bool accountKnown = false;
};
using EngineEvent = std::variant<LevelsEvent, TextEvent, CallStateEvent, RegistrationEvent>;

// How engine events wait in their mailbox: texts beyond kMaxWaitingTexts
// are dropped (a flood of engine texts must not grow the mailbox without
// end) and levels merge into the waiting ones, the newest winning. Call and
// registration events are never dropped; there are only ever a few of them.
class EngineEventAdmission {
public:
    static constexpr size_t kMaxWaitingTexts = 1000;

    bool admit(std::vector<EngineEvent>& waiting, EngineEvent&& event);
    void drained();

private:
    size_t texts_ = 0;
    int levelsAt_ = -1;  // index of the waiting levels
};

// Filled on the engine thread, drained on the user-interface thread.
using EngineEventQueue = Mailbox<EngineEvent, EngineEventAdmission>;

struct CallbackContext {
    EngineEventQueue* queue = nullptr;
    // Called after an event was queued, to get the user-interface thread
    // going (it must only post, never handle the events itself).
    std::function<void()> wake;
    // Asked inside the call-state callback: where the call it reports comes
    // from; empty when the engine cannot say.
    std::function<QString()> callStatePeer;
};

// Installs the context the callbacks work on (nullptr: they drop events).
void SetCallbackContext(CallbackContext* context);

int LevelsCallback(int input, int output);
int TextCallback(int textType, int callNo, const char16_t* message);
int CallStateCallback(int callNo, int state, int format, const char16_t* remote,
                      const char16_t* remoteName, const char16_t* local,
                      const char16_t* localContext);
// Takes acknowledgements from an engine that does not name the account.
int RegistrationCallback(const char16_t* host, int messageCount);
int AccountRegistrationCallback(const char16_t* host, const char16_t* user, int messageCount);

}  // namespace pelora::core
