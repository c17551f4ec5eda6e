/*
 * Engine callbacks turn each engine report into an EngineEvent and post it to the queue of the
 * installed CallbackContext, waking the user-interface thread when the post reports success.
 * EngineEventAdmission decides which events join the waiting list: one levels slot is overwritten
 * in place and texts are capped by count, and drained() resets both. SetCallbackContext swaps the
 * context under the same mutex that record takes, so a context must stay alive until it is
 * replaced.
 */
#include "callbacks.h"

#include <mutex>

namespace pelora::core {

namespace {

// Guards the context against a change while a callback is using it: the
// engine thread may be delivering while start-up or the exit replaces it.
std::mutex gContextMutex;
CallbackContext* gContext = nullptr;  // guarded by gContextMutex

QString text(const char16_t* s) {
    // A null engine string becomes an empty QString instead of being read.
    return QString::fromUtf16(s ? s : u"");
}

void record(EngineEvent event) {
    std::lock_guard lock(gContextMutex);
    if (!gContext || !gContext->queue) {
        return;
    }
    // wake runs only when post reports true, and still under the lock, so the context cannot be
    // swapped between the post and the wake.
    if (gContext->queue->post(std::move(event)) && gContext->wake) {
        gContext->wake();
    }
}

// Only the engine knows, and only while its callback runs.
QString callStatePeer() {
    std::lock_guard lock(gContextMutex);
    return gContext && gContext->callStatePeer ? gContext->callStatePeer() : QString();
}

}  // namespace

bool EngineEventAdmission::admit(std::vector<EngineEvent>& waiting, EngineEvent&& event) {
    // A second levels event while one waits overwrites the waiting one in its slot and returns
    // false, so nothing new joins the list.
    if (std::holds_alternative<LevelsEvent>(event) && levelsAt_ >= 0) {
        waiting[static_cast<size_t>(levelsAt_)] = std::move(event);
        return false;
    }
    if (std::holds_alternative<TextEvent>(event)) {
        // With 1000 texts waiting, the 1001st is refused.
        if (texts_ >= kMaxWaitingTexts) {
            return false;
        }
        ++texts_;
    }
    if (std::holds_alternative<LevelsEvent>(event)) {
        levelsAt_ = static_cast<int>(waiting.size());
    }
    waiting.push_back(std::move(event));
    return true;
}

// Called once the waiting list has been emptied; without the reset, a stale levelsAt_ would index
// a list that no longer holds that event.
void EngineEventAdmission::drained() {
    texts_ = 0;
    levelsAt_ = -1;
}

void SetCallbackContext(CallbackContext* context) {
    std::lock_guard lock(gContextMutex);
    gContext = context;
}

int LevelsCallback(int input, int output) {
    record(LevelsEvent{input, output});
    return 0;
}

int TextCallback(int /*textType*/, int /*callNo*/, const char16_t* message) {
    // An empty text raises nothing.
    if (message && *message) {
        record(TextEvent{text(message)});
    }
    return 0;
}

int CallStateCallback(int callNo, int state, int format, const char16_t* remote,
                      const char16_t* remoteName, const char16_t* local,
                      const char16_t* localContext) {
    // The peer is asked while the arguments are built, before record takes the lock, because
    // callStatePeer locks the same non-recursive mutex.
    record(CallStateEvent{callNo, state, format, text(remote), text(remoteName), text(local),
                          text(localContext), callStatePeer()});
    return 0;
}

int RegistrationCallback(const char16_t* host, int messageCount) {
    record(RegistrationEvent{text(host), QString(), messageCount, false});
    return 0;
}

int AccountRegistrationCallback(const char16_t* host, const char16_t* user, int messageCount) {
    record(RegistrationEvent{text(host), text(user), messageCount, true});
    return 0;
}

}  // namespace pelora::core
