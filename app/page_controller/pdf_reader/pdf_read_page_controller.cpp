#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/image_enhancement/waifu2x_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/pdf_reader/pdf_stream_dimensions.h"
#include "app/service/image_resample_service.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/pdf/pdf_edge_trim_service.h"
#include "app/service/file_password_dialog_provider.h"
#include "app/service/file_password_service.h"
#include "app/service/pdf/pdf_range_read_cache.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/secure_storage_service.h"
#include "app/page_controller/smooth_page_turn_controller.h"
#include "app/service/stream_book_data_store.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/shared_future.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

constexpr int initialRenderWidth = 400;
constexpr int trimWindow = 3;

QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TarvoError& own) {
        return own.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

// The range checked as the engine must have it; its bytes also handed to `onPiece` as they
// arrive, when there is one.
QCoro::Task<QByteArray> readRemoteRange(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize, qint64 start,
                                        qint64 length, PdfRangeReadCache::ArrivedPiece onPiece = nullptr)
{
    const qint64 end = std::clamp(start + length - 1, qint64(0), std::max<qint64>(fileSize - 1, 0));
    const QByteArray bytes = co_await cloud->readFileRangeInPieces(remotePath, start, end, std::move(onPiece));
    QByteArray checked = normalizePdfRange(bytes, fileSize, end - start + 1, start);
    co_return checked;
}

QCoro::Task<std::vector<QByteArray>> readRemoteRanges(std::shared_ptr<CloudInterface> cloud, QString remotePath,
                                                      std::vector<PdfByteSpan> spans)
{
    std::vector<std::pair<qint64, qint64>> ranges;
    ranges.reserve(spans.size());
    for (const PdfByteSpan& span : spans) {
        ranges.emplace_back(span.position, span.position + span.length - 1);
    }
    std::vector<QByteArray> bytes = co_await cloud->readFileRanges(remotePath, std::move(ranges));
    co_return bytes;
}

QCoro::Task<QString> loadSecureValue(QString key)
{
    QString value = co_await SecureStorageService::instance().getSecureData(key, QString());
    co_return value;
}

QCoro::Task<> storeSecureValue(QString key, QString value)
{
    co_await SecureStorageService::instance().putSecureData(key, value);
}

PdfReadPageController::SecretStore& testSecretStore()
{
    static PdfReadPageController::SecretStore store;
    return store;
}

} // namespace

void PdfReadPageController::setSecretStoreForTesting(SecretStore store)
{
    testSecretStore() = std::move(store);
}

PdfReadPageController::PdfReadPageController(std::shared_ptr<PdfEngine> engine, QObject* parent)
    : QObject(parent),
      renderService_(std::make_unique<PdfRenderService>(std::move(engine))),
      smoothTurns_(new SmoothPageTurnController(this))
{
    renderService_->onRenderError = [this](std::exception_ptr error) { reportRenderError(error); };
    trimDetector_ = PdfEdgeTrimService::detectPageTrimBounds;
    secretStore_.load = loadSecureValue;
    secretStore_.store = storeSecureValue;
    if (testSecretStore().load) {
        secretStore_ = testSecretStore();
    }
    dimensionSaveTimer_.setSingleShot(true);
    dimensionSaveTimer_.setInterval(400);
    mappingRefreshTimer_.setSingleShot(true);
    mappingRefreshTimer_.setInterval(200);
    connect(&dimensionSaveTimer_, &QTimer::timeout, this, [this] {
        if (!closed_) {
            launchDetached(saveStreamPdfDimensionsToDb(), QStringLiteral("PDF page sizes"));
        }
    });
    connect(&mappingRefreshTimer_, &QTimer::timeout, this, [this] {
        if (!closed_) {
            refreshStreamPageMapping();
        }
    });
}

PdfReadPageController::~PdfReadPageController()
{
    if (!closed_) {
        onClose();
    }
}

