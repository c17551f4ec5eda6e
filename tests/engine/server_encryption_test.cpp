// The project's IAX2 server speaking AES-128 call encryption, against a
// phone scripted step by step from the engine's Session over real UDP on
// loopback: what is encrypted and when, echoed voice, key rotation both
// ways, wrong secrets, users who require it, and calls the server places.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "engine/engine_harness.h"
#include "protocol/constants.h"
#include "protocol/encryption.h"
#include "protocol/frame.h"
#include "protocol/ies.h"
#include "protocol/md5.h"
#include "protocol/session.h"
#include "support/tempdir.h"

namespace pelora::test {
namespace {

using namespace std::chrono_literals;
using namespace tavox::iax;
using std::chrono::milliseconds;

// Bytes in one u-law voice frame: G.711 u-law uses one byte per sample at 8000 samples a second,
// so 160 bytes are the 20 ms that kVoiceStep steps the timestamps by.
constexpr size_t kUlawFrameBytes = 160;
constexpr uint32_t kVoiceStep = 20;  // ms of voice per frame
// The offer a phone makes when it also accepts new keys mid-call. The server's own NEW carries
// exactly this value, and dave's case uses it to show that an offer alone does not turn encryption
// on.
constexpr uint16_t kOfferWithRotation = encryption::kAes128 | encryption::kKeyRotation;

// The user table written to users.conf for every test. alice and bob allow AES-128, carol requires
// it, and dave has no encryption option, so his calls stay in clear even when the phone offers.
const char* const kUsers =
    "user alice s3cret encryption=aes128\n"
    "user bob b0bpw encryption=aes128\n"
    "user carol c4rolpw encryption=required\n"
    "user dave d4vepw\n";

Address addressOf(const std::string& host) {
    const size_t colon = host.rfind(':');
    in_addr ip{};
    inet_pton(AF_INET, host.substr(0, colon).c_str(), &ip);
    return {ntohl(ip.s_addr), static_cast<uint16_t>(std::stoi(host.substr(colon + 1)))};
}

// A voice frame whose bytes say which one it is.
Bytes voiceFrame(size_t index) {
    // Byte i of frame index is (index * 31 + i) mod 256, so frame 2 starts 62, 63, 64 and frame 3
    // starts 93. Because 31 is odd, indices fewer than 256 apart never give equal frames, so
    // comparing lists checks both content and order.
    Bytes payload(kUlawFrameBytes);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(index * 31 + i);
    }
    return payload;
}

// One loopback UDP socket and one call leg's Session: a phone whose every
// step the test takes by hand.
class ScriptedPhone {
public:
    // The socket is bound to loopback with port 0, so the kernel picks a free port that port()
    // reports. The Session's clock starts now, and its frame timestamps count from this moment.
    ScriptedPhone(Address server, uint16_t localCall, std::string secret)
        : session(localCall, server, Clock::now()), server_(server), secret_(std::move(secret)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    // Copying is deleted because each phone owns its descriptor and closes it exactly once here.
    ~ScriptedPhone() { ::close(fd_); }
    ScriptedPhone(const ScriptedPhone&) = delete;
    ScriptedPhone& operator=(const ScriptedPhone&) = delete;

    // Reads back the port the kernel assigned at bind, in host byte order; the capture test
    // filters on it.
    int port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

    // A new leg on the same socket (a call after the registration).
    void startLeg(uint16_t localCall) { session = Session(localCall, server_, Clock::now()); }

    // A full frame of the call, sealed once the session is encrypted.
    void send(uint8_t type, uint32_t subclass, Bytes payload,
              std::optional<uint32_t> timestamp = std::nullopt) {
        // Session::send fills the outbox with this frame's datagrams, sealed when the leg is
        // keyed. An explicit timestamp lets voice follow the 20 ms grid that relay sets instead of
        // the session clock.
        Outbox out;
        session.send(type, subclass, std::move(payload), Clock::now(), out, timestamp);
        transmit(out);
    }

    // Mini frames bypass Session::send: they carry only the source call number, the low 16 bits of
    // the timestamp and the payload. The largest timestamp used, 2620 ms, fits; sealMini seals the
    // bytes in place, and the EXPECT flags a false return.
    void sendMini(uint32_t timestamp, const Bytes& payload) {
        MiniFrame mini;
        mini.sourceCall = session.localCall();
        mini.timestamp = static_cast<uint16_t>(timestamp);
        mini.payload = payload;
        Bytes bytes = encodeMiniFrame(mini);
        EXPECT_TRUE(session.sealMini(bytes));
        sendRaw(bytes);
    }

    // Writes one already built datagram straight to the server, outside the session's sequencing.
    void sendRaw(const Bytes& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(server_.ip);
        to.sin_port = htons(server_.port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Sends the datagrams the session queued, in queue order.
    void transmit(const Outbox& out) {
        for (const Datagram& d : out) {
            sendRaw(d.bytes);
        }
    }

    // One result of next: full is set for a full frame, otherwise voice holds a mini frame's
    // payload.
    struct Received {
        std::optional<FullFrame> full;
        Bytes voice;  // a mini frame's payload
    };

    // The next frame: opened when the leg is encrypted, acknowledged, a
    // repeat or a frame that does not open skipped, an RTKEY taken. A
    // challenge that asks for encryption keys the leg before its ACK goes,
    // unless keysWhenAsked is off. Nullopt after the timeout.
    std::optional<Received> next(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // Every wait shares one deadline, so datagrams that are skipped do not stretch the total
        // timeout.
        while (std::optional<Bytes> datagram = receiveRaw(deadline)) {
            // Each datagram is recorded raw before any opening, including ones skipped below, so
            // allSealed inspects exactly what crossed the wire.
            datagrams.push_back(*datagram);
            Bytes clear = *datagram;
            // Once the leg is keyed, a datagram that does not open with the current receive key is
            // dropped without reply. Before keying, bytes are parsed as they came.
            if (session.encrypted() && !session.open(*datagram, clear)) {
                continue;
            }
            std::optional<Frame> frame = parseFrame(clear);
            if (!frame) {
                continue;
            }
            if (const auto* mini = std::get_if<MiniFrame>(&*frame)) {
                return Received{std::nullopt, Bytes(mini->payload.begin(), mini->payload.end())};
            }
            FullFrame full = std::get<FullFrame>(std::move(*frame));
            // A call token or a NEW opens no leg of ours: the test answers it.
            if (full.sourceCall == 0 || full.destCall == 0) {
                // Returned before Session::receive, so such a frame is neither acknowledged nor
                // counted in the leg's sequence.
                return Received{std::move(full), {}};
            }
            // The first frame of the leg fixes the server's call number, so later frames and the
            // phone's ACKs address that leg.
            if (session.remoteCall() == 0) {
                session.setRemoteCall(full.sourceCall);
            }
            const std::optional<Ies> ies = Ies::parse(full.payload);
            // Only IAX frames whose payload parses as elements can change keys: an AUTHREQ asking
            // for AES-128, or an RTKEY.
            if (full.type == frame_type::kIax && ies) {
                // keyFrom runs before session.receive, so when an AUTHREQ keys the leg, the ACK
                // that receive queues already goes out sealed.
                keyFrom(full, *ies);
            }
            Outbox out;
            // Frames receive does not deliver (ACKs, repeats, out-of-order frames) are consumed
            // here after any ACK or VNAK is sent, and the loop reads on.
            const Session::Verdict verdict = session.receive(full, Clock::now(), out);
            transmit(out);
            if (verdict == Session::Verdict::Deliver) {
                return Received{std::move(full), {}};
            }
        }
        // Reached when the deadline passes or recv fails.
        return std::nullopt;
    }

    // Reads until a full frame of this type and subclass arrives.
    std::optional<FullFrame> await(uint8_t type, uint32_t subclass, milliseconds timeout) {
        // Frames of any other kind that arrive first, voice included, are consumed and discarded.
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            // The remaining time is recomputed each round, so the whole search keeps to the one
            // timeout.
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            std::optional<Received> r = next(left);
            if (!r) {
                return std::nullopt;
            }
            if (r->full && r->full->type == type && r->full->subclass == subclass) {
                return r->full;
            }
        }
        return std::nullopt;
    }

    // Public so tests can restart it, key it, rotate its send key and set the remote call
    // directly.
    Session session;
    // Turned off, the phone ignores an AUTHREQ's request and stays in clear, so its AUTHREP goes
    // unsealed even though encryption was agreed.
    bool keysWhenAsked = true;
    // Counts RTKEY keys actually installed; the rotation tests compare it with the server's log.
    int keysTaken = 0;
    std::vector<Bytes> datagrams;  // all received, as they came

private:
    void keyFrom(const FullFrame& frame, const Ies& ies) {
        // Only the AES-128 bit of ENCRYPTION switches the leg to a key derived from the challenge
        // string and this phone's secret. A missing element reads as 0, and a missing challenge as
        // an empty string.
        if (frame.subclass == cmd::kAuthReq && keysWhenAsked &&
            (ies.u16(ie::kEncryption).value_or(0) & encryption::kAes128) != 0) {
            session.encryptWith(*deriveKey(ies.string(ie::kChallenge).value_or(""), secret_));
        }
        // An RTKEY carries the new key in the CHALLENGE element. Only exactly kKeyBytes bytes are
        // taken, and only the receive direction changes; the phone's send key stays as it was.
        const Bytes* key = ies.raw(ie::kChallenge);
        if (frame.subclass == cmd::kRtKey && key && key->size() == kKeyBytes) {
            Key next{};
            std::copy(key->begin(), key->end(), next.begin());
            session.takeReceiveKey(next);
            ++keysTaken;
        }
    }

    std::optional<Bytes> receiveRaw(Clock::time_point deadline) {
        // Remaining milliseconds, clamped at zero so a passed deadline still polls once without
        // blocking.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        // poll returns 1 when the single descriptor is readable. A timeout (0) or an error (-1)
        // both end the read as nullopt.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) != 1) {
            return std::nullopt;
        }
        // recv fills at most 4096 bytes, and the buffer is then cut to the datagram's length.
        Bytes buffer(4096);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            return std::nullopt;
        }
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }

