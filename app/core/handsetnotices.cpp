/*
 * Each listener callback wraps its arguments in a HandsetNotice and posts it to the mailbox. Only
 * the fields its kind uses are filled; the others hold code 0 or an empty text. Take hands the
 * queued notices on to the tick.
 */
#include "handsetnotices.h"

namespace pelora::core {

void HandsetNotices::HandsetPlugged(const std::string& soundCard) {
    add({HandsetNotice::Kind::Plugged, 0, QString::fromStdString(soundCard)});
}

void HandsetNotices::HandsetRemoved() {
    add({HandsetNotice::Kind::Removed, 0, {}});
}

void HandsetNotices::HandsetKey(int code) {
    add({HandsetNotice::Kind::Key, code, {}});
}

void HandsetNotices::HandsetPlaybackMute() {
    add({HandsetNotice::Kind::PlaybackMute, 0, {}});
}

void HandsetNotices::HandsetRecordMute() {
    add({HandsetNotice::Kind::RecordMute, 0, {}});
}

void HandsetNotices::HandsetProblem(const std::string& text) {
    add({HandsetNotice::Kind::Problem, 0, QString::fromStdString(text)});
}

// Draining empties the mailbox, so each notice is returned by one call only.
std::vector<HandsetNotice> HandsetNotices::Take() {
    return notices_.drain();
}

void HandsetNotices::add(HandsetNotice notice) {
    notices_.post(std::move(notice));
}

}  // namespace pelora::core