QString PdfReadPageController::passwordKey(const Book& book, const std::optional<StreamBook>& streamBook)
{
    if (streamBook && streamBook->streamBookId) {
        return QStringLiteral("pdfPassword:stream:") + streamBook->uniqueId;
    }
    return FilePasswordService::pdfPasswordKey(book.bookId);
}

// ---- opening ------------------------------------------------------------------------------

void PdfReadPageController::beginOpening(Book book, std::optional<StreamBook> streamBook)
{
    book_ = std::move(book);
    streamBook_ = std::move(streamBook);
    isStream_ = streamBook_.has_value();
    if (isStream_) {
        documentKey_ = QStringLiteral("stream:") + streamBook_->uniqueId + QLatin1Char(':') +
                       streamBook_->md5.value_or(QStringLiteral("null")) + QLatin1Char(':') +
                       QString::number(streamBook_->fileSize);
    } else {
        documentKey_ = QStringLiteral("local:") + QString::number(book_.bookId) + QLatin1Char(':') +
                       (book_.md5.isEmpty() ? QStringLiteral("null") : book_.md5);
    }
    isOpening_ = true;
    errorMessage_.reset();
    emit changed();
}

std::shared_ptr<PdfPasswordProvider> PdfReadPageController::makeProvider(QString displayName, std::optional<QString> saved)
{
    if (passwordProviderFactory_) {
        return passwordProviderFactory_(displayName, saved);
    }
    // The user is asked once the saved and the library passwords failed.
    return std::make_shared<FilePasswordDialogProvider>(displayName, saved.value_or(QString()));
}

QCoro::Task<std::optional<QString>> PdfReadPageController::savedPassword()
{
    // The secure store first; the row's column is what the import may have left there.
    QString secret;
    if (secretStore_.load) {
        try {
            secret = co_await secretStore_.load(passwordKey(book_, streamBook_));
        } catch (const std::exception& error) {
            reportBackgroundError(QStringLiteral("PDF password store"), errorText(error));
        }
    }
    if (!secret.isEmpty()) {
        std::optional<QString> found = secret;
        co_return found;
    }
    std::optional<QString> stored = isStream_ ? streamBook_->filePassword : std::optional<QString>(book_.filePassword);
    if (!isStream_ && !book_.filePassword.isEmpty() && secretStore_.store) {
        // An older import left the password in the row in the clear: it moves into the
        // secure store, and the row forgets it once it is kept there.
        QPointer<PdfReadPageController> self(this);
        const qint64 bookId = book_.bookId;
        const QString key = passwordKey(book_, streamBook_);
        const QString legacy = book_.filePassword;
        QVariantMap cleared;
        cleared.insert(QStringLiteral("filePassword"), QString());
        try {
            co_await secretStore_.store(key, legacy);
            co_await DatabaseControllerLocalLibraryOperations::updateData(bookId, cleared);
            if (self) {
                book_.filePassword.clear();
            }
        } catch (const std::exception& error) {
            reportBackgroundError(QStringLiteral("PDF password store"), errorText(error));
        }
    }
    co_return stored;
}

bool PdfReadPageController::openingGone() const
{
    return closed_ || !renderService_->hasDocument();
}

void PdfReadPageController::failOpening(const QString& message)
{
    errorMessage_ = message;
    isOpening_ = false;
    isLoading_ = false;
    emit changed();
}

QCoro::Task<> PdfReadPageController::initData(QString documentsPath, Book book, int entryPage)
{
    beginOpening(std::move(book), std::nullopt);
    filePath_ = documentsPath + QStringLiteral("/book/") + QString::number(book_.bookId) + QStringLiteral(".pdf");
    if (!QFileInfo::exists(filePath_)) {
        filePath_.chop(4);
    }
    PdfRenderService* service = renderService_.get();
    const QString path = filePath_;
    // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
    const OpenDocument open = [service, path](std::shared_ptr<PdfPasswordProvider> provider) {
        return service->openFile(path, std::move(provider));
    };
    co_await runOpening(open, book_.name, entryPage, false);
}

