#pragma once

#include "reader_core/src/layout/reader_assets/reader_graphic.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QPainter;

// Paints one part of a graphic as a grid of equal tiles. A handful of tiles are drawn one
// by one; more go through one texture brush made once per call, so a tiny tile over a big
// box costs one fill, not thousands of draw calls.
class ReaderGraphicTiling {
public:
    struct Grid {
        QRectF source;     // the part of the graphic, in its natural-size pixels
        QPointF origin;    // top-left corner of the first tile
        QSizeF tile;       // the size each tile is drawn at
        QSizeF step;       // distance from one tile to the next (tile plus any gap)
        int columns = 1;
        int rows = 1;
    };

    // Tiles drawn one by one at most; a larger grid becomes a texture.
    static constexpr int kDirectTiles = 16;
    // The largest side of a texture in device pixels.
    static constexpr int kMaxTexture = 2048;

    // Paints the grid clipped to `clip`; leaves the canvas as it found it.
    static void paint(QPainter& canvas, const ReaderGraphic& graphic, const Grid& grid, const QRectF& clip);
    // One tile: the source part of the graphic stretched into the target rectangle.
    static void paintSlice(QPainter& canvas, const ReaderGraphic& graphic, const QRectF& source, const QRectF& target);
};
