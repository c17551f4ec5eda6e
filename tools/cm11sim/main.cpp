// cm11sim: a CM11 X10 interface on a pseudo-terminal, for trying the X10
// link by hand. Prints the slave path to open as the serial port, then the
// bytes on the line and the commands sent to the power line, until stopped.
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <cstring>
#include <string>

#include "cm11sim.h"
#include "ptypeer.h"

namespace {

// Written only by the signal handler; volatile sig_atomic_t keeps the handler's write and the
// loop's read well defined.
volatile sig_atomic_t stopRequested = 0;
void requestStop(int) {
    stopRequested = 1;
}

void usage() {
    std::fprintf(stderr,
                 "usage: cm11sim [--silent] [--bad-checksums N] [--upload-polls N]\n"
                 "               [--time-requests N] [--hang-up-after N] [--link PATH]\n"
                 "  --silent          never answer\n"
                 "  --bad-checksums   answer the first N messages with a wrong checksum\n"
                 "  --upload-polls    answer the first N address headers with 0x5A\n"
                 "  --time-requests   answer the first N headers with 0xA5\n"
                 "  --hang-up-after   close the line after receiving N bytes\n"
                 "  --link PATH       also make PATH a symbolic link to the port\n");
}

// Consumes the argument after the option and accepts only a plain decimal from 0 to 1000000: "3x",
// "-1" or a missing value fail and leave *value unchanged.
bool count(int argc, char** argv, int* i, int* value) {
    if (*i + 1 >= argc) {
        return false;
    }
    char* end = nullptr;
    const long parsed = std::strtol(argv[++*i], &end, 10);
    if (end == argv[*i] || *end != '\0' || parsed < 0 || parsed > 1000000) {
        return false;
    }
    *value = int(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pelora::cm11sim::Options options;
    QString link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool ok = true;
        if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--bad-checksums") {
            ok = count(argc, argv, &i, &options.badChecksums);
        } else if (arg == "--upload-polls") {
            ok = count(argc, argv, &i, &options.uploadPolls);
        } else if (arg == "--time-requests") {
            ok = count(argc, argv, &i, &options.timeRequests);
        } else if (arg == "--hang-up-after") {
            // Zero closes the line at the first byte. The default -1, never hanging up, cannot be
            // given here; it is kept only by leaving the option out.
            ok = count(argc, argv, &i, &options.hangUpAfter);
        } else if (arg == "--link" && i + 1 < argc) {
            link = QFile::decodeName(argv[++i]);
        } else {
            ok = false;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }

    pelora::cm11sim::PtySimulator simulator(options);
    if (!pelora::ptypeer::Announce(simulator, link, "cm11sim")) {
        return 1;
    }

    // The zero-initialised action has no flags and an empty mask. pause() returns after each
    // handled signal, and the loop ends once the handler has set the flag.
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    while (!stopRequested) {
        pause();
    }
    // Only the link is removed here; the simulator's destructor stops its thread as main returns.
    if (!link.isEmpty()) {
        QFile::remove(link);
    }
    return 0;
}