QCoro::Task<> PdfReadPageController::initStreamData(QString localPath, Book book, StreamBook streamBook, int entryPage)
{
    beginOpening(std::move(book), std::move(streamBook));
    filePath_ = localPath;
    PdfRenderService* service = renderService_.get();
    const OpenDocument open = [service, localPath](std::shared_ptr<PdfPasswordProvider> provider) {
        return service->openFile(localPath, std::move(provider), true);
    };
    co_await runOpening(open, streamBook_->name, entryPage, true);
}

QCoro::Task<> PdfReadPageController::initStreamDirectData(std::shared_ptr<CloudInterface> cloud, QString remotePath, qint64 fileSize,
                                                          Book book, StreamBook streamBook, int entryPage, QString cacheRevision,
                                                          std::shared_ptr<StreamBookDataStore> streamCache)
{
    beginOpening(std::move(book), std::move(streamBook));
    filePath_.clear();
    PdfRangeReadCache::RangeRead read = [cloud, remotePath, fileSize](qint64 start, qint64 length) {
        return readRemoteRange(cloud, remotePath, fileSize, start, length);
    };
    PdfRenderService* service = renderService_.get();
    const QString uniqueId = streamBook_->uniqueId;
    const bool oneAtATime = !cloud->capabilities().sideBySideRangeReads;
    PdfRangeReadCache::RangesRead readRanges;
    if (cloud->capabilities().multiRangeReads) {
        readRanges = [cloud, remotePath](std::vector<PdfByteSpan> spans) {
            return readRemoteRanges(cloud, remotePath, std::move(spans));
        };
    }
    PdfRangeReadCache::RangeReadInPieces readInPieces;
    if (cloud->capabilities().streamedRangeReads) {
        readInPieces = [cloud, remotePath, fileSize](qint64 start, qint64 length, PdfRangeReadCache::ArrivedPiece onPiece) {
            return readRemoteRange(cloud, remotePath, fileSize, start, length, std::move(onPiece));
        };
    }
    const OpenDocument open = [service, fileSize, read, streamCache, uniqueId, cacheRevision, oneAtATime, readRanges,
                               readInPieces](std::shared_ptr<PdfPasswordProvider> provider) {
        return service->openCustom(fileSize, std::move(provider), read, streamCache, uniqueId, cacheRevision, oneAtATime,
                                   readRanges, readInPieces);
    };
    co_await runOpening(open, streamBook_->name, entryPage, true);
}

