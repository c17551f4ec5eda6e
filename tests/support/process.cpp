#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pelora::test {

Process::Process(std::vector<std::string> argv, std::vector<std::string> env) {
    int outPipe[2];
    int inPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(inPipe[0], STDIN_FILENO);
        for (std::string& e : env) {
            ::putenv(e.data());
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    out_ = outPipe[0];
    in_ = inPipe[1];
}

Process::~Process() {
    stop();
    if (out_ >= 0) {
        ::close(out_);
    }
    if (in_ >= 0) {
        ::close(in_);
    }
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            lines_.push_back(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) {
            return std::nullopt;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::optional<std::string> Process::waitFor(const std::string& text,
                                            std::chrono::milliseconds timeout) {
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        std::optional<std::string> line = readLine(left);
        if (!line) {
            return std::nullopt;
        }
        if (line->find(text) != std::string::npos) {
            return line;
        }
    }
}

int Process::count(const std::string& text, std::chrono::milliseconds wait) {
    while (readLine(wait)) {
    }
    int found = 0;
    for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) {
            ++found;
        }
    }
    return found;
}

void Process::write(const std::string& line) {
    const std::string text = line + "\n";
    // A child that already ended must not take the test down with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    if (in_ >= 0 && pid_ > 0) {
        (void)::write(in_, text.data(), text.size());
    }
}

void Process::signal(int sig) {
    if (pid_ > 0) {
        ::kill(pid_, sig);
    }
}

std::optional<int> Process::exited() {
    if (pid_ <= 0) {
        return exitCode_;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) {
        return std::nullopt;
    }
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

int Process::stop() {
    if (pid_ <= 0) {
        return 0;
    }
    int status = 0;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a stopped process must run to end
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

}  // namespace pelora::test
