/*
 * Opens a comic and keeps its page state until it closes. Opening finds the ordered pictures,
 * reads the settings, takes cached sizes, cuts long pictures if asked, builds the page map and
 * places the view; sizes missing from the cache are measured last. Source paths and sizes are kept
 * beside the lists in use, so cutting can be undone without reading the folder again. The longer
 * coroutines test gone(self) after a wait and stop there. Closing runs once, either by call or
 * from the destructor.
 */
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/service/main_controller.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/service/image_enhancement/bubble_detection_service.h"
#include "app/model/image_enhancement_method.h"
#include "app/service/image_enhancement/image_enhancement_preloader.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/smart_background_color_service.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_resample_service.h"
#include "app/service/image_segment_service.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/decoded_image_cache.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/service/image_conversion_pool.h"
#include "app/model/pager_controller.h"
#include "app/model/reader_scroll_controller.h"
#include "app/model/reader_scroll_position.h"
#include "app/page_controller/stream_book_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

bool isOn(const QString& text)
{
    // Only the exact text "true" counts; "True", "1" and an empty value all mean off.
    return text == QLatin1String("true");
}

// A whole decimal integer and nothing else.
std::optional<int> strictInt(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // toInt reports failure for text that is no number or does not fit an int; the comparison also
    // rejects surrounding spaces, so "12" gives 12 but " 12" gives nothing.
    if (!ok || text.trimmed() != text) {
        return std::nullopt;
    }
    return value;
}

int intOr(const QString& text, int fallback)
{
    return strictInt(text).value_or(fallback);
}

} // namespace

ComicReadPageController::ComicReadPageController(QObject* parent) : QObject(parent)
{
    mainController_ = ControllerRegistry::instance().tryFind<MainController>();
    pageController_ = new PagerController(0, this);
    verticalScrollController_ = new ReaderScrollController(this);
    bubbleDetectionService_ = std::make_unique<BubbleDetectionService>();
    enhancementPreloader_ = std::make_unique<ImageEnhancementPreloader>();
    enhancementGeneration = Waifu2xService::generation();
}

ComicReadPageController::~ComicReadPageController()
{
    if (!closed_) {
        onClose();
    }
}

void ComicReadPageController::replacePageController(int initialPage)
{
    // The old pager controller is destroyed at once, so a pointer taken from pageController_
    // earlier is no longer valid after this call.
    delete pageController_;
    pageController_ = new PagerController(initialPage, this);
}

QCoro::Task<QString> ComicReadPageController::readSetting(const QString& key, const QString& defaultValue)
{
    // Both parameters are references, so the strings must live until the task ends. Awaiting the
    // call in the expression that creates them ensures that; a task stored for later would not.
    if (!mainController_) {
        co_return defaultValue;
    }
    QString value = co_await mainController_->getData(key, defaultValue);
    co_return value;
}

