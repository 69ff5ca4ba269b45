#pragma once

#include <QImage>
#include <QSizeF>

#include <functional>

class QPainter;

// Where a turn's frames are painted before they reach the screen. The raster engine hands
// every fill, blit and transformed draw of more than about a hundred rows to the global
// thread pool in 64-row pieces and waits for them, unless the painting thread is itself
// one of the pool's: a curl frame made some 150-220 such hand-offs, and on two busy cores
// the wake-ups cost more than the pixels. So the frame is cut into a few bands of whole
// device rows, one per core, each painted by one pool thread into its rows of a buffer
// kept for the turn (the engine fills serially there), and the buffer is copied onto the
// screen as one plain blit. Bands the pool has no thread for are painted on the caller's.
class SimulatedFrameCanvas {
public:
    using Paint = std::function<void(QPainter&)>;

    // Paints a frame of `size` (logical) at `pixelRatio` onto `target`. `opaque` says the
    // frame covers every pixel fully, so the buffer is not cleared and is copied, not blended.
    // `paint` runs once a band, on several threads at once: it must only read what it shares.
    void paint(QPainter& target, QSizeF size, double pixelRatio, bool opaque, const Paint& paint);
    // Before a turn's first frame (a press that may start a drag): the buffer allocated and
    // its pages touched, and the pool's threads for the bands started, which the first frame
    // otherwise pays for (the pool lets idle threads go after half a minute).
    void prepare(QSizeF size, double pixelRatio, bool opaque);
    // Drops the buffer once the turn ends.
    void release() { buffer_ = QImage(); }
    const QImage& buffer() const { return buffer_; }

    // Bands are at least this many device rows.
    static constexpr int minBandRows = 192;
    static constexpr int maxBands = 4;

private:
    // The buffer for a frame of `pixels`, kept when it already fits; false when none can be made.
    bool ensureBuffer(QSize pixels, bool opaque);

    QImage buffer_;
};
