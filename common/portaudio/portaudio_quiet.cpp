/*
 * Implements the Linux helpers around PortAudio: a process-wide ALSA error handler that drops
 * every message, a check for any sound card or a pcm.default entry, PA_MIN_LATENCY_MSEC read as
 * seconds, and QuietStderr, which points stderr at /dev/null until it is destroyed.
 */
#include "portaudio/portaudio_quiet.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pelora::audio {

namespace {

constexpr double kMillisPerSecond = 1000.0;

void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void silenceAlsaErrors() {
    snd_lib_error_set_handler(silentAlsaError);
}

bool alsaCanBeListed() {
    int card = -1;
    // Starting from -1 asks for the first card; card stays negative when there is none, so the
    // configuration is searched next.
    if (snd_card_next(&card) == 0 && card >= 0) {
        return true;
    }
    if (snd_config_update() < 0) {
        return false;
    }
    snd_config_t* node = nullptr;
    return snd_config_search(snd_config, "pcm.default", &node) == 0;
}

std::optional<double> latencyFromEnvironment() {
    const char* text = std::getenv("PA_MIN_LATENCY_MSEC");
    if (text == nullptr) {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    double ms = 0.0;
    // from_chars, unlike strtod, ignores the locale the program set.
    const auto [rest, error] = std::from_chars(text, end, ms);
    // "20" gives 0.02 s; "20ms", "inf" and "0" give nullopt.
    if (error != std::errc() || rest != end || !std::isfinite(ms) || ms <= 0.0) {
        return std::nullopt;
    }
    return ms / kMillisPerSecond;
}

QuietStderr::QuietStderr() {
    std::fflush(stderr);
    // If either descriptor fails, stderr stays as it was, and the destructor restores it only when
    // saved_ is valid.
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) {
        dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
        ::close(null);
    }
}

QuietStderr::~QuietStderr() {
    // Flushing first keeps text buffered while quiet from reaching the restored stderr.
    std::fflush(stderr);
    if (saved_ >= 0) {
        dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

}  // namespace pelora::audio