QCoro::Task<> ComicReadPageController::initSettings()
{
    QPointer<ComicReadPageController> self(this);
    // A stored value this build cannot read falls back to its default: one bad setting must
    // not keep every comic from opening.
    largeScreenScrollOptimization = isOn(co_await readSetting(QStringLiteral("comicLargeScreenScrollOptimization"), QStringLiteral("false")));
    if (gone(self)) {
        co_return;
    }
    const QString width = co_await readSetting(QStringLiteral("comicScrollOptimizationWidth"), QStringLiteral("1000"));
    if (gone(self)) {
        co_return;
    }
    // Text that is no integer becomes 1000, and numbers are brought into range: "100" gives 320
    // and "9000" gives 3840.
    scrollOptimizationWidth = std::clamp(strictInt(width).value_or(1000), 320, 3840);
    const QString effects = co_await readSetting(QStringLiteral("comicImageEffects"), QStringLiteral("{}"));
    if (gone(self)) {
        co_return;
    }
    try {
        imageEffects = ReaderImageEffects::decode(effects);
    } catch (const FormatError&) {
        imageEffects = ReaderImageEffects();
    }

    // Ties a settings key to the member it fills. The pointer to member lets one loop read all
    // plain on/off settings, so a new one needs only a table row.
    struct Switch {
        const char* key;
        const char* defaultValue;
        bool ComicReadPageController::*field;
    };
    // Read in the order the keys are listed in the settings table.
    const auto readSwitch = [this](const Switch& s, const QString& text) { this->*(s.field) = isOn(text); };
    isRightToLeft = (co_await readSetting(QStringLiteral("readDirection"), QStringLiteral("ltr"))) == QLatin1String("rtl");
    if (gone(self)) {
        co_return;
    }
    const QString mode = co_await readSetting(QStringLiteral("readPageMode"), QStringLiteral("auto"));
    if (gone(self)) {
        co_return;
    }
    // An unknown mode name reads as automatic mode.
    readMode = tryEnumByName<ReadMode>(readModeNames, mode).value_or(ReadMode::autoMode);
    const QString style = co_await readSetting(QStringLiteral("pageTurnStyle"), QStringLiteral("smooth"));
    if (gone(self)) {
        co_return;
    }
    pageTurnStyle = tryEnumByName<PageTurnStyle>(pageTurnStyleNames, style).value_or(PageTurnStyle::smooth);

    const Switch firstSwitches[] = {
        {"tapToTurnPage", "true", &ComicReadPageController::tapToTurnPage},
        {"splitPage", "false", &ComicReadPageController::splitPage},
        {"fillEntirePage", "false", &ComicReadPageController::fillEntirePage},
    };
    for (const Switch& s : firstSwitches) {
        const QString text = co_await readSetting(QLatin1String(s.key), QLatin1String(s.defaultValue));
        if (gone(self)) {
            co_return;
        }
        // The write goes through this, so it has to stay after the gone(self) test.
        readSwitch(s, text);
    }
    pageFillMode = co_await readSetting(QStringLiteral("pageFillMode"), QStringLiteral("stretch"));
    if (gone(self)) {
        co_return;
    }
    const Switch secondSwitches[] = {
        {"longImageSegment", "false", &ComicReadPageController::longImageSegment},
        {"firstPageSolo", "false", &ComicReadPageController::firstPageSolo},
        {"smartSplit", "true", &ComicReadPageController::smartSplit},
        {"smartBackgroundColor", "false", &ComicReadPageController::smartBackgroundColor},
        {"smoothFilter", "false", &ComicReadPageController::smoothFilter},
        {"waifu2xEnhance", "false", &ComicReadPageController::waifu2xEnhanceEnabled},
    };
    for (const Switch& s : secondSwitches) {
        const QString text = co_await readSetting(QLatin1String(s.key), QLatin1String(s.defaultValue));
        if (gone(self)) {
            co_return;
        }
        readSwitch(s, text);
    }
    const QString method = co_await readSetting(QStringLiteral("imageEnhancementMethod"), QStringLiteral("sharpen"));
    if (gone(self)) {
        co_return;
    }
    // Parsing and naming again means the member holds a name produced by the enum's own table, not
    // the raw stored text.
    imageEnhancementMethod = imageEnhancementMethodName(parseImageEnhancementMethod(method));
    // Without the bubble model the switch stays off.
    bubbleZoomEnabled = isOn(co_await readSetting(QStringLiteral("bubbleZoomEnabled"), QStringLiteral("false"))) &&
                        !BubbleModelFile::missingAsset();
    if (gone(self)) {
        co_return;
    }
    bubbleDetectionService_->clear();
    // The test is reversed compared with isOn: anything except "false" leaves preloading on.
    waifu2xPreloadEnabled = (co_await readSetting(QStringLiteral("waifu2xPreloadEnabled"), QStringLiteral("true"))) != QLatin1String("false");
    if (gone(self)) {
        co_return;
    }
    waifu2xPreloadCount = Waifu2xPreloadConfig::parseCount(co_await readSetting(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("2")));
    if (gone(self)) {
        co_return;
    }
    // The enhancement inputs are read: pages and preloads of an older reading start anew.
    invalidateEnhancement();
    smoothFilterGamma = isOn(co_await readSetting(QStringLiteral("smoothFilterGamma"), QStringLiteral("false")));
    if (gone(self)) {
        co_return;
    }
    const QString algorithm = co_await readSetting(QStringLiteral("smoothFilterAlgorithm"), QStringLiteral("bilinear"));
    if (gone(self)) {
        co_return;
    }
    // "mipmap", an older choice, reads as lanczos.
    smoothFilterAlgorithm = parseResampleAlgorithm(algorithm == QLatin1String("mipmap") ? QStringLiteral("lanczos") : algorithm);
    const int cacheMiB = intOr(co_await readSetting(QStringLiteral("resampleCacheSize"), QStringLiteral("128")), 128);
    if (gone(self)) {
        co_return;
    }
    // The cast comes before the multiplication, since 2048 MiB in bytes no longer fits an int. A
    // negative setting becomes 0. The default of 128 MiB leaves 64 MiB for one precache, which
    // takes at most half.
    DecodedImageCache::shared().setBudget(static_cast<qsizetype>(std::max(0, cacheMiB)) * 1024 * 1024);
    ImageResampleService::setMaxCacheSize(cacheMiB);
    edgeTrim = isOn(co_await readSetting(QStringLiteral("edgeTrim"), QStringLiteral("false")));
    if (gone(self)) {
        co_return;
    }
    edgeTrimBlack = (co_await readSetting(QStringLiteral("edgeTrimColor"), QStringLiteral("white"))) == QLatin1String("black");
    if (gone(self)) {
        co_return;
    }
    edgeTrimAggressive = isOn(co_await readSetting(QStringLiteral("edgeTrimAggressive"), QStringLiteral("false")));
    if (gone(self)) {
        co_return;
    }
    showPageNumber = isOn(co_await readSetting(QStringLiteral("showPageNumber"), QStringLiteral("true")));
    if (gone(self)) {
        co_return;
    }
    // This value comes from getGlobalData instead of readSetting, so the default for a missing
    // main controller has to be supplied here.
    QString overlay = QStringLiteral("true");
    if (mainController_) {
        overlay = co_await mainController_->getGlobalData(QStringLiteral("comicImageInfoOverlay"), QStringLiteral("true"));
        if (gone(self)) {
            co_return;
        }
    }
    comicImageInfoOverlay = isOn(overlay);
    // Unreadable text gives 5, and "50" is cut to 20.
    streamPreloadCount = std::clamp(intOr(co_await readSetting(QStringLiteral("streamPreloadCount"), QStringLiteral("5")), 5), 0, 20);
    if (gone(self)) {
        co_return;
    }
    emit changed();
}

