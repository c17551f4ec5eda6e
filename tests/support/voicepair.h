// Two engine clients in a call with each other over loopback UDP, driven
// frame by frame as the engine thread drives them: the voice path without
// the sound devices, for the allocation test and the cost benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datagram_socket.h"
#include "media/codec.h"
#include "protocol/client.h"
#include "voice_path.h"

namespace pelora::test {

// A UDP socket on a free loopback port, its address in address; nullptr
// when none could be opened.
std::unique_ptr<tavox::DatagramSocket> loopbackSocket(tavox::Address& address);

// The options both sides use: one call, every playable format, no pings
// (they are control traffic; the pair measures voice alone).
tavox::ClientOptions voicePairOptions();

class VoicePair {
public:
    struct Side {
        tavox::Address address;
        std::unique_ptr<tavox::DatagramSocket> socket;
        std::unique_ptr<tavox::Client> client;
        std::unique_ptr<tavox::VoicePath> voice;  // client's media
        std::vector<tavox::Event> events;
        std::vector<int16_t> speaker;
        int loudFrames = 0;  // frames played with the other side's voice
        int pingsSent = 0;
    };

    // Both sides offer and prefer format, with options as given; Connect
    // sets up options.calls calls.
    explicit VoicePair(uint32_t format, const tavox::ClientOptions& options = voicePairOptions());

    // False when a socket could not be opened.
    bool ok() const { return caller.socket && callee.socket; }
    // The call Connect makes is encrypted: the callee takes the caller for
    // a server it is registered with under secret, as a phone does with its
    // server, and challenges the call with it.
    void Encrypt(const std::string& secret);
    // The caller calls the callee, which answers, as many times as there
    // are calls; true when all are up on both sides.
    bool Connect();
    // One 20 ms frame: timers, voice out and in on both sides, the
    // datagrams exchanged. Both sides send microphone (kFrameSamples) when
    // given, a steady loud frame otherwise.
    void Frame(const int16_t* microphone = nullptr);

    Side caller;
    Side callee;
    // Whether Frame counts the frames that played the other side's voice
    // (the cost benchmark leaves the counting out).
    bool countLoudFrames = true;

private:
    bool flush(Side& from);
    void receive(Side& to, bool expected);
    void exchange();

    int calls_;
    tavox::TimePoint now_;
    std::vector<int16_t> voice_;
    std::string credentials_;  // "user:secret@" of an encrypted call
};

}  // namespace pelora::test