QCoro::Task<> PdfReadPageController::runOpening(OpenDocument open, QString displayName, int entryPage, bool stream)
{
    QPointer<PdfReadPageController> self(this);
    const std::optional<QString> saved = co_await savedPassword();
    if (!self || closed_) {
        co_return;
    }
    std::shared_ptr<PdfPasswordProvider> provider = makeProvider(displayName, saved);
    // Settings are read while the document opens, not after it.
    SharedFuture<void> settings = share(initSettings());
    SharedFuture<void> opened = share(open(provider));
    std::exception_ptr failure;
    try {
        co_await settings;
        co_await opened;
        if (self && !openingGone()) {
            co_await saveAcceptedPassword(provider);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || closed_) {
        co_return;
    }
    if (failure) {
        failOpening(messageOf(failure));
        co_return;
    }
    if (openingGone()) {
        co_return;
    }
    co_await finishOpening(entryPage, stream);
}

QCoro::Task<> PdfReadPageController::finishOpening(int entryPage, bool stream)
{
    QPointer<PdfReadPageController> self(this);
    pageCount_ = renderService_->pageCount();
    outline_.clear();
    outlineStartPages_.clear();
    applyShape();
    if (stream) {
        co_await applyCachedStreamPdfDimensions();
        if (!self || openingGone()) {
            co_return;
        }
    }
    if (!stream && (settings_.splitPage || settings_.longImageSegment) && pageCount_ > 0) {
        // Halves and segments need every page's size before the first display.
        co_await renderService_->ensurePageLoaded(pageCount_ - 1);
        if (!self || openingGone()) {
            co_return;
        }
    }
    rebuildPageMapping();
    const MainController* main = mainController();
    const int entry = main ? main->resolveBookEntryPage(entryPage) : entryPage;
    currentPage_ = std::clamp(entry, 0, std::max(totalPages() - 1, 0));
    if (stream) {
        co_await probeInitialStreamPdfPageSize();
        if (!self || openingGone()) {
            co_return;
        }
    }
    bindStreamPdfCacheListeners();
    updateSlider();
    // The first renders are queued before the outline loads.
    preRenderInitialPages();
    launchDetached(loadOutlineInto(), QStringLiteral("PDF outline"));
    if (isStream_ && streamBook_ && streamBook_->streamBookId) {
        launchDetached(getStreamBookmark(*streamBook_->streamBookId), QStringLiteral("PDF bookmarks"));
    } else if (!isStream_) {
        launchDetached(getBookmark(book_.bookId), QStringLiteral("PDF bookmarks"));
    }
    isOpening_ = false;
    isLoading_ = false;
    emit changed();
    if (settings_.edgeTrim) {
        launchDetached(triggerTrimDetection(), QStringLiteral("PDF edge trimming"));
    }
}

QCoro::Task<> PdfReadPageController::saveAcceptedPassword(std::shared_ptr<PdfPasswordProvider> provider)
{
    const std::optional<QString> accepted = provider ? provider->lastPassword() : std::nullopt;
    if (!accepted || accepted->isEmpty()) {
        co_return;
    }
    const std::optional<QString> saved = co_await savedPassword();
    if (saved == accepted || !secretStore_.store) {
        co_return;
    }
    // Kept in the secure store, never written into the book's row in the clear.
    co_await secretStore_.store(passwordKey(book_, streamBook_), *accepted);
}

QCoro::Task<> PdfReadPageController::loadOutlineInto()
{
    QPointer<PdfReadPageController> self(this);
    QList<PdfOutlineNode> outline;
    try {
        outline = co_await renderService_->loadOutline();
    } catch (...) {
        co_return;
    }
    if (!self || closed_) {
        co_return;
    }
    QList<int> starts;
    // Depth first, in order, with an explicit stack.
    std::vector<const PdfOutlineNode*> stack;
    for (auto it = outline.crbegin(); it != outline.crend(); ++it) {
        stack.push_back(&*it);
    }
    while (!stack.empty()) {
        const PdfOutlineNode* node = stack.back();
        stack.pop_back();
        if (node->destination) {
            starts << *node->destination - 1;
        }
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it) {
            stack.push_back(&*it);
        }
    }
    outline_ = outline;
    outlineStartPages_ = starts;
    emit changed();
}

void PdfReadPageController::preRenderInitialPages()
{
    const int total = totalPages();
    if (total < 1) {
        return;
    }
    std::vector<int> pages{currentPage_};
    if (isLandscape()) {
        pages = getPageIndicesForSpread(pageToDisplayIndex(currentPage_));
    }
    PdfJobPriority priority = PdfJobPriority::visiblePage;
    for (int page : pages) {
        if (page >= 0 && page < total) {
            launchDetached(
                [](QCoro::Task<std::optional<QImage>> render) -> QCoro::Task<> { co_await std::move(render); }(
                    getReadingPageImage(page, initialRenderWidth, effectiveSplitPage(), priority)),
                QStringLiteral("PDF first render"));
            priority = PdfJobPriority::spreadPartner;
        }
    }
}

// ---- remote books: stored page sizes --------------------------------------------------------

bool PdfReadPageController::hasStreamRow() const
{
    return isStream_ && streamBook_ && streamBook_->streamBookId.has_value();
}

