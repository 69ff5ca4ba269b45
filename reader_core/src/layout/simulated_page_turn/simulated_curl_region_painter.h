#pragma once

#include <QTransform>

#include <functional>

class QImage;
class QPainter;
class QPainterPath;

// Painting inside one region of a curl (the revealed page, the turned back). The raster
// engine's clips are never anti-aliased (the hint only makes them slower to build), so the
// clip is built without it; a turned page keeps smooth outer edges because its image is
// drawn anti-aliased and its outline is those edges. An image drawn through a clip samples
// two to three times faster than the same image as a brush.
class SimulatedCurlRegionPainter {
public:
    SimulatedCurlRegionPainter() = delete;

    // Runs `paint` with the canvas clipped to the region; nothing for an empty region.
    // Without `smoothInside`, `paint` runs without anti-aliasing, which is much cheaper:
    // for pixel-aligned images, which look the same either way.
    static void paintInside(QPainter& canvas, const QPainterPath& region, const std::function<void()>& paint,
                            bool smoothInside = true);
    // The whole image over `frame` (frame space), then placed by `placement`.
    static void drawImage(QPainter& canvas, const QImage& image, QSizeF frame, const QTransform& placement = QTransform());
};
