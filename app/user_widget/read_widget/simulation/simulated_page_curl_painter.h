#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_geometry.h"

#include <QImage>

class QPainter;

// Paints one frame of a turn: the current page cut along the fold, the page that shows
// through, the mirrored back of the leaf and the shadows. The painters of the text reader's
// page turn do it; the stand-in below only reveals the neighbour behind a straight edge at
// the curl point, so the view turns pages before they are wired.
class SimulatedPageCurlPainter {
public:
    struct Frame {
        QSizeF size;
        SimulatedPageCurlGeometry::Split split;
        QPointF curlPoint;
        bool doublePage = false;
        bool rightToLeft = false;
        QImage current;
        QImage revealed;
        QImage back; // the leaf's back: the neighbour's turn surface, or the current page dimmed
    };
    virtual ~SimulatedPageCurlPainter() = default;
    virtual void paint(QPainter& painter, const Frame& frame) = 0;
};

class EdgeRevealCurlPainter final : public SimulatedPageCurlPainter {
public:
    void paint(QPainter& painter, const Frame& frame) override;
};
