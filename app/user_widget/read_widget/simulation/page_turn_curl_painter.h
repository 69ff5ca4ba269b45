#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_painter.h"

class SimulatedFrameCanvas;

// The curl of the text reader's page turn: its three clippers, the back transform and the
// fold and spine shadows.
class PageTurnCurlPainter final : public SimulatedPageCurlPainter {
public:
    void paint(QPainter& painter, const Frame& frame) override;

    // The format a page is grabbed in for a turn on that background.
    static QImage::Format rasterFormat(QColor background);
    // A page's own back: the page under a light veil, laid once a turn.
    static QImage veiled(const QImage& page);
    // One frame by `painter` onto `canvas` through `aside`, over `background` unless the
    // current page is opaque (it covers the whole frame).
    static void paintFrame(QPainter& canvas, SimulatedPageCurlPainter& painter, const Frame& frame, QColor background,
                           double pixelRatio, SimulatedFrameCanvas& aside);

    static constexpr double spineStrength = 0.3;
};
