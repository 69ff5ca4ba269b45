/*
 * Repeats a part of a graphic over a grid, either tile by tile or through a repeating texture
 * brush. Both ways draw a tile with paintSlice, which maps the source part onto a target rectangle
 * and clips away the rest. The texture holds one step of the grid, gap included, so that repeating
 * it reproduces the spacing.
 */
#include "reader_core/src/layout/reader_assets/reader_graphic_tiling.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

void ReaderGraphicTiling::paintSlice(QPainter& canvas, const ReaderGraphic& graphic, const QRectF& source,
                                     const QRectF& target)
{
    const QSizeF natural = graphic.size();
    if (source.width() <= 0 || source.height() <= 0 || target.width() <= 0 || target.height() <= 0
        || natural.width() <= 0 || natural.height() <= 0) {
        return;
    }
    canvas.save();
    canvas.setClipRect(target, Qt::IntersectClip);
    // Read from the last transform to the first: the source corner moves to zero, is scaled, then
    // moves to the target. With a source from x = 10 to 30 and a target from 100 to 140, the scale
    // is 2 and x = 30 lands on (30 - 10) * 2 + 100 = 140.
    canvas.translate(target.topLeft());
    canvas.scale(target.width() / source.width(), target.height() / source.height());
    canvas.translate(-source.topLeft());
    // The whole graphic is painted at its natural size; the clip set above leaves only the wanted
    // part.
    graphic.paint(canvas, QRectF(QPointF(), natural), ReaderGraphicFit::fill);
    canvas.restore();
}

void ReaderGraphicTiling::paint(QPainter& canvas, const ReaderGraphic& graphic, const Grid& grid, const QRectF& clip)
{
    if (grid.columns <= 0 || grid.rows <= 0 || grid.tile.width() <= 0 || grid.tile.height() <= 0
        || grid.step.width() <= 0 || grid.step.height() <= 0 || clip.width() <= 0 || clip.height() <= 0) {
        return;
    }
    canvas.save();
    canvas.setClipRect(clip, Qt::IntersectClip);
    // Multiplied as doubles because columns times rows could overflow an int.
    const double count = double(grid.columns) * double(grid.rows);
    if (count <= kDirectTiles) {
        for (int i = 0; i < grid.rows; ++i) {
            for (int j = 0; j < grid.columns; ++j) {
                const QRectF target(grid.origin.x() + j * grid.step.width(), grid.origin.y() + i * grid.step.height(),
                                    grid.tile.width(), grid.tile.height());
                paintSlice(canvas, graphic, grid.source, target);
            }
        }
        canvas.restore();
        return;
    }
    // One period of the pattern (tile plus gap) rendered at device resolution.
    const QTransform device = canvas.deviceTransform();
    // The lengths of the transformed axes give the scale even when the canvas is rotated. It is
    // never below 1, so a shrunken canvas still gets a full-size texture.
    const double scale = std::max(1.0, std::max(std::hypot(device.m11(), device.m12()), std::hypot(device.m21(), device.m22())));
    const auto pixels = [&](double extent) {
        return std::clamp(int(std::ceil(extent * scale)), 1, kMaxTexture);
    };
    const int px = pixels(grid.step.width());
    const int py = pixels(grid.step.height());
    QImage texture(px, py, QImage::Format_ARGB32_Premultiplied);
    texture.fill(Qt::transparent);
    {
        QPainter inner(&texture);
        inner.setRenderHint(QPainter::SmoothPixmapTransform);
        // Rounding up and the size cap make the pixel count differ from step times scale, so each
        // axis gets its exact ratio. A step of 10.2 at scale 2 takes 21 pixels, and the placement
        // below undoes the same ratio.
        inner.scale(px / grid.step.width(), py / grid.step.height());
        paintSlice(inner, graphic, grid.source, QRectF(QPointF(), grid.tile));
    }
    QBrush brush(texture);
    QTransform placement;
    placement.translate(grid.origin.x(), grid.origin.y());
    placement.scale(grid.step.width() / px, grid.step.height() / py);
    brush.setTransform(placement);
    // The last tile has no gap after it: 20 columns with step 12 and tile 10 cover 19 * 12 + 10 =
    // 238.
    const QRectF covered(grid.origin, QSizeF((grid.columns - 1) * grid.step.width() + grid.tile.width(),
                                            (grid.rows - 1) * grid.step.height() + grid.tile.height()));
    // Antialiasing would move the pattern by half a device pixel.
    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.fillRect(covered.intersected(clip), brush);
    canvas.restore();
}
