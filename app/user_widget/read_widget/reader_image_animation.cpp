/*
 * Plays a picture of several frames, decoding one ahead. decodeNext() has a worker produce a
 * frame, nextArrived() stores it in next_, and onTick() moves it to shown_ once the current
 * frame's time is up, then asks for another. A single decode runs at a time, so frames arrive in
 * the codec's order. The clock is held only while the animation is running and unfinished.
 */
#include "app/user_widget/read_widget/reader_image_animation.h"

#include "app/service/image_conversion_pool.h"
#include "platform/animation_clock.h"
#include "platform/background_task.h"

#include <QEvent>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> decodeFrame(QPointer<ReaderImageAnimation> owner, SharedReaderImageCodec codec,
                          std::function<void(ReaderImageAnimation*, std::optional<ReaderImageFrame>, QString)> done)
{
    std::optional<ReaderImageFrame> frame;
    QString error;
    try {
        // The codec travels with the job, so it outlives an animation that goes away meanwhile.
        WorkerEntry entry = [codec](WorkerPort& port, WorkerMessage) {
            ReaderImageFrame next = codec->nextFrame();
            // The frame crosses back to the awaiting coroutine as a map, its duration as a plain
            // count of milliseconds.
            port.send(QVariantMap{{QStringLiteral("image"), next.image},
                                  {QStringLiteral("ms"), qint64(next.duration.count())}});
        };
        const QVariantMap answer = (co_await ImageConversionPool::run(std::move(entry), QStringLiteral("image-frame"))).toMap();
        frame = ReaderImageFrame{answer.value(QStringLiteral("image")).value<QImage>(),
                                 std::chrono::milliseconds(answer.value(QStringLiteral("ms")).toLongLong())};
        if (frame->image.isNull()) {
            // An empty frame counts as a failure, which the callback recognises by the missing
            // value.
            frame.reset();
            error = QStringLiteral("empty frame");
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (owner) {
        done(owner, std::move(frame), error);
    }
}

} // namespace

ReaderImageAnimation::ReaderImageAnimation(SharedReaderImageCodec codec, ReaderImageFrame first, AnimationClock* clock,
                                           QObject* parent)
    : QObject(parent), codec_(std::move(codec)), clock_(clock ? clock : AnimationClock::defaultClock()),
      shown_(std::move(first))
{
    connect(clock_, &AnimationClock::tick, this, &ReaderImageAnimation::onTick);
    // A single frame needs neither decoding nor the clock. Otherwise the second frame is decoded
    // right away, even before playback runs.
    finished_ = codec_->frameCount() <= 1;
    if (!finished_) {
        decodeNext();
    }
}

ReaderImageAnimation::~ReaderImageAnimation()
{
    // Gives back a hold still open. A decode under way runs on, but its result is dropped because
    // the owner is gone.
    if (acquired_) {
        clock_->release();
    }
}

void ReaderImageAnimation::setRunning(bool running)
{
    if (running == running_) {
        return;
    }
    running_ = running;
    if (running) {
        // Time spent paused does not count. A frame shown at 1000 and paused at 1040 has used 40
        // ms; resumed at 5000, it counts as shown at 4960, so a 100 ms frame has 60 left.
        shownAtMs_ = clock_->nowMs() - pausedElapsedMs_;
    } else {
        pausedElapsedMs_ = clock_->nowMs() - shownAtMs_;
    }
    updateClock();
}

void ReaderImageAnimation::runWhileVisible(QWidget* view)
{
    view->installEventFilter(this);
    setRunning(view->isVisible());
}

bool ReaderImageAnimation::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        // The cast holds because the filter is installed only by runWhileVisible(), on a widget.
        setRunning(static_cast<QWidget*>(watched)->isVisible());
    }
    return QObject::eventFilter(watched, event);
}

void ReaderImageAnimation::updateClock()
{
    const bool wanted = running_ && !finished_;
    // acquired_ pairs every acquire with one release, however often this is called.
    if (wanted == acquired_) {
        return;
    }
    acquired_ = wanted;
    if (wanted) {
        clock_->acquire();
    } else {
        clock_->release();
    }
}

bool ReaderImageAnimation::isLastToPlay() const
{
    const int repetitions = codec_->repetitionCount();
    // A negative count repeats without end. With 2 repetitions and 5 frames, the last frame to
    // play is number 4 when play_ has reached 2.
    return repetitions >= 0 && play_ >= repetitions && frameNumber_ == codec_->frameCount() - 1;
}

void ReaderImageAnimation::decodeNext()
{
    if (decoding_ || next_ || finished_) {
        return;
    }
    decoding_ = true;
    launchDetached(decodeFrame(this, codec_,
                               [](ReaderImageAnimation* animation, std::optional<ReaderImageFrame> frame, QString error) {
                                   // Cleared before nextArrived(), which may show the frame at
                                   // once and call decodeNext(); with the flag still set, that
                                   // call would do nothing and playback would stall.
                                   animation->decoding_ = false;
                                   if (frame) {
                                       animation->nextArrived(std::move(*frame));
                                   } else {
                                       animation->decodeFailed(error);
                                   }
                               }),
                   QStringLiteral("image animation"));
}

void ReaderImageAnimation::nextArrived(ReaderImageFrame frame)
{
    next_ = std::move(frame);
    emit nextFrameDecoded();
    onTick(); // a frame that arrives late shows at once
}

void ReaderImageAnimation::decodeFailed(const QString& error)
{
    // Ends playback for good: decodeNext() starts nothing more and the clock is released, while
    // the shown frame stays.
    finished_ = true;
    updateClock();
    emit failed(error);
}

void ReaderImageAnimation::onTick()
{
    // If the next frame is not decoded yet, the current one simply stays longer.
    if (!running_ || !next_) {
        return;
    }
    const double now = clock_->nowMs();
    // For a frame shown at 1000 for 100 ms, due is 1100. If the next also lasts 100 ms, a tick at
    // 1116 counts it from 1100, so the delay does not add up, but a tick at 1250 counts it from
    // 1250.
    const double due = shownAtMs_ + double(shown_.duration.count());
    if (now < due) {
        return;
    }
    // Keep the rhythm of the animation, unless it fell a whole frame behind (a slow decode
    // or a stalled clock): then the new frame starts now instead of skipping ahead.
    shownAtMs_ = now - due >= double(next_->duration.count()) ? now : due;
    shown_ = std::move(*next_);
    // A moved-from optional still holds a value, and decodeNext() would take it for a waiting
    // frame.
    next_.reset();
    if (++frameNumber_ >= codec_->frameCount()) {
        frameNumber_ = 0;
        ++play_;
    }
    // Settled before the two calls that depend on it: on the last frame updateClock() lets the
    // clock go and decodeNext() returns at once.
    finished_ = isLastToPlay();
    updateClock();
    emit frameChanged(frameNumber_);
    decodeNext();
}
