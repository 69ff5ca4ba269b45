#pragma once

#include "reader_core/src/layout/reader_page_transition/page_transition_state.h"
#include "tests/support/image_match.h"

// Two hand-drawn pages (shapes only, no fonts, so frames are the same on every machine)
// and the state of a curl lifted at the lower right and pulled a share of the way across.
namespace curl_test {

ReaderPageScenePtr drawnPage(QSizeF size, QColor paper, QColor ink, double pixelRatio, bool rasterized = true);
PageTransitionState simulatedFrame(QSizeF size, double share, bool doublePage = false, double pixelRatio = 2.0);
QImage renderFrame(const PageTransitionState& state, QSizeF size, double pixelRatio = 2.0);

} // namespace curl_test
