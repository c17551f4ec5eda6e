// udp-relay: a user-space UDP relay that drops, duplicates, delays and
// reorders datagrams, for network-fault tests on machines without netem.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;
using Datagram = std::vector<unsigned char>;

// A held-back datagram goes out after the next one of its direction, or after
// this long when nothing follows.
constexpr Micros kReorderHoldMax{50'000};
// Large enough for any UDP payload.
constexpr size_t kMaxDatagram = 65536;
// Bounds the work per readable socket so timers stay on time under a flood.
constexpr int kMaxReadsPerWakeup = 256;

// A socket address with its real length; len is what bind, sendto and getsockname take.
struct Endpoint {
    sockaddr_storage addr{};
    socklen_t len = 0;

    const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
    int family() const { return addr.ss_family; }
};

// Probabilities lie in 0 to 1, delay and jitter are milliseconds and not negative, and durationS 0
// means run until a signal.
struct Options {
    Endpoint listen;
    Endpoint to;
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;
    int64_t delayMs = 0;
    int64_t jitterMs = 0;
    uint64_t seed = 1;
    double durationS = 0;
};

void usage(FILE* out) {
    std::fputs(
        "usage: udp-relay --to IP:PORT [--listen IP:PORT] [--drop P] [--duplicate P]\n"
        "                 [--reorder P] [--delay-ms N] [--jitter-ms N] [--seed N]\n"
        "                 [--duration-s N]\n",
        out);
}

// Resolves "IP:PORT", "[IPv6]:PORT", ":PORT" or "PORT"; an empty host means 127.0.0.1.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
    std::string host;
    std::string_view port = text;
    // The last colon splits host from port: "[::1]:5000" gives host "[::1]" and port "5000", while
    // "5000" alone leaves the host empty.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
        host = "127.0.0.1";
    }
    unsigned portNumber = 0;
    // The port must be all digits, up to 65535; port 0 passes and lets the kernel pick one when
    // binding.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() ||
        portNumber > 65535) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The service is always the digits just checked, so no service name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* result = nullptr;
    const std::string service = std::to_string(portNumber);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || !result) {
        return std::nullopt;
    }
    Endpoint ep;
    std::memcpy(&ep.addr, result->ai_addr, result->ai_addrlen);
    ep.len = result->ai_addrlen;
    ::freeaddrinfo(result);
    return ep;
}

// Gives "[addr]:port" for IPv6 and "addr:port" otherwise, for messages and the startup line.
std::string formatEndpoint(const Endpoint& ep) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ep.family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ep.addr);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ep.addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

// Family, port and address bytes: equal keys mean the same peer.
std::string endpointKey(const Endpoint& ep) {
    // An IPv4 key is 7 bytes (family, 2 port bytes, 4 address bytes) and an IPv6 key 19; port and
    // address stay in network byte order on both sides of a comparison.
    std::string key(1, static_cast<char>(ep.family()));
    if (ep.family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ep.addr);
        key.append(reinterpret_cast<const char*>(&in6->sin6_port), sizeof in6->sin6_port);
        key.append(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ep.addr);
        key.append(reinterpret_cast<const char*>(&in->sin_port), sizeof in->sin_port);
        key.append(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
    }
    return key;
}

bool isLoopback(const Endpoint& ep) {
    if (ep.family() == AF_INET6) {
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&ep.addr)->sin6_addr);
    }
    const auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(&ep.addr)->sin_addr.s_addr);
    return (ip >> 24) == 127;
}

