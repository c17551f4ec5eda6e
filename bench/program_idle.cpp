// The whole program idle, minimised, with eight registrations to the
// project's server: wake-ups per second of all its threads, counted from the
// kernel's voluntary context switches, and its memory: resident (RSS), its
// proportional share (Pss), the pages no other process maps (USS) and of
// those the ones it wrote (Private_Dirty: heap, stacks, written data).
// Most of RSS are library pages; where no other Qt program runs, Qt's clean
// code pages count as private in USS, though any Qt program would share
// them. What the program itself costs is its dirty private memory: that is
// judged.
//
//   bench_program_idle [SECONDS]
#include <dirent.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include "bench_server.h"
#include "storage/datafolder.h"
#include "storage/settings.h"
#include "verdict.h"

namespace {

// Registrations refresh every 60 s; a window covers two refreshes.
constexpr int kRefreshSeconds = 60;
constexpr int kShortestWindowSeconds = 2 * kRefreshSeconds;

long statusField(const std::string& path, const std::string& field) {
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return 0;
}

long allThreadsSwitches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long total = 0;
    DIR* dir = ::opendir(tasks.c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        const std::string tid = entry->d_name;
        if (tid != "." && tid != "..") {
            total += statusField(tasks + "/" + tid + "/status", "voluntary_ctxt_switches:");
        }
    }
    if (dir) {
        ::closedir(dir);
    }
    return total;
}

// Kilobytes of the named fields summed, from a "Name:   123 kB" file.
long kilobytes(const std::string& path, std::initializer_list<const char*> fields) {
    long total = 0;
    for (const char* field : fields) {
        total += statusField(path, field);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // A shorter window may miss the registrations' refresh altogether and
    // print a figure that is too good.
    const int requested = argc > 1 ? std::atoi(argv[1]) : kShortestWindowSeconds;
    const int seconds = std::max(requested, kShortestWindowSeconds);
    if (seconds != requested) {
        std::fprintf(stderr, "counting over %d s: two refresh periods at least\n", seconds);
    }
    std::string host;
    auto server = pelora::bench::startServer(host);

    QTemporaryDir home;
    using namespace pelora::storage;
    const ProfileFile profile(DataFiles::in(home.path()).config);
    int regType = 0;
    for (int n = 1; n <= 8; ++n) {
        const QString user = QStringLiteral("user%1").arg(n);
        WriteServerSettings(profile, n,
                            {QStringLiteral("Server %1").arg(n),
                             QString::fromStdString(host),
                             user,
                             QStringLiteral("secret%1").arg(n),
                             {}});
        regType |= 1 << n;
    }
    profile.writeInt(section::kGeneral, key::kRegType, regType);

    pelora::test::Process program(
        {PELORA_PROGRAM, "/m"},
        {"PELORA_HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=offscreen",
         "TAVOX_AUDIO_DRIVER=file", "TAVOX_PORT=0"});
    for (int n = 1; n <= 8; ++n) {
        if (!server->waitFor("registered user", std::chrono::seconds(15))) {
            std::fprintf(stderr, "registration %d missing\n", n);
            return 1;
        }
    }
    // Let start-up settle, then count.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    const long before = allThreadsSwitches(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = allThreadsSwitches(program.pid());
    const std::string rollup = "/proc/" + std::to_string(program.pid()) + "/smaps_rollup";
    const double rssMb = kilobytes(rollup, {"Rss:"}) / 1024.0;
    const double pssMb = kilobytes(rollup, {"Pss:"}) / 1024.0;
    const double ussMb = kilobytes(rollup, {"Private_Clean:", "Private_Dirty:"}) / 1024.0;
    const double dirtyMb = kilobytes(rollup, {"Private_Dirty:"}) / 1024.0;
    const double wakeups = static_cast<double>(after - before) / seconds;
    std::printf(
        "program idle, minimised, 8 registrations: %.2f wake-ups per second over %d s, "
        "resident %.1f MB, proportional %.1f MB, unshared %.1f MB, of which written %.1f MB\n",
        wakeups, seconds, rssMb, pssMb, ussMb, dirtyMb);
    program.stop();
    using pelora::bench::judge;
    constexpr double kPrivateGoalMb = 15;
    constexpr double kWakeupsGoal = 1;
    const bool memoryMet = judge(
        {.what = "private written memory (Private_Dirty)", .limit = kPrivateGoalMb, .unit = " MB"},
        dirtyMb);
    // Mostly the engine's: its idle wake-ups are still being brought down.
    const bool wakeupsMet = judge(
        {.what = "program wake-ups per second", .limit = kWakeupsGoal, .knownOpen = true}, wakeups);
    return pelora::bench::verdictStatus(memoryMet && wakeupsMet);
}
