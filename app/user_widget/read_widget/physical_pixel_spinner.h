#pragma once

#include <QWidget>

// The loading spinner of a page: a circular arc with a stroke of 2 in a 32 by 32 box that
// lets pointer input through.
class PhysicalPixelSpinner : public QWidget {
    Q_OBJECT
public:
    explicit PhysicalPixelSpinner(QWidget* parent = nullptr);
    static constexpr int kSize = 32;
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
