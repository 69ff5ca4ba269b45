/*
 * Brings a page to the screen in stages and keeps it matched to the width it is shown at. Changes
 * of size, zoom or controller go through scheduleBuild, which folds them into one followUp; that
 * renders when the full image is missing or the width differs, and otherwise refreshes the
 * enhanced copy. A finished render passes through showFullImage, which starts smoothing and
 * enhancement. The coroutines hold a guarded pointer, because the widget may be deleted while they
 * wait.
 */
#include "app/user_widget/read_widget/pdf_page_renderer.h"

#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/image_resample_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/user_widget/enhanced_page_state.h"
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/read_widget/physical_pixel_page_corner_overlay.h"
#include "app/user_widget/waifu2x_image.h"
#include "app/user_widget/read_widget/physical_pixel_page_loading_indicator.h"
#include "platform/background_task.h"

#include <QPainter>
#include <QTimer>

namespace {

// The enhanced copy of a PDF page starts from a render bounded like every enhancement source.
QCoro::Task<QImage> enhancePdfPage(QPointer<PdfReadPageController> controller, int virtualPage, double width, QString key,
                                   int generation, ImageEnhancementMethod method)
{
    // Parameters are taken by value, so they live in the coroutine across its waits. The
    // controller pointer turns null if the controller is deleted meanwhile, hence the second test
    // after the render.
    if (!controller) {
        co_return QImage();
    }
    const std::optional<QImage> source = co_await controller->getReadingWaifu2xPageImage(virtualPage, width);
    if (!source || !controller) {
        co_return QImage();
    }
    QImage image = *source;
    QImage result = co_await Waifu2xService::enhanceFromImage(image, key, generation, method);
    co_return result;
}

} // namespace

PdfPageRenderer::PdfPageRenderer(PdfReadPageController* controller, Config config, QWidget* parent)
    : QWidget(parent), controller_(controller), config_(config)
{
    indicator_ = new PhysicalPixelPageLoadingIndicator(this);
    smoothTimer_ = new QTimer(this);
    smoothTimer_->setSingleShot(true);
    overlay_ = new PhysicalPixelPageCornerOverlay(Waifu2xImage::createBadge(), this);
    overlay_->hide();
    // The final size is not known yet, so only the fixed preview width is looked up here; the full
    // width is tried on show and resize.
    trySyncCacheLoad();
    indicator_->setVisible(loading_);
    if (controller_) {
        connect(controller_, &PdfReadPageController::changed, this, &PdfPageRenderer::scheduleBuild);
    }
}

PdfPageRenderer::~PdfPageRenderer() = default;

void PdfPageRenderer::setZoomScale(int zoomScale)
{
    config_.zoomScale = std::clamp(zoomScale, 1, 5);
    scheduleBuild();
}

void PdfPageRenderer::setViewportWidth(int width)
{
    // Layout may set the same width again and again, which needs no new build.
    if (config_.viewportWidth == width) {
        return;
    }
    config_.viewportWidth = width;
    scheduleBuild();
}

// Gives the render width in device pixels. If verticalScrollPageWidth returns 400, a pixel ratio
// of 2 and a split page make 1600, and zoom 2 makes 3200, as far as clampWidth allows.
double PdfPageRenderer::calcFullWidth() const
{
    if (!controller_) {
        return PdfRenderService::clampWidth(0);
    }
    const double ratio = devicePixelRatioF();
    double width = 0;
    if (controller_->settings().readMode == PdfReadMode::horizontalScroll) {
        // This width follows the widget's height, so a change of height alone can call for a new
        // render.
        width = controller_->horizontalScrollPageWidth(config_.virtualPage, height()) * ratio;
    } else {
        const int viewport = config_.viewportWidth.value_or(this->width());
        const int perPage = controller_->isLandscape() ? viewport / 2 : viewport;
        // The base width is clamped before the zoom multiplies it, and the product is clamped
        // again below.
        width = PdfRenderService::clampWidth(controller_->verticalScrollPageWidth(perPage) * ratio * (config_.isSplit ? 2 : 1));
    }
    return PdfRenderService::clampWidth(width * config_.zoomScale);
}

void PdfPageRenderer::trySyncCacheLoad()
{
    if (!controller_) {
        return;
    }
    const std::optional<QImage> cached =
        controller_->getCachedReadingPageImage(config_.virtualPage, controller_->effectiveSplitPage(), previewWidth);
    if (cached) {
        previewImage_ = *cached;
        loading_ = false;
    }
}