QCoro::Task<> PdfReadPageController::applyCachedStreamPdfDimensions()
{
    if (!hasStreamRow()) {
        co_return;
    }
    QPointer<PdfReadPageController> self(this);
    try {
        const std::optional<QString> text =
            co_await DatabaseControllerStreamLibraryOperations::loadStreamDimensions(*streamBook_->streamBookId);
        if (!self || !text) {
            co_return;
        }
        if (const auto sizes = PdfStreamDimensions::read(*text, renderService_->pageCount(), streamBook_->fileSize)) {
            renderService_->applyPageSizeCache(*sizes);
        }
    } catch (const std::exception& error) {
        reportBackgroundError(QStringLiteral("Stored PDF page sizes"), errorText(error));
    }
}

QCoro::Task<> PdfReadPageController::probeInitialStreamPdfPageSize()
{
    QPointer<PdfReadPageController> self(this);
    if (pageCount_ < 1) {
        co_return;
    }
    const int page = std::clamp(virtualToOriginal(currentPage_), 0, pageCount_ - 1);
    const PdfPageMapping::Position position{page, currentPage_ - originalToVirtual(page)};
    const bool known = co_await renderService_->probePageSize(page);
    if (!self || closed_ || !known) {
        co_return;
    }
    rebuildKeepingPosition(position);
    scheduleStreamPdfDimensionSave();
}

void PdfReadPageController::bindStreamPdfCacheListeners()
{
    QPointer<PdfReadPageController> self(this);
    renderService_->onPageSizeCacheChanged = [self](QMap<int, QSizeF>) {
        if (self) {
            self->scheduleStreamPdfDimensionSave();
            self->scheduleStreamPageMappingRefresh();
        }
    };
}

void PdfReadPageController::scheduleStreamPdfDimensionSave()
{
    if (!hasStreamRow() || closed_) {
        return;
    }
    dimensionSaveTimer_.start();
}

void PdfReadPageController::scheduleStreamPageMappingRefresh()
{
    // Local books learn their sizes in the background too.
    if ((isStream_ && !hasStreamRow()) || closed_) {
        return;
    }
    mappingRefreshTimer_.start();
}

void PdfReadPageController::refreshStreamPageMapping()
{
    if (pageCount_ < 1) {
        return;
    }
    rebuildKeepingPosition(mapping_.positionOf(currentPage_));
    emit changed();
}

QCoro::Task<> PdfReadPageController::saveStreamPdfDimensionsToDb()
{
    if (!hasStreamRow()) {
        co_return;
    }
    // Taken at once, before anything is awaited: a close right after still saves these.
    const QMap<int, QSizeF> sizes = renderService_->getPageSizeCache();
    const int pageCount = renderService_->pageCount();
    const qint64 id = *streamBook_->streamBookId;
    const qint64 fileSize = streamBook_->fileSize;
    const std::optional<QString> md5 = streamBook_->md5;
    if (sizes.isEmpty()) {
        co_return;
    }
    const std::optional<QString> existing = co_await DatabaseControllerStreamLibraryOperations::loadStreamDimensions(id);
    const std::optional<QString> merged = PdfStreamDimensions::merge(existing, sizes, pageCount, fileSize, md5);
    if (merged) {
        co_await DatabaseControllerStreamLibraryOperations::saveStreamDimensions(id, *merged);
    }
}

// ---- closing and errors -----------------------------------------------------------------------

QString PdfReadPageController::smoothCacheKey(int virtualPage, int width) const
{
    QString key = QStringLiteral("pdf_smooth_") + documentKey_ + QLatin1Char(':') + readingPageKey(virtualPage) + QLatin1Char('@') +
                  QString::number(width) + QLatin1Char('|') + resampleAlgorithmName(settings_.smoothFilterAlgorithm);
    if (effectiveSplitPage()) {
        key += QStringLiteral("|loaded-size");
    }
    return key;
}

