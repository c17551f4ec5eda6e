/*
 * Runs a server registration as a series of exchanges, each with its own Session and call number
 * borrowed through RegistrationLink. send opens an exchange with a REGREQ and an empty call token.
 * handle answers REGAUTH with an MD5 result, and on REGACK or REGREJ reports the outcome and hands
 * the session to retire. service repeats frames and starts the next exchange when nextRequest_ is
 * reached, but only once lookup is 0. deadline tells the client when service must run next.
 */
#include "registration.h"

#include <algorithm>

#include "constants.h"
#include "md5.h"

namespace tavox {

using namespace iax;

namespace {

// Reported as an error event after a refusal, both for a plain-text demand and for REGREJ.
constexpr auto kRegistrationRefusedText = "117";

}  // namespace

void Registration::send(TimePoint now, RegistrationLink& link) {
    // Any exchange still under way is dropped before a new one starts.
    session.reset();
    const std::optional<uint16_t> number = link.allocateCallNumber();
    if (exchanges_ == 0) {
        period_ = refreshInterval;  // until a server's grant says otherwise
    }
    // With every call number taken, nothing is sent and the next attempt waits a full period.
    if (!number) {
        nextRequest_ = now + period_;
        return;
    }
    session.emplace(*number, server, now);
    // The first exchange asks for 300 s, every later one for 60 s.
    refresh_ = exchanges_++ == 0 ? kFirstRefresh : kLaterRefresh;
    // Kept without a call token, so that resendWithToken can add the server's token instead of the
    // empty one.
    request_ = Ies();
    request_.addString(ie::kUsername, user);
    request_.addU16(ie::kRefresh, refresh_);
    Ies ies = request_;
    ies.addEmpty(ie::kCallToken);
    session->send(frame_type::kIax, cmd::kRegReq, ies.encode(), now, link.outgoing());
    exchangeStarted_ = now;
    nextRequest_ = now + period_;
}

void Registration::handle(const FullFrame& frame, const Ies& ies, TimePoint now,
                          RegistrationLink& link) {
    switch (frame.subclass) {
        case cmd::kRegAuth: {
            const uint16_t methods = ies.u16(ie::kAuthMethods).value_or(0);
            const std::optional<std::string> challenge = ies.string(ie::kChallenge);
            // Without MD5 or a challenge, the server is refused instead of getting the secret in
            // plain text, and the exchange ends.
            if ((methods & auth_method::kMd5) == 0 || !challenge) {
                // The secret never goes out in plain text.
                link.report(TextEvent{
                    text_type::kError, -1,
                    "Registration refused: " + host + " asks for the password in plain text"});
                link.report(TextEvent{text_type::kError, -1, kRegistrationRefusedText});
                session.reset();
                return;
            }
            Ies reply;
            reply.addString(ie::kUsername, user);
            reply.addString(ie::kMd5Result, md5Answer(*challenge, secret));
            reply.addU16(ie::kRefresh, refresh_);
            // The answer goes through the same session as the first REGREQ, and without a call
            // token.
            session->send(frame_type::kIax, cmd::kRegReq, reply.encode(), now, link.outgoing());
            return;
        }
        case cmd::kRegAck: {
            const uint16_t granted = ies.u16(ie::kRefresh).value_or(refresh_);
            // The registration expires `granted` after the server's answer,
            // which came after our request: counted from the request, the
            // refresh is never late.
            period_ = std::min(refreshInterval,
                               std::max(std::chrono::seconds(granted), kShortestRefresh));
            nextRequest_ = exchangeStarted_ + period_;
            link.report(
                TextEvent{text_type::kStatus, -1,
                          "RegReplyOk from host: " + host + "(" + std::to_string(granted) + ")\n"});
            const int count = ies.u16(ie::kMsgCount).value_or(0);
            // Both strings are cut to 128 bytes before they go into the event.
            link.report(RegistrationEvent{host.substr(0, kEventHostBytes),
                                          user.substr(0, kEventHostBytes), count});
            // The session moves to the client, which keeps it until its last frames are through;
            // the optional is then emptied.
            link.retire(std::move(*session), now);
            session.reset();
            return;
        }
        case cmd::kRegRej:
            link.report(TextEvent{text_type::kError, -1, kRegistrationRefusedText});
            link.retire(std::move(*session), now);
            session.reset();
            return;
        // Other commands of the exchange are ignored.
        default:
            return;
    }
}

bool Registration::service(TimePoint now, RegistrationLink& link) {
    if (lookup != 0) {
        return false;  // nothing sent yet: nothing to repeat or refresh
    }
    // When onTimer returns false the exchange is dropped; a new one starts only if nextRequest_
    // has also been reached.
    if (session && !session->onTimer(now, link.outgoing())) {
        link.report(TextEvent{text_type::kNotice, -1, "Registration to " + host + " timed out"});
        session.reset();
    }
    if (now >= nextRequest_) {
        send(now, link);
        return true;
    }
    return false;
}

// For example, with a period of 60 s a quarter is 15 s, so a window of 30 s still lets the refresh
// go at most 15 s early.
bool Registration::refreshDueWithin(TimePoint now, std::chrono::seconds window) const {
    return lookup == 0 && !session && nextRequest_ <= now + std::min(window, period_ / 4);
}

// The earlier of the next refresh and the session's next retransmission; nothing while the
// server's name is being looked up.
std::optional<TimePoint> Registration::deadline() const {
    if (lookup != 0) {
        return std::nullopt;
    }
    std::optional<TimePoint> next = nextRequest_;
    if (session) {
        const std::optional<TimePoint> retransmit = session->nextDeadline();
        if (retransmit && *retransmit < *next) {
            next = retransmit;
        }
    }
    return next;
}

// Needs a session under way: restart resets it, and the REGREQ goes out again with the server's
// token.
void Registration::resendWithToken(const Bytes& token, TimePoint now, Outbox& out) {
    Ies request = request_;
    request.add(ie::kCallToken, token);
    session->restart();
    session->send(frame_type::kIax, cmd::kRegReq, request.encode(), now, out);
}

}  // namespace tavox