// Only text that from_chars reads whole passes: "12" does, "12ms", "" and " 12" do not.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool parseProbability(std::string_view text, double& value) {
    return parseNumber(text, value) && value >= 0.0 && value <= 1.0;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    // Port 0 by default: the kernel picks a free port, and main prints the one it got.
    options.listen = *parseEndpoint("127.0.0.1:0");
    bool haveTo = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        std::string_view value;
        if (name == "--help" || name == "-h") {
            usage(stdout);
            std::exit(0);
        }
        // Both "--name value" and "--name=value".
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (i + 1 < argc) {
            // Without '=', the next argument is the value, even if it starts with "--".
            value = argv[++i];
        } else {
            std::fprintf(stderr, "udp-relay: %s needs a value\n", argv[i]);
            return std::nullopt;
        }
        bool ok = false;
        if (name == "--listen" || name == "--to") {
            const auto ep = parseEndpoint(value);
            ok = ep.has_value();
            if (ok) {
                (name == "--to" ? options.to : options.listen) = *ep;
                haveTo = haveTo || name == "--to";
            }
        } else if (name == "--drop") {
            ok = parseProbability(value, options.drop);
        } else if (name == "--duplicate") {
            ok = parseProbability(value, options.duplicate);
        } else if (name == "--reorder") {
            ok = parseProbability(value, options.reorder);
        } else if (name == "--delay-ms") {
            ok = parseNumber(value, options.delayMs) && options.delayMs >= 0;
        } else if (name == "--jitter-ms") {
            ok = parseNumber(value, options.jitterMs) && options.jitterMs >= 0;
        } else if (name == "--seed") {
            ok = parseNumber(value, options.seed);
        } else if (name == "--duration-s") {
            ok = parseNumber(value, options.durationS) && options.durationS >= 0;
        } else {
            std::fprintf(stderr, "udp-relay: unknown option %.*s\n", static_cast<int>(name.size()),
                         name.data());
            usage(stderr);
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "udp-relay: bad value for %.*s: %.*s\n",
                         static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()),
                         value.data());
            return std::nullopt;
        }
    }
    if (!haveTo) {
        std::fputs("udp-relay: --to is required\n", stderr);
        usage(stderr);
        return std::nullopt;
    }
    return options;
}

// Closes the descriptor when the owner goes away.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // Swapping hands the old descriptor to other, whose destructor then closes it.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A non-blocking UDP socket bound to ep; -1 on failure with errno set.
int openBoundSocket(const Endpoint& ep) {
    const int fd = ::socket(ep.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Test clients send in bursts; a larger buffer keeps the kernel from
    // dropping on its own and skewing the counts. Best effort only.
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // errno is kept across close so the caller's message reports why bind failed.
    if (::bind(fd, ep.sa(), ep.len) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads back the bound address, which gives the real port after binding to port 0.
Endpoint localAddress(int fd) {
    Endpoint ep;
    ep.len = sizeof ep.addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ep.addr), &ep.len);
    return ep;
}

// Where upstream sockets bind: loopback towards a loopback server, as the
// tests use, otherwise the wildcard address so the kernel can route anywhere.
Endpoint upstreamBindAddress(const Endpoint& to) {
    // The port stays 0, so each upstream socket gets its own ephemeral port and the server sees
    // every client as a separate source.
    Endpoint ep;
    if (to.family() == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ep.addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = isLoopback(to) ? in6addr_loopback : in6addr_any;
        ep.len = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&ep.addr);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(isLoopback(to) ? INADDR_LOOPBACK : INADDR_ANY);
        ep.len = sizeof *in;
    }
    return ep;
}

// Directions index Flow::lanes: 0 for client to server, 1 for server to client.
enum Direction { kToServer = 0, kToClient = 1 };

struct Held {
    Clock::time_point deadline;
    Datagram data;
};

struct Lane {
    // One generator per direction of each client, so the decisions depend only
    // on the order of datagrams in that direction, not on how the two
    // directions interleave in time: the same seed then gives the same counts.
    std::mt19937 rng;
    std::deque<Held> held;
};

// One client address with its own upstream socket; whatever the server sends to that socket goes
// back to this client alone.
struct Flow {
    Endpoint client;
    Fd upstream;
    Lane lanes[2];
};

// A datagram waiting out its delay; hold rides along so the reorder decision is applied when it is
// released.
struct Pending {
    Clock::time_point due;
    uint64_t order;  // keeps equal due times first-in, first-out
    size_t flow;
    Direction direction;
    bool hold;
    Datagram data;
};

