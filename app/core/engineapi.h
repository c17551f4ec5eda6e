// The engine's functions as the program calls them. Each export is bound by
// name the first time it is called; a missing one is reported once through
// error() and the call does nothing. Exports that newer engines add are
// optional: without them the program runs as before, and says so itself.
#pragma once

#include <QString>
#include <array>
#include <type_traits>

#include "enginelibrary.h"

namespace pelora::core {

class EngineApi {
public:
    explicit EngineApi(EngineLibrary& library) : library_(library) {}

    void EnableDebug() { call<void>(kEnableDebug, "IAX_EnableDebug"); }
    void DisableDebug() { call<void>(kDisableDebug, "IAX_DisableDebug"); }
    int Initialize(int audioType, int calls) {
        return call<int>(kInitialize, "IAX_Initialize", audioType, calls);
    }
    void Shutdown() { call<void>(kShutdown, "IAX_Shutdown"); }
    void SetFormats(int preferred, int allowed) {
        call<void>(kSetFormats, "IAX_SetFormats", preferred, allowed);
    }
    void SetCallerID(const QString& name, const QString& number) {
        const QByteArray n = name.toUtf8();
        const QByteArray num = number.toUtf8();
        call<void>(kSetCallerId, "IAX_SetCallerID", n.constData(), num.constData());
    }
    void ProcessCalls() { call<int>(kProcessCalls, "IAX_ProcessCalls"); }
    int StartProcessingThread() { return call<int>(kStartThread, "IAX_StartProcessingThread"); }
    void StopProcessingThread() { call<int>(kStopThread, "IAX_StopProcessingThread"); }
    void Call(const QString& dialString) {
        const QByteArray d = dialString.toUtf8();
        call<int>(kCall, "IAX_Call", d.constData());
    }
    void Register(const QString& user, const QString& password, const QString& host) {
        const QByteArray u = user.toUtf8();
        const QByteArray p = password.toUtf8();
        const QByteArray h = host.toUtf8();
        call<int>(kRegister, "IAX_Register", u.constData(), p.constData(), h.constData());
    }
    void AnswerCall(int callNo) { call<int>(kAnswer, "IAX_AnswerCall", callNo); }
    void DumpAllCalls() { call<void>(kDumpAll, "IAX_DumpAllCalls"); }
    void DumpCall() { call<void>(kDump, "IAX_DumpCall"); }
    void RejectCall() { call<void>(kReject, "IAX_RejectCall"); }
    void SendDTMF(int digit) { call<void>(kDtmf, "IAX_SendDTMF", digit); }
    // A DTMF digit that lasts while a key is held; an engine without them
    // gets the digit as one press when the key goes down.
    void StartDTMF(int digit) {
        if (bindIfPresent(kStartDtmf, "IAX_StartDTMF")) {
            callIfPresent<void>(kStartDtmf, "IAX_StartDTMF", digit);
        } else {
            SendDTMF(digit);
        }
    }
    void StopDTMF(int digit) { callIfPresent<void>(kStopDtmf, "IAX_StopDTMF", digit); }
    // Puts the selected call on hold or takes it off: true when it is now
    // held. False too for an engine that cannot hold.
    bool ToggleHold() {
        return callIfPresent<int>(kHold, "IAX_HoldCall", -1, TAVOX_HOLD_TOGGLE) == 1;
    }
    void SetSilenceThreshold(int threshold) {
        call<void>(kSilence, "IAX_SetSilenceThreshold", threshold);
    }
    void SelectCall(int callNo) { call<int>(kSelect, "IAX_SelectCall", callNo); }
    void BlindTransferCall(int callNo, const QString& destination) {
        const QByteArray d = destination.toUtf8();
        call<int>(kTransfer, "IAX_BlindTransferCall", callNo, d.constData());
    }
    int AudioDevicesGetSatus(int* count, int* input, int* output, int* ring) {
        return call<int>(kDevicesStatus, "IAX_AudioDevicesGetSatus", count, input, output, ring);
    }
    int AudioDevicesGetOne(int index, char* name, int* capabilities, int* devId) {
        return call<int>(kDeviceOne, "IAX_AudioDevicesGetOne", index, name, capabilities, devId);
    }
    void AudioDevicesSet(int input, int output, int ring) {
        call<int>(kDevicesSet, "IAX_AudioDevicesSet", input, output, ring);
    }
    // The call's peer as "a.b.c.d:port"; empty when it has none.
    QString CallPeer(int callNo) {
        char address[kPeerTextSize] = {};
        if (call<int>(kCallPeer, "IAX_GetCallPeer", callNo, address,
                      static_cast<int>(sizeof address)) != 0) {
            return QString();
        }
        return QString::fromLatin1(address);
    }
    // Inside the call-state callback only: where the call it reports came
    // from, as CallPeer gives it. Empty anywhere else, for a call without a
    // peer and from an engine without this query.
    QString CallStatePeer() {
        char address[kPeerTextSize] = {};
        if (callIfPresent<int>(kCallStatePeer, "IAX_GetCallStatePeer", address,
                               static_cast<int>(sizeof address)) != 0) {
            return QString();
        }
        return QString::fromLatin1(address);
    }
    // The encryption mode of a server host. False when the engine did not
    // take it: a bad host or mode, or an engine without encryption.
    bool SetEncryption(const QString& host, int mode) {
        const QByteArray h = host.toUtf8();
        return callIfPresent<int>(kSetEncryption, "IAX_SetEncryption", h.constData(), mode) == 0;
    }
    // Whether calls from a server host must carry call tokens. False when the
    // engine did not take it: a bad host, or an engine without call tokens
    // (which then asks none).
    bool SetCallTokens(const QString& host, bool required) {
        const QByteArray h = host.toUtf8();
        return callIfPresent<int>(kSetCallTokens, "IAX_SetCallTokens", h.constData(),
                                  required ? 1 : 0) == 0;
    }
    // Whether an incoming call proved where it comes from: false for any
    // other, and always with an engine that cannot tell.
    bool CallVerified(int callNo) {
        return callIfPresent<int>(kCallVerified, "IAX_GetCallVerified", callNo) == 1;
    }
    // Whether the engine can encrypt calls at all.
    bool HasEncryption() { return bindIfPresent(kSetEncryption, "IAX_SetEncryption") != nullptr; }
    void SetFilters(int filters) { call<void>(kSetFilters, "IAX_SetFilters", filters); }
    void SetLevelReports(bool on) {
        call<void>(kSetLevelReports, "IAX_SetLevelReports", on ? 1 : 0);
    }
    void SetEventCallback() { call<void>(kSetEventCallback, "IAX_SetEventCallback"); }
    void SetClientCallbacks(TavoxLevelsCallback levels, TavoxTextCallback text,
                            TavoxCallStateCallback state, TavoxRegistrationCallback registration) {
        call<void>(kSetCallbacks, "SetClientCallbacks", levels, text, state, registration);
    }
    // Acknowledgements with their account; an older engine keeps giving
    // them to the registration callback without it.
    void SetAccountRegistrationCallback(TavoxAccountRegistrationCallback callback) {
        callIfPresent<void>(kSetAccountRegistration, "IAX_SetAccountRegistrationCallback",
                            callback);
    }

