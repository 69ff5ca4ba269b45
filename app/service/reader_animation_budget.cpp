/*
 * Turns a canvas size, a frame count and a repeat count into fixed limits on construction, then
 * counts the frames down with each spend().
 */
#include "app/service/reader_animation_budget.h"

#include "platform/tarvo_error.h"

#include <algorithm>

namespace {

qint64 canvasBytesOf(QSize canvas)
{
    // Sides below 1 count as 1, so the constructor never divides by zero.
    return std::max<qint64>(1, qint64(std::max(canvas.width(), 1)) * std::max(canvas.height(), 1) * 4);
}

} // namespace

bool ReaderAnimationBudget::plays(QSize canvas)
{
    return canvasBytesOf(canvas) <= kMaxCanvasBytes;
}

ReaderAnimationBudget::ReaderAnimationBudget(QSize canvas, int frameCount, int repetitionCount)
{
    const qint64 canvasBytes = canvasBytesOf(canvas);
    const qint64 frames = std::max(frameCount, 1);
    const qint64 plays = kBytes / canvasBytes / frames;
    if (frames == 1 || plays < 1 || canvasBytes > kMaxCanvasBytes) {
        return; // a still picture: the first frame, once
    }
    // A 1000 x 1000 canvas with 10 frames has room for 53 plays; a repetitionCount of 2 asks for
    // 3, so framesLeft_ becomes 30.
    const qint64 asked = repetitionCount < 0 ? plays : std::min<qint64>(plays, qint64(repetitionCount) + 1);
    frameCount_ = int(frames);
    repetitionCount_ = int(std::min<qint64>(asked - 1, INT_MAX));
    framesLeft_ = frames * asked;
}

void ReaderAnimationBudget::spend()
{
    if (framesLeft_ <= 0) {
        throw FormatError(QStringLiteral("Animation has shown every frame it may"));
    }
    --framesLeft_;
}