// Earliest due time on top of the heap.
bool laterThan(const Pending& a, const Pending& b) {
    // As the heap comparison this puts the earliest due, and among equal ones the lowest order, at
    // pending_.front().
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

struct Counters {
    uint64_t forwarded = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t sendErrors = 0;
};

// Probabilities compare against the raw 32-bit output rather than going through
// a std:: distribution, whose results differ between standard libraries.
uint64_t threshold(double probability) {
    // Scales to mt19937's 2^32 range: 0.25 gives 1073741824, so rng() < threshold for about a
    // quarter of draws; 1.0 gives 2^32, above every draw.
    return static_cast<uint64_t>(probability * 4294967296.0);
}

class Relay {
public:
    // options is kept by reference, so the Options given must outlive the Relay, as main's does.
    Relay(const Options& options, Fd listen, Fd signals)
        : options_(options),
          listen_(std::move(listen)),
          signals_(std::move(signals)),
          upstreamBind_(upstreamBindAddress(options.to)),
          dropThreshold_(threshold(options.drop)),
          duplicateThreshold_(threshold(options.duplicate)),
          reorderThreshold_(threshold(options.reorder)),
          buffer_(kMaxDatagram) {}

    void run() {
        const auto start = Clock::now();
        const std::optional<Clock::time_point> end =
            options_.durationS > 0
                ? std::optional(start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options_.durationS)))
                : std::nullopt;
        std::vector<pollfd> fds;
        while (!stop_) {
            auto now = Clock::now();
            // Timers fire before the end check, so what is due by the end still goes out;
            // datagrams due later are never sent.
            fireTimers(now);
            if (end && now >= *end) {
                break;
            }
            fds.clear();
            // Slot 0 is the signal descriptor, slot 1 the listening socket, and slot i + 2 the
            // upstream socket of flow i.
            fds.push_back({signals_.get(), POLLIN, 0});
            fds.push_back({listen_.get(), POLLIN, 0});
            for (const auto& flow : flows_) {
                fds.push_back({flow->upstream.get(), POLLIN, 0});
            }
            const int ready = ::poll(fds.data(), fds.size(), pollTimeoutMs(now, end));
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                std::perror("udp-relay: poll");
                break;
            }
            // Any event on the signal descriptor, from SIGINT or SIGTERM, ends the loop; the
            // signal itself is not read.
            if (fds[0].revents != 0) {
                stop_ = true;
                break;
            }
            if (fds[1].revents != 0) {
                readFromClients();
            }
            // Only flows that existed when fds was built have a slot in it.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    readFromServer(i - 2);
                }
            }
        }
    }

    const Counters& counters() const { return counters_; }

