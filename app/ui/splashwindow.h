// The window that shows start-up progress: a picture and one line of text.
#pragma once

#include <QLabel>
#include <QWidget>

namespace pelora::ui {

class SplashWindow : public QWidget {
public:
    SplashWindow();
    void showStep(const QString& text, const QRect& centreOn);
    QString text() const { return label_->text(); }

private:
    QLabel* picture_;
    QLabel* label_;
};

}  // namespace pelora::ui
