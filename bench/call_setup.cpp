// Call set-up time on loopback, from IAX_Call to the answered state: call
// token, MD5 challenge, ACCEPT and ANSWER. Prints the median over 100 calls
// and judges it: loopback leaves the engine and the server alone to blame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_server.h"
#include "engine/engine_harness.h"
#include "tavox.h"
#include "verdict.h"

int main() {
    using namespace std::chrono;
    using pelora::test::EngineEvent;
    using pelora::test::EngineRecorder;
    std::string host;
    auto server = pelora::bench::startServer(host);
    EngineRecorder& engine = EngineRecorder::instance();
    if (engine.start(1) != 0) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    const std::string dial = "user1:secret1@" + host + "/601";
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
        const auto start = steady_clock::now();
        IAX_Call(dial.c_str());
        const auto answered = engine.waitFor(
            [](const EngineEvent& e) {
                return e.kind == EngineEvent::kState && (e.state & TAVOX_CALL_COMPLETE) != 0;
            },
            seconds(10));
        if (!answered) {
            std::fprintf(stderr, "call %d was not answered\n", i);
            return 1;
        }
        ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        IAX_DumpCall();
        engine.waitForState(0, TAVOX_CALL_FREE, seconds(5));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("call set-up on loopback: median %.2f ms, p90 %.2f ms, max %.2f ms (100 calls)\n",
                ms[50], ms[90], ms[99]);
    engine.stop();
    constexpr double kGoalMs = 50;
    return pelora::bench::verdictStatus(pelora::bench::judge(
        {.what = "median call set-up on loopback", .limit = kGoalMs, .unit = " ms"}, ms[50]));
}
