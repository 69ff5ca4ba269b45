#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"

#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace {

// The first row of each band and the end. A band starts on a device row that is a whole
// number of logical units down, so moving its painter up by that many units shifts device
// space by whole rows and every band rasterises exactly as one painter would. A ratio
// with no such rows nearby keeps the frame in one band.
struct BandEdge {
    int row;
    double units;
};

std::vector<BandEdge> bandEdges(int rows, double pixelRatio, int bands)
{
    std::vector<BandEdge> edges{{0, 0.0}};
    for (int i = 1; i < bands; ++i) {
        const double wanted = std::floor(double(rows) * i / bands / pixelRatio);
        bool found = false;
        for (double units = wanted; units >= 0 && units > wanted - 8; --units) {
            const double row = units * pixelRatio;
            if (row == std::floor(row) && row > edges.back().row && row < rows) {
                edges.push_back({int(row), units});
                found = true;
                break;
            }
        }
        if (!found) {
            return {{0, 0.0}, {rows, 0.0}};
        }
    }
    edges.push_back({rows, 0.0});
    return edges;
}

int bandCount(QSize pixels)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    return std::clamp(pixels.height() / SimulatedFrameCanvas::minBandRows, 1, std::min(cores, SimulatedFrameCanvas::maxBands));
}

} // namespace

bool SimulatedFrameCanvas::ensureBuffer(QSize pixels, bool opaque)
{
    const QImage::Format format = opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (buffer_.size() != pixels || buffer_.format() != format) {
        buffer_ = QImage(pixels, format);
    }
    return !buffer_.isNull();
}

void SimulatedFrameCanvas::prepare(QSizeF size, double pixelRatio, bool opaque)
{
    const QSize pixels = (size * pixelRatio).toSize();
    if (pixels.isEmpty() || !(pixelRatio > 0) || !ensureBuffer(pixels, opaque)) {
        return;
    }
    // Written once, so the first frame finds its pages mapped.
    buffer_.fill(0);
    // One task a band that waits until all have started: the pool has to run them on as
    // many threads, starting any it lacks now instead of in the first frame.
    const int bands = bandCount(pixels);
    if (bands < 2) {
        return;
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore arrived;
    QSemaphore leave;
    QSemaphore gone;
    int started = 0;
    // A task the pool accepts runs at once on a thread of its own.
    while (started < bands && pool->tryStart([&arrived, &leave, &gone] {
        arrived.release();
        leave.acquire();
        gone.release();
    })) {
        ++started;
    }
    arrived.acquire(started);
    leave.release(started);
    gone.acquire(started);
}

void SimulatedFrameCanvas::paint(QPainter& target, QSizeF size, double pixelRatio, bool opaque, const Paint& paint)
{
    const QSize pixels = (size * pixelRatio).toSize();
    if (pixels.isEmpty() || !(pixelRatio > 0)) {
        return;
    }
    if (!ensureBuffer(pixels, opaque)) {
        paint(target);
        return;
    }
    const QImage::Format format = buffer_.format();
    buffer_.setDevicePixelRatio(pixelRatio);
    // Detached here, once: the bands write through views onto these rows.
    uchar* const bits = buffer_.bits();
    const qsizetype stride = buffer_.bytesPerLine();

    const std::vector<BandEdge> edges = bandEdges(pixels.height(), pixelRatio, bandCount(pixels));
    const size_t bands = edges.size() - 1;
    std::vector<std::exception_ptr> failures(bands);
    const auto paintBand = [&](size_t band) {
        try {
            const int top = edges[band].row;
            QImage rows(bits + top * stride, pixels.width(), edges[band + 1].row - top, stride, format);
            rows.setDevicePixelRatio(pixelRatio);
            if (!opaque) {
                rows.fill(Qt::transparent);
            }
            QPainter canvas(&rows);
            canvas.translate(0, -edges[band].units);
            paint(canvas);
        } catch (...) {
            failures[band] = std::current_exception();
        }
    };

    QSemaphore done;
    QThreadPool* pool = QThreadPool::globalInstance();
    const auto start = [&](size_t band) {
        return pool->tryStart([&paintBand, &done, band] {
            paintBand(band);
            done.release();
        });
    };
    size_t started = 0;
    while (started < bands) {
        // A thread of the last frame's bands counts as busy for a moment after its band
        // is done: give it that moment once.
        if (!start(started)) {
            QThread::yieldCurrentThread();
            if (!start(started)) {
                break;
            }
        }
        ++started;
    }
    if (started == 0) {
        paint(target);
        return;
    }
    for (size_t band = started; band < bands; ++band) {
        paintBand(band);
    }
    done.acquire(int(started));
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    // Buffer pixels onto device pixels one to one: the engine's plain blit, done in place.
    target.save();
    target.setTransform(QTransform::fromScale(size.width() / pixels.width(), size.height() / pixels.height())
                        * target.transform());
    target.drawImage(QRectF(0, 0, pixels.width(), pixels.height()), buffer_);
    target.restore();
}