void PdfPageRenderer::trySyncFullCacheLoad()
{
    // Only fills an empty place. An image of another width stays shown until startRender replaces
    // it.
    if (!controller_ || !fullImage_.isNull()) {
        return;
    }
    const double width = calcFullWidth();
    const std::optional<QImage> cached =
        controller_->getCachedReadingPageImage(config_.virtualPage, controller_->effectiveSplitPage(), width);
    if (cached) {
        fullImage_ = *cached;
        fullWidth_ = width;
        loading_ = false;
        indicator_->setVisible(false);
        // Enhancement is not started here: both callers schedule a build next, and followUp then
        // finds the width matching and starts it.
        triggerSmooth(width);
    }
}

void PdfPageRenderer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    trySyncFullCacheLoad();
    scheduleBuild();
}

void PdfPageRenderer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    indicator_->setGeometry(rect());
    trySyncFullCacheLoad();
    scheduleBuild();
}

void PdfPageRenderer::scheduleBuild()
{
    if (buildScheduled_) {
        return;
    }
    buildScheduled_ = true;
    // After the current frame, and only while the view still exists.
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that a request made during followUp gets a build of its own.
        buildScheduled_ = false;
        followUp();
    });
}

void PdfPageRenderer::followUp()
{
    // A change that comes during a render is dropped here; startRender compares the widths when it
    // ends and schedules another build.
    if (rendering_ || !controller_ || controller_->isClosed()) {
        return;
    }
    // Comparing doubles exactly works because both values come from calcFullWidth. A failed first
    // render leaves fullImage_ null, so the next build tries again.
    if (fullImage_.isNull() || fullWidth_ != calcFullWidth()) {
        launchDetached(startRender(), QStringLiteral("PDF page render"));
        return;
    }
    triggerWaifu2x(*fullWidth_); // the switch, the method, the generation or the page on screen
}

QCoro::Task<> PdfPageRenderer::startRender()
{
    QPointer<PdfPageRenderer> self(this);
    if (rendering_ || !controller_) {
        co_return;
    }
    QPointer<PdfReadPageController> controller = controller_;
    rendering_ = true;
    const double width = calcFullWidth();
    controller->setRenderWidth(static_cast<int>(width));
    // Read once, so that the preview and the full render are requested for the same split state
    // even if it changes during a wait.
    const bool loadedSize = controller->effectiveSplitPage();
    if (fullWidth_ == width && !fullImage_.isNull()) {
        rendering_ = false;
        controller->triggerStreamPreload(width);
        co_return;
    }
    // From here on this is the width asked for, while fullImage_ may still hold the picture of the
    // old one.
    fullWidth_ = width;
    if (const std::optional<QImage> cached = controller->getCachedReadingPageImage(config_.virtualPage, loadedSize, width)) {
        showFullImage(*cached, width);
        controller->triggerStreamPreload(width);
        rendering_ = false;
        co_return;
    }
    // The quick render is queued first, so it shows while the full one runs.
    std::optional<SharedFuture<std::optional<QImage>>> preview;
    // A page that already has a full image keeps showing it, so it needs no preview.
    if (fullImage_.isNull()) {
        ++renderRequests_;
        preview = share(controller->getReadingPageImage(config_.virtualPage, previewWidth, loadedSize));
    }
    ++renderRequests_;
    // Requested before the preview is awaited, so the full render does not have to wait for the
    // quick one to end.
    SharedFuture<std::optional<QImage>> full = share(controller->getReadingPageImage(config_.virtualPage, width, loadedSize));
    if (preview) {
        const std::optional<QImage> quick = co_await *preview;
        if (!self) {
            co_return;
        }
        // A resize may have found a full image in the cache during the wait, and the preview is
        // then no longer needed.
        if (quick && fullImage_.isNull()) {
            previewImage_ = *quick;
            loading_ = false;
            indicator_->setVisible(false);
            update();
        }
    }
    const std::optional<QImage> image = co_await full;
    if (!self) {
        co_return;
    }
    // Has to be cleared on each way out, or followUp would turn down all later renders.
    rendering_ = false;
    // A cache hit during the wait may have set another width together with its image; this older
    // result is then discarded.
    if (fullWidth_ != width) {
        scheduleBuild();
        co_return;
    }
    if (image) {
        showFullImage(*image, width);
        if (controller) {
            controller->triggerStreamPreload(width);
        }
    }
    // If the zoom went from 1 to 2 during a render at 800, that image is shown first and a build
    // at the new width follows.
    if (calcFullWidth() != width) {
        scheduleBuild();
    }
}

