// The engine library as the program loads it, with the calls that set up
// servers and calls noted in the order they are made. Every call goes on to
// the real engine (TAVOX_LIBRARY), which this library is linked against, so
// its other exports are the real engine's own. Secrets are never noted.
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#define RECORDED extern "C" __attribute__((visibility("default")))

namespace {

std::mutex noteLock;
std::string notes;  // one line per call

void note(const std::string& line) {
    const std::lock_guard<std::mutex> hold(noteLock);
    notes += line + '\n';
}

template <typename F>
F real(const char* name) {
    static void* const engine = ::dlopen(TAVOX_LIBRARY, RTLD_NOW);
    return engine ? reinterpret_cast<F>(::dlsym(engine, name)) : nullptr;
}

// What follows the last '@' of a dial string or host: never the secret.
std::string afterSecret(const char* text) {
    const char* at = std::strrchr(text, '@');
    return at ? at + 1 : text;
}

}  // namespace

RECORDED int IAX_Initialize(int audioType, int calls) {
    note("Initialize");
    return real<int (*)(int, int)>("IAX_Initialize")(audioType, calls);
}

// An engine from before encryption lacks it: the note is what counts here.
RECORDED int IAX_SetEncryption(const char* host, int mode) {
    note("SetEncryption " + std::string(host) + " " + std::to_string(mode));
    const auto forward = real<int (*)(const char*, int)>("IAX_SetEncryption");
    return forward ? forward(host, mode) : 0;
}

RECORDED int IAX_Register(const char* user, const char* password, const char* host) {
    note("Register " + std::string(user) + " " + host);
    return real<int (*)(const char*, const char*, const char*)>("IAX_Register")(user, password,
                                                                                host);
}

RECORDED int IAX_Call(const char* dialString) {
    note("Call " + afterSecret(dialString));
    return real<int (*)(const char*)>("IAX_Call")(dialString);
}

// The last silence threshold set (0 keeps the microphone from being sent);
// INT_MIN before any.
static std::atomic<int> silenceThreshold{INT_MIN};

RECORDED void IAX_SetSilenceThreshold(int threshold) {
    silenceThreshold = threshold;
    real<void (*)(int)>("IAX_SetSilenceThreshold")(threshold);
}

RECORDED int RecordingEngine_SilenceThreshold() {
    return silenceThreshold;
}

// The notes so far, taken: the next read starts after them.
RECORDED void RecordingEngine_TakeNotes(char* out, int size) {
    const std::lock_guard<std::mutex> hold(noteLock);
    std::strncpy(out, notes.c_str(), static_cast<size_t>(size) - 1);
    out[size - 1] = '\0';
    notes.clear();
}
