// The settings half of PdfReadPageController: reading them, and the setters that apply a
// change to the open document at once.
#include "app/service/main_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/image_enhancement/waifu2x_preload_config.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/image_resample_service.h"
#include "app/service/pdf/pdf_render_service.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "reader_core/src/layout/page_turn_animation_speed.h"

namespace {

// The unscaled length of a page turn, which pageTurnDuration() passes through the user's speed
// setting.
constexpr std::chrono::milliseconds baseTurnDuration{300};

// Only the exact text "true" counts as on. "1", "TRUE" and an empty string all read as off,
// whatever default the caller passed as fallback.
bool on(const QString& text)
{
    return text == QLatin1String("true");
}

} // namespace

// The arguments are taken by value because the coroutine can suspend in getData(), and its frame
// must own them until it resumes. Without a MainController the fallback is returned, so callers
// parse a default exactly as they would a stored value.
QCoro::Task<QString> PdfReadPageController::read(QString key, QString fallback)
{
    MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        co_return fallback;
    }
    QString value = co_await main->getData(key, fallback);
    co_return value;
}

// With no MainController registered nothing is written and no error is raised. The setters have
// their change in settings_ either way, so it then holds for this controller only.
QCoro::Task<> PdfReadPageController::store(QString key, QString value)
{
    if (MainController* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(key, value);
    }
}