void PdfReadPageController::onClose()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    ImageResampleService::cancelAll();
    if (settings_.enhancementEnabled) {
        Waifu2xService::cancelAll();
    }
    if (hasStreamRow()) {
        launchDetached(saveStreamPdfDimensionsToDb(), QStringLiteral("PDF page sizes"));
    }
    dimensionSaveTimer_.stop();
    mappingRefreshTimer_.stop();
    if (isStream_) {
        // The book server hears of the last page now, not 500 ms later.
        if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
            launchDetached(stream->bookServer().flushReadProgress(), QStringLiteral("Book server progress"));
        }
    }
    launchDetached(renderService_->close(), QStringLiteral("PDF close"));
}

void PdfReadPageController::reportRenderError(std::exception_ptr error)
{
    if (closed_) {
        return;
    }
    failOpening(messageOf(error));
}

// ---- virtual pages --------------------------------------------------------------------------

PdfPageMapping::KnownSize PdfReadPageController::knownSize() const
{
    const PdfRenderService* service = renderService_.get();
    return [service](int page) -> std::optional<QSizeF> {
        if (!service->isPageLoaded(page)) {
            return std::nullopt;
        }
        return service->getPageSize(page);
    };
}

void PdfReadPageController::applyShape()
{
    PdfPageMapping::Shape shape;
    shape.splitPage = settings_.splitPage;
    shape.smartSplit = settings_.smartSplit;
    shape.longImageSegment = settings_.longImageSegment;
    shape.firstPageSolo = settings_.firstPageSolo;
    shape.rtl = settings_.rtl;
    shape.readMode = settings_.readMode;
    shape.wideWindow = wideWindow_;
    mapping_.setShape(shape);
    mapping_.setPageCount(pageCount_);
}

void PdfReadPageController::rebuildPageMapping()
{
    applyShape();
    mapping_.rebuild(knownSize());
    const int total = totalPages();
    if (total > 0 && currentPage_ >= total) {
        currentPage_ = total - 1;
    }
}

void PdfReadPageController::rebuildKeepingPosition(const PdfPageMapping::Position& position)
{
    rebuildPageMapping();
    currentPage_ = mapping_.restore(position);
    updateSlider();
}

void PdfReadPageController::updateSlider()
{
    const int total = totalPages();
    progressSlider_ = total >= 2 ? std::clamp(static_cast<double>(currentPage_) / (total - 1), 0.0, 1.0) : 0.0;
}

void PdfReadPageController::setWindowWide(bool wide)
{
    if (wide == wideWindow_) {
        return;
    }
    wideWindow_ = wide;
    applyShape();
    emit changed();
}

void PdfReadPageController::goToPage(int virtualPage)
{
    const int total = totalPages();
    if (total < 1) {
        return;
    }
    const int before = currentPage_;
    currentPage_ = std::clamp(virtualPage, 0, total - 1);
    if (currentPage_ != before) {
        enhancementGeneration_ = Waifu2xService::nextGeneration(); // the preloads of the page before go
    }
    updateSlider();
    renderService_->evictDistantPages(virtualToOriginal(currentPage_));
    emit changed();
    if (settings_.edgeTrim) {
        launchDetached(triggerTrimDetection(), QStringLiteral("PDF edge trimming"));
    }
}

bool PdfReadPageController::isSplitAtVirtual(int virtualPage) const
{
    return mapping_.isSplitAtVirtual(virtualPage, knownSize());
}

bool PdfReadPageController::showLeftHalf(int virtualPage) const
{
    return mapping_.showLeftHalf(virtualPage, knownSize());
}

QSizeF PdfReadPageController::getPageSize(int page) const
{
    return renderService_->getPageSize(page);
}

QSizeF PdfReadPageController::getReadingPageSize(int virtualPage) const
{
    const QSizeF size = getPageSize(virtualToOriginal(virtualPage));
    if (const std::optional<QRectF> region = pageRegion(virtualPage)) {
        return QSizeF(size.width() * region->width(), size.height() * region->height());
    }
    return size;
}

