// The client's mid-call controls: DTMF as BEGIN and END, hold both ways,
// the peer's QUELCH, and the codec offer of a NEW.
#include <bit>

#include "client.h"
#include "codec_choice.h"
#include "constants.h"

namespace tavox {

using namespace iax;

namespace {

// DTMF subclasses are character codes; only the low byte counts.
constexpr uint8_t kDtmfCodeLimit = 0x80;

}  // namespace

// --- codec offer -------------------------------------------------------------

std::vector<uint32_t> Client::formatPreferences() const {
    const uint32_t offerable = offerableFormats();
    std::vector<uint32_t> order;
    if (std::has_single_bit(preferred_) && (preferred_ & offerable) != 0) {
        order.push_back(preferred_);
    }
    for (uint32_t rest = offerable & ~preferred_; rest != 0; rest &= rest - 1) {
        order.push_back(rest & (~rest + 1));
    }
    return order;
}

void Client::addCodecOffer(Ies& request, uint32_t format) const {
    const std::vector<uint32_t> preferences = formatPreferences();
    request.addU32(ie::kFormat, format);
    addFormat2(request, ie::kFormat2, format);
    request.addU32(ie::kCapability, offerableFormats());
    addFormat2(request, ie::kCapability2, offerableFormats());
    request.addString(ie::kCodecPrefs, encodeCodecPrefs(preferences));
}

// --- DTMF --------------------------------------------------------------------

void Client::sendDtmfBegin(Call& c, uint8_t code, TimePoint now) {
    // One digit at a time: a digit still down ends before the next begins.
    finishDtmf(c, now);
    // The BEGIN goes out only after finishDtmf has ended any earlier digit, so the peer never sees
    // two digits down at once.
    c.session->send(frame_type::kDtmfBegin, code, {}, now, outbox_);
    // Recording the code lets stopDtmf and finishDtmf match the END to this BEGIN.
    c.dtmfDown = code;
    touchCall(c);
}

void Client::finishDtmf(Call& c, TimePoint now) {
    // An END needs both a digit down and a session to carry it.
    if (c.dtmfDown && c.session) {
        // The END's timestamp against the BEGIN's gives the digit's length.
        c.session->send(frame_type::kDtmfEnd, *c.dtmfDown, {}, now, outbox_);
        touchCall(c);
    }
    // Both fields are cleared even when nothing was sent, so a call without a session keeps no
    // stale digit or one-shot deadline.
    c.dtmfDown.reset();
    c.dtmfEndDue.reset();
}

void Client::startDtmf(int digit, TimePoint now) {
    if (selected_ < 0) {
        return;
    }
    Call& c = calls_[static_cast<size_t>(selected_)];
    // Only the low byte is kept; for example 0x131 becomes 0x31, which is then checked against the
    // 0x80 limit.
    const auto code = static_cast<uint8_t>(digit & 0xFF);
    if ((c.state & call_state::kActive) == 0 || !c.session || code >= kDtmfCodeLimit) {
        return;
    }
    sendDtmfBegin(c, code, now);
}

void Client::stopDtmf(int digit, TimePoint now) {
    const auto code = static_cast<uint8_t>(digit & 0xFF);
    // Every call is scanned, not only the selected one, so a digit still ends after the selection
    // has moved to another call.
    for (Call& c : calls_) {
        // A digit sent as one press ends on its own time.
        if (c.dtmfDown == code && !c.dtmfEndDue) {
            finishDtmf(c, now);
        }
    }
}

void Client::sendDtmf(int digit, TimePoint now) {
    startDtmf(digit, now);
    if (selected_ < 0) {
        return;
    }
    Call& c = calls_[static_cast<size_t>(selected_)];
    // The deadline is set only if startDtmf really began this digit, since it may have refused for
    // an inactive call, a missing session or a code of 0x80 or above.
    if (c.dtmfDown == static_cast<uint8_t>(digit & 0xFF)) {
        // Setting dtmfEndDue keeps stopDtmf from ending this digit, so it ends at now +
        // kDtmfOneShot.
        c.dtmfEndDue = now + kDtmfOneShot;
        touchCall(c);
    }
}

// --- hold --------------------------------------------------------------------

bool Client::onHold(int callNo) const {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return false;
    }
    const Call& c = calls_[static_cast<size_t>(callNo)];
    // A free slot counts as not held even if its hold flags were left set, and a hold from either
    // side counts.
    return c.state != call_state::kFree && (c.held || c.heldByPeer);
}

bool Client::heldHere(int callNo) const {
    // onHold checks the range first, so the index here is only reached for a valid call.
    return onHold(callNo) && calls_[static_cast<size_t>(callNo)].held;
}

void Client::reportHold(int callNo, bool wasHeld) {
    const bool held = onHold(callNo);
    // Text goes out only when the combined state changes; a peer hold on top of our own hold gives
    // no second notice.
    if (held != wasHeld) {
        text(held ? kOnHoldText : kOffHoldText, callNo);
    }
}

bool Client::holdCall(int callNo, bool on, TimePoint now) {
    if (callNo < 0 || callNo >= static_cast<int>(calls_.size())) {
        return false;
    }
    Call& c = calls_[static_cast<size_t>(callNo)];
    if ((c.state & call_state::kComplete) == 0 || !c.session) {
        return false;
    }
    // A hold already in the asked state returns true without sending anything.
    if (c.held == on) {
        return true;
    }
    const bool wasHeld = onHold(callNo);
    // Any digit still down is ended before the hold, so it cannot stay pressed across it.
    finishDtmf(c, now);
    c.session->send(frame_type::kControl, on ? control::kHold : control::kUnhold, {}, now, outbox_);
    // MUSICONHOLD asks the server to play its music to the other side.
    Ies quelch;
    if (on) {
        quelch.addEmpty(ie::kMusicOnHold);
    }
    c.session->send(frame_type::kIax, on ? cmd::kQuelch : cmd::kUnquelch, quelch.encode(), now,
                    outbox_);
    touchCall(c);
    // held is updated before reportHold, so onHold compares the new state with wasHeld.
    c.held = on;
    reportHold(callNo, wasHeld);
    return true;
}

void Client::switchHold(int from, int to, TimePoint now) {
    if (from == to || to < 0) {
        return;
    }
    // A negative from means there is no call to hold; only a call we held ourselves is taken off
    // hold.
    if (from >= 0) {
        holdCall(from, true, now);
    }
    if (calls_[static_cast<size_t>(to)].held) {
        holdCall(to, false, now);
    }
}

void Client::peerQuelch(Call& c, bool on) {
    c.quelched = on;
}

void Client::peerHold(int callNo, bool on) {
    const bool wasHeld = onHold(callNo);
    // wasHeld is read before the flag changes, so reportHold can tell whether the peer's frame
    // changed the combined state.
    calls_[static_cast<size_t>(callNo)].heldByPeer = on;
    reportHold(callNo, wasHeld);
}

}  // namespace tavox
