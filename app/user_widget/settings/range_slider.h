#pragma once

#include <QWidget>

#include <functional>

// A slider with two handles over one range, moving in steps of (max - min) / divisions.
// Qt has none. A drag reports its start, each change of the pair and its end; a key press
// on the focused handle is a change without a drag. The widget never moves its handles by
// itself: the owner answers a change with `setValues`.
class RangeSlider : public QWidget {
    Q_OBJECT
public:
    RangeSlider(double minimum, double maximum, int divisions, QWidget* parent = nullptr);

    void setValues(double start, double end);
    double start() const { return start_; }
    double end() const { return end_; }
    // The text over each handle and its spoken value.
    void setLabel(std::function<QString(double)> label);
    // The point of a value along the track, in this widget's coordinates.
    double positionOf(double value) const;
    // The value under a point of the track, on a step.
    double valueAt(double x) const;

    QSize sizeHint() const override { return {240, 48}; }

signals:
    void dragStarted();
    void valuesChanged(double start, double end);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double snapped(double value) const;
    double trackLeft() const;
    double trackRight() const;

    double minimum_;
    double maximum_;
    int divisions_;
    double start_;
    double end_;
    int dragging_ = -1; // 0 the start handle, 1 the end handle
    int focused_ = 0;
    std::function<QString(double)> label_;
};
