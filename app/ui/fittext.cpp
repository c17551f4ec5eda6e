#include "fittext.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QVariant>

namespace pelora::ui {

namespace {

// How much smaller each fitting step draws the caption.
constexpr double kFitStepPoints = 0.25;
// Where the widget keeps its font size from before any fitting.
constexpr char kDesignPointsProperty[] = "peloraDesignPoints";

QRect labelRoom(const QLabel* label) {
    const int margin = label->margin();
    QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    // A framed label without an indent keeps half an "x" clear beside text
    // aligned to one side.
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0) {
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    }
    if (indent > 0) {
        const Qt::Alignment align =
            QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft) {
            room.setLeft(room.left() + indent);
        } else if (align & Qt::AlignRight) {
            room.setRight(room.right() - indent);
        }
    }
    return room;
}

QRect buttonRoom(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.features = QStyleOptionButton::None;
    if (button->isFlat()) {
        option.features |= QStyleOptionButton::Flat;
    }
    if (button->menu()) {
        option.features |= QStyleOptionButton::HasMenu;
    }
    if (button->autoDefault()) {
        option.features |= QStyleOptionButton::AutoDefaultButton;
    }
    if (button->isDefault()) {
        option.features |= QStyleOptionButton::DefaultButton;
    }
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

}  // namespace

QString caption(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        return button->text();
    }
    return {};
}

QRect captionRoom(const QWidget* widget) {
    widget->ensurePolished();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return labelRoom(label);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        return buttonRoom(button);
    }
    return widget->contentsRect();
}

bool captionFits(const QWidget* widget, const QString& text, const QFont& font) {
    if (text.isEmpty()) {
        return true;
    }
    // Buttons hide the mnemonic marker.
    const int flags =
        Qt::AlignCenter | (qobject_cast<const QPushButton*>(widget) ? Qt::TextShowMnemonic : 0);
    const QFontMetrics metrics(font);
    const QRect lines = metrics.boundingRect(QRect(), flags, text);
    const QRect room = captionRoom(widget);
    if (lines.width() > room.width()) {
        return false;
    }
    if (text.contains(QLatin1Char('\n'))) {
        return lines.height() <= room.height();
    }
    // One line is centred on its line box, whose ascent and descent are
    // those of every font the text falls back on; what counts is where the
    // ink goes: Thai marks reach high above and below the letters.
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const double baseline = room.top() + (room.height() - line.height()) / 2 + line.ascent();
    const QRect ink = metrics.tightBoundingRect(text).translated(0, qRound(baseline));
    return ink.top() >= room.top() && ink.bottom() <= room.bottom();
}

bool captionFits(const QWidget* widget) {
    return captionFits(widget, caption(widget), widget->font());
}

void fitCaption(QWidget* widget) {
    QVariant design = widget->property(kDesignPointsProperty);
    if (!design.isValid()) {
        design = widget->font().pointSizeF();
        widget->setProperty(kDesignPointsProperty, design);
    }
    double points = design.toDouble();
    if (points <= 0) {
        return;  // a font sized in pixels is left as it is
    }
    const QString text = caption(widget);
    QFont font = widget->font();
    font.setPointSizeF(points);
    while (points - kFitStepPoints >= kSmallestCaptionPoints && !captionFits(widget, text, font)) {
        points -= kFitStepPoints;
        font.setPointSizeF(points);
    }
    if (font != widget->font()) {
        widget->setFont(font);
    }
}

}  // namespace pelora::ui