int PdfReadPageController::verticalScrollPageWidth(int width) const
{
    if (settings_.readMode == PdfReadMode::verticalScroll && settings_.largeScreenScrollOptimization) {
        return std::min(width, settings_.scrollOptimizationWidth);
    }
    return width;
}

double PdfReadPageController::horizontalScrollPageWidth(int virtualPage, double height) const
{
    const QSizeF size = getReadingPageSize(virtualPage);
    if (size.width() <= 0 || size.height() <= 0) {
        return height * 0.707;
    }
    return height * size.width() / size.height();
}

TrimRect PdfReadPageController::getTrimRect(int page, std::optional<bool> leftHalf) const
{
    if (!settings_.edgeTrim) {
        return TrimRect();
    }
    const PageTrimBounds bounds = trimBoundsByPage_.value(page);
    if (!leftHalf) {
        return bounds.page;
    }
    return *leftHalf ? bounds.leftHalf : bounds.rightHalf;
}

TrimRect PdfReadPageController::getReadingTrimRect(int virtualPage, std::optional<bool> leftHalf) const
{
    if (!pageRegion(virtualPage)) {
        return getTrimRect(virtualToOriginal(virtualPage), leftHalf);
    }
    if (!settings_.edgeTrim) {
        return TrimRect();
    }
    return trimBoundsByKey_.value(readingPageKey(virtualPage)).page;
}

void PdfReadPageController::clearTrimRects()
{
    trimBoundsByPage_.clear();
    trimBoundsByKey_.clear();
    emit changed();
}

QCoro::Task<> PdfReadPageController::loadTrimRects()
{
    trimBoundsByPage_.clear();
    trimBoundsByKey_.clear();
    if (!settings_.edgeTrim || !renderService_->hasDocument()) {
        emit changed();
        co_return;
    }
    co_await triggerTrimDetection();
}

// ---- images and preloads --------------------------------------------------------------------

QCoro::Task<std::optional<QImage>> PdfReadPageController::getPageImage(int page, double width, bool requireLoadedPageSize)
{
    return renderService_->renderPage(page, width, std::nullopt, requireLoadedPageSize);
}

QCoro::Task<std::optional<QImage>> PdfReadPageController::getReadingPageImage(int virtualPage, double width,
                                                                              bool requireLoadedPageSize, PdfJobPriority priority)
{
    return renderService_->renderPage(virtualToOriginal(virtualPage), width, pageRegion(virtualPage), requireLoadedPageSize,
                                      priority);
}

std::optional<QImage> PdfReadPageController::getCachedReadingPageImage(int virtualPage, bool requireLoadedPageSize,
                                                                       double width) const
{
    return renderService_->getCachedImage(virtualToOriginal(virtualPage), width, pageRegion(virtualPage), requireLoadedPageSize);
}

void PdfReadPageController::triggerStreamPreload(double width)
{
    const int total = totalPages();
    if (!isStream_ || settings_.streamPreloadCount < 1 || total < 1) {
        return;
    }
    const double w = PdfRenderService::clampWidth(width);
    const bool loadedSize = effectiveSplitPage();
    std::vector<int> pages;
    for (int page = currentPage_ + 1; static_cast<int>(pages.size()) < settings_.streamPreloadCount && page < total; ++page) {
        pages.push_back(page);
    }
    for (int page = currentPage_ - 1; static_cast<int>(pages.size()) < settings_.streamPreloadCount && page >= 0; --page) {
        pages.push_back(page);
    }
    for (int page : pages) {
        if (!getCachedReadingPageImage(page, loadedSize, w)) {
            launchDetached([](QCoro::Task<std::optional<QImage>> render) -> QCoro::Task<> { co_await std::move(render); }(
                               getReadingPageImage(page, w, loadedSize, PdfJobPriority::preload)),
                           QStringLiteral("PDF preload"));
        }
    }
}

