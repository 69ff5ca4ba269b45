#pragma once

#include "app/ui/library/cover_image.h"

#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

// The realistic cover style: the cover at its own proportions (or a fixed one) standing
// on the cell's baseline, a spine shadow, marks over it, an optional blank card behind
// (series and folders) and an optional title under it.
class RealisticCoverFrame {
public:
    static constexpr double unboundedWidth = 130;
    static constexpr double stackOffset = 8;
    static constexpr double titleGap = 5;
    static constexpr double titleHeight = 23;
    static constexpr double minNaturalRatio = 0.58;
    static constexpr double maxNaturalRatio = 1.8;
    // The proportions probe: a cover decoded to fit 96 x 140.
    static constexpr int probeWidth = 96;
    static constexpr int probeHeight = 140;

    struct Layout {
        QRectF cover;
        std::optional<QRectF> stackCard;
        std::optional<QRectF> title;
        CoverFit fit = CoverFit::fill;
        double ratio = 5.0 / 7.0;
    };

    static bool usesFixedRatio(std::optional<double> fixedRatio, std::optional<double> naturalRatio);
    static double effectiveAspectRatio(std::optional<double> fixedRatio, std::optional<double> naturalRatio);
    // The frame laid out in a box from (0, 0); an empty side is unbounded.
    static Layout layout(std::optional<double> maxWidth, std::optional<double> maxHeight, bool showTitle, bool stacked,
                         std::optional<double> fixedRatio, std::optional<double> naturalRatio);
    // The natural ratio of a cover from its probe: none while it decodes, 5:7 when it failed.
    static std::optional<double> naturalAspectRatio(CoverImageCache& cache, const std::optional<CoverFileImage>& image);

    // Paints a laid-out frame at `origin`: the card, then the cover shadow, `drawCover`
    // into the cover rectangle (clipped to its rounded corners) with the spine shadow and
    // `drawOverlays` over it.
    static void paint(QPainter& painter, QPointF origin, const Layout& layout, QColor cardColour,
                      const std::function<void(QPainter&, const QRectF&)>& drawCover,
                      const std::function<void(QPainter&, const QRectF&)>& drawOverlays);
};

// A soft drop shadow of a rounded rectangle, blurred once per size and kept.
void paintCoverShadow(QPainter& painter, const QRectF& rect, double radius, QPointF offset, double blur,
                      QColor colour);
