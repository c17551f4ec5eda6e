// Captions on the phone face keep the boxes of the design: where a
// translation is longer than its box, the caption is drawn in a smaller
// font instead of being cut off.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

namespace pelora::ui {

// Fitting never goes below this size: smaller is not readable.
constexpr double kSmallestCaptionPoints = 6.0;

// The caption of a label or a push button; empty for other widgets.
QString caption(const QWidget* widget);

// Where a label or push button draws its caption: inside its frame,
// margins and the style's padding.
QRect captionRoom(const QWidget* widget);

// Whether text, drawn in font, stays inside widget's caption room.
bool captionFits(const QWidget* widget, const QString& text, const QFont& font);
// The same for the widget's own caption and font.
bool captionFits(const QWidget* widget);

// Makes the widget's caption fit its box: its font goes back to the size it
// had before any fitting and shrinks from there as far as the caption needs,
// not below kSmallestCaptionPoints. Call it after each change of caption.
void fitCaption(QWidget* widget);

}  // namespace pelora::ui