void PdfPageRenderer::showFullImage(QImage image, double width)
{
    // The image must be in place before the two triggers below, since triggerWaifu2x drops the
    // enhanced copy when there is no full image.
    fullImage_ = std::move(image);
    fullWidth_ = width;
    loading_ = false;
    indicator_->setVisible(false);
    update();
    triggerSmooth(width);
    triggerWaifu2x(width);
}

// The smooth filter: a render at twice the width, resampled down with the chosen filter
// after the page has stayed 50 ms; a copy already cached shows at once.
void PdfPageRenderer::triggerSmooth(double width)
{
    smoothTimer_->stop();
    // Removes the slot of the previous call, which holds an old key; otherwise each call would add
    // one more to the same timeout.
    smoothTimer_->disconnect(this);
    if (!controller_ || !controller_->settings().smoothFilter) {
        if (!smoothImage_.isNull()) {
            smoothImage_ = QImage();
            update();
        }
        return;
    }
    const int n = static_cast<int>(width);
    if (n <= 0) {
        return;
    }
    const QString key = controller_->smoothCacheKey(config_.virtualPage, n);
    // A newer number makes older requests stale, both those waiting on the timer and the one
    // running.
    const quint64 generation = ++smoothGeneration_;
    if (config_.virtualPage == controller_->currentPage()) {
        controller_->triggerSmoothPreload(); // the neighbours, once the page on screen has its render
    }
    const std::optional<QByteArray> hit = ImageResampleService::getFromCache(key, controller_->settings().smoothFilterGamma);
    // On a miss the current smooth copy, if there is one, stays drawn until the new one is ready.
    if (!hit) {
        connect(smoothTimer_, &QTimer::timeout, this, [this, n, key, generation] {
            // A page hidden before the timer fires costs no render.
            if (isVisible() && smoothGeneration_ == generation) {
                launchDetached(processSmooth(n, key, generation), QStringLiteral("PDF smoothing"));
            }
        });
        smoothTimer_->start(50);
        return;
    }
    // An empty cache entry gives a null image, and painting then falls back to the full render.
    smoothImage_ = hit->isEmpty() ? QImage() : QImage::fromData(*hit, "PNG");
    update();
}

QCoro::Task<> PdfPageRenderer::processSmooth(int width, QString key, quint64 generation)
{
    QPointer<PdfPageRenderer> self(this);
    // One run at a time. A call turned away here is not lost: its generation is newer, so the
    // running one calls triggerSmooth when it ends.
    if (smoothing_ || !controller_) {
        co_return;
    }
    smoothing_ = true;
    QPointer<PdfReadPageController> controller = controller_;
    const PdfReaderSettings settings = controller->settings();
    // A target of 800 is made from a render of 1600, unless clampWidth limits it.
    const double sourceWidth = PdfRenderService::clampWidth(2.0 * width);
    std::optional<QImage> source;
    std::optional<QImage> smooth;
    try {
        source = co_await controller->getReadingPageImage(config_.virtualPage, sourceWidth, controller->effectiveSplitPage());
        // A request that went stale during the render skips the resampling.
        if (self && controller && source && smoothGeneration_ == generation) {
            QImage image = *source;
            smooth = co_await ImageResampleService::resampleFromImage(image, width, settings.smoothFilterAlgorithm, key,
                                                                      settings.smoothFilterGamma);
        }
    } catch (...) {
        // The exception must not leave this function, since smoothing_ would then stay set and
        // block later runs.
        smooth.reset(); // the plain render stays
    }
    if (!self) {
        co_return;
    }
    smoothing_ = false;
    if (smoothGeneration_ == generation) {
        // A failed run also clears an older smooth copy, so the full render shows instead.
        smoothImage_ = smooth.value_or(QImage());
        update();
    } else if (fullWidth_) {
        triggerSmooth(*fullWidth_); // a request that came while this one ran
    }
}

QWidget* PdfPageRenderer::enhancementBadge() const
{
    return overlay_->badge();
}

