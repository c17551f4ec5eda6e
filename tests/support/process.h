// A child process for integration tests: started without a shell, its
// standard output read line by line, its standard input written to.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pelora::test {

class Process {
public:
    explicit Process(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line of output, or nullopt after the timeout or at its end.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reads lines until one contains text; returns it, or nullopt.
    std::optional<std::string> waitFor(const std::string& text, std::chrono::milliseconds timeout);
    // How many lines read so far contain text, after reading what the
    // process has written meanwhile (waiting at most wait for it). Does not
    // block an event loop for long.
    int count(const std::string& text,
              std::chrono::milliseconds wait = std::chrono::milliseconds(10));
    // Every line read so far.
    const std::vector<std::string>& lines() const { return lines_; }

    void write(const std::string& line);
    void signal(int signal);
    // The exit code once the process has ended by itself, without waiting.
    std::optional<int> exited();
    // Ends the process (SIGTERM, then SIGKILL) and returns its exit status.
    int stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace pelora::test