    // Every datagram goes to this address; replies are read with recv, so their source is not
    // checked.
    Address server_;
    // Kept only to derive the key when an AUTHREQ asks for encryption.
    std::string secret_;
    int fd_ = -1;
};

// NEW elements common to every call: version, user, called number, and u-law as both format and
// capability. ENCRYPTION is added only for a nonzero offer, so offer 0 sends no element rather
// than a zero one.
Ies newCallIes(const std::string& user, const std::string& called, uint16_t offer) {
    Ies ies;
    ies.addU16(ie::kVersion, kProtocolVersion)
        .addString(ie::kUsername, user)
        .addString(ie::kCalledNumber, called)
        .addU32(ie::kFormat, format::kUlaw)
        .addU32(ie::kCapability, format::kUlaw);
    if (offer != 0) {
        ies.addU16(ie::kEncryption, offer);
    }
    return ies;
}

// NEW through the call-token exchange; returns the server's AUTHREQ.
std::optional<FullFrame> dial(ScriptedPhone& phone, const std::string& user,
                              const std::string& called, uint16_t offer) {
    // The first NEW carries an empty CALLTOKEN element to ask for a token; the server answers with
    // CALLTOKEN instead of starting the call.
    phone.send(frame_type::kIax, cmd::kNew,
               newCallIes(user, called, offer).addEmpty(ie::kCallToken).encode());
    const std::optional<FullFrame> token = phone.await(frame_type::kIax, cmd::kCallToken, 2s);
    const std::optional<Ies> tokenIes = token ? Ies::parse(token->payload) : std::nullopt;
    // A reply without a token string makes dial give up with nullopt.
    if (!tokenIes || !tokenIes->string(ie::kCallToken)) {
        return std::nullopt;
    }
    // The session is restarted so the second NEW opens the leg anew on the same local call number.
    phone.session.restart();
    // The second NEW repeats the same elements plus the server's token. Its AUTHREQ may already
    // have keyed the leg inside next by the time dial returns it.
    phone.send(frame_type::kIax, cmd::kNew,
               newCallIes(user, called, offer)
                   .addString(ie::kCallToken, *tokenIes->string(ie::kCallToken))
                   .encode());
    return phone.await(frame_type::kIax, cmd::kAuthReq, 2s);
}

void answerChallenge(ScriptedPhone& phone, const FullFrame& authReq, const std::string& secret) {
    // The challenge is answered with md5Answer of challenge and secret in MD5_RESULT. When the
    // AUTHREQ keyed the leg, this AUTHREP goes out sealed.
    const std::string challenge = Ies::parse(authReq.payload)->string(ie::kChallenge).value_or("");
    phone.send(frame_type::kIax, cmd::kAuthRep,
               Ies().addString(ie::kMd5Result, md5Answer(challenge, secret)).encode());
}

uint16_t encryptionOf(const FullFrame& frame) {
    // The ENCRYPTION value of a frame's payload, or 0 when the element is absent; the payload must
    // parse as elements.
    return Ies::parse(frame.payload)->u16(ie::kEncryption).value_or(0);
}

// Sends `count` u-law frames from index `first` from one phone (a full
// frame, then mini frames when `first` is 0; mini frames only otherwise),
// 20 ms apart, and returns the voice the other phone got meanwhile and
// shortly after.
std::vector<Bytes> relay(ScriptedPhone& from, ScriptedPhone& to, size_t first, size_t count) {
    // Voice seen by `to`, in arrival order, from full voice frames and mini frames alike.
    std::vector<Bytes> back;
    ScriptedPhone& phone = to;
    // Reads `to` for a window, keeping voice and ignoring other delivered frames. It returns early
    // once a read times out.
    const auto collect = [&](milliseconds window) {
        const auto until = Clock::now() + window;
        while (Clock::now() < until) {
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            std::optional<ScriptedPhone::Received> r = phone.next(left);
            if (!r) {
                return;
            }
            if (r->full && r->full->type == frame_type::kVoice) {
                back.push_back(r->full->payload);
            } else if (!r->full) {
                back.push_back(r->voice);
            }
        }
    };
    for (size_t i = first; i < first + count; ++i) {
        // Timestamps sit on the 20 ms grid starting at 20: frame 0 at 20 ms, frame 4 at 100 ms,
        // frame 120 at 2420 ms.
        const auto timestamp = static_cast<uint32_t>(kVoiceStep * (i + 1));
        // Only index 0 goes as a full voice frame. Runs that continue from a later index send mini
        // frames only.
        if (i == 0) {
            from.send(frame_type::kVoice, format::kUlaw, voiceFrame(i), timestamp);
        } else {
            from.sendMini(timestamp, voiceFrame(i));
        }
        // Listening for one frame interval after each send paces the frames about 20 ms apart and
        // picks up returning voice as it comes.
        collect(milliseconds(kVoiceStep));
    }
    // A final 300 ms catches frames still in flight.
    collect(300ms);
    // With two phones, `from` was never read during the run, so one read lets its session take the
    // ACK of its full voice frame. With one phone, collect already consumed that ACK.
    if (&from != &to) {
        from.next(100ms);  // the ACK of the full frame
    }
    return back;
}

// The same phone sends and listens, so a call to extension 600 gets each frame back.
std::vector<Bytes> echo(ScriptedPhone& phone, size_t first, size_t count) {
    return relay(phone, phone, first, count);
}

// The voice relay should return for these indices, in order.
std::vector<Bytes> voiceFrames(size_t first, size_t count) {
    std::vector<Bytes> frames;
    for (size_t i = first; i < first + count; ++i) {
        frames.push_back(voiceFrame(i));
    }
    return frames;
}

// Every datagram from this index on is a sealed frame: whole blocks after
// the clear call numbers, at least the padding block and one more.
bool allSealed(const std::vector<Bytes>& datagrams, size_t from) {
    return std::all_of(
        datagrams.begin() + static_cast<std::ptrdiff_t>(from), datagrams.end(), [](const Bytes& d) {
            // The high bit of the first byte marks an IAX2 full frame. Such a frame keeps
            // kClearFullBytes in clear, while a mini frame (or an empty datagram) keeps
            // kClearMiniBytes.
            const size_t clear = !d.empty() && (d[0] & 0x80) ? kClearFullBytes : kClearMiniBytes;
            // With 16-byte AES blocks the sealed part must be 32, 48, 64… bytes; a single block,
            // or 40 bytes, fails. A start index equal to the size checks nothing and yields true.
            return d.size() >= clear + 2 * kCipherBlock && (d.size() - clear) % kCipherBlock == 0;
        });
}

class ServerEncryptionTest : public ::testing::Test {
protected:
    // Writes kUsers to users.conf in the temp directory and starts the server with extra
    // command-line options. The test stops if it did not start.
    void start(const std::vector<std::string>& options = {}) {
        server = startServer(dir.file("users.conf").toStdString(), kUsers, host, options);
        ASSERT_TRUE(server) << "the test server did not start";
    }

