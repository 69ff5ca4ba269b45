#pragma once

#include "app/model/reader_image_effects.h"
#include "app/service/image_enhancement/bubble_detection_decoder.h"

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class AnimationClock;
class AnimationController;

// One speech bubble cut out of its page in its own shape, enlarged up to twice its size
// over where it was, with a soft shadow. It covers the whole window: a tap anywhere or
// Escape closes it, the bubble flying back in 240 ms while the shadow fades; input is
// swallowed while it closes.
class BubbleZoomOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 240;
    static constexpr int kInset = 16;

    // `rect` is the bubble's box on screen at the tap, in the window's coordinates.
    BubbleZoomOverlay(QWidget* window, QImage image, BubbleRegion region, ReaderImageEffects effects, QRectF rect,
                      AnimationClock* clock = nullptr);
    ~BubbleZoomOverlay() override;

    // The rectangle the bubble grows to: scale min(room / rect, 2) with a 16 px inset.
    static QRectF targetRect(const QRectF& rect, const QSizeF& available);
    // Ease-out cubic opening; the flipped curve while it closes.
    double progress() const;
    QRectF currentRect() const;
    bool isClosing() const { return closing_; }
    // Animates back and deletes itself at the end. A second call does nothing.
    void close();
    // Deletes at once, without animation.
    void dispose();
    // The cut-out bubble (page pixels through the effects, masked), for tests.
    const QImage& cutout() const { return cutout_; }

signals:
    // Closed (animation ended) or disposed.
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildImages();

    BubbleRegion region_;
    QRectF rect_;
    QRectF target_;
    QImage cutout_;
    QImage shadow_;
    double shadowPadding_ = 0;
    AnimationController* animation_;
    bool closing_ = false;
    bool finished_ = false;
    bool pressed_ = false;
};
