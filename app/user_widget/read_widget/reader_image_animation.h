#pragma once

#include "app/service/reader_image_codec.h"

#include <QObject>
#include <QPointer>

class AnimationClock;
class QWidget;

// Plays the frames of an animated picture: each frame shows for its own duration on the
// animation clock while the one after it decodes on an image worker. Only the shown frame
// and the next are held, so a long animation costs two frames of memory, not all of them.
// The clock is only asked to tick while the animation runs: a hidden view pauses it and
// resumes the shown frame with the time it had left.
class ReaderImageAnimation : public QObject {
    Q_OBJECT
public:
    // `first` is the codec's first frame, which the caller shows already.
    ReaderImageAnimation(SharedReaderImageCodec codec, ReaderImageFrame first, AnimationClock* clock = nullptr,
                         QObject* parent = nullptr);
    ~ReaderImageAnimation() override;

    void setRunning(bool running);
    bool isRunning() const { return running_; }
    // Runs exactly while `view` is visible (it shows and hides with its window, too).
    void runWhileVisible(QWidget* view);
    // Counted from 0 within one play of the animation.
    int frameNumber() const { return frameNumber_; }
    const QImage& image() const { return shown_.image; }
    // The last frame of the last play shows, or a frame failed to decode.
    bool isFinished() const { return finished_; }
    // The frame after the shown one is decoded and waits for its time.
    bool hasNextFrame() const { return next_.has_value(); }

signals:
    void frameChanged(int frameNumber);
    void nextFrameDecoded();
    // A later frame did not decode; the shown frame stays.
    void failed(const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTick();
    void decodeNext();
    void nextArrived(ReaderImageFrame frame);
    void decodeFailed(const QString& error);
    void updateClock();
    bool isLastToPlay() const;

    SharedReaderImageCodec codec_;
    AnimationClock* clock_;
    ReaderImageFrame shown_;
    std::optional<ReaderImageFrame> next_;
    int frameNumber_ = 0;
    int play_ = 0; // plays completed before the current one
    double shownAtMs_ = 0.0;
    double pausedElapsedMs_ = 0.0;
    bool running_ = false;
    bool decoding_ = false;
    bool finished_ = false;
    bool acquired_ = false;
};