    // An inbound call of user to the echo, up to its ANSWER.
    void callEcho(ScriptedPhone& phone, const std::string& user, const std::string& secret,
                  uint16_t offer) {
        // Extension 600 answers with echo. The AUTHREQ must agree AES-128 and must have keyed the
        // phone, so the AUTHREP goes sealed; ACCEPT and ANSWER must then open with the derived
        // key.
        const std::optional<FullFrame> authReq = dial(phone, user, "600", offer);
        ASSERT_TRUE(authReq);
        EXPECT_EQ(encryptionOf(*authReq), encryption::kAes128);
        ASSERT_TRUE(phone.session.encrypted());
        answerChallenge(phone, *authReq, secret);
        ASSERT_TRUE(phone.await(frame_type::kIax, cmd::kAccept, 3s));
        ASSERT_TRUE(phone.await(frame_type::kControl, control::kAnswer, 3s));
        EXPECT_TRUE(server->waitFor("encrypted " + user, 2s));
    }

    // REGREQ through the call token and the challenge, in clear as always.
    void registerAs(ScriptedPhone& phone, const std::string& user, const std::string& secret) {
        // Built fresh each time, so each REGREQ carries the username and refresh plus only that
        // round's own element.
        const auto regReq = [&] {
            return Ies().addString(ie::kUsername, user).addU16(ie::kRefresh, kRefresh);
        };
        // Registration takes three REGREQs: one asking for a token, one with the token, and one
        // with the MD5 answer to REGAUTH's challenge.
        phone.send(frame_type::kIax, cmd::kRegReq, regReq().addEmpty(ie::kCallToken).encode());
        const std::optional<FullFrame> token = phone.await(frame_type::kIax, cmd::kCallToken, 2s);
        ASSERT_TRUE(token);
        phone.session.restart();
        phone.send(
            frame_type::kIax, cmd::kRegReq,
            regReq()
                .addString(ie::kCallToken, *Ies::parse(token->payload)->string(ie::kCallToken))
                .encode());
        const std::optional<FullFrame> regAuth = phone.await(frame_type::kIax, cmd::kRegAuth, 2s);
        ASSERT_TRUE(regAuth);
        // Registration never agrees encryption, so the phone's session stays clear through REGACK.
        EXPECT_EQ(encryptionOf(*regAuth), 0);
        const std::string challenge = *Ies::parse(regAuth->payload)->string(ie::kChallenge);
        phone.send(frame_type::kIax, cmd::kRegReq,
                   regReq().addString(ie::kMd5Result, md5Answer(challenge, secret)).encode());
        ASSERT_TRUE(phone.await(frame_type::kIax, cmd::kRegAck, 2s));
        ASSERT_TRUE(server->waitFor("registered " + user, 2s));
    }