    // Set once an export could not be found.
    bool failed() const { return failed_; }
    QString error() const { return library_.error(); }

private:
    static constexpr int kPeerTextSize = 32;  // "255.255.255.255:65535" and its end
    enum Slot {
        kEnableDebug,
        kDisableDebug,
        kInitialize,
        kShutdown,
        kSetFormats,
        kSetCallerId,
        kProcessCalls,
        kStartThread,
        kStopThread,
        kCall,
        kRegister,
        kAnswer,
        kDumpAll,
        kDump,
        kReject,
        kDtmf,
        kSilence,
        kSelect,
        kTransfer,
        kDevicesStatus,
        kDeviceOne,
        kDevicesSet,
        kSetFilters,
        kSetLevelReports,
        kSetEventCallback,
        kSetCallbacks,
        kCallPeer,
        kCallStatePeer,
        kSetEncryption,
        kSetAccountRegistration,
        kStartDtmf,
        kStopDtmf,
        kHold,
        kSetCallTokens,
        kCallVerified,
        kSlotCount
    };

    template <typename R, typename... Args>
    R call(Slot slot, const char* name, Args... args) {
        void*& address = bound_[slot];
        if (!address) {
            address = library_.bind<void*>(name);
            failed_ = failed_ || address == nullptr;
        }
        return invoke<R>(address, args...);
    }

    template <typename R, typename... Args>
    R callIfPresent(Slot slot, const char* name, Args... args) {
        return invoke<R>(bindIfPresent(slot, name), args...);
    }

    void* bindIfPresent(Slot slot, const char* name) {
        void*& address = bound_[slot];
        if (!address) {
            address = library_.bindIfPresent<void*>(name);
        }
        return address;
    }

    template <typename R, typename... Args>
    static R invoke(void* address, Args... args) {
        if (!address) {
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R(-1);
            }
        }
        return reinterpret_cast<R (*)(Args...)>(address)(args...);
    }

    EngineLibrary& library_;
    std::array<void*, kSlotCount> bound_{};
    bool failed_ = false;
};

}  // namespace pelora::core
