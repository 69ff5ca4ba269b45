#include "reader_core/src/layout/reader_vertical_punctuation/reader_punctuation_metrics.h"

#include "reader_core/src/layout/paragraph/text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include "platform/async_timers.h"
#include "platform/tarvo_error.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

// Glyphs are single characters; this only keeps an odd caller from asking for a gigantic
// image (at most 64 MB).
constexpr double maxRenderSide = 4096;

}  // namespace

QCoro::Task<QRectF> ReaderPunctuationMetrics::bounds(QString glyph, TextStyle style, const TextPainter& painter)
{
    if (!style.fontSize) {
        throw ArgumentError(QStringLiteral("Punctuation metrics need a font size"));
    }
    Key key{std::move(glyph), std::move(style)};
    if (auto found = index_.find(key); found != index_.end()) {
        // The most recent use moves to the back.
        order_.splice(order_.end(), order_, found.value());
        const QRectF rect = found.value()->rect;
        co_return rect;
    }
    const int generation = generation_;
    const double p = *key.style.fontSize;
    const double w = painter.width();
    const double h = painter.height();
    const double imageWidth = std::ceil((w + 2 * p) * 2);
    const double imageHeight = std::ceil((h + 2 * p) * 2);
    if (!(imageWidth > 0 && imageHeight > 0 && imageWidth <= maxRenderSide && imageHeight <= maxRenderSide)) {
        throw ArgumentError(QStringLiteral("Punctuation glyph is too large to measure"));
    }
    QImage image(int(imageWidth), int(imageHeight), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        throw StateError(QStringLiteral("Punctuation glyph could not be rendered"));
    }
    image.fill(Qt::transparent);
    {
        QPainter canvas(&image);
        canvas.scale(2, 2);
        if (auto* reader = dynamic_cast<const ReaderTextPainter*>(&painter)) {
            // Underlines stay at the glyph; the reader's extra distance is not ink of it.
            reader->paint(canvas, QPointF(p, p), true, false);
        } else {
            painter.paint(canvas, QPointF(p, p));
        }
    }
    ++renders_;
    // The painter is not touched after this point: it may be gone by the next turn.
    co_await nextEventLoopTurn();

    int minX = image.width();
    int minY = image.height();
    int maxX = -1;
    int maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) {
        co_return QRectF(0, 0, w, h);
    }
    const QRectF rect(QPointF(minX / 2.0 - p, minY / 2.0 - p), QPointF((maxX + 1) / 2.0 - p, (maxY + 1) / 2.0 - p));
    if (generation == generation_) {
        store(std::move(key), rect);
    }
    co_return rect;
}

void ReaderPunctuationMetrics::store(Key key, QRectF rect)
{
    if (auto found = index_.find(key); found != index_.end()) {
        // Two calls for the same glyph raced; the later result wins.
        found.value()->rect = rect;
        order_.splice(order_.end(), order_, found.value());
        return;
    }
    order_.push_back({key, rect});
    index_.insert(std::move(key), std::prev(order_.end()));
    if (int(index_.size()) > maxEntries) {
        index_.remove(order_.front().key);
        order_.pop_front();
    }
}

void ReaderPunctuationMetrics::clear()
{
    index_.clear();
    order_.clear();
    ++generation_;
}