    // Takes the server's NEW on a new leg: challenges it asking for
    // encryption, keyed from the moment the AUTHREQ is out; returns the
    // AUTHREP.
    static std::optional<FullFrame> challengeEncrypted(ScriptedPhone& phone,
                                                       const FullFrame& newCall, uint16_t localCall,
                                                       const std::string& challenge,
                                                       const std::string& secret) {
        // The new leg takes the server's source call before the NEW is fed in, so the ACK it
        // queues addresses the server's leg.
        phone.startLeg(localCall);
        phone.session.setRemoteCall(newCall.sourceCall);
        Outbox ack;
        // receive sequences the NEW and queues its ACK; the verdict is not needed.
        phone.session.receive(newCall, Clock::now(), ack);
        phone.transmit(ack);
        // Sent before encryptWith, so the AUTHREQ itself leaves in clear.
        phone.send(frame_type::kIax, cmd::kAuthReq,
                   Ies()
                       .addU16(ie::kAuthMethods, auth_method::kMd5)
                       .addString(ie::kChallenge, challenge)
                       .addU16(ie::kEncryption, encryption::kAes128)
                       .encode());
        // Keyed right after sending, so the server's ACK, its AUTHREP and everything later must
        // open with the key from this challenge and secret.
        phone.session.encryptWith(*deriveKey(challenge, secret));
        return phone.await(frame_type::kIax, cmd::kAuthRep, 3s);
    }

