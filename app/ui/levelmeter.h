// A level meter: 18 round segments in a column, lit from the bottom.
#pragma once

#include <QWidget>
#include <array>

#include "sound/volume.h"

namespace pelora::ui {

class LevelMeter : public QWidget {
public:
    explicit LevelMeter(QWidget* parent) : QWidget(parent) {}
    // A level in decibels (0 loudest, -99 silence); forceOne lights only the
    // lowest segment (muted, or ringing).
    void setLevel(int decibels, bool forceOne);
    int lit() const { return lit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lit_ = 0;
    std::array<sound::Rgb, sound::kMeterSegments> colours_{};
};

}  // namespace pelora::ui
