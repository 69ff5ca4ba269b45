#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

// A translucent, rounded bar over what lies behind it, blurred. The backdrop is grabbed
// at a quarter of the size and blurred once, and only again when the bar moves, resizes
// or is told that what lies under it changed.
class BlurredBarSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr double blurSigma = 14.0;

    explicit BlurredBarSurface(double radius, QWidget* parent = nullptr);

    // The widget that lies under the bar (not one of the bar's ancestors); none: nothing.
    void setBackdropSource(QWidget* source);
    // What lies under the bar changed: the backdrop is grabbed again before the next paint.
    void invalidateBackdrop();
    int backdropGrabs() const { return grabs_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void grabBackdrop();

    double radius_;
    QPointer<QWidget> source_;
    QImage backdrop_;
    bool stale_ = true;
    int grabs_ = 0;
};
