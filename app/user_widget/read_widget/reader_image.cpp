/*
 * Loads a picture in a detached coroutine and swaps it in when its first frame is ready.
 * setSource() raises generation_ and starts load(), whose callback drops an outdated result, then
 * shows either the error view or the first frame, with a player if there are more. Each frame
 * passes through showFrame() to buildFrame(), which keeps shown_ at raw_ or at the frame builder's
 * widget. raw_ itself survives these swaps.
 */
#include "app/user_widget/read_widget/reader_image.h"

#include "app/generated/l10n.h"
#include "app/service/reader_image_source.h"
#include "app/ui/launch_reader_scope.h"
#include "app/service/launch_splash_coordinator.h"
#include "app/user_widget/read_widget/reader_image_animation.h"
#include "app/user_widget/read_widget/reader_raw_image.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"

#include <QLabel>
#include <QPointer>

namespace {

// The view may be destroyed while the load is suspended, so it is held by a QPointer and checked
// before done is called. The shared source stays alive for the whole load.
QCoro::Task<> load(QPointer<ReaderImage> view, std::shared_ptr<ReaderImageSource> source, quint64 generation,
                   std::function<void(ReaderImage*, quint64, SharedReaderImageCodec, ReaderImageFrame, QString)> done)
{
    SharedReaderImageCodec codec;
    ReaderImageFrame first;
    QString error;
    try {
        codec = co_await source->load();
        // The codec holds its first frame decoded already: this takes no decoding here.
        first = codec->nextFrame();
    } catch (const std::exception& e) {
        // A failure becomes text, so done hears of it the same way as of a success.
        error = QString::fromUtf8(e.what());
    }
    if (view) {
        done(view, generation, codec, std::move(first),
             error.isEmpty() && first.image.isNull() ? QStringLiteral("empty image") : error);
    }
}

} // namespace

ReaderImage::ReaderImage(QWidget* parent) : QWidget(parent), raw_(new ReaderRawImage(this)), shown_(raw_) {}

ReaderImage::~ReaderImage() = default;

QSize ReaderImage::sizeHint() const
{
    return raw_->image().isNull() ? QWidget::sizeHint() : raw_->image().size();
}

void ReaderImage::setEffects(ReaderImageEffects effects)
{
    raw_->setEffects(std::move(effects));
}

void ReaderImage::setFit(std::optional<BoxFit> fit)
{
    raw_->setFit(fit);
}

void ReaderImage::setSource(std::shared_ptr<ReaderImageSource> source)
{
    // Sources are compared by value. Setting an equal one starts no load, even if the last one
    // failed.
    if (source && source_ && *source == *source_) {
        return;
    }
    source_ = std::move(source);
    // Raised for a null source too, so a load still under way is discarded; the picture already
    // shown stays.
    const quint64 generation = ++generation_;
    if (!source_) {
        return;
    }
    launchDetached(load(this, source_, generation,
                        [](ReaderImage* view, quint64 generation, SharedReaderImageCodec codec, ReaderImageFrame first,
                           QString error) {
                            if (generation != view->generation_) {
                                return; // a newer source took over
                            }
                            // The old player goes first, whatever the outcome, or its next frame
                            // would replace the new picture.
                            delete view->animation_;
                            view->animation_ = nullptr;
                            if (first.image.isNull()) {
                                view->showError(error);
                                return;
                            }
                            // buildFrame() keeps the picture hidden while an error view exists, so
                            // this must go before showFrame().
                            delete view->error_;
                            view->error_ = nullptr;
                            if (codec->frameCount() > 1) {
                                // The player gets its own copy of the first frame, which is moved
                                // away only further down. The view is its parent and deletes it at
                                // the latest with itself.
                                auto* animation = new ReaderImageAnimation(codec, first, nullptr, view);
                                view->animation_ = animation;
                                QObject::connect(animation, &ReaderImageAnimation::frameChanged, view,
                                                 [view, animation](int frame) { view->showFrame(animation->image(), frame); });
                                QObject::connect(animation, &ReaderImageAnimation::failed, view, [](const QString& message) {
                                    // A failure during playback is only logged, and the last good
                                    // frame stays on view.
                                    debugLog(QStringLiteral("reader image"), message);
                                });
                                animation->runWhileVisible(view);
                            }
                            view->showFrame(std::move(first.image), 0);
                            // sizeHint() follows the picture's size, which has just changed.
                            view->updateGeometry();
                            emit view->imageLoaded();
                        }),
                   QStringLiteral("reader image"));
}

void ReaderImage::showFrame(QImage image, int frameNumber)
{
    raw_->setImage(std::move(image));
    // Set before buildFrame(), which hands the number to the frame builder.
    frameNumber_ = frameNumber;
    buildFrame();
}

void ReaderImage::setFrameBuilder(ReaderImageFrameBuilder builder)
{
    frameBuilder_ = std::move(builder);
    buildFrame();
}

void ReaderImage::buildFrame()
{
    QWidget* next = frameBuilder_ ? frameBuilder_(this, raw_, frameNumber_) : nullptr;
    if (!next) {
        next = raw_;
    }
    if (next != shown_) {
        QWidget* old = shown_;
        shown_ = next;
        // The builder may return a widget without a parent; it is adopted here, so that it shows
        // inside the image and is deleted with it.
        if (shown_ != raw_ && !isAncestorOf(shown_)) {
            shown_->setParent(this);
        }
        if (old != raw_) {
            // Deleting the old wrapper would delete raw_ with it, unless the new wrapper has
            // already taken it over.
            if (old->isAncestorOf(raw_)) {
                raw_->setParent(this); // the old wrapper goes, the picture stays
            }
            delete old;
        }
        if (shown_ != raw_ && !shown_->isAncestorOf(raw_)) {
            // A replacement that does not hold the raw picture must not have it showing beside or
            // behind it.
            raw_->hide();
        }
        shown_->setGeometry(rect());
    }
    if (!error_) {
        if (shown_ == raw_ || shown_->isAncestorOf(raw_)) {
            // Qt hides a widget when its parent changes, so raw_ has to be shown again after a
            // move.
            raw_->show();
        }
        shown_->show();
    }
}

void ReaderImage::showError(const QString& message)
{
    if (LaunchReaderScope::isRestoring(this)) {
        LaunchReaderScope::reportReady(this);
    }
    delete error_;
    if (errorBuilder) {
        error_ = errorBuilder(this, message);
    } else {
        debugLog(QStringLiteral("reader image"), message);
        auto* label = new QLabel(S::texts().loadFailed(), this);
        label->setAlignment(Qt::AlignCenter);
        error_ = label;
    }
    // Only hidden: the last picture and its frame number are kept.
    shown_->hide();
    if (error_) {
        error_->setGeometry(rect());
        error_->show();
    }
}

void ReaderImage::resizeEvent(QResizeEvent*)
{
    shown_->setGeometry(rect());
    if (error_) {
        error_->setGeometry(rect());
    }
}
