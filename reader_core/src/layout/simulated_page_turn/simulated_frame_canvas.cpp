#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <exception>

void SimulatedFrameCanvas::paint(QPainter& target, QSizeF size, double pixelRatio, bool opaque, const Paint& paint)
{
    const QSize pixels = (size * pixelRatio).toSize();
    if (pixels.isEmpty() || !(pixelRatio > 0)) {
        return;
    }
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (buffer_.size() != pixels || buffer_.format() != format) {
        buffer_ = QImage(pixels, format);
        if (buffer_.isNull()) {
            paint(target);
            return;
        }
    }
    buffer_.setDevicePixelRatio(pixelRatio);
    QSemaphore done;
    std::exception_ptr failure;
    const bool started = QThreadPool::globalInstance()->tryStart([&] {
        try {
            if (!opaque) {
                buffer_.fill(Qt::transparent);
            }
            QPainter canvas(&buffer_);
            paint(canvas);
        } catch (...) {
            failure = std::current_exception();
        }
        done.release();
    });
    if (!started) {
        paint(target);
        return;
    }
    done.acquire();
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Buffer pixels onto device pixels one to one: the engine's plain blit, done in place.
    target.save();
    target.setTransform(QTransform::fromScale(size.width() / pixels.width(), size.height() / pixels.height())
                        * target.transform());
    target.drawImage(QRectF(0, 0, pixels.width(), pixels.height()), buffer_);
    target.restore();
}