    // The refresh value every REGREQ carries.
    static constexpr uint16_t kRefresh = 60;

    // Holds users.conf, and the capture file, for the fixture's lifetime.
    TempDir dir;
    std::unique_ptr<Process> server;
    std::string host;
};

TEST_F(ServerEncryptionTest, EchoCallIsEncryptedFromTheAuthrepOn) {
    start();
    ScriptedPhone phone(addressOf(host), 7, "s3cret");
    const std::optional<FullFrame> authReq = dial(phone, "alice", "600", encryption::kAes128);
    ASSERT_TRUE(authReq);
    // The AUTHREQ itself came in clear, with the agreement.
    EXPECT_EQ(encryptionOf(*authReq), encryption::kAes128);
    // Datagrams received up to and including the AUTHREQ; every one after this index must be
    // sealed.
    const size_t afterChallenge = phone.datagrams.size();
    answerChallenge(phone, *authReq, "s3cret");
    ASSERT_TRUE(phone.await(frame_type::kIax, cmd::kAccept, 3s));
    ASSERT_TRUE(phone.await(frame_type::kControl, control::kAnswer, 3s));
    EXPECT_TRUE(server->waitFor("encrypted alice", 2s));

    constexpr size_t kFrames = 10;
    // Payloads are compared, so a frame sealed with a key the phone lacks is skipped in next and
    // shows up as missing.
    EXPECT_EQ(echo(phone, 0, kFrames), voiceFrames(0, kFrames));
    phone.send(frame_type::kIax, cmd::kHangup, {});
    EXPECT_TRUE(server->waitFor("hangup alice", 2s));
    // One more read records the server's ACK of the HANGUP, which allSealed then checks too.
    phone.next(300ms);

    // More datagrams than echoed frames came after the challenge (ACK, ACCEPT and ANSWER besides
    // the voice), so allSealed covers a real range.
    EXPECT_GT(phone.datagrams.size(), afterChallenge + kFrames);
    EXPECT_TRUE(allSealed(phone.datagrams, afterChallenge));
    // Offered without taking new keys: none came.
    EXPECT_EQ(phone.keysTaken, 0);
    EXPECT_EQ(server->count("rtkey"), 0);
}

TEST_F(ServerEncryptionTest, ServerRotatesItsKeyAndTakesThePhones) {
    start({"--key-rotation", "1"});
    ScriptedPhone phone(addressOf(host), 8, "s3cret");
    ASSERT_NO_FATAL_FAILURE(callEcho(phone, "alice", "s3cret", kOfferWithRotation));

    // The first new key precedes the first voice; more follow every second.
    std::vector<Bytes> back = echo(phone, 0, 1);
    EXPECT_EQ(phone.keysTaken, 1);
    EXPECT_EQ(back, voiceFrames(0, 1));
    constexpr size_t kFrames = 120;  // 2.4 s
    EXPECT_EQ(echo(phone, 1, kFrames), voiceFrames(1, kFrames));
    // 2.4 s of voice at one new key a second gives at least two more keys, three in all.
    EXPECT_GE(phone.keysTaken, 3);
    // Every key the phone took appears in the server's log.
    EXPECT_GE(server->count("rtkey alice"), phone.keysTaken);

    // The phone's own new key, sent with the old one, serves what follows.
    const Key mine = *randomKey();
    // The RTKEY goes sealed with the old key; only after it does the phone switch its send key.
    phone.send(frame_type::kIax, cmd::kRtKey, Ies().add(ie::kChallenge, mine).encode());
    phone.session.rotateSendKey(mine);
    EXPECT_TRUE(server->waitFor("rtkey-in alice", 2s));
    // The run continues at index 121 with mini frames only, all sealed under the phone's new key.
    EXPECT_EQ(echo(phone, 1 + kFrames, 10), voiceFrames(1 + kFrames, 10));
}

TEST_F(ServerEncryptionTest, AuthrepUnderAnotherKeyNeverGetsTheCallUp) {
    start();
    const struct {
        const char* what;
        const char* secret;  // what the phone keys and answers with
        bool keys;
    } cases[] = {
        {"wrong secret", "not-s3cret", true},
        {"right answer in clear", "s3cret", false},
    };
    uint16_t call = 20;
    for (const auto& c : cases) {
        // Case one keys with a wrong secret, so the AUTHREP does not open at the server. In case
        // two, keysWhenAsked is off, so the correct AUTHREP goes unsealed although encryption was
        // agreed.
        ScriptedPhone phone(addressOf(host), ++call, c.secret);
        phone.keysWhenAsked = c.keys;
        const std::optional<FullFrame> authReq = dial(phone, "alice", "600", encryption::kAes128);
        ASSERT_TRUE(authReq) << c.what;
        answerChallenge(phone, *authReq, c.secret);
        // In neither case does an ACCEPT arrive within 2 s.
        EXPECT_FALSE(phone.await(frame_type::kIax, cmd::kAccept, 2s)) << c.what;
    }
    EXPECT_EQ(server->count("call alice"), 0);
    EXPECT_EQ(server->count("encrypted"), 0);
}

TEST_F(ServerEncryptionTest, UsersAllowRequireOrRefuseEncryption) {
    start();
    const struct {
        const char* user;
        const char* secret;
        uint16_t offer;
        uint16_t agreed;  // ENCRYPTION in the AUTHREQ
        bool accepted;
    } cases[] = {
        {"bob", "b0bpw", 0, 0, true},                     // allows, clear
        {"dave", "d4vepw", kOfferWithRotation, 0, true},  // off: clear
        {"carol", "c4rolpw", 0, 0, false},                // requires
        {"carol", "c4rolpw", encryption::kAes128, encryption::kAes128, true},
    };
    uint16_t call = 30;
    for (const auto& c : cases) {
        // A failure label built from the user and the offered bits.
        const std::string what = std::string(c.user) + " offering " + std::to_string(c.offer);
        ScriptedPhone phone(addressOf(host), ++call, c.secret);
        const std::optional<FullFrame> authReq = dial(phone, c.user, "600", c.offer);
        ASSERT_TRUE(authReq) << what;
        EXPECT_EQ(encryptionOf(*authReq), c.agreed) << what;
        // Since keysWhenAsked defaults on, the phone is keyed exactly when the AUTHREQ agreed.
        EXPECT_EQ(phone.session.encrypted(), c.agreed != 0) << what;
        answerChallenge(phone, *authReq, c.secret);
        if (c.accepted) {
            EXPECT_TRUE(phone.await(frame_type::kIax, cmd::kAccept, 2s)) << what;
        } else {
            const std::optional<FullFrame> reject = phone.await(frame_type::kIax, cmd::kReject, 2s);
            ASSERT_TRUE(reject) << what;
            const std::optional<Ies> ies = Ies::parse(reject->payload);
            // The cause code and text with which the server refuses a clear call for a user who
            // requires encryption.
            EXPECT_EQ(ies->u8(ie::kCauseCode), 50) << what;
            EXPECT_EQ(ies->string(ie::kCause), "No authority found") << what;
        }
    }
    // Only carol's offering call ends encrypted: bob and dave stayed clear, and her first call was
    // rejected.
    EXPECT_EQ(server->count("encrypted"), 1);
    EXPECT_EQ(server->count("reject carol No authority found"), 1);
}

TEST_F(ServerEncryptionTest, ServerCallsARegisteredUserWithAnEncryptedAuthrep) {
    start();
    ScriptedPhone phone(addressOf(host), 40, "s3cret");
    ASSERT_NO_FATAL_FAILURE(registerAs(phone, "alice", "s3cret"));

    // Makes the server place a call to the registered alice.
    server->write("call alice");
    const std::optional<FullFrame> newCall = phone.await(frame_type::kIax, cmd::kNew, 3s);
    ASSERT_TRUE(newCall);
    const std::optional<Ies> offer = Ies::parse(newCall->payload);
    // As caller, the server offers AES-128 with rotation and names no user.
    EXPECT_EQ(offer->u16(ie::kEncryption), kOfferWithRotation);
    EXPECT_FALSE(offer->string(ie::kUsername));

    // The phone, as callee, chooses the challenge; any string works.
    const std::string challenge = "481516234";
    const size_t beforeAuthRep = phone.datagrams.size();
    const std::optional<FullFrame> authRep =
        challengeEncrypted(phone, *newCall, 41, challenge, "s3cret");
    ASSERT_TRUE(authRep);
    EXPECT_EQ(Ies::parse(authRep->payload)->string(ie::kMd5Result), md5Answer(challenge, "s3cret"));
    // (The server's ACK of the AUTHREQ went in clear, as Asterisk's does.)
    EXPECT_GT(phone.datagrams.size(), beforeAuthRep);
    // Only the newest datagram, the AUTHREP, is checked; the ones before it include the server's
    // clear ACK of the AUTHREQ.
    EXPECT_TRUE(allSealed(phone.datagrams, phone.datagrams.size() - 1));
    EXPECT_TRUE(server->waitFor("encrypted alice", 2s));

    // ACCEPT and ANSWER go sealed, since the phone is already keyed.
    phone.send(frame_type::kIax, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw).encode());
    phone.send(frame_type::kControl, control::kAnswer, {});
    ASSERT_TRUE(server->waitFor("answer alice", 2s));
    EXPECT_EQ(echo(phone, 0, 5), voiceFrames(0, 5));

