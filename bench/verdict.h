// How a benchmark judges its figure: it prints the goal and the verdict on
// a line of their own, and exits with kGoalMissed when the goal was missed,
// so that scripts/bench.sh can tell a miss from a benchmark that failed.
// PELORA_BENCH_PLANT=1 in the environment makes every goal miss, to show
// that the verdicts can fail.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelora::bench {

constexpr int kGoalMissed = 3;

inline bool missPlanted() {
    const char* plant = std::getenv("PELORA_BENCH_PLANT");
    return plant != nullptr && *plant != '\0' && std::strcmp(plant, "0") != 0;
}

enum class Better { Lower, Higher };

// One goal: "what" (a short phrase, printed with the limit), the limit the
// figure must not pass, and which side of it is good. A goal known to be
// missed for now, with its work under way, says so: scripts/bench.sh shows
// it missed but does not fail for it (its --strict does).
struct Goal {
    const char* what;
    double limit;
    Better better = Better::Lower;
    const char* unit = "";
    bool knownOpen = false;
};

// Prints "goal: WHAT <= LIMIT UNIT, measured FIGURE: met|MISSED" and tells
// whether the goal was met (never, with a planted miss). scripts/bench.sh
// reads these lines.
inline bool judge(const Goal& goal, double figure) {
    const bool within = goal.better == Better::Lower ? figure <= goal.limit : figure >= goal.limit;
    const bool met = within && !missPlanted();
    std::printf("goal: %s %s %g%s, measured %.4g%s: %s%s%s\n", goal.what,
                goal.better == Better::Lower ? "<=" : ">=", goal.limit, goal.unit, figure,
                goal.unit, met ? "met" : "MISSED", within && !met ? " (planted)" : "",
                !met && goal.knownOpen ? " (known open)" : "");
    std::fflush(stdout);
    return met;
}

// The exit status for a run of goals.
inline int verdictStatus(bool allMet) {
    return allMet ? EXIT_SUCCESS : kGoalMissed;
}

}  // namespace pelora::bench
