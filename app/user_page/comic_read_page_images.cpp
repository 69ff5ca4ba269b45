/*
 * Prepares the pictures of a comic's pages for display and gets their neighbours ready ahead of
 * time. The methods that take an image read the controller's settings and write the outcome onto
 * that picture, so they can run again on the same widget whenever its page or a setting changes.
 * Detected speech bubbles are kept on the picture under a key and a generation, then gathered in
 * global coordinates when a tap is tested against them. Enhancing a shown page also sets a flag
 * that the enhancement preload checks. The resampling preloads work on image indexes, not virtual
 * pages, and take a separate path for stream comics.
 */
#include "app/user_page/comic_read_page.h"

#include "app/ui/reader_menu_icons.h"
#include "app/database_controller/database_controller_reading_log_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/model/book_style_map.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reader_book_cover_service.h"
#include "app/page_controller/comic_reader/comic_page_precache.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/image_resample_service.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/service/smart_background_color_service.h"
#include "app/service/page_turn_sound_service.h"
#include "app/service/volume_key_service.h"
#include "app/user_page/comic_navigation_panel.h"
#include "app/user_page/comic_progress_preview.h"
#include "app/user_page/read_pages/edit_comic_style_page.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/waifu2x_image.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/reader_page_number_badge.h"
#include "app/user_widget/read_widget/reader_progress_slider.h"
#include "app/user_widget/reader_page_jump_button.h"
#include "app/model/reader_chapter_pages.h"
#include "app/user_widget/read_widget/comic_page_combiner.h"
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/service/reader_book_route.h"
#include "app/service/save_image.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/smooth_page_turn_controller.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/model/reader_tap_zone_config.h"
#include "app/user_widget/auto_page_turn_menu.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/continuous_reading_button.h"
#include "app/user_widget/read_widget/continuous_reading_turn.h"
#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/model/reader_scroll_position.h"
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"
#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/zoomable_page.h"
#include "app/service/shown_task.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

// The comic page's image treatments: speech bubbles, 2x enhancement, trimming and resampling.

namespace {

// Detects the bubbles of one image and stores them on the page picture, provided it still carries
// the key and generation the request started with. Both objects are held by QPointer because
// either can be destroyed while the detection is awaited. A missing or empty result leaves the
// picture's bubbles unset.
QCoro::Task<> detectComicPageBubbles(QPointer<ComicPageImage> guarded, QPointer<ComicReadPageController> controller,
                                     int original, QString key, int generation)
{
    if (!controller) {
        co_return;
    }
    const std::optional<BubbleDetectionResult> result = co_await controller->detectBubblesForPage(original);
    // A late answer for a page the view has moved away from is dropped.
    if (guarded && guarded->bubbleKey == key && guarded->bubbleGeneration == generation && result && !result->isEmpty()) {
        guarded->bubbleResult = std::make_shared<const BubbleDetectionResult>(*result);
    }
}

} // namespace

// Brings a picture's bubble state in line with its current page: cleared when the page can't take
// part, kept when key and generation are unchanged, otherwise filled from the cache or by a
// detached detection. Repeated calls for an unchanged page therefore start no second detection.
void ComicReadPage::applyBubbles(ComicPageImage* image)
{
    const int virtualPage = image->virtualPage();
    // Bubbles belong to the image file, so the virtual page is mapped to its image first; a
    // negative virtual page has none and stays -1.
    const int original = virtualPage < 0 ? -1 : controller_->virtualToOriginal(virtualPage);
    // A remote page takes part once its bytes are here; the rebuild on their arrival starts it.
    const bool bytesHere = !controller_->isStream ||
                           (controller_->streamService && original >= 0 && controller_->streamService->hasCachedImage(original));
    if (!controller_->bubbleZoomEnabled || virtualPage < 0 || image->isBlank() || !bytesHere) {
        // Emptying the key also makes a detection still under way miss its comparison, so its
        // answer can't reappear here. When the page qualifies again, its key differs from the
        // empty one and the work starts afresh.
        image->bubbleKey.clear();
        image->bubbleResult.reset();
        return;
    }
    const QString key = controller_->bubblePageKey(original);
    const int generation = controller_->bubbleDetectionService().generation();
    if (key == image->bubbleKey && generation == image->bubbleGeneration) {
        // The request for this key was already made, but the result may since have reached the
        // cache by another route, such as a preload, so only the cache is asked again.
        if (!image->bubbleResult) {
            if (auto cached = controller_->cachedBubblesForPage(original)) {
                image->bubbleResult = std::make_shared<const BubbleDetectionResult>(std::move(*cached));
            }
        }
        return;
    }
    // Key and generation must be recorded before the detection is launched, since the coroutine
    // compares against them when its answer comes. The old result goes at once, so the previous
    // page's bubbles are not offered on the new picture.
    image->bubbleKey = key;
    image->bubbleGeneration = generation;
    image->bubbleResult.reset();
    if (auto cached = controller_->cachedBubblesForPage(original)) {
        image->bubbleResult = std::make_shared<const BubbleDetectionResult>(std::move(*cached));
        return;
    }
    const QPointer<ComicPageImage> guarded(image);
    const QPointer<ComicReadPageController> controller(controller_);
    // Parameters, not lambda captures: the coroutine outlives this call.
    launchDetached(detectComicPageBubbles(guarded, controller, original, key, generation),
                   QStringLiteral("comic bubble detection"));
}

