/*
 * Loads one page picture through DecodedImageCache and draws its half and trim, replaced by a
 * filtered copy or by animation frames once those exist. setSource() and retryIfFailed() lead to
 * load(), which raises generation_; an answer carries the number it started with and is dropped
 * when the two differ. After a load ends with a picture or an error, ready() is emitted and
 * shown() may start an animation. Painting and the geometry getters use the same fit, alignment
 * and source rectangle, so what callers place over the page lands on the picture.
 */
#include "app/user_widget/read_widget/comic_page_image.h"

#include "app/generated/l10n.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/reader_image_source.h"
#include "app/service/user_error_text.h"
#include "app/service/webp_animation_codec.h"
#include "app/user_widget/read_widget/reader_image_animation.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>

#include <qcoro/qcorotask.h>

ComicPageImage::ComicPageImage(QWidget* parent) : QWidget(parent), resampler_(new ResampledImage(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // QWidget::update is overloaded; qOverload<>() picks the form without arguments.
    connect(resampler_, &ResampledImage::changed, this, qOverload<>(&QWidget::update));
}

// The path and width of the config are replaced by those of the current source. setSource() does
// not configure the resampler, so this has to be called after it for the filter to follow a page
// change.
void ComicPageImage::setResampling(ResampledImage::Config config)
{
    if (blank_ || source_.path.isEmpty()) {
        config.enabled = false;
    }
    config.filePath = source_.path;
    config.targetWidth = source_.decodeWidth;
    resampler_->configure(config);
}

void ComicPageImage::setTrim(TrimRect trim)
{
    if (trim == trim_) {
        return;
    }
    trim_ = trim;
    update();
}

void ComicPageImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    resampler_->setShown(true);
}

void ComicPageImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    resampler_->setShown(false);
}

void ComicPageImage::setSource(const Source& source, bool keepPrevious)
{
    // A read that was dropped has to get past this test, or asking for the same page again would
    // not load it.
    if (!blank_ && source == source_ && !stopped_) {
        return; // shown, failed or loading already
    }
    stopped_ = false;
    blank_ = false;
    // The old player writes its frames into image_, so it goes before the source changes;
    // otherwise a late frame could cover the new page.
    stopAnimation();
    source_ = source;
    error_.clear();
    // With image_ null, load() shows the spinner; with the old picture kept, it does not.
    if (!keepPrevious) {
        image_ = QImage();
    }
    load();
}

void ComicPageImage::retryIfFailed()
{
    // A dropped read leaves no error text, so stopped_ is tested beside error_.
    if (blank_ || (error_.isEmpty() && !stopped_)) {
        return;
    }
    stopped_ = false;
    error_.clear();
    load();
}

void ComicPageImage::setBlank()
{
    // An answer still under way for the old page now fails its generation check and cannot fill
    // the blank page.
    ++generation_;
    stopAnimation();
    blank_ = true;
    // A blank page has nothing to wait for, so it counts as ready at once, without the ready()
    // signal.
    ready_ = true;
    image_ = QImage();
    error_.clear();
    source_ = {};
    resampler_->configure(ResampledImage::Config());
    if (spinner_) {
        spinner_->hide();
    }
    update();
}

void ComicPageImage::setFit(BoxFit fit)
{
    fit_ = fit;
    update();
}

void ComicPageImage::setAlignment(BoxAlignment alignment)
{
    alignment_ = alignment;
    update();
}