void PdfReadPageController::triggerSmoothPreload()
{
    if (!settings_.smoothFilter || renderWidth_ <= 0 || closed_) {
        return;
    }
    ImageResampleService::cancelPreloads();
    launchDetached(preloadSmoothPages(currentPage_, ++smoothPreloadGeneration_), QStringLiteral("PDF smoothing preload"));
}

QCoro::Task<> PdfReadPageController::preloadSmoothPages(int centre, int generation)
{
    QPointer<PdfReadPageController> self(this);
    const int width = renderWidth_;
    const ResampleAlgorithm algorithm = settings_.smoothFilterAlgorithm;
    const bool gamma = settings_.smoothFilterGamma;
    const int total = totalPages();
    QList<int> pages;
    for (int v : {centre + 1, centre + 2, centre - 1, centre - 2}) {
        if (v >= 0 && v < total) {
            pages.append(v);
        }
    }
    const auto stale = [&] {
        return !self || closed_ || smoothPreloadGeneration_ != generation || !settings_.smoothFilter ||
               settings_.smoothFilterAlgorithm != algorithm || settings_.smoothFilterGamma != gamma;
    };
    for (int v : pages) {
        if (stale()) {
            co_return;
        }
        const QString key = smoothCacheKey(v, width);
        if (ImageResampleService::getFromCache(key, gamma)) {
            continue; // refreshed in the cache
        }
        const double sourceWidth = PdfRenderService::clampWidth(2.0 * width);
        const bool loadedSize = effectiveSplitPage();
        const PdfJobPriority priority = PdfJobPriority::preload;
        std::optional<QImage> image = co_await getReadingPageImage(v, sourceWidth, loadedSize, priority);
        if (stale()) {
            co_return;
        }
        if (!image) {
            continue;
        }
        QImage source = *image;
        QString smoothKey = key;
        co_await ImageResampleService::resampleFromImage(source, width, algorithm, smoothKey, gamma, true);
    }
}

QCoro::Task<> PdfReadPageController::triggerTrimDetection()
{
    QPointer<PdfReadPageController> self(this);
    if (!settings_.edgeTrim || !renderService_->hasDocument() || trimDetectionRunning_ || !trimDetector_) {
        co_return;
    }
    trimDetectionRunning_ = true;
    const int total = totalPages();
    const int centre = std::clamp(currentPage_, 0, std::max(total - 1, 0));
    const int first = std::clamp(centre - trimWindow, 0, std::max(total - 1, 0));
    const int last = std::clamp(centre + trimWindow, 0, std::max(total - 1, 0));
    const EdgeTrimColor color = settings_.edgeTrimColor;
    const bool aggressive = settings_.edgeTrimAggressive;
    try {
        for (int v = first; v <= last && total > 0; ++v) {
            const int page = virtualToOriginal(v);
            const std::optional<QRectF> region = pageRegion(v);
            const QString key = readingPageKey(v);
            if (region ? trimBoundsByKey_.contains(key) : trimBoundsByPage_.contains(page)) {
                continue;
            }
            const std::optional<PdfRawPixels> pixels = co_await renderService_->renderPageRaw(page, region);
            if (!self) {
                co_return;
            }
            if (!pixels || closed_) {
                continue;
            }
            const PageTrimBounds bounds = co_await trimDetector_(*pixels, color, aggressive);
            if (!self) {
                co_return;
            }
            if (closed_) {
                trimDetectionRunning_ = false;
                co_return;
            }
            if (region) {
                trimBoundsByKey_.insert(key, bounds);
            } else {
                trimBoundsByPage_.insert(page, bounds);
            }
        }
    } catch (...) {
        if (self) {
            trimDetectionRunning_ = false;
        }
        throw;
    }
    trimDetectionRunning_ = false;
    emit changed();
}
