// Call tokens asked of the server: a phone it calls may answer the NEW with
// a CALLTOKEN frame (source call 0) instead of a call; the NEW then goes
// again, from the start of its exchange, carrying that token.
#include "protocol/constants.h"
#include "server.h"

namespace iaxserver {

using namespace tavox::iax;

void Server::onCallToken(const FullFrame& frame, const Ies& ies, const Address& from,
                         TimePoint now) {
    const Bytes* token = ies.raw(ie::kCallToken);
    Leg* const leg = findLeg(frame.destCall);
    if (!token || token->empty() || !leg || leg->kind != Kind::Outbound ||
        leg->state != State::Calling || !(leg->session.peer() == from) ||
        leg->session.remoteCall() != 0) {
        return;
    }
    Ies request = leg->request;
    request.add(ie::kCallToken, *token);
    leg->session.restart();
    leg->session.send(frame_type::kIax, cmd::kNew, request.encode(), now, outbox_);
}

}  // namespace iaxserver
