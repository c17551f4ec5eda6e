// Any datagram parses or is refused, opens under a key or is refused, and
// feeding datagrams to a client with a registration and calls in progress,
// encryption asked for, never breaks it.
#include <cstddef>
#include <cstdint>

#include "protocol/client.h"
#include "protocol/encryption.h"
#include "protocol/frame.h"
#include "protocol/ies.h"

using namespace tavox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    if (const std::optional<iax::Frame> frame = iax::parseFrame(input)) {
        if (const auto* full = std::get_if<iax::FullFrame>(&*frame)) {
            if (const std::optional<iax::Ies> ies = iax::Ies::parse(full->payload)) {
                // What parses re-encodes to the same bytes.
                if (ies->encode() != full->payload) {
                    __builtin_trap();
                }
            }
        }
    }

    iax::FrameCipher cipher;
    cipher.setReceiveKey(*iax::deriveKey("314159", "secret"));
    iax::Bytes opened;
    if (cipher.open(input, iax::kClearFullBytes, opened)) {
        (void)iax::parseFrame(opened);
    }

    const iax::Address server{0x7F000001, 4569};
    const TimePoint start = TimePoint{} + std::chrono::hours(1);
    ClientOptions options;
    options.playableFormats = TAVOX_FORMATS_PLAYABLE;
    Client client(options, start);
    client.setEncryption("localhost", TAVOX_ENCRYPTION_OFFER);
    client.registerUser("alice", "secret", "localhost", start);
    client.call("alice:secret@localhost/600", start);
    for (const Client::Lookup& lookup : client.takeLookups()) {
        client.resolved(lookup.id, server.ip, start);
    }
    // The input is split into datagrams at every 0xA5 0x5A pair.
    size_t from = 0;
    TimePoint now = start;
    for (size_t i = 0; i + 1 <= size; ++i) {
        if (i + 1 == size || (data[i] == 0xA5 && data[i + 1] == 0x5A)) {
            client.receive(input.subspan(from, i + 1 - from), server, now);
            now += std::chrono::milliseconds(300);
            client.onTimer(now);
            from = i + 2;
            ++i;
        }
    }
    client.selectCall(0, now);
    client.sendDtmf('1', now);
    client.dumpAllCalls(now);
    (void)client.takeOutbox();
    (void)client.takeEvents();
    return 0;
}