private:
    void fireTimers(Clock::time_point now) {
        // pending_ is a heap under laterThan, so front is the earliest due; pop_heap moves it to
        // the back for removal.
        while (!pending_.empty() && pending_.front().due <= now) {
            std::pop_heap(pending_.begin(), pending_.end(), laterThan);
            Pending item = std::move(pending_.back());
            pending_.pop_back();
            // release may send now or put the datagram in its lane's held queue, which the loop
            // below then checks.
            release(item.flow, item.direction, std::move(item.data), item.hold, now);
        }
        for (size_t f = 0; f < flows_.size(); ++f) {
            for (int d = 0; d < 2; ++d) {
                auto& held = flows_[f]->lanes[d].held;
                // Deadlines grow in push order, so the expired ones are at the front.
                while (!held.empty() && held.front().deadline <= now) {
                    transmit(f, static_cast<Direction>(d), held.front().data);
                    held.pop_front();
                }
            }
        }
    }

    int pollTimeoutMs(Clock::time_point now, std::optional<Clock::time_point> end) const {
        std::optional<Clock::time_point> next = end;
        const auto consider = [&next](Clock::time_point t) {
            if (!next || t < *next) {
                next = t;
            }
        };
        if (!pending_.empty()) {
            consider(pending_.front().due);
        }
        for (const auto& flow : flows_) {
            for (const auto& lane : flow->lanes) {
                if (!lane.held.empty()) {
                    consider(lane.held.front().deadline);
                }
            }
        }
        if (!next) {
            // -1 makes poll wait without a timeout when nothing is pending, held or bounded by an
            // end time.
            return -1;
        }
        if (*next <= now) {
            return 0;
        }
        // Rounded up: waking early would only spin until the deadline.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        // A deadline 1.2 ms away gives 2 ms; waits are capped at one minute.
        return static_cast<int>(std::min<int64_t>(wait, 60'000));
    }

    void readFromClients() {
        for (int n = 0; n < kMaxReadsPerWakeup; ++n) {
            Endpoint from;
            from.len = sizeof from.addr;
            const ssize_t size = ::recvfrom(listen_.get(), buffer_.data(), buffer_.size(), 0,
                                            reinterpret_cast<sockaddr*>(&from.addr), &from.len);
            // A negative result, usually EAGAIN on this non-blocking socket, means the queue is
            // empty for now.
            if (size < 0) {
                return;
            }
            const auto flow = flowFor(from);
            // No upstream socket could be opened, so this datagram is discarded without being
            // counted.
            if (!flow) {
                continue;
            }
            applyFaults(*flow, kToServer, Datagram(buffer_.begin(), buffer_.begin() + size));
        }
    }

    void readFromServer(size_t flow) {
        for (int n = 0; n < kMaxReadsPerWakeup; ++n) {
            Endpoint from;
            from.len = sizeof from.addr;
            const ssize_t size =
                ::recvfrom(flows_[flow]->upstream.get(), buffer_.data(), buffer_.size(), 0,
                           reinterpret_cast<sockaddr*>(&from.addr), &from.len);
            if (size < 0) {
                return;
            }
            // The upstream socket is not connected (so that ICMP errors do not
            // surface on it); strangers are filtered here instead.
            if (endpointKey(from) != toKey_) {
                continue;
            }
            applyFaults(flow, kToClient, Datagram(buffer_.begin(), buffer_.begin() + size));
        }
    }

    // Finds the client's flow or makes one with a fresh upstream socket; flows are never removed,
    // so an index stays valid for the relay's life.
    std::optional<size_t> flowFor(const Endpoint& client) {
        const auto key = endpointKey(client);
        if (const auto it = flowIndex_.find(key); it != flowIndex_.end()) {
            return it->second;
        }
        Fd upstream(openBoundSocket(upstreamBind_));
        if (upstream.get() < 0) {
            std::fprintf(stderr, "udp-relay: cannot open upstream socket for %s: %s\n",
                         formatEndpoint(client).c_str(), std::strerror(errno));
            return std::nullopt;
        }
        const size_t index = flows_.size();
        auto flow = std::make_unique<Flow>();
        flow->client = client;
        flow->upstream = std::move(upstream);
        for (uint32_t d = 0; d < 2; ++d) {
            // Seeded from both halves of the seed, the flow index and the direction: the same seed
            // and the same order of new clients give every lane the same stream.
            std::seed_seq seq{static_cast<uint32_t>(options_.seed),
                              static_cast<uint32_t>(options_.seed >> 32),
                              static_cast<uint32_t>(index), d};
            flow->lanes[d].rng.seed(seq);
        }
        flows_.push_back(std::move(flow));
        flowIndex_.emplace(key, index);
        return index;
    }

    // Applies the faults to one datagram that arrived for the given direction.
    void applyFaults(size_t flow, Direction direction, Datagram data) {
        auto& rng = flows_[flow]->lanes[direction].rng;
        // Always the same number of draws per datagram, so one option's value
        // does not shift the decisions of the others.
        const bool drop = rng() < dropThreshold_;
        const bool duplicate = rng() < duplicateThreshold_;
        const bool hold = rng() < reorderThreshold_;
        const int64_t offsets[2] = {jitterMicros(rng), jitterMicros(rng)};
        // The jitter offsets are drawn before the drop test, which keeps the draws at five per
        // datagram even when it is dropped.
        if (drop) {
            ++counters_.dropped;
            return;
        }
        if (duplicate) {
            ++counters_.duplicated;
        }
        if (hold) {
            ++counters_.reordered;
        }
        const auto now = Clock::now();
        // Both copies of a duplicate get their own jitter offset and share the hold decision.
        const int copies = duplicate ? 2 : 1;
        for (int copy = 0; copy < copies; ++copy) {
            // Microseconds, never below 0: with delayMs 20 and an offset of -3000 the copy waits
            // 17000.
            const int64_t delay = std::max<int64_t>(0, options_.delayMs * 1000 + offsets[copy]);
            Datagram payload;
            // Every copy but the last copies data; the last takes it by move.
            if (copy + 1 < copies) {
                payload = data;
            } else {
                payload = std::move(data);
            }
            // With no delay the datagram is released at once, without passing through the heap.
            if (delay == 0) {
                release(flow, direction, std::move(payload), hold, now);
                continue;
            }
            pending_.push_back(
                {now + Micros(delay), nextOrder_++, flow, direction, hold, std::move(payload)});
            std::push_heap(pending_.begin(), pending_.end(), laterThan);
        }
    }

    int64_t jitterMicros(std::mt19937& rng) const {
        const uint64_t span = static_cast<uint64_t>(options_.jitterMs) * 1000;
        const uint64_t draw = rng();
        // Uniform-ish over -span to span: jitterMs 3 gives span 3000, and draw % 6001 - 3000 lies
        // from -3000 to 3000.
        return span == 0 ? 0
                         : static_cast<int64_t>(draw % (2 * span + 1)) - static_cast<int64_t>(span);
    }

    // A datagram whose delay is over: held back, or sent followed by any that
    // were held back in its direction.
    void release(size_t flow, Direction direction, Datagram data, bool hold,
                 Clock::time_point now) {
        auto& held = flows_[flow]->lanes[direction].held;
        // A held datagram waits in its lane for at most 50 ms.
        if (hold) {
            held.push_back({now + kReorderHoldMax, std::move(data)});
            return;
        }
        // This datagram goes out ahead of every held one of its direction, which then follow in
        // arrival order; that swaps a held datagram with the next one released.
        transmit(flow, direction, data);
        while (!held.empty()) {
            transmit(flow, direction, held.front().data);
            held.pop_front();
        }
    }

    void transmit(size_t flow, Direction direction, const Datagram& data) {
        const auto& f = *flows_[flow];
        // Towards the server the flow's own socket is used so replies come back on it; towards the
        // client the listening socket is used, so the client hears from the address it sent to.
        const int fd = direction == kToServer ? f.upstream.get() : listen_.get();
        const Endpoint& dest = direction == kToServer ? options_.to : f.client;
        if (::sendto(fd, data.data(), data.size(), 0, dest.sa(), dest.len) < 0) {
            // A failed send is counted and the datagram is lost; nothing is retried.
            ++counters_.sendErrors;
            return;
        }
        ++counters_.forwarded;
    }

    const Options& options_;
    Fd listen_;
    Fd signals_;
    Endpoint upstreamBind_;
    // Initialised after options_, which is declared earlier, so reading options_.to here is in
    // order.
    std::string toKey_ = endpointKey(options_.to);
    uint64_t dropThreshold_;
    uint64_t duplicateThreshold_;
    uint64_t reorderThreshold_;
    // One receive buffer reused by every read; each datagram is copied out of it.
    Datagram buffer_;
    // Flows sit behind pointers so their addresses stay put as the list grows.
    std::vector<std::unique_ptr<Flow>> flows_;
    // Maps a client's endpointKey to its index in flows_.
    std::map<std::string, size_t> flowIndex_;
    std::vector<Pending> pending_;
    // Rises with each delayed copy, so copies with equal due times leave in the order they were
    // scheduled.
    uint64_t nextOrder_ = 0;
    Counters counters_;
    // Set only when the signal descriptor becomes readable.
    bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        return 2;
    }

    // Signals arrive through a descriptor in the poll set, which avoids the race
    // between checking a flag and going to sleep in poll().
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // Blocked before the signalfd exists, so SIGINT and SIGTERM queue on it rather than ending the
    // process before the counters are printed.
    if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) {
        std::perror("udp-relay: sigprocmask");
        return 1;
    }
    Fd signals(::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC));
    if (signals.get() < 0) {
        std::perror("udp-relay: signalfd");
        return 1;
    }

    Fd listen(openBoundSocket(options->listen));
    if (listen.get() < 0) {
        std::fprintf(stderr, "udp-relay: cannot listen on %s: %s\n",
                     formatEndpoint(options->listen).c_str(), std::strerror(errno));
        return 1;
    }
    // With port 0 the real port is known only here; printing and flushing it lets a test learn
    // where to send before any traffic.
    const Endpoint bound = localAddress(listen.get());
    std::printf("relay %s -> %s\n", formatEndpoint(bound).c_str(),
                formatEndpoint(options->to).c_str());
    std::fflush(stdout);

    Relay relay(*options, std::move(listen), std::move(signals));
    relay.run();

    const auto& c = relay.counters();
    // Counts cover both directions and every copy: a duplicated datagram sent twice adds 2 to
    // forwarded and 1 to duplicated.
    std::printf("relay: forwarded %llu dropped %llu duplicated %llu reordered %llu\n",
                static_cast<unsigned long long>(c.forwarded),
                static_cast<unsigned long long>(c.dropped),
                static_cast<unsigned long long>(c.duplicated),
                static_cast<unsigned long long>(c.reordered));
    if (c.sendErrors != 0) {
        std::fprintf(stderr, "udp-relay: %llu datagrams could not be sent\n",
                     static_cast<unsigned long long>(c.sendErrors));
    }
    std::fflush(stdout);
    return 0;
}