void PdfPageRenderer::triggerWaifu2x(double width)
{
    // Written as a negation so that a width that is not a number is turned away too.
    if (!controller_ || !controller_->settings().enhancementEnabled || !(width > 0) || fullImage_.isNull()) {
        if (enhancement_) {
            delete enhancement_;
            // enhancedImage and the public accessor both test this pointer, so it must not keep
            // the deleted object.
            enhancement_ = nullptr;
            overlay_->hide();
            update();
        }
        return;
    }
    const int page = config_.virtualPage;
    EnhancedPageState::Inputs inputs;
    inputs.key = controller_->readingWaifu2xCacheKey(page, width);
    inputs.method = controller_->settings().enhancementMethod;
    inputs.generation = controller_->enhancementGeneration();
    inputs.active = controller_->isEnhancementActive(page);
    inputs.isScrollMode = controller_->isScrollMode();
    // The current page is part of the key, so turning a page preloads again, while repeated builds
    // on the same page do not.
    const QString preloadKey =
        inputs.key + QLatin1Char('#') + QString::number(inputs.generation) + QLatin1Char('#') + QString::number(controller_->currentPage());
    if (inputs.active && preloadKey != lastPreloadKey_) {
        lastPreloadKey_ = preloadKey;
        controller_->triggerWaifu2xPreload(width);
    }
    // The callback below reads this member when it is called, not when it is made, so it has to be
    // set before setInputs. That lets one state object serve every later width.
    enhanceWidth_ = width;
    if (!enhancement_) {
        enhancement_ = new EnhancedPageState(
            [this](QString key, int generation, ImageEnhancementMethod method) {
                return enhancePdfPage(controller_, config_.virtualPage, enhanceWidth_, key, generation, method);
            },
            this);
        connect(enhancement_, &EnhancedPageState::changed, this, [this] {
            overlay_->setVisible(enhancement_->isProcessing());
            // Keeps the badge above the other child widgets.
            overlay_->raise();
            update();
        });
    }
    enhancement_->setInputs(inputs);
}

const QImage* PdfPageRenderer::enhancedImage() const
{
    if (!enhancement_ || enhancement_->enhanced().isNull() || fullImage_.isNull()) {
        return nullptr;
    }
    // Points into the state object, so the caller must use it before the inputs change or
    // enhancement is turned off.
    return &enhancement_->enhanced();
}

QRectF PdfPageRenderer::imageBox() const
{
    if (config_.fillPageBounds || !controller_) {
        return rect();
    }
    const QSizeF page = controller_->getReadingPageSize(config_.virtualPage);
    // The fixed ratio also keeps an empty page size from causing a division by zero.
    const double aspect = page.width() > 0 && page.height() > 0 ? page.width() / page.height() : 0.707;
    QSizeF box(width(), width() / aspect);
    // At 1000 by 800 with aspect 0.75 the full width would need a height of 1333, so the box
    // becomes 600 by 800 at x 200.
    if (box.height() > height()) {
        box = QSizeF(height() * aspect, height());
    }
    return QRectF(QPointF((width() - box.width()) / 2, (height() - box.height()) / 2), box);
}

QImage PdfPageRenderer::pageImage() const
{
    if (loading_) {
        return {};
    }
    const QImage* enhanced = enhancedImage();
    // paintEvent makes the same choice in the same order; change both together, or the picture
    // handed out will differ from the one on screen.
    return enhanced                                         ? *enhanced
           : !smoothImage_.isNull() && !fullImage_.isNull() ? smoothImage_
           : !fullImage_.isNull()                           ? fullImage_
                                                            : previewImage_;
}

void PdfPageRenderer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF box = imageBox();
    const QImage* enhanced = enhancedImage();
    const QImage& shown = enhanced                                         ? *enhanced
                          : !smoothImage_.isNull() && !fullImage_.isNull() ? smoothImage_
                          : !fullImage_.isNull()                           ? fullImage_
                                                                           : previewImage_;
    if (loading_ || shown.isNull()) {
        painter.fillRect(box, Qt::white);
        if (!loading_) {
            // Nothing could be rendered: the render service has reported why.
            painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 3));
            // A box of 60 by 80 gives a radius of 15, so the mark stays inside small pages; large
            // ones stop at 24.
            const double radius = std::min(24.0, std::min(box.width(), box.height()) / 4);
            const QPointF centre = box.center();
            painter.drawEllipse(centre, radius, radius);
            painter.drawLine(centre + QPointF(0, -radius / 2), centre + QPointF(0, radius / 6));
            painter.drawPoint(centre + QPointF(0, radius / 2));
        }
        return;
    }
    // The box already has the page's shape, so filling it also scales an image of an old width
    // into place until the new render arrives.
    ReaderRawImage::paintImage(painter, box, shown, 1.0, BoxFit::fill, BoxAlignment(), true, false,
                               controller_ ? controller_->settings().imageEffects : ReaderImageEffects(), effectCache_);
}