namespace {

// Waits for the decode and reports a picture, an error text or a dropped read through `done`. The
// widget may be deleted during the co_await, so this works on copies and passes on the guarded
// pointer, which `done` has to test.
QCoro::Task<> loadInto(QPointer<ComicPageImage> view, ComicPageImage::Source source, quint64 generation,
                       std::function<void(QPointer<ComicPageImage>, quint64, QImage, QString, bool)> done)
{
    QImage image;
    QString error;
    try {
        image = co_await DecodedImageCache::shared().loadFile(source.path, source.decodeWidth);
    } catch (const TarvoError& e) {
        if (e.kind() == CloudErrorKind::cancelled) {
            // A read dropped by a jump elsewhere: no error, the page loads when it is wanted again.
            done(view, generation, QImage(), QString(), true);
            co_return;
        }
        // A page that arrives as bytes says itself what went wrong ("Page could not be
        // loaded: HOST").
        error = DecodedImageCache::shared().isByteSource(source.path) ? e.message()
                                                                      : S::texts().loadFailed() + QStringLiteral(": ") + e.message();
    } catch (const std::exception& e) {
        error = S::texts().loadFailed() + QStringLiteral(": ") + userErrorText(e);
    }
    done(view, generation, image, error, false);
}

// Only GIF and animated WebP files can hold more than one frame; the first bytes tell.
bool mayBeAnimated(const QString& path)
{
    QFile file(path);
    // A path that cannot be opened as a file counts as still, and the picture stays as it is.
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(32);
    return head.startsWith("GIF") || WebpAnimationCodec::isAnimated(head);
}

QCoro::Task<> loadAnimation(QPointer<ComicPageImage> view, ComicPageImage::Source source, quint64 generation,
                            std::function<void(ComicPageImage*, quint64, SharedReaderImageCodec)> done)
{
    SharedReaderImageCodec codec;
    try {
        // A decode width of 0 or less is passed on as no width at all.
        std::shared_ptr<ReaderImageSource> image = ComicImageDecoderService::sourceImageProvider(
            std::nullopt, source.path, source.decodeWidth > 0 ? std::optional<int>(source.decodeWidth) : std::nullopt);
        codec = co_await image->load();
    } catch (const std::exception&) {
        co_return; // the still picture stays
    }
    // No suspension lies between this test and the call, so `done` can take a plain pointer to the
    // view.
    if (view && codec->frameCount() > 1) {
        done(view, generation, codec);
    }
}

} // namespace

void ComicPageImage::stopAnimation()
{
    // Deleting null does nothing, so callers need not know whether an animation runs. The pointer
    // must be cleared, because paintEvent() and animation() read it.
    delete animation_;
    animation_ = nullptr;
}

// The page's still picture is on screen: an animated one starts to play.
void ComicPageImage::shown()
{
    // The file is opened last, after the tests that cost nothing.
    if (!error_.isEmpty() || image_.isNull() || !mayBeAnimated(source_.path)) {
        return;
    }
    auto done = [](ComicPageImage* view, quint64 g, SharedReaderImageCodec codec) {
        // The page may have changed while the codec was loading; its frames then belong to another
        // picture.
        if (view->generation_ != g) {
            return;
        }
        view->stopAnimation();
        // image_ takes its copy of the frame's picture before the frame is moved into the player;
        // the other way round there might be nothing left to copy.
        ReaderImageFrame first = codec->nextFrame();
        view->image_ = first.image;
        auto* animation = new ReaderImageAnimation(codec, std::move(first), nullptr, view);
        view->animation_ = animation;
        // Qt drops this connection when either the player or the view is destroyed, so the plain
        // pointers in the capture do not outlive their objects.
        connect(animation, &ReaderImageAnimation::frameChanged, view, [view, animation] {
            view->image_ = animation->image();
            view->update();
        });
        animation->runWhileVisible(view);
        view->update();
    };
    launchDetached(loadAnimation(QPointer<ComicPageImage>(this), source_, generation_, done),
                   QStringLiteral("comic page animation"));
}

