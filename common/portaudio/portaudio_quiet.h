// What the engine's sound driver and the program's sound player both need
// around PortAudio on Linux: ALSA and JACK kept off the error output, a
// check that ALSA can be listed at all, and the latency asked for by
// PA_MIN_LATENCY_MSEC.
#pragma once

#include <optional>

namespace pelora::audio {

// ALSA reports every PCM it cannot open while PortAudio probes; on a machine
// without a card that is dozens of lines. Installs a handler that drops
// them; it is process-wide and stays, since later stream opening probes
// again.
void silenceAlsaErrors();

// PortAudio 19.6 aborts on an assertion while listing ALSA devices when there
// is no card and no PCM it lists by name. Every stock configuration defines
// pcm.default, so only a stripped-down one lacks both.
bool alsaCanBeListed();

// The suggested latency in seconds from PA_MIN_LATENCY_MSEC, when it is set
// and positive.
std::optional<double> latencyFromEnvironment();

// Sends stderr to /dev/null for its lifetime. JACK's client library prints
// while PortAudio looks for a server, and PortAudio's ALSA code prints the
// expressions that failed while it tries a format; neither can be told not
// to. Short-lived, around the PortAudio calls that print.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace pelora::audio
