#pragma once

#include "app/model/color_scheme.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

// The pieces the cover cells of the local and the stream grids share: the picture, the
// two styles' frames, and the blurred backdrop of a mark.
namespace detail {

// A cell's picture: the cover file at a size, else the default cover, or what
// `placeholder` draws instead when given (a folder's own placeholder).
struct CoverPicture {
    CoverImageCache& cache;
    std::optional<CoverFileImage> file;
    CoverCellSettings settings;
    double dpr;
    // Turned false when a lookup is still pending.
    bool* ready = nullptr;
    std::function<void(QPainter&, const QRectF&)> placeholder;

    CoverImageCache::Lookup find(const QRectF& box, CoverFit fit, bool veiled) const;
    // Null while it decodes, and with a placeholder when there is no picture.
    QImage image(const QRectF& box, CoverFit fit, bool veiled) const;
    void draw(QPainter& painter, const QRectF& box, CoverFit fit) const;
};

// What the tiles have in common: the picture, the name and whether the title (with its
// band) is drawn. `plainBand`: no picture, so the title's band is a lighter gradient and
// never a blur.
struct CoverTile {
    const CoverPicture& picture;
    const std::optional<CoverFileImage>& file;
    const QString& name;
    bool showTitle;
    bool reduceVisualEffects;
    bool plainBand = false;
};

// Marks drawn over the cover, given its rectangle and how the picture fits it.
using CoverTileMarks = std::function<void(QPainter&, const QRectF&, CoverFit)>;

// The realistic frame (with a card behind when `stacked`: a series or a folder) and the
// title under it; gives the cover's rectangle.
QRectF paintRealisticTile(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                          const ColorScheme& scheme, CoverImageCache& cache, const CoverTile& tile, bool stacked,
                          bool* pictureReady, const CoverTileMarks& marks);
// Lays the modern cover out at the top of the cell at the style's ratio and paints its
// shadow; gives the cover's rectangle.
QRectF paintModernCoverFrame(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings);
// The modern cover at the style's ratio with its shadow and rounded corners; under a
// shown title the lower part darkened and blurred (a plain gradient with reduced
// effects) and the name. The marks are drawn inside the rounded clip. Gives the cover's
// rectangle.
QRectF paintModernTile(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings, const CoverTile& tile,
                       const CoverTileMarks& marks);
// The part of `picture` (drawn into `cover`) under `mark`, blurred; kept per picture and place.
QImage coverMarkBackdrop(const QImage& picture, const QRectF& cover, const QRectF& mark, double dpr);

} // namespace detail
