// A level meter: 18 round segments in a column, lit from the bottom.
#pragma once

#include <QWidget>

namespace pelora::ui {

class LevelMeter : public QWidget {
public:
    explicit LevelMeter(QWidget* parent) : QWidget(parent) {}
    void setLit(int segments);
    int lit() const { return lit_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lit_ = 0;
};

}  // namespace pelora::ui
