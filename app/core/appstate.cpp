#include "appstate.h"

namespace pelora::core {

void CallAppearance::clear() {
    Active = 0;
    RemoteText.set(QString());
    StartDate.set(QDate());
    StartTime.set(QTime());
}

bool ServerRecord::isConfigured() const {
    return !Alias.isEmpty() && !Host.isEmpty() && !UserName.isEmpty();
}

int DefaultServerOf(int regType) {
    return ((regType & kDefaultServerBits) / 512) + 1;
}

bool MustRegister(int regType, int server) {
    return server >= 1 && server <= kServerCount && (regType & (1 << server)) != 0;
}

int WithDefaultServer(int regType, int server) {
    return (regType & ~kDefaultServerBits) | (((server - 1) * 512) & kDefaultServerBits);
}

int WithIndicator(int mask, int bit) {
    return mask | (1 << bit);
}

int WithoutIndicator(int mask, int bit) {
    return mask & ((1 << bit) ^ indicator::kAll);
}

void AppState::countTick() {
    int16_t current = TickCounter.load();
    // Only the user-interface thread counts, so a plain compare is enough.
    if (current <= 100) {
        TickCounter.store(static_cast<int16_t>(current + 1));
    }
}

void AppState::updateActiveCallCount() {
    ActiveCallCount = static_cast<int16_t>(CallAppearances[1].Active + CallAppearances[2].Active);
}

void AppState::setRegType(int regType) {
    RegType = static_cast<int16_t>(regType);
    DefaultServer = static_cast<int16_t>(DefaultServerOf(regType));
}

}  // namespace pelora::core