    // As caller the server keeps its key, but takes the phone's.
    const Key mine = *randomKey();
    phone.send(frame_type::kIax, cmd::kRtKey, Ies().add(ie::kChallenge, mine).encode());
    phone.session.rotateSendKey(mine);
    EXPECT_TRUE(server->waitFor("rtkey-in alice", 2s));
    EXPECT_EQ(echo(phone, 5, 5), voiceFrames(5, 5));
    EXPECT_EQ(phone.keysTaken, 0);
    EXPECT_EQ(server->count("rtkey alice"), 0);
}

TEST_F(ServerEncryptionTest, ServerHangsUpWhenTheUserRequiresItAndThePhoneDoesNotAsk) {
    start();
    ScriptedPhone phone(addressOf(host), 70, "c4rolpw");
    ASSERT_NO_FATAL_FAILURE(registerAs(phone, "carol", "c4rolpw"));
    server->write("call carol");
    const std::optional<FullFrame> newCall = phone.await(frame_type::kIax, cmd::kNew, 3s);
    ASSERT_TRUE(newCall);
    EXPECT_EQ(Ies::parse(newCall->payload)->u16(ie::kEncryption), kOfferWithRotation);
    // Takes the leg as challengeEncrypted does, but the phone never keys it.
    phone.startLeg(71);
    phone.session.setRemoteCall(newCall->sourceCall);
    Outbox ack;
    phone.session.receive(*newCall, Clock::now(), ack);
    phone.transmit(ack);
    // This AUTHREQ has no ENCRYPTION element, so it leaves the call in clear.
    phone.send(frame_type::kIax, cmd::kAuthReq,
               Ies()
                   .addU16(ie::kAuthMethods, auth_method::kMd5)
                   .addString(ie::kChallenge, "161803398")
                   .encode());
    // No answer to a challenge that would leave the call in clear.
    const std::optional<FullFrame> hangup = phone.await(frame_type::kIax, cmd::kHangup, 3s);
    ASSERT_TRUE(hangup);
    // Cause 50, as in the reject of a clear inbound call.
    EXPECT_EQ(Ies::parse(hangup->payload)->u8(ie::kCauseCode), 50);
    EXPECT_TRUE(server->waitFor("hangup carol", 2s));
    EXPECT_EQ(server->count("encrypted"), 0);
}

