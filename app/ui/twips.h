// Window designs are measured in twips: 15 twips make one pixel at 96 dpi
// (Qt scales the pixels on high-dpi screens).
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QWidget>

namespace pelora::ui {

constexpr int kTwipsPerPixel = 15;

constexpr int px(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}
constexpr int twips(int pixels) {
    return pixels * kTwipsPerPixel;
}

// Places a widget at left, top, width, height given in twips.
inline void place(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(px(left), px(top), px(width), px(height));
}

// A design font: the named family when installed, else the desktop's sans
// font at the same size.
inline QFont designFont(const QString& family, double points, bool bold = false) {
    QFont font;
    font.setFamilies({family, QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

namespace colour {
inline const QColor kLightCyan{128, 255, 255};
inline const QColor kCyan{0, 255, 255};
inline const QColor kYellow{255, 255, 0};
inline const QColor kSilver{192, 192, 192};
inline const QColor kRed{255, 0, 0};
inline const QColor kGreen{0, 255, 0};
inline const QColor kStatusGreen{0, 128, 0};
}  // namespace colour

// A push button of one colour, as the designs have them: a thin grey
// border, and a grey caption while disabled.
inline QString buttonColourStyle(const QColor& background, const QColor& text = Qt::black) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: 1px solid "
               "#808080; } QPushButton:disabled { color: #808080; }")
        .arg(background.name(), text.name());
}

}  // namespace pelora::ui