QCoro::Task<QStringList> ComicReadPageController::findSortedImagePaths(QString folder)
{
    // Three sources are tried in turn: the saved index, the links between HTML pages, then the
    // sorted folder tree. An empty saved list counts as none and falls through to the next source.
    if (std::optional<QStringList> saved = co_await ComicFileSorter::loadImagePathIndex(folder); saved && !saved->isEmpty()) {
        QStringList order = *saved;
        co_return order;
    }
    if (std::optional<QStringList> linked = co_await ComicFileSorter::getOrderFromHtmlNavigation(folder); linked && !linked->isEmpty()) {
        QStringList order = *linked;
        // The order is saved in the background, so opening does not wait for it, and the next
        // opening can end at the saved index.
        launchDetached(ComicFileSorter::saveImagePathIndex(folder, order), QStringLiteral("comic image order"));
        co_return order;
    }
    const QVariantList tree = co_await ComicFileSorter::getSortedDirectoryContents(folder);
    QStringList order = ComicFileSorter::flattenImagePaths(tree);
    // An empty result is not saved, so the folder is searched again next time.
    if (!order.isEmpty()) {
        launchDetached(ComicFileSorter::saveImagePathIndex(folder, order), QStringLiteral("comic image order"));
    }
    co_return order;
}

QCoro::Task<> ComicReadPageController::initData(QString documents, Book opened, int entryPage)
{
    QPointer<ComicReadPageController> self(this);
    isLoading = false;
    isInitializing = true;
    documentsPath = documents;
    book = opened;
    // Sizes and segment indices of a previous book must go before the first wait, because later
    // steps judge sizes by whether their count matches the paths.
    sourceImageDimensions.clear();
    imageDimensions.clear();
    segmentSourceIndices.clear();

    const QString folder = documentsPath + QStringLiteral("/book/") + QString::number(book.bookId);
    QStringList found = co_await findSortedImagePaths(folder);
    if (gone(self)) {
        co_return;
    }
    imagePaths = found;
    sourceImagePaths = imagePaths;
    // Settings come before the steps below, which depend on longImageSegment and on the options
    // that shape pages. The source paths are already set, because the size cache is accepted only
    // if its count matches them.
    co_await initSettings();
    if (gone(self)) {
        co_return;
    }
    const bool cached = applyCachedLocalDimensions(book.bookId);
    if (longImageSegment) {
        co_await applyLongImageSegments();
        if (gone(self)) {
            co_return;
        }
    }
    rebuildPageMapping();
    const bool measure = !cached;

    const int total = totalPages();
    // Besides reporting an empty comic, this keeps the clamp below valid: with no pages its upper
    // bound would be -1, under the lower one.
    if (total <= 0) {
        throw StateError(QStringLiteral("The comic has no images"));
    }
    const int entry = mainController_ ? mainController_->resolveBookEntryPage(entryPage) : entryPage;
    lastRead = std::clamp(entry, 0, total - 1);
    // The view is placed before the bookmark is read and before any measuring, so the reader need
    // not wait for every picture file to be opened.
    placeViewsAtLastRead();
    co_await getBookmark(book.bookId);
    if (gone(self)) {
        co_return;
    }
    // Runs only when no usable size cache was found; loadDimensions then rebuilds the page map
    // with the measured sizes.
    if (measure) {
        co_await loadAndSaveLocalDimensions(book.bookId);
    }
}