void ComicPageImage::load()
{
    // Raised for cached pictures too, so a slower read of an earlier page cannot replace this one.
    // If page A starts as 5 and page B as 6, A's answer arrives with 5 and is ignored.
    const quint64 generation = ++generation_;
    // A picture already decoded shows at once, without a frame of the old one.
    if (std::optional<QImage> cached = DecodedImageCache::shared().find({source_.path, source_.decodeWidth})) {
        image_ = *cached;
        // The half changes together with the picture and not with source_. Until a new picture
        // arrives, the old one keeps being cut at its own half.
        shownHalf_ = source_.half;
        ready_ = true;
        if (spinner_) {
            spinner_->hide();
        }
        update();
        // A slot on ready() may delete this widget; the guard tells before shown() touches any
        // member.
        QPointer<ComicPageImage> self(this);
        emit ready();
        if (self) {
            shown();
        }
        return;
    }
    ready_ = false;
    // The spinner is for an empty page; an old picture stays in view without one.
    if (image_.isNull()) {
        if (!spinner_) {
            spinner_ = new PhysicalPixelSpinner(this);
            spinner_->resize(32, 32);
        }
        spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
        spinner_->show();
    }
    auto done = [](QPointer<ComicPageImage> view, quint64 g, QImage image, QString error, bool stopped) {
        if (!view || view->generation_ != g) {
            return;
        }
        // A dropped read leaves ready_ false and the old picture or spinner in place. The flag
        // lets setSource() and retryIfFailed() start the read again.
        view->stopped_ = stopped;
        if (stopped) {
            return;
        }
        // After a failure this image is null, which clears the old picture and lets paintEvent()
        // show the error text.
        view->image_ = image;
        view->shownHalf_ = view->source_.half;
        view->error_ = error;
        view->ready_ = true;
        if (view->spinner_) {
            view->spinner_->hide();
        }
        view->update();
        emit view->ready();
        // Slots on ready() may have deleted the view or moved it to another page, so both
        // conditions are tested once more.
        if (view && view->generation_ == g) {
            view->shown();
        }
    };
    launchDetached(loadInto(QPointer<ComicPageImage>(this), source_, generation, done), QStringLiteral("comic page"));
}

QRectF ComicPageImage::sourceRect() const
{
    return halfOf(image_.size());
}

QRectF ComicPageImage::halfOf(QSize size) const
{
    // Trim fractions count from the half, not from the whole picture. For the right half of a
    // 1000x1500 picture, a left trim of 0.1 gives x = 500 + 50 = 550 and a width of 500 * 0.9 =
    // 450.
    const QRectF half = untrimmedHalf(size);
    return QRectF(half.x() + half.width() * trim_.left, half.y() + half.height() * trim_.top,
                  half.width() * (1 - trim_.left - trim_.right), half.height() * (1 - trim_.top - trim_.bottom));
}

QRectF ComicPageImage::untrimmedHalf(QSize size) const
{
    const QRectF whole(QPointF(0, 0), QSizeF(size));
    // Halves are cut in floating point, so a width of 1001 splits at 500.5 and no column is lost.
    switch (shownHalf_) {
    case Half::left:
        return QRectF(0, 0, whole.width() / 2, whole.height());
    case Half::right:
        return QRectF(whole.width() / 2, 0, whole.width() / 2, whole.height());
    case Half::whole:
        break;
    }
    return whole;
}

QRectF ComicPageImage::pictureRect() const
{
    if (blank_ || image_.isNull()) {
        return {};
    }
    const FittedSizes sizes = applyBoxFit(fit_, sourceRect().size(), QSizeF(size()));
    return alignment_.inscribe(sizes.destination, QRectF(rect()));
}

QRectF ComicPageImage::pageImageSource() const
{
    // The source part is centred in the page whatever alignment_ says; alignment_ places the
    // result in the widget. paintEvent() and pictureSource() do the same, and the three must
    // agree.
    const QRectF source = sourceRect();
    return BoxAlignment::center().inscribe(applyBoxFit(fit_, source.size(), QSizeF(size())).source, source);
}

QRectF ComicPageImage::pageImageTarget() const
{
    return alignment_.inscribe(applyBoxFit(fit_, sourceRect().size(), QSizeF(size())).destination, QRectF(rect()));
}

