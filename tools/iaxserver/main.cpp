// tavox-testserver: the project's own small IAX2 server, the peer of the
// integration tests and a place for users to try the program.
//
//   tavox-testserver --config FILE [--bind ADDR] [--port N] [--no-calltoken]
//                    [--key-rotation SECONDS]
//
// One thread: a poll() loop over the UDP socket, stdin and a signal pipe,
// waking for the protocol's timers. The protocol itself is in Server.
//
// stdout: "listening on IP:PORT" once ready, then one line per event (see
// server.h). stdin, one command a line:
//   msgcount USER N                      MSGCOUNT for USER's next REGACKs
//   call USER [CALLERNUM [CALLERNAME]]   call a registered user; answered, it
//                                        is connected to the echo extension
//   hangup USER                          hang up USER's calls
//   dtmf USER DIGITS                     send DTMF DIGITS on USER's answered calls
//   quit
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>

#include "config.h"
#include "protocol/constants.h"
#include "server.h"

namespace {

using iaxserver::Server;
using tavox::iax::Address;
using tavox::iax::Clock;
using tavox::iax::Outbox;

struct Options {
    std::string configPath;
    std::string bind = "127.0.0.1";  // loopback unless told otherwise
    uint16_t port = tavox::iax::kDefaultPort;
    bool callTokens = true;
    std::optional<std::chrono::seconds> keyRotation;
};

// --key-rotation: at most a day, so that the deadline cannot overflow.
constexpr unsigned kMaxKeyRotationSeconds = 86400;

const char* const kUsage =
    "usage: tavox-testserver --config FILE [--bind ADDR] [--port N] [--no-calltoken]\n"
    "                        [--key-rotation SECONDS]\n";

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--config") {
            const char* v = value();
            if (!v) {
                return false;
            }
            options.configPath = v;
        } else if (arg == "--bind") {
            const char* v = value();
            if (!v) {
                return false;
            }
            options.bind = v;
        } else if (arg == "--port") {
            const char* v = value();
            if (!v) {
                return false;
            }
            const std::string text = v;
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size() || port > 65535) {
                error = "--port needs a number from 0 to 65535";
                return false;
            }
            options.port = static_cast<uint16_t>(port);
        } else if (arg == "--no-calltoken") {
            options.callTokens = false;
        } else if (arg == "--key-rotation") {
            const char* v = value();
            if (!v) {
                return false;
            }
            const std::string text = v;
            unsigned seconds = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (ec != std::errc() || end != text.data() + text.size() ||
                seconds > kMaxKeyRotationSeconds) {
                error = "--key-rotation needs a number of seconds from 0 to " +
                        std::to_string(kMaxKeyRotationSeconds);
                return false;
            }
            options.keyRotation = std::chrono::seconds(seconds);
        } else {
            error = "unknown argument " + arg;
            return false;
        }
    }
    if (options.configPath.empty()) {
        error = "--config is required";
        return false;
    }
    return true;
}

// SIGTERM and SIGINT write a byte here, which wakes the poll() loop.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

bool installSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

void send(int socket, const Outbox& outbox) {
    for (const auto& datagram : outbox) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(datagram.to.ip);
        to.sin_port = htons(datagram.to.port);
        // UDP: a datagram that cannot go now is lost like any other; the
        // sessions retransmit what matters.
        [[maybe_unused]] const ssize_t n =
            sendto(socket, datagram.bytes.data(), datagram.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (!parseOptions(argc, argv, options, error)) {
        std::cerr << "tavox-testserver: " << error << "\n" << kUsage;
        return 2;
    }
    std::optional<iaxserver::Config> config = iaxserver::loadConfig(options.configPath, error);
    if (!config) {
        std::cerr << "tavox-testserver: " << error << "\n";
        return 2;
    }

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.bind.c_str(), &local.sin_addr) != 1) {
        std::cerr << "tavox-testserver: --bind needs an IPv4 address, not " << options.bind << "\n";
        return 2;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0 || bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::cerr << "tavox-testserver: cannot bind " << options.bind << ":" << options.port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    socklen_t length = sizeof local;
    getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
    if (!installSignals()) {
        std::cerr << "tavox-testserver: cannot set up signals\n";
        return 1;
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Server server(std::move(*config),
                  iaxserver::ServerOptions{options.callTokens, options.keyRotation}, printLine);
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    printLine("listening on " + std::string(ip) + ":" + std::to_string(ntohs(local.sin_port)));

    bool running = true;
    bool stdinOpen = true;
    std::string pending;  // stdin up to the next newline
    while (running) {
        auto now = Clock::now();
        server.onTimer(now);
        send(sock, server.takeOutbox());

        int timeout = -1;
        if (const auto deadline = server.nextDeadline()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            timeout = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60000));
        }
        pollfd fds[3] = {{sock, POLLIN, 0},
                         {signalPipe[0], POLLIN, 0},
                         {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::cerr << "tavox-testserver: poll: " << std::strerror(errno) << "\n";
            return 1;
        }
        now = Clock::now();
        if (fds[1].revents != 0) {
            running = false;
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[4096];
            for (;;) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof from;
                const ssize_t n = recvfrom(sock, buffer, sizeof buffer, 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n < 0) {
                    break;  // EAGAIN: drained (or an ICMP error: nothing to do)
                }
                const Address address{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
                server.receive(std::span(buffer, static_cast<size_t>(n)), address, now);
            }
        }
        if (fds[2].revents != 0) {
            char buffer[1024];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                stdinOpen = false;  // EOF: keep serving until a signal
            } else {
                pending.append(buffer, static_cast<size_t>(n));
                size_t newline;
                while (running && (newline = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, newline);
                    pending.erase(0, newline + 1);
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    running = server.command(line, now);
                }
            }
        }
        send(sock, server.takeOutbox());
    }

    server.shutdown(Clock::now());
    send(sock, server.takeOutbox());
    close(sock);
    return 0;
}
