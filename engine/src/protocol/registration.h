// One registration with a server: REGREQ, the MD5 answer to REGAUTH, REGACK
// and REGREJ, the resend with a call token and the refresh that repeats the
// exchange. The client that holds it routes its frames to it and lends it
// what it shares with the calls (RegistrationLink).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "events.h"
#include "ies.h"
#include "session.h"
#include "tavox.h"

namespace tavox {

// What a registration borrows from its client: call numbers, the ended
// sessions' list, events and the outbox.
class RegistrationLink {
public:
    // A free call number; none when every number is taken.
    virtual std::optional<uint16_t> allocateCallNumber() = 0;
    // Keeps an ended exchange until its last frames are through.
    virtual void retire(iax::Session session, iax::TimePoint now) = 0;
    virtual void report(Event event) = 0;
    virtual iax::Outbox& outgoing() = 0;

protected:
    ~RegistrationLink() = default;
};

// The deadline an owner has in its client's timer heap.
struct TimerSlot {
    uint64_t serial = 0;  // 0: none
    std::optional<iax::TimePoint> due;
};

struct Registration {
    // Cached bookkeeping of the client's timer heap.
    mutable TimerSlot timer;
    uint64_t id = 0;
    std::string user;
    std::string secret;
    std::string host;                       // as given, reported in the acknowledgement event
    int encryption = TAVOX_ENCRYPTION_OFF;  // for the calls this server brings
    bool callTokens = true;                 // its calls must carry our token
    iax::Address server;
    uint64_t lookup = 0;  // the server's name is being looked up; nothing sent yet
    std::chrono::seconds refreshInterval{60};  // how often the exchange repeats

    // Starts a new exchange, replacing one still under way.
    void send(iax::TimePoint now, RegistrationLink& link);
    // A frame of the exchange that passed the session's rules.
    void handle(const iax::FullFrame& frame, const iax::Ies& ies, iax::TimePoint now,
                RegistrationLink& link);
    // Repeats what is due and refreshes when its time has come; true when
    // it refreshed.
    bool service(iax::TimePoint now, RegistrationLink& link);
    // Whether its refresh may go out now, early, with another's: due within
    // `window`, no exchange under way, and never earlier than by a quarter of
    // its period.
    bool refreshDueWithin(iax::TimePoint now, std::chrono::seconds window) const;
    std::optional<iax::TimePoint> deadline() const;
    // The server's call token: the exchange starts over with it.
    void resendWithToken(const iax::Bytes& token, iax::TimePoint now, iax::Outbox& out);

    std::optional<iax::Session> session;

    static constexpr uint16_t kFirstRefresh = 300;
    static constexpr uint16_t kLaterRefresh = 60;
    static constexpr size_t kEventHostBytes = 128;
    // A shorter grant is taken as this long, so that no server can make us
    // repeat the exchange without pause.
    static constexpr std::chrono::seconds kShortestRefresh{10};

private:
    uint16_t refresh_ = kFirstRefresh;  // asked for in the current exchange
    int exchanges_ = 0;
    iax::TimePoint nextRequest_{};
    iax::TimePoint exchangeStarted_{};  // the server's grant counts from no earlier
    std::chrono::seconds period_{60};   // between refreshes: ours, or the shorter grant
    iax::Ies request_;                  // kept for a call-token resend
};

}  // namespace tavox