void ComicReadPageController::placeViewsAtLastRead()
{
    setSliderFromLastRead();
    // Scroll modes place a strip and page modes get a new pager. The simulated turn uses neither,
    // so only the slider is set for it.
    if (isScrollMode(readMode)) {
        clearHeightCache();
        placeScrollStrip(windowSize ? std::optional<QSizeF>(QSizeF(windowSize())) : std::nullopt);
    } else if (!isSimulatedTurn()) {
        // The pager counts positions, not pages, so the page number is converted first.
        replacePageController(displayIndexOf(lastRead));
    }
    // Cleared before the signal, so listeners that react to changed() already see a ready reader.
    isInitializing = false;
    emit changed();
}

BoxFit ComicReadPageController::pageFit() const
{
    // Scroll modes ignore the fill setting and show whole pictures.
    if (!fillEntirePage || isScrollMode(readMode)) {
        return BoxFit::contain;
    }
    // Any stored text other than "crop" stretches the page.
    return pageFillMode == QLatin1String("crop") ? BoxFit::cover : BoxFit::fill;
}

void ComicReadPageController::showMenu()
{
    // If either menu is open, this call closes both and opens nothing.
    if (menuVisible || autoPageTurnMenuVisible) {
        menuVisible = false;
        autoPageTurnMenuVisible = false;
    } else {
        // The conditional below selects which flag to set: the automatic turn's menu while it is
        // running, otherwise the reading menu.
        const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
        (autoTurn && autoTurn->isRunning() ? autoPageTurnMenuVisible : menuVisible) = true;
    }
    emit changed();
}

void ComicReadPageController::openAutoPageTurnMenu()
{
    // Both flags change before the one signal, so listeners do not see the two menus open together
    // or a gap between them.
    menuVisible = false;
    autoPageTurnMenuVisible = true;
    emit changed();
}

void ComicReadPageController::switchAutoPageTurnMenuToReadMenu()
{
    autoPageTurnMenuVisible = false;
    menuVisible = true;
    emit changed();
}

std::chrono::milliseconds ComicReadPageController::pageTurnDuration() const
{
    constexpr std::chrono::milliseconds base{300};
    // Without page animation, or without settings to read the speed from, the unscaled 300 ms are
    // returned.
    if (pageTurnStyle == PageTurnStyle::none || !mainController_) {
        return base;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        scalePageTurnDuration(mainController_->pageTurnAnimationSpeed(), base));
}