// Reads every setting anew, then applies the whole set in one go. Each co_await may suspend, so
// the new values gather in a local copy and settings_ stays untouched until all reads are done; a
// page drawn meanwhile cannot see half of the old and half of the new settings.
QCoro::Task<> PdfReadPageController::initSettings()
{
    QPointer<PdfReadPageController> self(this);
    PdfReaderSettings next = settings_;
    next.largeScreenScrollOptimization = on(co_await read(QStringLiteral("pdfLargeScreenScrollOptimization"), QStringLiteral("false")));
    // A stored width that is no number falls back to the default instead of failing the
    // opening of every PDF.
    next.scrollOptimizationWidth =
        PdfReaderSettings::parseClamped(co_await read(QStringLiteral("pdfScrollOptimizationWidth"), QStringLiteral("1000")), 320, 3840, 1000);
    // Must be taken while the old mapping is still in place. After applyShape() the same
    // currentPage_ may stand for another part of the document, for example once pages are split in
    // two.
    const PdfPageMapping::Position position = mapping_.positionOf(currentPage_);
    const QString effects = co_await read(QStringLiteral("pdfImageEffects"), QStringLiteral("{}"));
    // Effects that cannot be decoded are reported and replaced by default ones, so one bad value
    // does not keep the remaining settings from loading.
    try {
        next.imageEffects = ReaderImageEffects::decode(effects);
    } catch (const TarvoError& error) {
        reportBackgroundError(QStringLiteral("PDF image effects"), error.toString());
        next.imageEffects = ReaderImageEffects();
    }
    next.rtl = co_await read(QStringLiteral("pdfReadDirection"), QStringLiteral("ltr")) == QLatin1String("rtl");
    next.readMode = PdfReaderSettings::parseReadMode(co_await read(QStringLiteral("pdfReadPageMode"), QStringLiteral("auto")));
    next.pageTurnStyle =
        PdfReaderSettings::parsePageTurnStyle(co_await read(QStringLiteral("pdfPageTurnStyle"), QStringLiteral("smooth")));
    next.tapToTurnPage = on(co_await read(QStringLiteral("pdfTapToTurnPage"), QStringLiteral("true")));
    next.firstPageSolo = on(co_await read(QStringLiteral("pdfFirstPageSolo"), QStringLiteral("false")));
    next.splitPage = on(co_await read(QStringLiteral("pdfSplitPage"), QStringLiteral("false")));
    next.smartSplit = on(co_await read(QStringLiteral("pdfSmartSplit"), QStringLiteral("true")));
    next.smoothFilter = on(co_await read(QStringLiteral("pdfSmoothFilter"), QStringLiteral("false")));
    next.smoothFilterAlgorithm = parseResampleAlgorithm(
        co_await read(QStringLiteral("pdfSmoothFilterAlgorithm"), QStringLiteral("bilinear")));
    next.enhancementEnabled = on(co_await read(QStringLiteral("pdfWaifu2xEnhance"), QStringLiteral("false")));
    next.edgeTrim = on(co_await read(QStringLiteral("pdfEdgeTrim"), QStringLiteral("false")));
    next.edgeTrimColor = co_await read(QStringLiteral("pdfEdgeTrimColor"), QStringLiteral("white")) == QLatin1String("black")
                             ? EdgeTrimColor::black
                             : EdgeTrimColor::white;
    next.edgeTrimAggressive = on(co_await read(QStringLiteral("pdfEdgeTrimAggressive"), QStringLiteral("false")));
    next.showPageNumber = on(co_await read(QStringLiteral("pdfShowPageNumber"), QStringLiteral("true")));
    next.streamPreloadCount = PdfReaderSettings::parseClamped(co_await read(QStringLiteral("streamPreloadCount"), QStringLiteral("5")), 0, 20, 5);
    // The test is turned round compared with on(): everything except the exact text "false" leaves
    // preloading enabled.
    next.waifu2xPreloadEnabled = co_await read(QStringLiteral("waifu2xPreloadEnabled"), QStringLiteral("true")) != QLatin1String("false");
    next.waifu2xPreloadCount =
        Waifu2xPreloadConfig::parseCount(co_await read(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("2")));
    next.enhancementMethod = PdfReaderSettings::parseEnhancementMethod(
        co_await read(QStringLiteral("pdfImageEnhancementMethod"), QStringLiteral("sharpen")));
    next.smoothFilterGamma = on(co_await read(QStringLiteral("pdfSmoothFilterGamma"), QStringLiteral("false")));
    next.longImageSegment = on(co_await read(QStringLiteral("pdfLongImageSegment"), QStringLiteral("false")));
    // Splitting pages and segmenting long images exclude each other. If both are stored as "true",
    // segmenting wins here; setSplitPage() and setLongImageSegment() keep the same rule by
    // switching the other one off.
    if (next.longImageSegment) {
        next.splitPage = false;
    }
    next.bubbleZoomEnabled = on(co_await read(QStringLiteral("pdfBubbleZoomEnabled"), QStringLiteral("false")));
    next.fillEntirePage = on(co_await read(QStringLiteral("pdfFillEntirePage"), QStringLiteral("false")));
    next.pageFillMode = co_await read(QStringLiteral("pdfPageFillMode"), QStringLiteral("stretch"));
    next.resampleCacheSizeMb =
        PdfReaderSettings::parseClamped(co_await read(QStringLiteral("pdfResampleCacheSize"), QStringLiteral("128")), 1, 4096, 128);
    // The controller may have been destroyed during one of the reads above. From here on members
    // are touched, so this check has to come first.
    if (!self) {
        co_return;
    }
    // This and methodChanged compare against the old values, so both must be worked out before
    // settings_ is overwritten.
    if (next.smoothFilterAlgorithm != settings_.smoothFilterAlgorithm) {
        ImageResampleService::clearCache(); // copies made with the old filter
    }
    ImageResampleService::setMaxCacheSize(next.resampleCacheSizeMb);
    const bool methodChanged = next.enhancementMethod != settings_.enhancementMethod;
    settings_ = next;
    invalidateEnhancement();
    if (methodChanged && settings_.enhancementEnabled) {
        // Pages made by the old method and the worker's sessions for it.
        Waifu2xService::clearCache();
        launchDetached(Waifu2xService::releaseWorker(), QStringLiteral("PDF enhancement worker"));
    }
    applyShape();
    // With no pages there is no position to restore. Otherwise the reader is brought back to the
    // place recorded before the mapping changed.
    if (pageCount_ > 0) {
        rebuildKeepingPosition(position);
    }
    emit changed();
}