void ComicReadPage::syncBubbleView()
{
    // An open zoom lasts only while these four values hold: turning the page, switching the
    // feature, a new detection generation or toggling the menu closes it. The stored list starts
    // empty, so the first call closes too.
    const QVariantList signature{controller_->lastRead, controller_->bubbleZoomEnabled,
                                 controller_->bubbleDetectionService().generation(), controller_->menuVisible};
    if (signature != bubbleSignature_) {
        bubbleSignature_ = signature;
        bubbleZoom_.close();
    }
}

QList<BubblePageImage> ComicReadPage::bubblePageImages() const
{
    QList<BubblePageImage> list;
    for (ComicPageImage* image : shownImages()) {
        BubblePageImage entry;
        entry.image = image->picture();
        const QRectF local = image->pictureRect();
        // The destination is the picture's full rectangle in global coordinates, even where part
        // of it is hidden; the visible part is carried separately in the clip.
        entry.destination = QRectF(image->mapToGlobal(local.topLeft()), local.size());
        entry.source = image->pictureSource();
        entry.visible = image->isVisible();
        // What the ancestors up to this page leave of the picture (a pager mid-slide, a zoom).
        QRectF clip(image->mapToGlobal(QPoint(0, 0)), QSizeF(image->size()));
        // Each ancestor narrows the clip, this page included, and the walk stops there. A picture
        // spanning x 600 to 1400 in a page spanning 0 to 1000 keeps 600 to 1000; one slid fully
        // outside ends with an empty clip.
        for (const QWidget* w = image->parentWidget(); w; w = w->parentWidget()) {
            clip &= QRectF(w->mapToGlobal(QPoint(0, 0)), QSizeF(w->size()));
            if (w == this) {
                break;
            }
        }
        entry.clip = clip;
        // The key is non-empty only after applyBubbles accepted the page, so blank pages and
        // stream pages without bytes are listed but not enabled.
        entry.enabled = controller_->bubbleZoomEnabled && !image->bubbleKey.isEmpty();
        if (image->bubbleResult) {
            entry.result = *image->bubbleResult;
        }
        entry.effects = image->effects();
        list.append(entry);
    }
    return list;
}

// Returns false without looking at the pictures while a menu is up or a curl is in flight, which
// leaves the tap to the caller.
bool ComicReadPage::tryBubbleZoom(QPoint globalPosition)
{
    if (!controller_->bubbleZoomEnabled || controller_->menuVisible || controller_->autoPageTurnMenuVisible ||
        curlTurnInFlight_) {
        return false;
    }
    QWidget* top = window();
    const QRectF area(mapToGlobal(QPoint(0, 0)), QSizeF(size()));
    return bubbleZoom_.tryShow(top, area, bubblePageImages(), globalPosition);
}

void ComicReadPage::applyEnhancement(ComicPageImage* image)
{
    // The enhanced copy is a direct child of the picture, so it is found again and reused on later
    // calls, and the picture owns it. Deleting is harmless when there is none, as deleting null
    // does nothing.
    auto* view = image->findChild<Waifu2xImage*>(QString(), Qt::FindDirectChildrenOnly);
    if (!controller_->waifu2xEnhanceEnabled || image->virtualPage() < 0 || image->source().path.isEmpty()) {
        delete view;
        return;
    }
    if (!view) {
        view = new Waifu2xImage(image);
        view->show();
    }
    Waifu2xImage::Inputs inputs;
    inputs.imagePath = image->source().path;
    if (controller_->isStream) {
        // The page's bytes come through its source path; the result is kept under the
        // stream key the preloads use.
        inputs.sourceKey = controller_->streamEnhancementKey(controller_->virtualToOriginal(image->virtualPage()));
    }
    inputs.method = parseImageEnhancementMethod(controller_->imageEnhancementMethod);
    inputs.isScrollMode = isScrollMode(controller_->readMode);
    inputs.generation = enhancementGeneration();
    inputs.waifu2xActive = true;
    view->setInputs(inputs);
}

// Reads the controller's present value on every call and, as a side effect, records that a page
// has asked for enhancement. preloadEnhanced depends on that flag.
int ComicReadPage::enhancementGeneration()
{
    usedEnhancement_ = true;
    return controller_->enhancementGeneration;
}

void ComicReadPage::preloadEnhanced()
{
    // Goes ahead for either of two reasons: enhancement is on and a page has already asked for it,
    // or bubble zoom is on. With enhancement on but not yet used and bubble zoom off, nothing
    // starts.
    if (!(controller_->waifu2xEnhanceEnabled && usedEnhancement_) && !controller_->bubbleZoomEnabled) {
        return;
    }
    launchDetached(controller_->triggerWaifu2xPreload(), QStringLiteral("comic enhancement preload"));
}

