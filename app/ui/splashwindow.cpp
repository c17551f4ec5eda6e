/*
 * Builds a frameless, always-on-top splash window laid out in twips, with a picture above one line
 * of green text on black. showStep replaces the text and centres the window on a given rectangle
 * before showing and raising it.
 */
#include "splashwindow.h"

#include <QApplication>
#include <QIcon>

#include "core/placement.h"
#include "twips.h"

namespace pelora::ui {

SplashWindow::SplashWindow()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(new QLabel(this)),
      label_(new QLabel(this)) {
    setObjectName(QStringLiteral("frmWaitToStart"));
    // px rounds to the nearest pixel: 1905 twips gives (1905 + 7) / 15 = 127 pixels, and 2175
    // twips gives 145 pixels.
    setFixedSize(px(1905), px(2175));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, colour::kGreen);
    setPalette(p);
    place(picture_, 0, 0, 1920, 1920);
    picture_->setPixmap(QIcon(QStringLiteral(":/icons/splash.svg")).pixmap(px(1920), px(1920)));
    picture_->setAlignment(Qt::AlignCenter);
    place(label_, 0, 1920, 1905, 255);
    label_->setObjectName(QStringLiteral("Label"));
    label_->setFont(designFont(QStringLiteral("Tahoma"), 9.75));
    label_->setAlignment(Qt::AlignCenter);
}

void SplashWindow::showStep(const QString& text, const QRect& centreOn) {
    label_->setText(text);
    const QPoint corner = core::CentredOn(centreOn, width(), height());
    move(corner);
    show();
    raise();
}

}  // namespace pelora::ui
