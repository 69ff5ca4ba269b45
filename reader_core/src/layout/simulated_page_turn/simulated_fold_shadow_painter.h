#pragma once

#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"

class QPainter;

// The soft band along the fold, darkest on the fold itself, drawn only inside the lifted
// part and its mirrored back.
class SimulatedFoldShadowPainter {
public:
    StraightLinePtr line;
    PageTurningDirection direction = PageTurningDirection::next;
    bool doublePage = false;
    bool rightToLeft = false;
    double revealedOpacity = 0.0;
    double backOpacity = 0.0;
    double width = 0.0;

    void paint(QPainter& canvas, QSizeF size) const;
    // The same band in two passes. The lifted part's side first, before the back is drawn,
    // without anti-aliasing (the band is clear along its long edges, and the lifted part's
    // other edges are page edges on whole pixels): it reaches one device pixel past the
    // fold, under the back's edge, so no seam shows along the fold. Then the back's side,
    // over the back, anti-aliased where the back's outer edges cross the band.
    void paintRevealedSide(QPainter& canvas, QSizeF size) const;
    void paintBackSide(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const SimulatedFoldShadowPainter& old) const;
};