void ComicReadPage::applyTrim(ComicPageImage* image) const
{
    // A blank page gets a default trim, which also replaces one left from the page the widget
    // showed before.
    image->setTrim(image->virtualPage() >= 0 ? controller_->trimRectForVirtualPage(image->virtualPage()) : TrimRect());
}

ResampledImage::Config ComicReadPage::resamplingConfig() const
{
    ResampledImage::Config config;
    config.enabled = controller_->smoothFilter;
    config.algorithm = controller_->smoothFilterAlgorithm;
    config.gammaCorrection = controller_->smoothFilterGamma;
    config.originalImage = MainController::cachedPreference(QStringLiteral("pdfComicOriginalImage"), QStringLiteral("false")) == QLatin1String("true");
    // Resampling waits 450 ms when the turn is simulated and 50 ms in the other modes.
    config.resampleDelay = std::chrono::milliseconds(controller_->isSimulatedTurn() ? 450 : 50);
    return config;
}

void ComicReadPage::applyResampling(ComicPageImage* image) const
{
    image->setResampling(resamplingConfig());
}

void ComicReadPage::preloadResampled()
{
    if (!controller_->smoothFilter || controller_->imagePaths.isEmpty()) {
        return;
    }
    // Preloads queued around the former position are dropped before new ones are asked for, so
    // this has to come before both the stream and the local branch.
    ImageResampleService::cancelPreloads();
    // The inner max keeps the clamp's upper bound from falling below 0 when there are no pages,
    // which std::clamp does not allow.
    const int current = controller_->virtualToOriginal(std::clamp(controller_->lastRead, 0, std::max(0, controller_->totalPages() - 1)));
    if (controller_->isStream) {
        preloadStreamResampled(current, targetWidth(false));
        return;
    }
    QStringList paths;
    // The two images ahead come before the two behind, and indexes outside the book are skipped:
    // at image 0 of 10 the list is 1, 2; at image 9 it is 8, 7.
    for (int offset : {1, 2, -1, -2}) {
        const int image = current + offset;
        if (image >= 0 && image < controller_->imagePaths.size()) {
            paths.append(controller_->imagePaths[image]);
        }
    }
    const int width = targetWidth(false);
    ImageResampleService::preload(paths, width, controller_->smoothFilterAlgorithm, controller_->smoothFilterGamma);
    // Split pages need the double width as well: with a target of 800, the same images are asked
    // for at 800 and at 1600.
    if (controller_->effectiveSplitPage()) {
        ImageResampleService::preload(paths, 2 * width, controller_->smoothFilterAlgorithm, controller_->smoothFilterGamma);
    }
}

void ComicReadPage::preloadStreamResampled(int current, int width)
{
    const std::shared_ptr<StreamComicReaderService> pages = controller_->streamService;
    const int budget = controller_->streamPreloadCount;
    if (!pages || width <= 0 || budget <= 0 || isScrollMode(controller_->readMode) || !controller_->streamBook ||
        !controller_->streamBook->streamBookId) {
        return;
    }
    // The source is told to fetch around the current page first; pages whose bytes are not yet in
    // its cache are passed over below.
    pages->preloadAround(current, budget);
    // Only pages already in memory are resampled ahead; the rest use up the budget too.
    const int n = static_cast<int>(controller_->imagePaths.size());
    QList<int> candidates;
    // Forward images take the budget first and earlier ones get what remains. With 6 images,
    // current 3 and a budget of 4, the candidates are 4, 5, 2, 1; with 100 images they are 4, 5,
    // 6, 7 and none behind.
    for (int image = current + 1; image < n && candidates.size() < budget; ++image) {
        candidates.append(image);
    }
    for (int image = current - 1; image >= 0 && candidates.size() < budget; --image) {
        candidates.append(image);
    }
    QList<ImageResampleService::BytesRecord> records;
    QList<ImageResampleService::BytesRecord> wide;
    for (const int image : std::as_const(candidates)) {
        const std::optional<QByteArray> bytes = pages->getCachedImage(image);
        if (!bytes || bytes->isEmpty()) {
            continue;
        }
        const QString source = controller_->pageSourcePath(image);
        // The key includes the width, so each size gets its own record. Both records share one
        // byte buffer, because copying a QByteArray does not copy its data until it is modified.
        records.append({ImageResampleService::fileKey(source, width, controller_->smoothFilterAlgorithm), *bytes});
        wide.append({ImageResampleService::fileKey(source, 2 * width, controller_->smoothFilterAlgorithm), *bytes});
    }
    if (records.isEmpty()) {
        return;
    }
    ImageResampleService::preloadFromBytes(records, width, controller_->smoothFilterAlgorithm, controller_->smoothFilterGamma);
    if (controller_->effectiveSplitPage()) {
        ImageResampleService::preloadFromBytes(wide, 2 * width, controller_->smoothFilterAlgorithm,
                                               controller_->smoothFilterGamma);
    }
}