void ComicReadPageController::onClose()
{
    if (closed_) {
        return;
    }
    // Set before the teardown, so a nested call returns at once and work that checks for a closed
    // reader, such as trimming and precaching, no longer starts.
    closed_ = true;
    if (streamService) {
        // Queued loads stop, the pages leave memory, and no callback runs after this.
        DecodedImageCache::shared().unregisterByteSource(streamSourcePrefix());
        streamService->dispose();
        streamService.reset();
    }
    streamUpdateTimer_.stop();
    if (streamBook) {
        // The book server hears of the last page now, not 500 ms later.
        if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
            // Launched detached because closing also runs from the destructor, which cannot wait
            // for a task.
            launchDetached(stream->flushPendingKomgaReadProgress(), QStringLiteral("Book server progress"));
        }
    }
    cancelQueuedSmartBackgroundColorTasks();
    launchDetached(bubbleDetectionService_->close(), QStringLiteral("Bubble detection shutdown"));
    // Decoded pages are worth keeping only while a reader shows them.
    DecodedImageCache::shared().clear();
    ImageResampleService::cancelAll();
    ImageResampleService::clearCache();
    if (pageController_) {
        // deleteLater leaves the object alive until control returns to the event loop, so callers
        // still using it can finish. After closing, pageController_ is null.
        pageController_->deleteLater();
        pageController_ = nullptr;
    }
}

// ---- image sizes ---------------------------------------------------------------------

QString ComicReadPageController::dimensionCachePath(qint64 bookId) const
{
    return documentsPath + QStringLiteral("/dimension_cache/") + QString::number(bookId) + QStringLiteral(".json");
}

std::optional<QList<ImageDimension>> ComicReadPageController::loadLocalDimensionCache(qint64 bookId) const
{
    // With no documents folder the path would begin at the root of the file system.
    if (documentsPath.isEmpty()) {
        return std::nullopt;
    }
    QFile file(dimensionCachePath(bookId));
    // Far more than any comic's sizes take; a larger file is not ours.
    constexpr qint64 kMaxBytes = 16LL * 1024 * 1024;
    // The size is tested before readAll, so an oversized file is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject() || document.object().isEmpty()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    // No comic has this many images; a larger index would only allocate.
    constexpr int kMaxIndex = 1'000'000;
    // Entries are collected first because the length of the list depends on the highest index,
    // which is known only after the loop.
    QMap<int, ImageDimension> entries;
    int highest = -1;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<int> index = strictInt(it.key());
        // A key that is no index, or is out of range, is skipped and the rest of the file still
        // counts. The same goes for a value that is not a pair.
        if (!index || *index < 0 || *index > kMaxIndex) {
            continue;
        }
        if (!it.value().isArray() || it.value().toArray().size() != 2) {
            continue;
        }
        const QJsonArray pair = it.value().toArray();
        // A pair holding something other than numbers rejects the whole file, unlike the skipped
        // entries above.
        if (!pair.at(0).isDouble() || !pair.at(1).isDouble()) {
            return std::nullopt;
        }
        // Converting a double outside the int range is undefined, so the value is clamped first;
        // 1e9 still fits an int. A value that is not finite becomes 0.
        const auto side = [](double v) { return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1e9, 1e9)) : 0; };
        entries.insert(*index, {side(pair.at(0).toDouble()), side(pair.at(1).toDouble())});
        highest = std::max(highest, *index);
    }
    if (highest < 0) {
        return std::nullopt;
    }
    // Indices missing from the file keep a default entry: keys 0 and 3 give a list of four with
    // defaults at 1 and 2.
    QList<ImageDimension> list(highest + 1);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        list[it.key()] = it.value();
    }
    return list;
}

bool ComicReadPageController::applyCachedLocalDimensions(qint64 bookId)
{
    const std::optional<QList<ImageDimension>> cached = loadLocalDimensionCache(bookId);
    // Sizes are matched to pictures by index alone, so the counts must agree. Unknown sizes are
    // not saved; if the last of 10 pictures was unknown, the list has 9 entries at most and the
    // comic is measured again.
    if (!cached || cached->size() != sourceImagePaths.size()) {
        return false;
    }
    sourceImageDimensions = *cached;
    imageDimensions = *cached;
    return true;
}