TEST_F(ServerEncryptionTest, BridgedUsersEachHaveTheirOwnKey) {
    start();
    ScriptedPhone bob(addressOf(host), 60, "b0bpw");
    ASSERT_NO_FATAL_FAILURE(registerAs(bob, "bob", "b0bpw"));
    ScriptedPhone alice(addressOf(host), 61, "s3cret");
    // alice dials bob's user name, and the server then places a NEW to the registered bob.
    const std::optional<FullFrame> authReq = dial(alice, "alice", "bob", encryption::kAes128);
    ASSERT_TRUE(authReq);
    answerChallenge(alice, *authReq, "s3cret");
    ASSERT_TRUE(alice.await(frame_type::kIax, cmd::kAccept, 3s));

    const std::optional<FullFrame> newCall = bob.await(frame_type::kIax, cmd::kNew, 3s);
    ASSERT_TRUE(newCall);
    // bob's leg is keyed from a different challenge and secret, so the two legs' keys are
    // unrelated.
    const std::optional<FullFrame> authRep =
        challengeEncrypted(bob, *newCall, 62, "271828182", "b0bpw");
    ASSERT_TRUE(authRep);
    bob.send(frame_type::kIax, cmd::kAccept, Ies().addU32(ie::kFormat, format::kUlaw).encode());
    bob.send(frame_type::kControl, control::kAnswer, {});
    ASSERT_TRUE(alice.await(frame_type::kControl, control::kAnswer, 3s));
    EXPECT_TRUE(server->waitFor("encrypted alice", 2s));
    EXPECT_TRUE(server->waitFor("encrypted bob", 2s));

    // Decrypted from one leg's key, encrypted with the other's.
    EXPECT_EQ(relay(alice, bob, 0, 5), voiceFrames(0, 5));
    EXPECT_EQ(relay(bob, alice, 0, 5), voiceFrames(0, 5));
}

