/*
 * Small helpers over the telephony state: the bit layout of RegType, the indicator bits, and
 * range-checked access to the current call appearance.
 */
#include "appstate.h"

namespace pelora::core {

void CallAppearance::clear() {
    *this = CallAppearance{};
}

QDateTime CallAppearance::started() const {
    if (StartDate.isNull() || StartTime.isNull()) {
        return {};
    }
    return QDateTime(StartDate, StartTime);
}

bool ServerRecord::isConfigured() const {
    return !Alias.isEmpty() && !Host.isEmpty() && !UserName.isEmpty();
}

int DefaultServerOf(int regType) {
    // Bits 9..11 hold the default minus one: regType 1024 gives 1024 / 512 + 1 = server 3.
    return ((regType & kDefaultServerBits) / 512) + 1;
}

bool MustRegister(int regType, int server) {
    return server >= 1 && server <= kServerCount && (regType & (1 << server)) != 0;
}

int WithDefaultServer(int regType, int server) {
    // Server 3 stores (3 - 1) * 512 = 1024 in the default bits; the register bits stay.
    return (regType & ~kDefaultServerBits) | (((server - 1) * 512) & kDefaultServerBits);
}

int WithIndicator(int mask, int bit) {
    return mask | (1 << bit);
}

int WithoutIndicator(int mask, int bit) {
    // XOR with kAll clears the bit and also drops any bit above 13; bit 9 gives mask & 15871.
    return mask & ((1 << bit) ^ indicator::kAll);
}

void AppState::countTick() {
    // Counting stops at kTickCounterLimit + 1, so the value never wraps.
    if (TickCounter <= kTickCounterLimit) {
        ++TickCounter;
    }
}

void AppState::updateActiveCallCount() {
    ActiveCallCount = static_cast<int16_t>(CallAppearances[1].Active + CallAppearances[2].Active);
}

CallAppearance* AppState::currentCall() {
    // Index 0 and anything past the two appearances give no call.
    if (CurrentAppearance < 1 || CurrentAppearance > kAppearanceCount) {
        return nullptr;
    }
    return &CallAppearances[CurrentAppearance];
}

bool AppState::currentCallEncrypted() const {
    if (CurrentAppearance < 1 || CurrentAppearance > kAppearanceCount) {
        return false;
    }
    const CallAppearance& call = CallAppearances[CurrentAppearance];
    return call.Active != 0 && call.Encrypted;
}

void AppState::setRegType(int regType) {
    RegType = static_cast<int16_t>(regType);
    DefaultServer = static_cast<int16_t>(DefaultServerOf(regType));
}

}  // namespace pelora::core
