#pragma once

#include "reader_core/src/layout/reader_page_transition/page_transition_state.h"

#include <functional>

class QPainter;
class SimulatedFrameCanvas;

// Paints one frame of a page turn from the two recorded scenes: moved for "slide",
// uncovered for "cover", folded for "simulated" (any other mode paints like "cover").
// Clipped parts are anti-aliased path fills with the scene's image as brush.
class NativePageTransitionPainter {
public:
    // Reads the turn's state at paint time, so a repaint needs no new painter.
    explicit NativePageTransitionPainter(std::function<PageTransitionState()> state, const void* owner = nullptr)
        : state_(std::move(state)), owner_(owner)
    {
    }

    void paint(QPainter& canvas, QSizeF size) const { paintFrame(canvas, size, state_()); }
    bool shouldRepaint(const NativePageTransitionPainter& old) const { return old.owner_ != owner_; }

    static void paintFrame(QPainter& canvas, QSizeF size, const PageTransitionState& state);
    // The same frame, painted through `aside` when both scenes are rasters; a recording is
    // replayed on the caller's thread, as it may use what lives there.
    static void paintFrame(QPainter& canvas, QSizeF size, double pixelRatio, const PageTransitionState& state,
                           SimulatedFrameCanvas& aside);

private:
    std::function<PageTransitionState()> state_;
    const void* owner_;
};
