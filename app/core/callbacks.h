// The four functions the engine calls on its own thread. They record what
// the engine reported in the application state and raise hand-off requests
// for the user-interface loop; they touch no widget and never wait for the
// user-interface thread.
#pragma once

#include <QDateTime>
#include <functional>

#include "appstate.h"
#include "storage/statuslog.h"

namespace pelora::core {

struct CallbackContext {
    AppState* state = nullptr;
    storage::StatusLog* statusLog = nullptr;  // collects DebugLog
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Called after a callback raised its requests, to get the user-interface
    // loop going (it must only post, never run the loop itself).
    std::function<void()> wake;
};

// Installs the context the callbacks work on (nullptr: they do nothing).
void SetCallbackContext(CallbackContext* context);

int LevelsCallback(int input, int output);
int TextCallback(int textType, int callNo, const char16_t* message);
int CallStateCallback(int callNo, int state, int format, const char16_t* remote,
                      const char16_t* remoteName, const char16_t* local,
                      const char16_t* localContext);
int RegistrationCallback(const char16_t* host, int messageCount);

// New and old voice messages of an acknowledgement's message count: low
// byte new, high byte old; 65535 (or -1) stands for one new message.
struct MessageCounts {
    int newMessages;
    int oldMessages;
};
MessageCounts DecodeMessageCount(int messageCount);

// The party text of an incoming call: "name"<number>.
QString PartyText(const QString& name, const QString& number);

}  // namespace pelora::core
