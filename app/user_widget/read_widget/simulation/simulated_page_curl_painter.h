#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_geometry.h"

#include <QImage>

class QPainter;

// Paints one frame of a turn: the current page cut along the fold, the page that shows
// through, the back of the leaf placed across the fold and the shadows.
class SimulatedPageCurlPainter {
public:
    struct Frame {
        QSizeF size;
        SimulatedPageCurlGeometry::Split split;
        bool doublePage = false;
        bool rightToLeft = false;
        QImage current;
        QImage revealed;
        // The leaf's back: the neighbour's turn surface (mirrored within the spread), or the
        // current page's own, veiled, when it turns onto itself.
        QImage back;
        bool backMirrored = false;
        double foldProgress = 0.0;
    };
    virtual ~SimulatedPageCurlPainter() = default;
    virtual void paint(QPainter& painter, const Frame& frame) = 0;
};
