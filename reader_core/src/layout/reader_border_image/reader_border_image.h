#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QMarginsF>
#include <QRectF>
#include <QStringList>

#include <array>
#include <vector>

class QPainter;

// A CSS border image: the graphic cut into nine slices drawn around (and with "fill"
// inside) a box. Immutable; the graphic belongs to the layout's graphics set. The four
// border-image properties are read from the style at paint time.
class ReaderBorderImage {
public:
    // One tile along one axis, relative to the start of the extent.
    struct Tile {
        double position = 0;
        double size = 0;
        bool operator==(const Tile&) const = default;
    };
    // One of the nine cells: where it comes from in the graphic, where it goes, and the
    // tiles that cover it.
    struct Cell {
        int row = 0;
        int column = 0;
        QRectF source;
        QRectF target;
        std::vector<Tile> across;
        std::vector<Tile> down;
    };

    ReaderBorderImage(ReaderGraphicPtr graphic, CssComputedStylePtr style, double fontSize, CssEnvironment environment);

    const ReaderGraphicPtr& graphic() const { return graphic_; }

    // The box grown by the outsets; `borders` are the border widths as insets.
    QRectF paintBounds(const QRectF& box, const QMarginsF& borders) const;
    void paint(QPainter& canvas, const QRectF& box, const QMarginsF& borders) const;

    // The cells that paint, in row then column order; empty when nothing paints.
    std::vector<Cell> cells(const QRectF& box, const QMarginsF& borders) const;
    // The tiles of one repeat mode over an extent.
    static std::vector<Tile> tiles(QStringView mode, double extent, double tile);

private:
    // The four per-side words (top, right, bottom, left) of a property.
    std::array<QString, 4> sides(QStringView property, const QString& fallback) const;
    double length(QStringView value, double reference) const;

    ReaderGraphicPtr graphic_;
    CssComputedStylePtr style_;
    double fontSize_;
    CssEnvironment environment_;
};
