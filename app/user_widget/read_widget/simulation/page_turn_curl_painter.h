#pragma once

#include "app/user_widget/read_widget/simulation/simulated_page_curl_painter.h"

// The curl of the text reader's page turn: its three clippers, the back transform and the
// fold and spine shadows.
class PageTurnCurlPainter final : public SimulatedPageCurlPainter {
public:
    void paint(QPainter& painter, const Frame& frame) override;

    static constexpr double spineStrength = 0.3;
};
