#pragma once

#include <QSize>
#include <QtGlobal>

// How much of an animation is played. Every frame shown costs a whole canvas (composed,
// then handed on), so a small file that claims a huge canvas and loops forever would cost
// that on every frame for as long as it shows. The canvas bytes times the frames shown stay
// within one budget: an animation whose single play is beyond it shows as its first frame,
// one that fits plays as many times as the budget allows (at most as often as it asks).
class ReaderAnimationBudget {
public:
    // Canvas bytes (32-bit pixels) summed over every frame an animation may show.
    static constexpr qint64 kBytes = 2LL * 1024 * 1024 * 1024;
    // The largest canvas that plays. While a frame is made the canvas, the frame being
    // decoded, its blend buffer and the frame the viewer still shows are alive at once:
    // a quarter of the still-picture limit keeps all four within what one still may take.
    // A larger animation shows as its first frame.
    static constexpr qint64 kMaxCanvasBytes = 64LL * 1024 * 1024;

    // Whether an animation on a canvas of this size may play at all.
    static bool plays(QSize canvas);

    // `repetitionCount` as the picture gives it: -1 repeats forever, 0 plays once.
    ReaderAnimationBudget(QSize canvas, int frameCount, int repetitionCount);

    int frameCount() const { return frameCount_; }
    int repetitionCount() const { return repetitionCount_; }
    // Counts one more frame decoded; FormatError once every frame allowed has been.
    void spend();

private:
    int frameCount_ = 1;
    int repetitionCount_ = 0;
    qint64 framesLeft_ = 1;
};
