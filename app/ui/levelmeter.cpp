#include "levelmeter.h"

#include <QPainter>

namespace pelora::ui {

void LevelMeter::setLevel(int decibels, bool forceOne) {
    const int lit = sound::LitSegments(decibels, forceOne);
    if (lit != lit_) {
        lit_ = lit;
        colours_ = sound::MeterColours(decibels, forceOne);
        update();
    }
}

void LevelMeter::paintEvent(QPaintEvent* /*event*/) {
    if (!isEnabled()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int segment = 1; segment <= sound::kMeterSegments; ++segment) {
        const sound::Rgb c = colours_[static_cast<size_t>(segment - 1)];
        painter.setPen(QPen(QColor(c.red, c.green, c.blue), sound::kMeterPenWidth, Qt::SolidLine,
                            Qt::RoundCap));
        // The design's dots sit in a 100-unit tall picture; scale to ours.
        const double y = sound::MeterSegmentY(segment) * height() / 100.0;
        painter.drawPoint(QPointF(sound::kMeterX + sound::kMeterPenWidth / 2.0, y));
    }
}

}  // namespace pelora::ui
