#pragma once

#include "reader_core/src/layout/reader_page_transition/reader_page_scene.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"

#include <QColor>
#include <QString>

// What a frame of a page turn shows: the two scenes and how far the turn has gone. The
// page-turn controller keeps it; the transition painter only reads it.
struct PageTransitionState {
    ReaderPageScenePtr currentScene;
    ReaderPageScenePtr targetScene;
    double progress = 0.0;
    QString mode = QStringLiteral("none");
    bool forward = true;
    bool rightToLeft = false;
    bool doublePage = false;
    bool dragging = false;
    bool completed = false;
    StraightLinePtr foldLine;
    // The logical size the turn was captured at; the fold line lives in it.
    QSizeF size;
    QColor backgroundColor = Qt::white;
};