QCoro::Task<> ComicReadPageController::applyLongImageSegments()
{
    QPointer<ComicReadPageController> self(this);
    std::optional<QList<ImageDimension>> known;
    // Known sizes are passed on only when there is one for each path; otherwise the service gets
    // none.
    if (sourceImageDimensions.size() == sourceImagePaths.size()) {
        known = sourceImageDimensions;
    }
    const QString folder = documentsPath + QStringLiteral("/segment_cache/") + QString::number(book.bookId);
    SegmentResult segments;
    try {
        segments = co_await ImageSegmentService::processImageList(folder, known, sourceImagePaths);
    } catch (...) {
        // A cache folder that cannot be written leaves the pictures whole.
        reportBackgroundError(QStringLiteral("Long image segmenting"), errorText(std::current_exception()));
        co_return;
    }
    // Equal paths mean that nothing was cut, so the source lists stay in use.
    if (gone(self) || segments.paths == sourceImagePaths) {
        co_return;
    }
    QList<ImageDimension> sizes = co_await ImageSegmentService::batchGetDimensions(segments.paths);
    if (gone(self)) {
        co_return;
    }
    // The three lists describe the same pieces by index. They are replaced together after the last
    // wait, so no other code on this thread sees a mix of old and new.
    imagePaths = segments.paths;
    segmentSourceIndices = segments.sourceIndexes;
    imageDimensions = sizes;
}

QCoro::Task<> ComicReadPageController::enableLongImageSegment()
{
    QPointer<ComicReadPageController> self(this);
    // A second request during a running cut returns without effect.
    if (isSegmenting || sourceImagePaths.isEmpty()) {
        co_return;
    }
    isSegmenting = true;
    emit changed();
    std::optional<QList<ImageDimension>> known;
    if (sourceImageDimensions.size() == sourceImagePaths.size()) {
        known = sourceImageDimensions;
    }
    const QString folder = documentsPath + QStringLiteral("/segment_cache/") + QString::number(book.bookId);
    SegmentResult segments;
    try {
        segments = co_await ImageSegmentService::processImageList(folder, known, sourceImagePaths);
    } catch (...) {
        // The pictures stay whole and the switch off; the sheet shows why.
        if (!gone(self)) {
            // The flag has to be cleared on failure too, or the test at the top would refuse every
            // later attempt.
            isSegmenting = false;
            emit changed();
        }
        // The caller gets the error here, whereas applyLongImageSegments only reports it, so that
        // opening the book can go on.
        throw;
    }
    if (gone(self)) {
        co_return;
    }
    // Cutting changes the page numbers, so the place is remembered as an image and turned back
    // into a page later. It must be read while the old lists and map are still in force.
    const int source = virtualToOriginalImage(lastRead);
    imagePaths = segments.paths;
    segmentSourceIndices = segments.sourceIndexes;
    clearSmartBackgroundColorCache();
    longImageSegment = true;
    if (mainController_) {
        co_await mainController_->putData(QStringLiteral("longImageSegment"), QStringLiteral("true"));
        if (gone(self)) {
            co_return;
        }
    }
    QList<ImageDimension> sizes = co_await ImageSegmentService::batchGetDimensions(imagePaths);
    if (gone(self)) {
        co_return;
    }
    imageDimensions = sizes;
    rebuildPageMapping();
    // Needs the rebuilt map. The inner max keeps the upper bound at 0 or more even if there are no
    // pages.
    lastRead = std::clamp(originalImageToVirtual(source), 0, std::max(0, totalPages() - 1));
    setSliderFromLastRead();
    clearHeightCache();
    isSegmenting = false;
    emit changed();
    launchDetached(triggerSmartBackgroundColorDetection(), QStringLiteral("comic smart background"));
    const QList<int> shown{lastRead};
    co_await updatePage(shown);
}

void ComicReadPageController::disableLongImageSegment()
{
    // As when cutting is turned on, the place is taken from the old map before the lists change.
    const int source = virtualToOriginalImage(lastRead);
    // The source lists were kept for this, so switching back opens no picture files.
    imagePaths = sourceImagePaths;
    segmentSourceIndices.clear();
    imageDimensions = sourceImageDimensions;
    clearSmartBackgroundColorCache();
    longImageSegment = false;
    if (mainController_) {
        launchDetached(mainController_->putData(QStringLiteral("longImageSegment"), QStringLiteral("false")),
                       QStringLiteral("comic style"));
    }
    // The map comes first, because the page of the remembered image and the page total are both
    // read from it; the slider then follows the new lastRead.
    rebuildPageMapping();
    lastRead = std::clamp(originalImageToVirtual(source), 0, std::max(0, totalPages() - 1));
    setSliderFromLastRead();
    clearHeightCache();
    emit changed();
    launchDetached(triggerSmartBackgroundColorDetection(), QStringLiteral("comic smart background"));
    launchDetached(updatePage(QList<int>{lastRead}), QStringLiteral("comic progress"));
}