// Shared path for setters that alter how document pages map to reader pages. It records the
// position, runs the change, rebuilds around that position and drops the rendered pages. The
// change must update settings_ itself, since the rebuild that follows works from the new settings.
QCoro::Task<> PdfReadPageController::reshape(std::function<QCoro::Task<>()> change)
{
    QPointer<PdfReadPageController> self(this);
    const PdfPageMapping::Position position = mapping_.positionOf(currentPage_);
    co_await change();
    // Storing the value can suspend, and by then the controller may be deleted or its document
    // closed. In both cases the setting has been handed to the store and only the rebuild is
    // skipped.
    if (!self || closed_) {
        co_return;
    }
    rebuildKeepingPosition(position);
    renderService_->clearCache();
    // Trim bounds found before the change are dropped from both maps, since page numbers may now
    // mean other pages. Detection runs detached, so the setter does not wait for it and changed()
    // is emitted first.
    if (settings_.edgeTrim) {
        trimBoundsByPage_.clear();
        trimBoundsByKey_.clear();
        launchDetached(triggerTrimDetection(), QStringLiteral("PDF edge trimming"));
    }
    emit changed();
}

QCoro::Task<> PdfReadPageController::setReadMode(QString name)
{
    const PdfReadMode mode = PdfReaderSettings::parseReadMode(name);
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    const std::function<QCoro::Task<>()> change = [this, mode]() -> QCoro::Task<> {
        // The lambda is no coroutine: it sets the mode at once and returns the task of store(),
        // which owns copies of its arguments.
        settings_.readMode = mode;
        return store(QStringLiteral("pdfReadPageMode"), PdfReaderSettings::readModeName(mode));
    };
    co_await reshape(change);
}

QCoro::Task<> PdfReadPageController::setSplitPage(bool enabled)
{
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    const std::function<QCoro::Task<>()> change = [this, enabled]() -> QCoro::Task<> {
        // The flags change as soon as reshape() calls the lambda, before the first write can
        // suspend.
        settings_.splitPage = enabled;
        if (enabled) {
            settings_.longImageSegment = false;
        }
        // The inner lambda is the coroutine and captures nothing. Its controller pointer and flag
        // are parameters, so they live in the coroutine frame; captures would live in the lambda
        // object, a temporary that is gone once this return ends.
        return [](PdfReadPageController* self, bool turnOn) -> QCoro::Task<> {
            if (turnOn) {
                // The other mode is stored as off before this one is stored as on, so a stop
                // between the two writes leaves neither on rather than both.
                co_await self->store(QStringLiteral("pdfLongImageSegment"), QStringLiteral("false"));
            }
            co_await self->store(QStringLiteral("pdfSplitPage"), turnOn ? QStringLiteral("true") : QStringLiteral("false"));
        }(this, enabled);
    };
    co_await reshape(change);
}

QCoro::Task<> PdfReadPageController::setSmartSplit(bool enabled)
{
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    const std::function<QCoro::Task<>()> change = [this, enabled]() -> QCoro::Task<> {
        settings_.smartSplit = enabled;
        return store(QStringLiteral("pdfSmartSplit"), enabled ? QStringLiteral("true") : QStringLiteral("false"));
    };
    co_await reshape(change);
}

// Mirror image of setSplitPage(): turning segmenting on turns splitting off, in settings_ and in
// the store. Turning it off leaves splitting as it was.
QCoro::Task<> PdfReadPageController::setLongImageSegment(bool enabled)
{
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    const std::function<QCoro::Task<>()> change = [this, enabled]() -> QCoro::Task<> {
        settings_.longImageSegment = enabled;
        if (enabled) {
            settings_.splitPage = false;
        }
        return [](PdfReadPageController* self, bool turnOn) -> QCoro::Task<> {
            co_await self->store(QStringLiteral("pdfLongImageSegment"), turnOn ? QStringLiteral("true") : QStringLiteral("false"));
            if (turnOn) {
                co_await self->store(QStringLiteral("pdfSplitPage"), QStringLiteral("false"));
            }
        }(this, enabled);
    };
    co_await reshape(change);
}