TEST_F(ServerEncryptionTest, CaptureShowsNoElementsAfterTheChallengeAndNoSecret) {
    // Packet capture needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "capturing needs root";
    }
    start();
    ScriptedPhone phone(addressOf(host), 50, "s3cret");
    const std::string pcap = dir.file("encrypted.pcap").toStdString();
    // The capture records traffic on the server's port and the phone's.
    Capture capture(pcap, {addressOf(host).port, phone.port()});
    const std::optional<FullFrame> authReq = dial(phone, "alice", "600", kOfferWithRotation);
    ASSERT_TRUE(authReq);
    // Computed here so the raw capture can be searched for it.
    const std::string answer =
        md5Answer(*Ies::parse(authReq->payload)->string(ie::kChallenge), "s3cret");
    answerChallenge(phone, *authReq, "s3cret");
    ASSERT_TRUE(phone.await(frame_type::kControl, control::kAnswer, 3s));
    EXPECT_EQ(echo(phone, 0, 10), voiceFrames(0, 10));
    phone.send(frame_type::kIax, cmd::kHangup, {});
    EXPECT_TRUE(server->waitFor("hangup alice", 2s));

    // tshark reads the NEWs, the call token and the AUTHREQ; after that no
    // frame decodes to information elements.
    const std::vector<std::string> lines = capture.details();
    // The AUTHREQ's line in tshark's details; the first later line starting "Frame " begins the
    // next frame.
    const auto authReqLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("IAX subclass: AUTHREQ") != std::string::npos;
    });
    ASSERT_NE(authReqLine, lines.end());
    const auto nextFrame = std::find_if(
        authReqLine, lines.end(), [](const std::string& l) { return l.rfind("Frame ", 0) == 0; });
    ASSERT_NE(nextFrame, lines.end());
    const auto elements = [](auto begin, auto end) {
        return std::count_if(begin, end, [](const std::string& l) {
            return l.find("Information Element") != std::string::npos;
        });
    };
    // Frames up to the AUTHREQ decode to elements; nothing after it does.
    EXPECT_GT(elements(lines.begin(), nextFrame), 0);
    EXPECT_EQ(elements(nextFrame, lines.end()), 0);
    // Frame numbers of frames carrying a challenge; the first is the AUTHREQ.
    const std::vector<std::string> challenges =
        capture.decode("iax2.iax.auth.challenge", {"frame.number"});
    ASSERT_FALSE(challenges.empty());
    // tshark must report no problems for any frame up to the AUTHREQ.
    EXPECT_EQ(capture.problems("frame.number <= " + challenges.front()),
              std::vector<std::string>{});

    // The raw pcap bytes must contain neither the secret nor the MD5 answer.
    const QByteArray bytes = readBytes(QString::fromStdString(pcap));
    EXPECT_GT(bytes.size(), 0);
    EXPECT_FALSE(bytes.contains("s3cret"));
    EXPECT_FALSE(bytes.contains(answer.c_str()));
}

}  // namespace
}  // namespace pelora::test