void ComicPageImage::paintEvent(QPaintEvent*)
{
    if (blank_) {
        return;
    }
    QPainter painter(this);
    if (!error_.isEmpty() && image_.isNull()) {
        // Dark or light by the page colour it stands on, which follows the reader's
        // background and not the theme (a light page under a dark theme).
        const QRect area = rect().adjusted(16, 16, -16, -16);
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        const QColor ground = palette().color(QPalette::Window);
        painter.setPen(qGray(ground.rgb()) >= 128 ? QColor(0x1f, 0x1f, 0x1f) : QColor(0xf2, 0xf2, 0xf2));
        painter.drawText(area, flags, error_);
        return;
    }
    if (image_.isNull()) {
        return;
    }
    const QRectF source = sourceRect();
    const FittedSizes sizes = applyBoxFit(fit_, source.size(), QSizeF(size()));
    const QRectF target = alignment_.inscribe(sizes.destination, QRectF(rect()));
    const QRectF shown = BoxAlignment::center().inscribe(sizes.source, source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The filtered copy of an animated page would stop it: only still pages swap.
    const QImage& resampled = resampler_->image();
    // While the halves differ, the old picture is still up and the filtered copy may already
    // belong to the new source, so the plain decode is drawn.
    if (!resampled.isNull() && !animation_ && shownHalf_ == source_.half) {
        // The source rectangle is in pixels of image_ and must be converted for the copy. With a
        // decode 1000 wide and a copy 1500 wide the scale is 1.5, and x = 500 becomes 750. One
        // scale serves both axes, which relies on equal proportions.
        const double scale = resampled.width() / std::max(1.0, static_cast<double>(image_.width()));
        const QRectF fine(shown.x() * scale, shown.y() * scale, shown.width() * scale, shown.height() * scale);
        paintThroughEffects(painter, target, resampled, fine, effectCache_);
        return;
    }
    paintThroughEffects(painter, target, image_, shown, effectCache_);
}

QRectF ComicPageImage::pictureSource() const
{
    if (blank_ || image_.isNull()) {
        return {};
    }
    const QRectF source = sourceRect();
    const FittedSizes sizes = applyBoxFit(fit_, source.size(), QSizeF(size()));
    return BoxAlignment::center().inscribe(sizes.source, source);
}

void ComicPageImage::setEffects(ReaderImageEffects effects)
{
    if (effects == effects_) {
        return;
    }
    effects_ = std::move(effects);
    update();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->update(); // an enhanced copy over the page draws through them too
    }
}

void ComicPageImage::paintThroughEffects(QPainter& painter, const QRectF& target, const QImage& image,
                                         const QRectF& source, ReaderRawImage::EffectCache& cache) const
{
    // An empty source would divide by zero below, and without effects a plain draw is enough.
    if (effects_.isIdentity() || source.isEmpty() || target.isEmpty()) {
        painter.drawImage(target, image, source);
        return;
    }
    // The effect program draws the whole box by fit: give it a box whose fill of the image
    // puts the source part exactly onto the target.
    const double sx = target.width() / source.width();
    const double sy = target.height() / source.height();
    // To draw the source part (500, 0, 500x1500) of a 1000x1500 image into (0, 0, 400x1200), both
    // scales are 0.8 and the whole image gets the box (-400, 0, 800x1200). The clip then leaves
    // just its right half.
    const QRectF whole(target.left() - source.left() * sx, target.top() - source.top() * sy, image.width() * sx,
                       image.height() * sy);
    painter.save();
    // Intersecting keeps a clip the painter already carries; replacing it could draw outside the
    // area due for repaint.
    painter.setClipRect(target, Qt::IntersectClip);
    ReaderRawImage::paintImage(painter, whole, image, 1.0, BoxFit::fill, BoxAlignment::center(), true, false, effects_,
                               cache);
    painter.restore();
}
