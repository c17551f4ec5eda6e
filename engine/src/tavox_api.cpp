// The exported functions: thin forwards into the runtime.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "delivery.h"
#include "runtime.h"
#include "tavox.h"

using tavox::Client;
using tavox::Runtime;
using TimePoint = tavox::TimePoint;

namespace {

// A null pointer becomes an empty string, so each forward below can copy a C string without
// checking it first.
std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}

// "a.b.c.d:port", cut to fit size bytes.
void writeAddress(uint32_t ip, uint16_t port, char* address, int size) {
    if (address && size > 0) {
        std::snprintf(address, static_cast<size_t>(size), "%u.%u.%u.%u:%u", (ip >> 24) & 0xFF,
                      (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, static_cast<unsigned>(port));
    }
}

}  // namespace

extern "C" {

void IAX_EnableDebug(void) {
    tavox::SetTextEcho(true);
}

void IAX_DisableDebug(void) {
    tavox::SetTextEcho(false);
}

// Until this has set up the client, every command() forward below returns without doing anything,
// because command() finds no client.
int IAX_Initialize(int audioType, int numCalls) {
    return Runtime::instance().initialize(audioType, numCalls);
}

void IAX_Shutdown(void) {
    Runtime::instance().shutdown();
}

void IAX_SetFormats(int preferred, int allowed) {
    // The lambdas capture by reference. This holds because command() runs them on this thread,
    // under the engine lock, before it returns, so the locals and arguments they touch are still
    // alive.
    Runtime::instance().command([&](Client& c, TimePoint) {
        c.setFormats(static_cast<uint32_t>(preferred), static_cast<uint32_t>(allowed));
    });
}

void IAX_SetCallerID(const char* name, const char* number) {
    // Each copied, at most 256 bytes.
    std::string n = text(name).substr(0, 256);
    std::string num = text(number).substr(0, 256);
    // The two copies are moved into the client inside the lambda. They are locals of this
    // function, so moving them leaves nothing in use.
    Runtime::instance().command(
        [&](Client& c, TimePoint) { c.setCallerId(std::move(n), std::move(num)); });
}

int IAX_ProcessCalls(void) {
    Runtime::instance().processCalls();
    return 0;
}

int IAX_StartProcessingThread(void) {
    return Runtime::instance().startThread();
}

int IAX_StopProcessingThread(void) {
    Runtime::instance().stopThread();
    return 0;
}

int IAX_Call(const char* dialString) {
    const std::string dial = text(dialString);
    // This always returns 0, because command() reports nothing back. A call made before
    // initialization returns 0 too, with nothing dialled.
    Runtime::instance().command([&](Client& c, TimePoint now) { c.call(dial, now); });
    return 0;
}

int IAX_Register(const char* user, const char* password, const char* host) {
    const std::string u = text(user);
    const std::string p = text(password);
    const std::string h = text(host);
    Runtime::instance().command([&](Client& c, TimePoint now) { c.registerUser(u, p, h, now); });
    return 0;
}

int IAX_AnswerCall(int callNo) {
    Runtime::instance().command([&](Client& c, TimePoint now) { c.answer(callNo, now); });
    return 0;
}

void IAX_DumpAllCalls(void) {
    Runtime::instance().command([](Client& c, TimePoint now) { c.dumpAllCalls(now); });
}

void IAX_DumpCall(void) {
    Runtime::instance().command([](Client& c, TimePoint now) { c.dumpCall(now); });
}

void IAX_RejectCall(void) {
    Runtime::instance().command([](Client& c, TimePoint now) { c.rejectCall(now); });
}

void IAX_SendDTMF(int digit) {
    Runtime::instance().command([&](Client& c, TimePoint now) { c.sendDtmf(digit, now); });
}

void IAX_StartDTMF(int digit) {
    Runtime::instance().command([&](Client& c, TimePoint now) { c.startDtmf(digit, now); });
}

void IAX_StopDTMF(int digit) {
    Runtime::instance().command([&](Client& c, TimePoint now) { c.stopDtmf(digit, now); });
}

int IAX_HoldCall(int callNo, int on) {
    // An unknown mode is refused before the lock is taken, and the client is never touched.
    if (on != TAVOX_HOLD_OFF && on != TAVOX_HOLD_ON && on != TAVOX_HOLD_TOGGLE) {
        return -1;
    }
    // result stays -1 when there is no client or when holdCall refuses. Otherwise it is 1 for now
    // held and 0 for now resumed.
    int result = -1;
    Runtime::instance().command([&](Client& c, TimePoint now) {
        // A negative callNo means the selected call. With toggle, a call that heldHere reports as
        // held gives wanted = false, so it is resumed and 0 is returned.
        const int call = callNo < 0 ? c.selectedCall() : callNo;
        const bool wanted = on == TAVOX_HOLD_TOGGLE ? !c.heldHere(call) : on == TAVOX_HOLD_ON;
        if (c.holdCall(call, wanted, now)) {
            result = wanted ? 1 : 0;
        }
    });
    return result;
}

void IAX_milliSleep(int milliseconds) {
    // Zero or a negative value returns at once, without sleeping.
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void IAX_SetSilenceThreshold(int threshold) {
    // These settings are atomics written without the engine lock. They take effect whenever the
    // media layer next reads them.
    Runtime::instance().silenceThreshold = threshold;
}

void IAX_SetAudioOutput(int mode) {
    Runtime::instance().audioOutput = mode;
}

int IAX_SelectCall(int callNo) {
    Runtime::instance().command([&](Client& c, TimePoint now) { c.selectCall(callNo, now); });
    return 0;
}

int IAX_BlindTransferCall(int callNo, const char* destination) {
    const std::string dest = text(destination);
    Runtime::instance().command(
        [&](Client& c, TimePoint now) { c.blindTransfer(callNo, dest, now); });
    return 0;
}

int IAX_AudioDevicesGetSatus(int* count, int* input, int* output, int* ring) {
    // count is the size of the device list as read here. Each out pointer may be null and is then
    // skipped, and the function always returns 0.
    const std::vector<tavox::audio::DeviceInfo> devices = Runtime::instance().devices();
    int in = 0;
    int out = 0;
    int rg = 0;
    Runtime::instance().selectedDevices(in, out, rg);
    if (count) {
        *count = static_cast<int>(devices.size());
    }
    if (input) {
        *input = in;
    }
    if (output) {
        *output = out;
    }
    if (ring) {
        *ring = rg;
    }
    return 0;
}

int IAX_AudioDevicesGetOne(int index, char* name, int* capabilities, int* devID) {
    const std::vector<tavox::audio::DeviceInfo> devices = Runtime::instance().devices();
    // An index outside the list is refused rather than read past its end.
    if (index < 0 || index >= static_cast<int>(devices.size())) {
        // The out parameters are left untouched on this path.
        return -1;
    }
    const tavox::audio::DeviceInfo& device = devices[static_cast<size_t>(index)];
    if (name) {
        // The program's buffer holds 100 characters.
        std::snprintf(name, 100, "%s", device.name.c_str());
    }
    if (capabilities) {
        *capabilities = device.capabilities;
    }
    if (devID) {
        *devID = device.devId;
    }
    return 0;
}

int IAX_AudioDevicesSet(int input, int output, int ring) {
    Runtime::instance().selectDevices(input, output, ring);
    return 0;
}

int IAX_GetCallPeer(int callNo, char* address, int size) {
    const std::optional<tavox::iax::Address> peer = Runtime::instance().callPeer(callNo);
    // When the runtime has no peer for callNo, this returns -1 and leaves the buffer untouched.
    if (!peer) {
        return -1;
    }
    writeAddress(peer->ip, peer->port, address, size);
    return 0;
}

int IAX_GetCallStatePeer(char* address, int size) {
    const tavox::CallStateEvent* event = tavox::deliveredCallState();
    // There is no event, or its peer port is 0, so this returns -1 and writes nothing.
    if (!event || event->peerPort == 0) {
        return -1;
    }
    writeAddress(event->peerIp, event->peerPort, address, size);
    return 0;
}

int IAX_SetEncryption(const char* host, int mode) {
    const std::string h = text(host);
    bool taken = false;
    // taken stays false when there is no client, so before initialization this returns -1, just as
    // when the client refuses the host.
    Runtime::instance().command([&](Client& c, TimePoint) { taken = c.setEncryption(h, mode); });
    return taken ? 0 : -1;
}

int IAX_SetCallTokens(const char* host, int required) {
    const std::string h = text(host);
    bool taken = false;
    Runtime::instance().command(
        [&](Client& c, TimePoint) { taken = c.setCallTokens(h, required != 0); });
    return taken ? 0 : -1;
}

int IAX_GetCallVerified(int callNo) {
    int verified = -1;
    Runtime::instance().command([&](Client& c, TimePoint) {
        // A free slot, or no client at all, leaves -1. Otherwise the result is 1 for a verified
        // call and 0 for one that is not.
        if (c.callState(callNo) != tavox::call_state::kFree) {
            verified = c.callVerified(callNo) ? 1 : 0;
        }
    });
    return verified;
}

void IAX_SetLevelReports(int on) {
    // Any nonzero value turns level reports on.
    Runtime::instance().levelReports = on != 0;
}

int IAX_GetFilters(void) {
    return Runtime::instance().filters;
}

void IAX_SetFilters(int filters) {
    Runtime::instance().filters = filters;
}

void IAX_SetEventCallback(void) {
    Runtime::instance().installHandler();
}

void SetClientCallbacks(TavoxLevelsCallback levels, TavoxTextCallback text,
                        TavoxCallStateCallback callState, TavoxRegistrationCallback registration) {
    Runtime::instance().setCallbacks(tavox::Callbacks{levels, text, callState, registration});
}

void IAX_SetAccountRegistrationCallback(TavoxAccountRegistrationCallback callback) {
    Runtime::instance().setAccountRegistrationCallback(callback);
}

}  // extern "C"
