#pragma once

#include "reader_core/src/layout/reader_assets/reader_svg_picture.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class QPainter;

// How a graphic fills a rectangle, as CSS object-fit and background sizing need it.
enum class ReaderGraphicFit {
    fill,       // stretched to the rectangle
    contain,    // as large as fits inside, aspect ratio kept
    cover,      // as small as covers it, aspect ratio kept (the rest is cut off)
    fitWidth,   // the rectangle's width, aspect ratio kept
    fitHeight,  // the rectangle's height, aspect ratio kept
    none,       // its own size
    scaleDown,  // contain, but never enlarged
};

// The elliptic corner radii of a rounded rectangle.
struct ReaderCornerRadii {
    QSizeF topLeft;
    QSizeF topRight;
    QSizeF bottomRight;
    QSizeF bottomLeft;

    static ReaderCornerRadii all(double radius) { return {{radius, radius}, {radius, radius}, {radius, radius}, {radius, radius}}; }
    bool operator==(const ReaderCornerRadii&) const = default;
};

// The source and destination sizes of a fit: which part of the graphic (centred) is
// drawn, and how large (centred in the rectangle).
struct ReaderFittedSizes {
    QSizeF source;
    QSizeF destination;

    static ReaderFittedSizes of(ReaderGraphicFit fit, QSizeF input, QSizeF output);
};

// One decoded image or SVG picture of a publication. The reader assets own it; layouts
// borrow it by reference counts. Compared by identity. UI thread only.
class ReaderGraphic {
public:
    static std::shared_ptr<ReaderGraphic> raster(QImage image, QString source, QSize intrinsicSize);
    static std::shared_ptr<ReaderGraphic> vector(std::shared_ptr<ReaderSvgPicture> picture, QString source, QString svg);
    virtual ~ReaderGraphic() = default;
    ReaderGraphic(const ReaderGraphic&) = delete;
    ReaderGraphic& operator=(const ReaderGraphic&) = delete;

    const std::optional<QImage>& image() const { return image_; }
    const std::shared_ptr<ReaderSvgPicture>& picture() const { return picture_; }
    const QString& source() const { return source_; }
    // The encoded image's own pixel size before any reduction; none for SVG.
    const std::optional<QSize>& intrinsicSize() const { return intrinsicSize_; }
    // The SVG markup after inlining; none for raster graphics.
    const std::optional<QString>& svg() const { return svg_; }

    // Decoded pixels for a raster graphic, the picture's size for SVG.
    virtual QSizeF size() const;

    // Paints into the rectangle; nothing when it is empty or the graphic has no size.
    // Leaves the painter's state as it found it.
    virtual void paint(QPainter& painter, const QRectF& rect, ReaderGraphicFit fit = ReaderGraphicFit::contain,
                       std::optional<ReaderCornerRadii> cornerRadius = std::nullopt) const;
    // Lets the pixels and the picture go; later painting draws nothing.
    virtual void dispose();

protected:
    ReaderGraphic() = default;
    // Paints a raster image with the fit, centred, with smooth scaling.
    static void paintImage(QPainter& painter, const QImage& image, const QRectF& rect, ReaderGraphicFit fit);

    std::optional<QImage> image_;
    std::shared_ptr<ReaderSvgPicture> picture_;
    QString source_;
    std::optional<QSize> intrinsicSize_;
    std::optional<QString> svg_;
};

using ReaderGraphicPtr = std::shared_ptr<ReaderGraphic>;
