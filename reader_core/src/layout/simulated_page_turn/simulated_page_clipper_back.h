#pragma once

#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"

// The lifted part of the page mirrored across the fold: where its back shows. Same
// inputs and reclip rule as the revealed part it mirrors.
class SimulatedPageClipperBack : public SimulatedPageClipperRevealed {
public:
    QPainterPath getClip(QSizeF size) const;
};
