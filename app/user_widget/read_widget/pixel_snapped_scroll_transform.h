#pragma once

#include <QPointer>
#include <QWidget>

class ReaderScrollController;

// Wraps the paged and scrolling views: moves the content by the sub-pixel remainder of the
// scroll offset so that page edges land on physical pixels.
class PixelSnappedScrollTransform : public QWidget {
    Q_OBJECT
public:
    PixelSnappedScrollTransform(ReaderScrollController* controller, Qt::Orientation axis, double devicePixelRatio,
                                bool reverse, QWidget* child, QWidget* parent = nullptr);

    // The shift along the axis for an offset: in (-1/r, 0], so that offset plus shift is a
    // whole number of physical pixels; 0 without a ratio.
    static double shiftFor(double offset, double devicePixelRatio, bool reverse);
    double currentShift() const;

signals:
    // Widgets sit on whole logical pixels: the scrolled view paints translated by this.
    void shiftChanged(double shift);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QPointer<ReaderScrollController> controller_;
    Qt::Orientation axis_;
    double ratio_;
    bool reverse_;
    QPointer<QWidget> child_;
};