QCoro::Task<> ComicReadPageController::loadDimensions()
{
    QPointer<ComicReadPageController> self(this);
    // A complete set of source sizes is not measured again, but the map and the heights below are
    // still refreshed.
    if (sourceImageDimensions.size() != sourceImagePaths.size()) {
        // The worker gets its own copy of the paths, so it does not touch the controller from
        // another thread.
        const QStringList paths = sourceImagePaths;
        WorkerEntry entry = [paths](WorkerPort& port, WorkerMessage) {
            QVariantList sizes;
            sizes.reserve(paths.size());
            for (const QString& path : paths) {
                const QSize size = ComicImageDecoderService::pictureFileSize(path);
                // An unreadable picture still adds an entry of 0 x 0; leaving it out would shift
                // the sizes of all pictures after it.
                sizes.append(size.isValid() ? size : QSize(0, 0));
            }
            port.send(sizes);
        };
        const QVariant answer = co_await ImageConversionPool::run(std::move(entry), QStringLiteral("comic-image-sizes"));
        if (gone(self)) {
            co_return;
        }
        QList<ImageDimension> measured;
        for (const QVariant& size : answer.toList()) {
            measured.append({size.toSize().width(), size.toSize().height()});
        }
        // The paths may have changed during the wait, or the answer may be incomplete; sizes that
        // cannot be matched one to one are dropped.
        if (measured.size() != sourceImagePaths.size()) {
            co_return;
        }
        sourceImageDimensions = measured;
    }
    // A strip keeps the item it shows in place while estimates become exact sizes.
    keepScrollAnchor([this] {
        // Cut pages keep the sizes of their parts.
        if (segmentSourceIndices.isEmpty()) {
            // With cut pictures this list is indexed by piece, so source sizes would land on the
            // wrong entries.
            imageDimensions = sourceImageDimensions;
        }
        // The stored page was counted on the measured map, so the page number stays.
        rebuildPageMapping();
        clearHeightCache();
    });
    setSliderFromLastRead();
    emit changed();
}

void ComicReadPageController::saveLocalDimensionCache(qint64 bookId) const
{
    // Source sizes are preferred because the loader compares the count with the source paths, not
    // with the cut pieces.
    const QList<ImageDimension>& list =
        sourceImageDimensions.size() == sourceImagePaths.size() ? sourceImageDimensions : imageDimensions;
    if (documentsPath.isEmpty() || list.isEmpty()) {
        return;
    }
    QJsonObject object;
    for (int i = 0; i < list.size(); ++i) {
        // Unknown sizes are left out, which the loader sees as a gap or as a shorter list.
        if (list[i].isKnown()) {
            object.insert(QString::number(i), QJsonArray{list[i].width, list[i].height});
        }
    }
    // With nothing known, an existing cache file is left as it is.
    if (object.isEmpty()) {
        return;
    }
    // QSaveFile does not create folders, so the path has to exist before the open.
    QDir().mkpath(documentsPath + QStringLiteral("/dimension_cache"));
    QSaveFile file(dimensionCachePath(bookId));
    // QSaveFile writes to a temporary file and replaces the old one only on commit, so a failed
    // write keeps the previous cache. A failure is merely logged, since the sizes can be measured
    // again.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        debugLog(QStringLiteral("comic"), QStringLiteral("image sizes not saved: ") + file.errorString());
    }
}

QCoro::Task<> ComicReadPageController::loadAndSaveLocalDimensions(qint64 bookId)
{
    QPointer<ComicReadPageController> self(this);
    co_await loadDimensions();
    // The save reads members, so it must follow this test. An exception from the measuring passes
    // to the caller and skips the save.
    if (!gone(self)) {
        saveLocalDimensionCache(bookId);
    }
}
