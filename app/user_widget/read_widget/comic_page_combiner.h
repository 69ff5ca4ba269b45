#pragma once

#include "app/model/box_fit.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <optional>

// Joins two page pictures into one: plainly side by side (a spliced page), or as a
// two-page spread stands on screen, with each page's edge trim and the page fit applied
// and both leaning towards the spine.
class ComicPageCombiner {
public:
    // Fractions of the picture's width or height cut off at each edge.
    struct Trim {
        double left = 0.0;
        double top = 0.0;
        double right = 0.0;
        double bottom = 0.0;
    };
    struct SpreadLayout {
        BoxFit fit = BoxFit::contain;
        Trim leftTrim;
        QSizeF halfSize; // one page slot: half the page area's width, its full height
        Trim rightTrim;
    };

    // Null when either picture is null. Side by side: a canvas of the summed widths and the
    // taller height, each picture at its own size, centred vertically, the rest transparent.
    static QImage combine(const QImage& left, const QImage& right, const std::optional<SpreadLayout>& layout = std::nullopt);
    // PNG bytes; none for a null picture or when the encoder gives nothing.
    static std::optional<QByteArray> encodePng(const QImage& image);
};
