// A command-line phone on the tavox engine: a second party for tests and a
// quick way to try a server. Commands come on standard input, one per line;
// every engine event is printed on standard output, one per line.
//
// Commands:
//   register USER SECRET HOST      call DIALSTRING      answer N     select N
//   hangup                         reject               dtmf D       transfer N DEST
//   formats PREFERRED ALLOWED      callerid NAME NUMBER filters BITS    quit
// Events:
//   text MESSAGE
//   state CALLNO STATE FORMAT REMOTE|REMOTENAME|LOCAL|LOCALCONTEXT
//   registered USER@HOST COUNT
//   levels INPUT OUTPUT            (only with --levels)
// Options: --auto-answer answers every incoming call at once; --levels prints
// level events; --encrypt offers encryption to every server registered to or
// called, --require-encryption requires it. Audio uses the file driver when
// TAVOX_AUDIO_DRIVER=file.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "protocol/dialstring.h"
#include "tavox.h"
#include "utf8.h"

namespace {

std::mutex outputMutex;
bool autoAnswer = false;
bool showLevels = false;
int encryption = TAVOX_ENCRYPTION_OFF;

void print(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The server's encryption mode is set before each registration and call.
void useEncryption(const std::string& host) {
    if (encryption != TAVOX_ENCRYPTION_OFF && IAX_SetEncryption(host.c_str(), encryption) != 0) {
        print("error bad host for encryption: " + host);
    }
}

std::string hostOf(const std::string& dialString) {
    const std::optional<tavox::iax::DialString> dial = tavox::iax::parseDialString(dialString);
    if (!dial) {
        return std::string();
    }
    const tavox::iax::HostPort& server = dial->server;
    return server.port != 0 ? server.host + ":" + std::to_string(server.port) : server.host;
}

int onLevels(int input, int output) {
    if (showLevels) {
        print("levels " + std::to_string(input) + " " + std::to_string(output));
    }
    return 0;
}

int onText(int, int, const char16_t* message) {
    std::string text = tavox::toUtf8(message);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    print("text " + text);
    return 1;
}

int onState(int callNo, int state, int format, const char16_t* remote, const char16_t* remoteName,
            const char16_t* local, const char16_t* localContext) {
    print("state " + std::to_string(callNo) + " " + std::to_string(state) + " " +
          std::to_string(format) + " " + tavox::toUtf8(remote) + "|" + tavox::toUtf8(remoteName) +
          "|" + tavox::toUtf8(local) + "|" + tavox::toUtf8(localContext));
    // Answering from inside a callback is allowed: callbacks run without the
    // engine lock, and the answer's own events follow this one.
    if (autoAnswer && (state & TAVOX_CALL_RINGING) && !(state & TAVOX_CALL_OUTGOING)) {
        IAX_SelectCall(callNo);
    }
    return 0;
}

int onAccountRegistration(const char16_t* host, const char16_t* user, int count) {
    print("registered " + tavox::toUtf8(user) + "@" + tavox::toUtf8(host) + " " +
          std::to_string(count));
    return 0;
}

// Never called while the account callback is set; there for the four.
int onRegistration(const char16_t* host, int count) {
    return onAccountRegistration(host, u"", count);
}

bool handle(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") {
        return false;
    }
    if (command == "register") {
        std::string user, secret, host;
        in >> user >> secret >> host;
        useEncryption(host);
        IAX_Register(user.c_str(), secret.c_str(), host.c_str());
    } else if (command == "call") {
        std::string dial;
        in >> dial;
        useEncryption(hostOf(dial));
        IAX_Call(dial.c_str());
    } else if (command == "answer") {
        int n = 0;
        in >> n;
        IAX_AnswerCall(n);
    } else if (command == "select") {
        int n = 0;
        in >> n;
        IAX_SelectCall(n);
    } else if (command == "hangup") {
        IAX_DumpCall();
    } else if (command == "reject") {
        IAX_RejectCall();
    } else if (command == "dtmf") {
        std::string digit;
        in >> digit;
        if (!digit.empty()) {
            IAX_SendDTMF(static_cast<unsigned char>(digit[0]));
        }
    } else if (command == "transfer") {
        int n = 0;
        std::string destination;
        in >> n >> destination;
        IAX_BlindTransferCall(n, destination.c_str());
    } else if (command == "formats") {
        int preferred = 0;
        int allowed = 0;
        in >> preferred >> allowed;
        IAX_SetFormats(preferred, allowed);
    } else if (command == "filters") {
        int bits = 0;
        in >> bits;
        IAX_SetFilters(bits);
    } else if (command == "callerid") {
        std::string name, number;
        in >> name >> number;
        IAX_SetCallerID(name.c_str(), number.c_str());
    } else if (!command.empty()) {
        print("error unknown command: " + command);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--auto-answer") == 0) {
            autoAnswer = true;
        } else if (std::strcmp(argv[i], "--levels") == 0) {
            showLevels = true;
        } else if (std::strcmp(argv[i], "--encrypt") == 0) {
            encryption = TAVOX_ENCRYPTION_OFFER;
        } else if (std::strcmp(argv[i], "--require-encryption") == 0) {
            encryption = TAVOX_ENCRYPTION_REQUIRE;
        } else {
            std::fprintf(stderr,
                         "usage: tavox-cli [--auto-answer] [--levels] [--encrypt | "
                         "--require-encryption]\n");
            return 2;
        }
    }
    IAX_SetEventCallback();
    SetClientCallbacks(onLevels, onText, onState, onRegistration);
    IAX_SetAccountRegistrationCallback(onAccountRegistration);
    if (IAX_Initialize(1, 2) != 0) {
        std::fprintf(stderr, "tavox-cli: the engine did not start\n");
        return 1;
    }
    IAX_StartProcessingThread();
    print("ready");
    std::string line;
    while (std::getline(std::cin, line) && handle(line)) {
    }
    IAX_StopProcessingThread();
    IAX_Shutdown();
    return 0;
}
