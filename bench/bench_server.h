// The project's IAX2 server for benchmarks, with a few users.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "support/process.h"

namespace pelora::bench {

// Users user1/secret1 .. user32/secret32: one per call of the largest bench.
constexpr int kBenchUsers = 32;

inline std::unique_ptr<test::Process> startServer(std::string& host) {
    const std::string config = "/tmp/pelora-bench-users.conf";
    std::ofstream users(config);
    for (int i = 1; i <= kBenchUsers; ++i) {
        users << "user user" << i << " secret" << i << "\n";
    }
    users.close();
    auto server = std::make_unique<test::Process>(
        std::vector<std::string>{TAVOX_SERVER, "--config", config, "--port", "0"});
    const std::optional<std::string> ready =
        server->waitFor("listening on", std::chrono::seconds(5));
    if (!ready) {
        std::fprintf(stderr, "the test server did not start\n");
        std::exit(1);
    }
    host = ready->substr(ready->find("on ") + 3);
    return server;
}

}  // namespace pelora::bench