// Goes through applyShape() instead of reshape(), and listeners hear of the change before the
// value is written.
QCoro::Task<> PdfReadPageController::setFirstPageSolo(bool enabled)
{
    settings_.firstPageSolo = enabled;
    applyShape();
    renderService_->clearCache();
    emit changed();
    co_await store(QStringLiteral("pdfFirstPageSolo"), enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

// Any text but "rtl" means left to right, the same test initSettings() uses. The text is stored as
// given, so reading it back gives the same direction.
QCoro::Task<> PdfReadPageController::setReadDirection(QString direction)
{
    settings_.rtl = direction == QLatin1String("rtl");
    applyShape();
    co_await store(QStringLiteral("pdfReadDirection"), direction);
    renderService_->clearCache();
    emit changed();
}

// The name is parsed first and the parsed style's own name is stored, so the store receives a name
// that belongs to a known style even if the caller passed something else.
QCoro::Task<> PdfReadPageController::setPageTurnStyle(QString name)
{
    settings_.pageTurnStyle = PdfReaderSettings::parsePageTurnStyle(name);
    co_await store(QStringLiteral("pdfPageTurnStyle"), PdfReaderSettings::pageTurnStyleName(settings_.pageTurnStyle));
    emit changed();
}

// Uses the same bounds as the read in initSettings(). A width of 100 becomes 320 and 5000 becomes
// 3840, and the clamped number is what gets stored.
QCoro::Task<> PdfReadPageController::setScrollOptimizationWidth(int width)
{
    settings_.scrollOptimizationWidth = std::clamp(width, 320, 3840);
    co_await store(QStringLiteral("pdfScrollOptimizationWidth"), QString::number(settings_.scrollOptimizationWidth));
    emit changed();
}

QCoro::Task<> PdfReadPageController::setLargeScreenScrollOptimization(bool enabled)
{
    settings_.largeScreenScrollOptimization = enabled;
    co_await store(QStringLiteral("pdfLargeScreenScrollOptimization"), enabled ? QStringLiteral("true") : QStringLiteral("false"));
    emit changed();
}

// With persist false the effects apply at once but are not stored, so the next initSettings()
// replaces them with the stored ones.
QCoro::Task<> PdfReadPageController::setImageEffects(ReaderImageEffects effects, bool persist)
{
    settings_.imageEffects = effects;
    emit changed();
    if (persist) {
        co_await store(QStringLiteral("pdfImageEffects"), effects.encode());
    }
}

QCoro::Task<> PdfReadPageController::setEdgeTrim(bool enabled)
{
    settings_.edgeTrim = enabled;
    co_await store(QStringLiteral("pdfEdgeTrim"), enabled ? QStringLiteral("true") : QStringLiteral("false"));
    // Switching on waits for the trim rectangles to load, so the returned task ends only after
    // that; switching off just discards them.
    if (enabled) {
        co_await loadTrimRects();
    } else {
        clearTrimRects();
    }
}

// Generic setter for any key. The value must be stored first because initSettings() reads
// everything back from the store; parsing and limits are applied there, not here. A key that
// initSettings() does not read is stored without changing settings_.
QCoro::Task<> PdfReadPageController::applySetting(QString key, QString value)
{
    QPointer<PdfReadPageController> self(this);
    co_await store(key, value);
    if (!self || closed_) {
        co_return;
    }
    co_await initSettings();
}

bool PdfReadPageController::isScrollMode() const
{
    return settings_.readMode == PdfReadMode::verticalScroll || settings_.readMode == PdfReadMode::horizontalScroll;
}

// Filling applies to paged modes only; while scrolling, a page keeps its proportions. "crop" fills
// the page area and cuts off the overflow, and every other stored mode, including the default
// "stretch", distorts the page to fit.
BoxFit PdfReadPageController::pageFit() const
{
    if (!settings_.fillEntirePage || isScrollMode()) {
        return BoxFit::contain;
    }
    return settings_.pageFillMode == QLatin1String("crop") ? BoxFit::cover : BoxFit::fill;
}

// The simulated style can stay selected in a scroll mode, where there are no page turns to
// simulate, so the mode is checked as well.
bool PdfReadPageController::isSimulatedTurn() const
{
    return settings_.pageTurnStyle == PdfPageTurnStyle::simulated && !isScrollMode();
}

bool PdfReadPageController::isNoAnimation() const
{
    return settings_.pageTurnStyle == PdfPageTurnStyle::none;
}

std::chrono::milliseconds PdfReadPageController::pageTurnDuration() const
{
    if (isNoAnimation()) {
        return baseTurnDuration;
    }
    const MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    if (!main) {
        return baseTurnDuration;
    }
    // Scaling is done in microseconds, so 300 ms goes in as 300000, and the cast back to
    // milliseconds cuts off any fraction.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        scalePageTurnDuration(main->pageTurnAnimationSpeed(), std::chrono::microseconds(baseTurnDuration)));
}
