#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

class QPainter;

// A book's SVG picture, parsed once by librsvg and drawn at whatever resolution the
// canvas asks for. Made without a base file, so librsvg loads nothing but data URLs:
// every other reference in the markup is refused.
class ReaderSvgPicture {
public:
    // FormatError with the parser's message when the markup is not a readable SVG;
    // "SVG has no finite intrinsic size" when its width or height is not finite.
    static std::shared_ptr<ReaderSvgPicture> fromMarkup(const QString& markup, const QString& source);
    ~ReaderSvgPicture();
    ReaderSvgPicture(const ReaderSvgPicture&) = delete;
    ReaderSvgPicture& operator=(const ReaderSvgPicture&) = delete;

    // In logical pixels: the markup's own width and height, else its viewBox, else 300 x 150.
    QSizeF size() const { return size_; }

    // Draws the part `source` of the picture (in its own coordinates) into `target` of the
    // painter, rasterised at the painter's device resolution and only where it is visible.
    void paint(QPainter& painter, const QRectF& target, const QRectF& source) const;
    // The whole picture at its own size, one pixel per unit, in an image of that size
    // rounded up; null when that is empty or beyond the decoding allocation limit.
    QImage render() const;

    // The renderer accepts this size only: callers test it before `fromMarkup` when they
    // need a finite size of their own (the library's own limits bound the rest).
    static bool isFiniteSize(QSizeF size);

private:
    ReaderSvgPicture() = default;
    void renderInto(QImage& image, const QTransform& transform) const;

    void* handle_ = nullptr;  // RsvgHandle
    QSizeF size_;
    // The last raster, reused while the picture is repainted at the same size and scale.
    mutable QImage cached_;
    mutable QRectF cachedDevice_;  // the visible part relative to the target, with the raster's size
    mutable QRectF cachedTarget_;
    mutable QRectF cachedSource_;
    mutable QSizeF cachedScale_;
};
