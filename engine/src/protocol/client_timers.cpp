// The client's timers: a heap of the deadlines of its calls, registrations
// and ended sessions, and what each does when its deadline comes.
#include <algorithm>

#include "client.h"
#include "constants.h"

namespace tavox {

using namespace iax;

namespace {

// The heap's order: the earliest deadline on top.
constexpr auto kLater = [](const auto& a, const auto& b) { return a.due > b.due; };

}  // namespace

// The call's timer key is its index in calls_, worked out from the call's address; touch only
// queues the key, and settleTimers later puts its deadline into the heap.
void Client::touchCall(const Call& c) const {
    touch(TimerKey::Kind::kCall, static_cast<uint64_t>(&c - calls_.data()));
}

// Finds the slot that records a key's current heap entry, or null when the owner no longer exists,
// which makes heap entries of removed registrations and closings stale.
TimerSlot* Client::slotOf(const TimerKey& key) const {
    switch (key.kind) {
        case TimerKey::Kind::kCall:
            // Call slots are reused, so only the index range is checked; an emptied call has no
            // session, so deadlineOf gives it no deadline and it keeps no entry.
            return key.id < calls_.size() ? &calls_[key.id].timer : nullptr;
        case TimerKey::Kind::kRegistration:
            for (const Registration& r : registrations_) {
                if (r.id == key.id) {
                    return &r.timer;
                }
            }
            return nullptr;
        case TimerKey::Kind::kClosing:
            for (const Closing& c : closing_) {
                if (c.id == key.id) {
                    return &c.timer;
                }
            }
            return nullptr;
        case TimerKey::Kind::kDiagnostics:
            return &diagnosticsTimer_;
    }
    return nullptr;
}

// Takes the earliest of the owner's pending deadlines: a session retransmission at 5 s and a ping
// at 3 s give 3 s. It is reached only after slotOf found the owner, which keeps calls_[key.id] in
// range.
std::optional<TimePoint> Client::deadlineOf(const TimerKey& key) const {
    std::optional<TimePoint> next;
    const auto consider = [&](std::optional<TimePoint> t) {
        if (t && (!next || *t < *next)) {
            next = t;
        }
    };
    switch (key.kind) {
        case TimerKey::Kind::kCall: {
            const Call& c = calls_[key.id];
            if (!c.session) {
                break;
            }
            // An unconfirmed incoming call waits only for its confirmation timeout and, once
            // verified, its session's retransmissions; pings, key rotation and DTMF wait until it
            // is confirmed.
            if (c.incoming && !c.confirmed) {
                consider(c.offered + kConfirmTimeout);
                if (c.verified) {
                    consider(c.session->nextDeadline());
                }
                break;
            }
            consider(c.session->nextDeadline());
            if (c.accepted) {
                consider(c.nextPing);
            }
            consider(c.nextKeyRotation);
            consider(c.dtmfEndDue);
            break;
        }
        case TimerKey::Kind::kRegistration:
            for (const Registration& reg : registrations_) {
                if (reg.id == key.id) {
                    consider(reg.deadline());
                }
            }
            break;
        case TimerKey::Kind::kClosing:
            for (const Closing& c : closing_) {
                if (c.id == key.id) {
                    consider(c.session.nextDeadline());
                    consider(c.lingerUntil);
                }
            }
            break;
        case TimerKey::Kind::kDiagnostics:
            consider(diagnostics_.nextDeadline());
            break;
    }
    return next;
}

// Does nothing when the deadline is unchanged, so touching a key many times between settles costs
// one heap push at most. Otherwise the slot gets a new serial, which makes the key's older heap
// entry stale without searching the heap for it.
void Client::rearm(const TimerKey& key) const {
    TimerSlot* slot = slotOf(key);
    if (!slot) {
        return;
    }
    const std::optional<TimePoint> due = deadlineOf(key);
    if (slot->due == due) {
        return;
    }
    *slot = TimerSlot{0, due};
    if (due) {
        // Superseded entries stay in the heap; the pop loops skip them by comparing their serial
        // with the slot's.
        slot->serial = nextTimerSerial_++;
        timers_.push_back(Timer{*due, key, slot->serial});
        std::push_heap(timers_.begin(), timers_.end(), kLater);
    }
}

// Rearms every owner touched since the last settle, in one pass, then forgets them.
void Client::settleTimers() const {
    for (const TimerKey& key : touched_) {
        rearm(key);
    }
    touched_.clear();
}

// Reached through service when the call's heap entry comes due; which deadlines apply depends on
// the same state tests as deadlineOf.
void Client::serviceCall(int callNo, TimePoint now) {
    Call& c = calls_[static_cast<size_t>(callNo)];
    if (!c.session) {
        return;
    }
    if (c.incoming && !c.confirmed) {
        // Not retransmitted: the caller's repeated NEW asks for it. A caller
        // that answered our challenge has proven itself: our ACCEPT is
        // repeated until it arrives.
        if (now - c.offered >= kConfirmTimeout ||
            (c.verified && !c.session->onTimer(now, outbox_))) {
            c = Call{};  // never shown, so gone without a word
        }
        return;
    }
    // A false from the session timer ends the call: the user gets text 103 as an error and the
    // slot is freed.
    if (!c.session->onTimer(now, outbox_)) {
        text("103", callNo, text_type::kError);
        freeCall(callNo);
        return;
    }
    // Pings go only on accepted calls; the next one is counted from now, not from the missed due
    // time, so a late wake-up sends one ping, not a burst.
    if (c.accepted && now >= c.nextPing) {
        c.session->send(frame_type::kIax, cmd::kPing, {}, now, outbox_);
        c.nextPing = now + options_.pingInterval;
    }
    if (c.nextKeyRotation && now >= *c.nextKeyRotation) {
        rotateKey(c, now);
    }
    if (c.dtmfEndDue && now >= *c.dtmfEndDue) {
        finishDtmf(c, now);
    }
}

// Refreshes due soon go out with this one, early: the server's answers then
// come together and wake the engine once, not once for each registration.
void Client::refreshTogether(const Registration& refreshed, TimePoint now) {
    for (Registration& reg : registrations_) {
        if (&reg != &refreshed && reg.refreshDueWithin(now, kRefreshGatherWindow)) {
            reg.send(now, *this);
            touchRegistration(reg);
        }
    }
}

// Drops the closing session when its session timer gives up, or once it has settled and its linger
// time has passed; its heap entry then becomes stale.
void Client::serviceClosing(uint64_t id, TimePoint now) {
    std::erase_if(closing_, [&](Closing& c) {
        return c.id == id &&
               (!c.session.onTimer(now, outbox_) || (c.session.settled() && now >= c.lingerUntil));
    });
}

void Client::service(const TimerKey& key, TimePoint now) {
    switch (key.kind) {
        case TimerKey::Kind::kCall:
            serviceCall(static_cast<int>(key.id), now);
            return;
        case TimerKey::Kind::kRegistration:
            for (Registration& reg : registrations_) {
                if (reg.id == key.id) {
                    // When the registration's own service returns true, the other registrations
                    // whose refresh is nearly due are sent along with it.
                    if (reg.service(now, *this)) {
                        refreshTogether(reg, now);
                    }
                    return;
                }
            }
            return;
        case TimerKey::Kind::kClosing:
            serviceClosing(key.id, now);
            return;
        case TimerKey::Kind::kDiagnostics:
            diagnostics_.onTimer(now, events_);
            return;
    }
}

// Settling first puts deadlines changed by packets since the last call into the heap before it is
// read.
void Client::onTimer(TimePoint now) {
    settleTimers();
    // What falls due meanwhile waits for the next call: each owner serviced
    // here has done all that was due for it, so nothing is left behind.
    while (!timers_.empty() && timers_.front().due <= now) {
        std::pop_heap(timers_.begin(), timers_.end(), kLater);
        const Timer timer = timers_.back();
        timers_.pop_back();
        TimerSlot* slot = slotOf(timer.key);
        if (!slot || slot->serial != timer.serial) {
            continue;  // stale: replaced, or its owner is gone
        }
        *slot = TimerSlot{};
        service(timer.key, now);
        // Touched after service, since service may move or remove the owner's deadlines; the
        // settle below reschedules it.
        touch(timer.key.kind, timer.key.id);
    }
    settleTimers();
}

// Pops stale entries off the top until a live one is found, so the answer is the earliest real
// deadline.
std::optional<TimePoint> Client::nextDeadline() const {
    settleTimers();
    while (!timers_.empty()) {
        const Timer& top = timers_.front();
        const TimerSlot* slot = slotOf(top.key);
        if (slot && slot->serial == top.serial) {
            return top.due;
        }
        std::pop_heap(timers_.begin(), timers_.end(), kLater);
        timers_.pop_back();
    }
    return std::nullopt;
}

}  // namespace tavox
