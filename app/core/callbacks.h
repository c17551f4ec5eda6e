// The four functions the engine calls on its own thread. They only copy the
// event into a queue and wake the user-interface thread, which drains the
// queue and handles the events in order (engineevents.h). They touch no other
// state, so nothing the user-interface thread owns is ever written here.
#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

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

// Filled on the engine thread, drained on the user-interface thread.
class EngineEventQueue {
public:
    // Texts beyond this many waiting are dropped: a flood of engine texts
    // must not grow the queue without end. Call and registration events are
    // never dropped; there are only ever a few of them.
    static constexpr size_t kMaxWaitingTexts = 1000;

    // False when the event was dropped or merged into one already waiting
    // (levels: the newest wins), so there is nothing new to wake for.
    bool push(EngineEvent event);
    std::vector<EngineEvent> takeAll();

private:
    std::mutex mutex_;
    std::vector<EngineEvent> events_;  // guarded by mutex_
    size_t texts_ = 0;                 // guarded by mutex_
    int levelsAt_ = -1;                // guarded by mutex_; index of the waiting levels
};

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
