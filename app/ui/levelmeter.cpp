#include "levelmeter.h"

#include <QPainter>

#include "sound/volume.h"

namespace pelora::ui {

void LevelMeter::setLit(int segments) {
    if (segments != lit_) {
        lit_ = segments;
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
        const sound::Rgb c =
            segment <= lit_ ? sound::MeterSegmentColour(segment) : sound::kMeterBlack;
        QPen pen(QColor(c.red, c.green, c.blue), sound::kMeterPenWidth, Qt::SolidLine,
                 Qt::RoundCap);
        painter.setPen(pen);
        // The design's dots sit in a 100-unit tall picture; scale to ours.
        const double y = sound::MeterSegmentY(segment) * height() / 100.0;
        painter.drawPoint(QPointF(width() / 2.0, y));
    }
}

}  // namespace pelora::ui
