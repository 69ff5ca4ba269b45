/*
 * Opens a PDF through a PdfEngine, from a local path or from a caller's range reads, and turns its
 * pages into images held in a bounded cache. An opening first closes the previous document, then
 * tries passwords, then installs the result under a new serial. A render looks in the cache, makes
 * sure the page's size is known, queues, and reaches the engine when one of the active slots is
 * free. Page records come in slices under one page-loading lock, so sizes are known gradually and
 * a fallback stands in meanwhile. The coroutines share the members without a mutex, so after a
 * co_await they check that the service still exists and that their document or opening is still
 * the current one before touching them.
 */
#include "app/service/pdf/pdf_render_service.h"

#include "app/service/pdf/pdf_blocking_reader.h"
#include "app/service/pdf/pdf_password_provider.h"
#include "app/service/pdf/pdf_render_trace.h"
#include "app/service/pdf/qt_pdf_engine.h"
#include "app/service/stream_book_data_store.h"
#include "platform/shared_future.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Time budget for one load of page records that somebody is waiting for. The page-loading lock is
// given back between slices, so a long load does not shut out other users of the lock until its
// end.
constexpr std::chrono::milliseconds pageLoadingSlice{80};
// The records loaded behind the first renders come in short slices: a job asked for in the
// meantime (the outline a page asks for right after opening) waits for one slice at most.
constexpr std::chrono::milliseconds backgroundRecordSlice{8};
// Longest side, in pixels, that renderBounds lets a rendered region have. It limits the clip, not
// the scaled page around it, which may be larger.
constexpr int maxRegionSide = 8192;
// Stands in when neither the page itself nor page 0 has given a usable size, so that the aspect
// ratio can be computed at all.
const QSizeF lastResortPageSize(595, 842);

// A default QSizeF is -1 x -1 and so counts as invalid, as does a zero side. renderBounds divides
// by the page width and relies on this test.
bool isValidSize(const QSizeF& size)
{
    return size.width() > 0 && size.height() > 0;
}

// Revision "abc" and block 2 give "pdf-v1:abc:2". With the revision in the key, blocks stored for
// one revision of a file are not found when another revision is opened.
QString blockKey(const QString& revision, qint64 block)
{
    return QStringLiteral("pdf-v1:") + revision + QLatin1Char(':') + QString::number(block);
}

} // namespace

// A null engine selects the shared QtPdfEngine.
PdfRenderService::PdfRenderService(std::shared_ptr<PdfEngine> engine, QObject* parent)
    : QObject(parent), engine_(engine ? std::move(engine) : QtPdfEngine::shared())
{
}

// A destructor cannot wait as close() does, so it ends the queued renders, releases a blocked
// remote read and hands the document to the engine for disposal. Coroutines still suspended find
// their QPointer null and complete their own operation without touching the service.
PdfRenderService::~PdfRenderService()
{
    cancelPendingRenders();
    if (blockingReader_) {
        blockingReader_->abandon();
    }
    if (rangeReader_) {
        rangeReader_->dispose();
    }
    if (document_) {
        // The engine takes the disposal after every job already queued on the document.
        engine_->dispose(document_->engineId);
    }
}

int PdfRenderService::pageCount() const
{
    return document_ ? document_->pageCount : 0;
}

// Gives the shortest text that reads back as exactly the same double, so equal region edges give
// equal cache keys. The precision grows until the round trip holds: 0.25 fails with one digit and
// becomes "0.25" with two. The 17 digits set beforehand are enough for any finite double.
QString PdfRenderService::realText(double value)
{
    QString text = QString::number(value, 'g', 17);
    for (int precision = 1; precision <= 17; ++precision) {
        const QString shorter = QString::number(value, 'g', precision);
        if (shorter.toDouble() == value) {
            text = shorter;
            break;
        }
    }
    // Whole numbers get a fraction, so 1 becomes "1.0"; text with an exponent is left as it is.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// Widths outside 100 to 3000 are pulled to the nearer bound: 50 renders as 100, 5000 as 3000.
// renderPage and getCachedImage both apply this before building a key, so they must keep using the
// same function or lookups would miss.
double PdfRenderService::clampWidth(double width)
{
    return std::clamp(width, 100.0, 3000.0);
}

// Page 3 at width 800 with its left half as region gives "3@800:0.0,0.0,0.5,1.0".
// requireLoadedPageSize gives the same page and width an entry of its own. The page number must
// stay in front of the '@', because evictDistantPages reads it back from there.
QString PdfRenderService::cacheKey(int page, int width, const std::optional<QRectF>& region, bool requireLoadedPageSize)
{
    QString key = QString::number(page) + QLatin1Char('@') + QString::number(width);
    if (requireLoadedPageSize) {
        key += QStringLiteral(":loaded-size");
    }
    if (region) {
        key += QLatin1Char(':') + realText(region->left()) + QLatin1Char(',') + realText(region->top()) +
               QLatin1Char(',') + realText(region->right()) + QLatin1Char(',') + realText(region->bottom());
    }
    return key;
}

// The target width is the width of the region, so the whole page is scaled up around it and the
// region becomes the clip. A 600 x 800 page at target width 1200, region from (0.5, 0) to (1,
// 0.5): the full width is 1200 / 0.5 = 2400, the full height 3200, and the clip starts at (1200,
// 0) and measures 1200 x 1600. Without a region the clip covers the whole scaled page.
PdfRenderService::RenderBounds PdfRenderService::renderBounds(QSizeF pageSize, double targetWidth,
                                                              const std::optional<QRectF>& region)
{
    const double left = region ? region->left() : 0.0;
    const double top = region ? region->top() : 0.0;
    const double right = region ? region->right() : 1.0;
    const double bottom = region ? region->bottom() : 1.0;
    // Edges are fractions of the page from 0 to 1. The negated comparisons also refuse NaN edges
    // and empty regions, which would otherwise reach the division by right - left.
    if (!(left < right) || !(top < bottom) || left < 0 || top < 0 || right > 1 || bottom > 1) {
        throw ArgumentError(QStringLiteral("region: Expected a normalized page region"));
    }
    const QSizeF page = isValidSize(pageSize) ? pageSize : lastResortPageSize;
    const double fullWidth = targetWidth / (right - left);
    const double fullHeight = page.height() * fullWidth / page.width();
    const double regionWidth = (right - left) * fullWidth;
    const double regionHeight = (bottom - top) * fullHeight;
    // Shrinks, never enlarges: a 100 x 1000 page at width 3000 would be 30000 pixels high, so both
    // sides are scaled by 8192 / 30000, giving 819 x 8192.
    const double scale = std::min(1.0, maxRegionSide / std::max(regionWidth, regionHeight));
    const auto edge = [](double value) { return static_cast<int>(std::round(value)); };
    // Each edge is rounded on its own and the clip size taken as the difference. Two regions that
    // meet at an edge, at the same full page size, therefore round it to the same pixel and leave
    // neither gap nor overlap.
    const int x = edge(left * fullWidth * scale);
    const int y = edge(top * fullHeight * scale);
    const int r = edge(right * fullWidth * scale);
    const int b = edge(bottom * fullHeight * scale);
    RenderBounds bounds;
    // A very thin page or region still gets at least one pixel per side, so the engine is not
    // asked for an empty image.
    bounds.scaledSize = QSize(std::max(1, edge(fullWidth * scale)), std::max(1, edge(fullHeight * scale)));
    bounds.clip = QRect(x, y, std::max(1, r - x), std::max(1, b - y));
    return bounds;
}

// ---- operations close waits for -----------------------------------------------------------

std::shared_ptr<Completer<void>> PdfRenderService::beginOperation()
{
    // Registers a piece of work on the document that close() must wait for before the engine
    // disposes of it. Each begin needs an endOperation on every path out, failures included;
    // without it the disposal would wait forever.
    auto operation = std::make_shared<Completer<void>>();
    pendingOperations_.emplace(++nextOperation_, operation);
    return operation;
}

// The entry leaves the map before the completer fires, so a close started from that completion no
// longer collects it. When the service has been destroyed this method cannot be called; the
// coroutines then complete the operation directly, since a close under way may still hold its
// future.
void PdfRenderService::endOperation(const std::shared_ptr<Completer<void>>& operation)
{
    for (auto it = pendingOperations_.begin(); it != pendingOperations_.end(); ++it) {
        if (it->second == operation) {
            pendingOperations_.erase(it);
            break;
        }
    }
    if (!operation->isCompleted()) {
        operation->complete();
    }
}

// ---- opening --------------------------------------------------------------------------------

QCoro::Task<PdfEngineDocument> PdfRenderService::openWithPasswords(PdfEngineSource source,
                                                                   std::shared_ptr<PdfPasswordProvider> provider, bool loadAll)
{
    // Kept in the coroutine's own frame, so the engine outlives the service if that is destroyed
    // during one of the waits.
    std::shared_ptr<PdfEngine> engine = engine_;
    // The first attempt goes out without a password, so the provider is not asked for documents
    // that open without one.
    std::optional<QString> password;
    for (;;) {
        try {
            PdfEngineDocument opened = co_await engine->open(source, password, loadAll);
            co_return opened;
        } catch (const PdfEngineError& error) {
            // Other engine errors, and a refusal with no provider to ask, go to the caller
            // unchanged. The next password is awaited after the handler because C++ does not allow
            // co_await inside a catch block.
            if (!error.passwordRefused() || !provider) {
                throw;
            }
        }
        // Refused: ask for the next password and load again.
        password = co_await provider->nextPassword();
        // The provider ends the loop by answering no password; the error thrown here is then
        // marked as a password refusal, like the engine's own.
        if (!password) {
            throw PdfEngineError(QStringLiteral("Incorrect PDF password"), true);
        }
    }
}

// Makes an opened document the current one. The new serial lets work begun for an earlier document
// notice the change, even if that document was the same file. The record list gets one empty slot
// per page before the sizes that came with the opening are filled in, because takeInRecords
// ignores pages outside the list.
void PdfRenderService::install(const PdfEngineDocument& opened, bool progressive)
{
    document_ = OpenDocument{opened.id, ++nextSerial_, opened.pageCount};
    progressiveLoading_ = progressive;
    records_.assign(static_cast<size_t>(std::max(0, opened.pageCount)), std::nullopt);
    takeInRecords(0, opened.loadedPageSizes);
    // Page 0 gives the size of last resort for pages not known yet.
    if (opened.pageCount > 0 && recordLoaded(0) && isValidSize(*records_[0])) {
        fallbackPageSize_ = *records_[0];
        pageSizes_.insert(0, *records_[0]);
    }
}

QCoro::Task<> PdfRenderService::openFile(QString path, std::shared_ptr<PdfPasswordProvider> provider, bool useProgressiveLoading)
{
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    // A QCoro task runs at once up to its first wait, so the generation has already been raised
    // when the token is read on the next line. Read before the call, the token would be out of
    // date at once and the opening would always give up below.
    QCoro::Task<> closing = close(); // bumps the open generation before its first wait
    const int token = openGeneration_;
    co_await std::move(closing);
    // Another open or close began while the old document was being closed; the newer call decides,
    // and this one ends quietly without an error.
    if (!self || openGeneration_ != token) {
        co_return;
    }
    PdfEngineSource source;
    source.path = path;
    auto operation = beginOperation();
    PdfEngineDocument opened;
    try {
        // Only the first page record: the rest load behind the first renders.
        opened = co_await openWithPasswords(source, provider, false);
    } catch (...) {
        if (self) {
            endOperation(operation);
        } else {
            operation->complete();
        }
        throw;
    }
    // The engine finished opening, but the document is no longer wanted. It was never installed,
    // so close() does not know about it and it must be disposed of here.
    if (!self || openGeneration_ != token) {
        engine->dispose(opened.id);
        if (self) {
            endOperation(operation);
        } else {
            operation->complete();
        }
        co_return;
    }
    endOperation(operation);
    install(opened, true);
    // Both modes install the document as progressive, so a render still asks for a missing page
    // size first. The flag only decides whether the remaining records are also loaded in the
    // background or wait until a page needs them.
    if (!useProgressiveLoading) {
        launchDetached(fillPageRecords(document_->serial), QStringLiteral("PDF page records"));
    }
}

QCoro::Task<> PdfRenderService::fillPageRecords(quint64 serial)
{
    QPointer<PdfRenderService> self(this);
    try {
        // Each round loads one slice and gives the lock back, letting a page somebody waits for
        // get in between. An answer of 0 means that all records are in or the document changed,
        // and ends the loop.
        while (self && isCurrent(serial)) {
            const int loaded =
                co_await loadRecordSlice(serial, document_->pageCount - 1, PdfJobPriority::precache, backgroundRecordSlice);
            if (loaded < 1) {
                co_return;
            }
        }
    } catch (...) {
        // Pages whose records failed to load are loaded again when they are asked for.
    }
}

QCoro::Task<int> PdfRenderService::loadRecordSlice(quint64 serial, int last, PdfJobPriority priority,
                                                   std::chrono::milliseconds budget)
{
    // One slice of page records under the page-loading lock, as a document operation:
    // from the first page without a record up to `last`. Answers how many came in, 0
    // when there was nothing to load or the document changed.
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    auto lock = std::make_shared<Completer<void>>();
    co_await acquirePageLoading(lock);
    if (!self) {
        lock->complete();
        co_return 0;
    }
    int first = 0;
    // The search starts at page 0 in every slice because probes fill single records out of order.
    // With pages 0 to 2 and 7 loaded and last = 9, the slice starts at page 3.
    while (isCurrent(serial) && first <= last && recordLoaded(first)) {
        ++first;
    }
    if (!isCurrent(serial) || first > last) {
        releasePageLoading(lock);
        co_return 0;
    }
    const quint64 engineId = document_->engineId;
    auto operation = beginOperation();
    std::vector<QSizeF> sizes;
    std::exception_ptr failure;
    try {
        sizes = co_await engine->loadPageRecords(engineId, first, last, budget, priority);
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the service neither endOperation nor releasePageLoading can run, so both completers
    // are fired directly to let those waiting on them go on.
    if (!self) {
        operation->complete();
        lock->complete();
        co_return 0;
    }
    endOperation(operation);
    // The lock is released before the failure is thrown on; otherwise one failed slice would block
    // all later record loading for this document.
    releasePageLoading(lock);
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!isCurrent(serial)) {
        co_return 0;
    }
    // The engine may return fewer sizes than were asked for when its budget runs out; sizes[i]
    // belongs to page first + i. The next slice continues at the first gap.
    takeInRecords(first, sizes);
    cacheLoadedPageSizes(first + static_cast<int>(sizes.size()));
    co_return static_cast<int>(sizes.size());
}

// Opens a document whose bytes come from `read`. Two objects are stacked: the range cache fetches
// and keeps blocks, and the blocking reader offers them to the engine as its source. Failures go
// to the caller only while this opening is still the current one. Unlike openFile, no background
// load of the remaining page records is started; they are read when a page needs them.
QCoro::Task<> PdfRenderService::openCustom(qint64 fileSize, std::shared_ptr<PdfPasswordProvider> provider,
                                           PdfRangeReadCache::RangeRead read, std::shared_ptr<StreamBookDataStore> cacheService,
                                           QString cacheUniqueId, QString cacheRevision, bool readsOneAtATime,
                                           PdfRangeReadCache::RangesRead readRanges,
                                           PdfRangeReadCache::RangeReadInPieces readInPieces)
{
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    QCoro::Task<> closing = close();
    const int token = openGeneration_;
    co_await std::move(closing);
    if (!self || openGeneration_ != token) {
        co_return;
    }
    PdfRangeReadCache::BlockLoader loader;
    PdfRangeReadCache::BlockWriter writer;
    // Blocks are persisted only if there is a store and both a book id and a revision to key them
    // by. Otherwise the loader and writer stay null and the cache works from memory and fetches.
    if (cacheService && !cacheUniqueId.isEmpty() && !cacheRevision.isEmpty()) {
        loader = [cacheService, cacheUniqueId, cacheRevision](qint64 block) {
            return cacheService->readBookData(cacheUniqueId, blockKey(cacheRevision, block));
        };
        writer = [cacheService, cacheUniqueId, cacheRevision](QMap<qint64, QByteArray> blocks) {
            QMap<QString, QByteArray> entries;
            for (auto it = blocks.cbegin(); it != blocks.cend(); ++it) {
                entries.insert(blockKey(cacheRevision, it.key()), it.value());
            }
            return cacheService->writeBookDataBatch(cacheUniqueId, entries);
        };
    }
    auto cache = std::make_shared<PdfRangeReadCache>(std::move(read), fileSize, std::move(loader), std::move(writer));
    // The reader's callbacks hold the cache weakly, so the reader does not keep it alive. Each
    // call takes a strong reference for the length of one read, and a call that comes after the
    // cache is gone answers false, empty bytes or nothing.
    std::weak_ptr<PdfRangeReadCache> weakCache = cache;
    cache->setReadsOneAtATime(readsOneAtATime);
    cache->setRangesRead(std::move(readRanges));
    cache->setStreamedRead(std::move(readInPieces));
    auto pieces = [weakCache](qint64 position, qint64 length,
                              std::function<bool(const QByteArray&)> onPiece) -> QCoro::Task<bool> {
        // The coroutine is an inner lambda without captures. A lambda's captures live in the
        // lambda object and not in the coroutine frame, so after a wait they could already be
        // destroyed; parameters are copied into the frame and last as long as the coroutine.
        return [](std::weak_ptr<PdfRangeReadCache> weak, qint64 at, qint64 count,
                  std::function<bool(const QByteArray&)> handOver) -> QCoro::Task<bool> {
            std::shared_ptr<PdfRangeReadCache> alive = weak.lock();
            if (!alive) {
                co_return false;
            }
            QCoro::Task<bool> reading = alive->readForPdfiumInPieces(at, count, std::move(handOver));
            const bool whole = co_await std::move(reading);
            co_return whole;
        }(weakCache, position, length, std::move(onPiece));
    };
    auto blocking = PdfBlockingReader::create(
        [weakCache](qint64 position, qint64 length) -> QCoro::Task<QByteArray> {
            return [](std::weak_ptr<PdfRangeReadCache> weak, qint64 at, qint64 count) -> QCoro::Task<QByteArray> {
                std::shared_ptr<PdfRangeReadCache> alive = weak.lock();
                if (!alive) {
                    co_return QByteArray();
                }
                QByteArray bytes = co_await alive->readForPdfium(at, count);
                co_return bytes;
            }(weakCache, position, length);
        },
        [weakCache](std::vector<PdfByteSpan> spans) -> QCoro::Task<> {
            return [](std::weak_ptr<PdfRangeReadCache> weak, std::vector<PdfByteSpan> asked) -> QCoro::Task<> {
                if (std::shared_ptr<PdfRangeReadCache> alive = weak.lock()) {
                    co_await alive->prefetch(std::move(asked));
                }
            }(weakCache, std::move(spans));
        },
        readsOneAtATime, pieces);
    if (!readsOneAtATime) {
        // The head and the tail, which every opening reads first, in one round trip.
        const qint64 tail = std::min<qint64>(fileSize, 4096);
        // Blocks are fetched whole, so the one-byte span brings in block 0. With 200000 bytes the
        // tail starts at 195904 and touches blocks 2 and 3. The prefetch is not awaited: the
        // opening below starts right away, and reads that overlap these fetches share them.
        share(cache->prefetch({{0, 1}, {fileSize - tail, tail}}));
    }
    // Stored before the engine starts opening, so that a close during the opening can find both
    // objects and release a read the engine is blocked on.
    rangeReader_ = cache;
    blockingReader_ = blocking;
    PdfEngineSource source;
    source.size = fileSize;
    source.reader = blocking;
    auto operation = beginOperation();
    // Captures the frame's locals by reference, so it may run only while this coroutine is alive.
    // It touches the service only if that still exists.
    auto finish = [this, &self, &operation] {
        if (self) {
            endOperation(operation);
        } else {
            operation->complete();
        }
    };
    std::optional<PdfEngineDocument> opened;
    std::exception_ptr failure;
    try {
        opened = co_await openWithPasswords(source, provider, false);
    } catch (...) {
        failure = std::current_exception();
    }
    finish();
    if (failure) {
        const std::optional<PdfRangeReadCache::RecordedError> recorded = cache->firstError();
        blocking->abandon();
        cache->dispose();
        // The opening was overtaken. The two members may by now belong to a newer opening, so they
        // are left alone and the failure is dropped.
        if (!self || openGeneration_ != token) {
            co_return;
        }
        rangeReader_.reset();
        blockingReader_.reset();
        // The engine only says the load failed; the read that broke it says why.
        std::rethrow_exception(recorded ? recorded->error : failure);
    }
    if (!self || openGeneration_ != token) {
        engine->dispose(opened->id);
        blocking->abandon();
        cache->dispose();
        co_return;
    }
    // The engine can report success although a read failed. The cache keeps its first error and
    // fails every later engine read, so such a document could not be rendered; the opening is
    // undone and the read's error thrown.
    if (const auto recorded = cache->firstError()) {
        engine->dispose(opened->id);
        blocking->abandon();
        cache->dispose();
        rangeReader_.reset();
        blockingReader_.reset();
        std::rethrow_exception(recorded->error);
    }
    install(*opened, true);
}

// ---- page sizes -----------------------------------------------------------------------------

bool PdfRenderService::recordLoaded(int page) const
{
    // Loaded means that the engine has answered for this page. The size in the record can still be
    // invalid, so readers of the value test it separately.
    return page >= 0 && page < static_cast<int>(records_.size()) && records_[static_cast<size_t>(page)].has_value();
}

// Sizes that fall outside the document's pages are dropped.
void PdfRenderService::takeInRecords(int first, const std::vector<QSizeF>& sizes)
{
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int page = first + static_cast<int>(i);
        if (page >= 0 && page < static_cast<int>(records_.size())) {
            records_[static_cast<size_t>(page)] = sizes[i];
        }
    }
}

// Looks in order at the page's own record, the size cache, page 0's size and the constant of last
// resort, so a page inside the document has a usable size to lay out before its record is in.
// Without a document, or for a page outside it, the answer is an invalid QSizeF.
QSizeF PdfRenderService::getPageSize(int page) const
{
    if (!document_ || page < 0 || page >= document_->pageCount) {
        return QSizeF();
    }
    if (recordLoaded(page) && isValidSize(*records_[static_cast<size_t>(page)])) {
        return *records_[static_cast<size_t>(page)];
    }
    if (auto found = pageSizes_.constFind(page); found != pageSizes_.cend()) {
        return found.value();
    }
    return isValidSize(fallbackPageSize_) ? fallbackPageSize_ : lastResortPageSize;
}

// A size supplied through applyPageSizeCache counts as loaded too, even while the engine has no
// record for the page.
bool PdfRenderService::isPageLoaded(int page) const
{
    return document_ && page >= 0 && page < document_->pageCount && (recordLoaded(page) || pageSizes_.contains(page));
}

// Copies valid sizes from the records of pages 0 to count - 1 into the size cache, skipping gaps.
// However many pages changed, the callback runs at most once per call.
void PdfRenderService::cacheLoadedPageSizes(int count, bool emitChange)
{
    if (!document_) {
        return;
    }
    const int end = std::clamp(count, 0, document_->pageCount);
    bool changed = false;
    for (int page = 0; page < end; ++page) {
        if (!recordLoaded(page)) {
            continue;
        }
        const QSizeF size = *records_[static_cast<size_t>(page)];
        // For a page not in the map, value() gives the default -1 x -1, which differs from any
        // valid size, so new pages are inserted by the same test.
        if (isValidSize(size) && pageSizes_.value(page) != size) {
            pageSizes_.insert(page, size);
            changed = true;
        }
    }
    if (pageSizes_.contains(0) && pageSizes_.value(0) != fallbackPageSize_) {
        fallbackPageSize_ = pageSizes_.value(0);
    }
    if (changed && emitChange) {
        emitPageSizeCacheChanged();
    }
}

void PdfRenderService::cachePageSize(int page, QSizeF size)
{
    // The second test matters when the given size equals the default QSizeF: value() alone could
    // not tell that from a missing entry.
    if (pageSizes_.value(page) != size || !pageSizes_.contains(page)) {
        pageSizes_.insert(page, size);
    }
    if (page == 0) {
        fallbackPageSize_ = size;
    }
    emitPageSizeCacheChanged();
}

void PdfRenderService::emitPageSizeCacheChanged()
{
    if (onPageSizeCacheChanged && !pageSizes_.isEmpty()) {
        // Called through a copy because the handler may close the service, which sets the member
        // to null; without the copy the function object would be destroyed while it runs.
        auto callback = onPageSizeCacheChanged;
        callback(pageSizes_);
    }
}

QMap<int, QSizeF> PdfRenderService::getPageSizeCache()
{
    // Takes in the records loaded so far without raising the change callback, so a handler may
    // call this getter without being called again from inside it.
    cacheLoadedPageSizes(pageCount(), false);
    return pageSizes_;
}

// Replaces the whole size cache without a callback. Records from the engine still take precedence
// over these sizes in getPageSize.
void PdfRenderService::applyPageSizeCache(const QMap<int, QSizeF>& sizes)
{
    pageSizes_ = sizes;
    if (sizes.contains(0)) {
        fallbackPageSize_ = sizes.value(0);
    }
}

QCoro::Task<> PdfRenderService::acquirePageLoading(std::shared_ptr<Completer<void>> mine)
{
    QPointer<PdfRenderService> self(this);
    // A loop rather than a single wait, since several coroutines can wait on the same lock and
    // another may have taken it first. No wait lies between the last test and the assignment, so
    // only one of them gets it. If the service is gone it returns without the lock, which is why
    // callers check for that next.
    while (self && pageLoading_ && pageLoading_ != mine) {
        SharedFuture<void> running = pageLoading_->future();
        co_await running;
    }
    if (self) {
        pageLoading_ = mine;
    }
}

void PdfRenderService::releasePageLoading(const std::shared_ptr<Completer<void>>& mine)
{
    if (!mine->isCompleted()) {
        mine->complete();
    }
    // close() drops the lock without waiting for its holder, so by now the slot may hold a newer
    // loader's lock, which must stay.
    if (pageLoading_ == mine) {
        pageLoading_.reset();
    }
}

// Loads the records of all pages up to `page`, slice by slice, until that page has one. With pages
// 0 to 9 loaded and page 40 asked for, loading goes on from page 10 and the lock is free between
// slices. A failed slice throws out of here to the caller.
QCoro::Task<> PdfRenderService::loadPagesProgressively(int page)
{
    QPointer<PdfRenderService> self(this);
    while (self && document_ && page >= 0 && page < document_->pageCount) {
        if (recordLoaded(page)) {
            cacheLoadedPageSizes(page + 1);
            co_return;
        }
        const int loaded = co_await loadRecordSlice(document_->serial, page, PdfJobPriority::document, pageLoadingSlice);
        if (loaded < 1) {
            co_return;
        }
    }
}

QCoro::Task<> PdfRenderService::ensurePageLoaded(int page)
{
    co_await loadPagesProgressively(page);
}

// Finds one page's size without loading the pages before it. It takes the page-loading lock
// itself, so a caller that already holds the lock would wait for itself. No answer means that the
// document changed, the load failed or the size was not valid.
QCoro::Task<std::optional<QSizeF>> PdfRenderService::probePageSizeUnlocked(int page)
{
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    if (!document_) {
        co_return std::nullopt;
    }
    const OpenDocument doc = *document_;
    auto lock = std::make_shared<Completer<void>>();
    co_await acquirePageLoading(lock);
    if (!self) {
        lock->complete();
        co_return std::nullopt;
    }
    std::optional<QSizeF> answer;
    if (!isCurrent(doc.serial)) {
        releasePageLoading(lock);
        co_return std::nullopt;
    }
    // Looked up again after the wait, because the previous holder of the lock may have loaded this
    // very page.
    if (pageSizes_.contains(page)) {
        answer = pageSizes_.value(page);
    } else if (recordLoaded(page)) {
        if (isValidSize(*records_[static_cast<size_t>(page)])) {
            answer = *records_[static_cast<size_t>(page)];
        }
    } else {
        // Only this page's record: the engine places each record at its own index.
        auto operation = beginOperation();
        std::vector<QSizeF> sizes;
        try {
            // A failure leaves the list empty and ends as no answer, on which runProbe goes on to
            // load the records in order.
            sizes = co_await engine->loadPageRecords(doc.engineId, page, page, pageLoadingSlice);
        } catch (...) {
        }
        if (!self) {
            operation->complete();
            lock->complete();
            co_return std::nullopt;
        }
        endOperation(operation);
        if (isCurrent(doc.serial)) {
            takeInRecords(page, sizes);
            if (recordLoaded(page) && isValidSize(*records_[static_cast<size_t>(page)])) {
                answer = *records_[static_cast<size_t>(page)];
            }
        }
    }
    releasePageLoading(lock);
    co_return answer;
}

// Tries the single record first, then all records up to the page. Exceptions end here as false, so
// coroutines sharing the probe get a plain answer.
QCoro::Task<bool> PdfRenderService::runProbe(int page)
{
    QPointer<PdfRenderService> self(this);
    if (!document_) {
        co_return false;
    }
    const quint64 serial = document_->serial;
    try {
        const std::optional<QSizeF> size = co_await probePageSizeUnlocked(page);
        if (!self || !isCurrent(serial)) {
            co_return false;
        }
        if (size) {
            cachePageSize(page, *size);
            co_return true;
        }
        co_await ensurePageLoaded(page);
        if (!self || !isCurrent(serial) || page >= document_->pageCount) {
            co_return false;
        }
        if (recordLoaded(page) && isValidSize(*records_[static_cast<size_t>(page)])) {
            cachePageSize(page, *records_[static_cast<size_t>(page)]);
            co_return true;
        }
    } catch (...) {
    }
    co_return false;
}

QCoro::Task<bool> PdfRenderService::probePageSize(int page)
{
    QPointer<PdfRenderService> self(this);
    if (!document_ || page < 0 || page >= document_->pageCount) {
        co_return false;
    }
    if (recordLoaded(page)) {
        cacheLoadedPageSizes(page + 1);
        co_return true;
    }
    if (pageSizes_.contains(page)) {
        co_return true;
    }
    SharedFuture<bool> probe;
    // A second request for the same page joins the running probe instead of queueing for the lock
    // again.
    if (auto running = pageSizeProbes_.constFind(page); running != pageSizeProbes_.cend()) {
        probe = running->second;
    } else {
        probe = share(runProbe(page));
        const quint64 id = ++nextProbe_;
        // Entered before the completion handler is attached, so that a probe already finished is
        // still removed. The id guards against a newer probe for the same page, which can take the
        // entry after close() has emptied the map.
        pageSizeProbes_.insert(page, {id, probe});
        probe.then([self, page, id] {
            // Only while the map still holds this same probe.
            if (self && self->pageSizeProbes_.contains(page) && self->pageSizeProbes_.value(page).first == id) {
                self->pageSizeProbes_.remove(page);
            }
        });
    }
    const bool known = co_await probe;
    co_return known;
}

bool PdfRenderService::needsPageSizeBeforeRender(int page) const
{
    return progressiveLoading_ && !recordLoaded(page) && !pageSizes_.contains(page);
}

// True means that the render may go on, which includes the case where nothing had to be loaded.
// After a failed probe the load is tried once more, and this time its exception reaches the
// caller, who can report the actual cause. A loaded record with an invalid size is enough, as
// getPageSize then falls back.
QCoro::Task<bool> PdfRenderService::ensurePageSizeBeforeRender(int page)
{
    QPointer<PdfRenderService> self(this);
    if (!needsPageSizeBeforeRender(page) || !document_) {
        co_return true;
    }
    const quint64 serial = document_->serial;
    const bool probed = co_await probePageSize(page);
    if (!self || !isCurrent(serial)) {
        co_return false;
    }
    if (!probed) {
        co_await ensurePageLoaded(page);
        co_return self && recordLoaded(page);
    }
    co_return true;
}

// ---- rendering ------------------------------------------------------------------------------

void PdfRenderService::reportRenderError(std::exception_ptr error, quint64 serial)
{
    // Errors of a document that has been closed or replaced are dropped.
    if (!isCurrent(serial) || !onRenderError) {
        return;
    }
    if (rangeReader_) {
        // For a remote document the first failed read is reported in place of the engine's error,
        // which is only its consequence.
        if (const auto recorded = rangeReader_->firstError()) {
            error = recorded->error;
        }
    }
    auto callback = onRenderError;
    callback(error);
}

// Answers the image, or nothing when the page is out of range, the document changes, the render is
// cancelled or it fails; failures go to onRenderError rather than out as exceptions. The page size
// is settled before the cache lookup, which lies after the second document check because that step
// can wait.
QCoro::Task<std::optional<QImage>> PdfRenderService::renderPage(int page, double width, std::optional<QRectF> region,
                                                                bool requireLoadedPageSize, PdfJobPriority priority)
{
    QPointer<PdfRenderService> self(this);
    if (!document_ || page < 0 || page >= document_->pageCount) {
        co_return std::nullopt;
    }
    const quint64 serial = document_->serial;
    PdfRenderTrace::mark("render asked", page);
    if (needsPageSizeBeforeRender(page)) {
        bool ready = false;
        try {
            ready = co_await ensurePageSizeBeforeRender(page);
            PdfRenderTrace::mark("page size known", page);
        } catch (...) {
            if (self) {
                reportRenderError(std::current_exception(), serial);
            }
            co_return std::nullopt;
        }
        if (!self) {
            co_return std::nullopt;
        }
        if (!ready) {
            reportRenderError(std::make_exception_ptr(StateError(QStringLiteral("Unable to load PDF page ") + QString::number(page + 1))),
                              serial);
            co_return std::nullopt;
        }
    }
    if (!isCurrent(serial) || page >= document_->pageCount) {
        co_return std::nullopt;
    }
    // The fraction is cut off, so widths 800.2 and 800.9 share one cache entry.
    const int clamped = static_cast<int>(clampWidth(width));
    const QString key = cacheKey(page, clamped, region, requireLoadedPageSize);
    if (auto found = imageCache_.constFind(key); found != imageCache_.cend()) {
        QImage image = found->image;
        touchCache(key);
        co_return image;
    }
    SharedFuture<std::optional<QImage>> rendered = enqueueRender(page, clamped, key, region, priority);
    std::optional<QImage> image = co_await rendered;
    co_return image;
}

// Looks in the cache without starting a render. A hit counts as use and makes the image the newest
// for eviction.
std::optional<QImage> PdfRenderService::getCachedImage(int page, double width, std::optional<QRectF> region,
                                                       bool requireLoadedPageSize)
{
    const QString key = cacheKey(page, static_cast<int>(clampWidth(width)), region, requireLoadedPageSize);
    auto found = imageCache_.constFind(key);
    if (found == imageCache_.cend()) {
        return std::nullopt;
    }
    QImage image = found->image;
    touchCache(key);
    return image;
}

SharedFuture<std::optional<QImage>> PdfRenderService::enqueueRender(int page, int width, QString key, std::optional<QRectF> region,
                                                                    PdfJobPriority priority)
{
    // A request for an image already queued or being drawn shares that task's result; the task
    // keeps the priority it was queued with.
    if (auto running = renderTasks_.constFind(key); running != renderTasks_.cend()) {
        return running->done->future();
    }
    RenderTask task;
    task.id = ++nextTask_;
    task.page = page;
    task.width = width;
    task.key = key;
    task.region = region;
    task.priority = priority;
    task.done = std::make_shared<Completer<std::optional<QImage>>>();
    renderTasks_.insert(key, task);
    // The queue is ordered by priority number, then by id: a lower number goes first, and equal
    // ones go in the order asked. The copies in the queue and in renderTasks_ share one completer,
    // so finishing either finishes both.
    renderQueue_.emplace(std::make_pair(static_cast<int>(priority), task.id), task);
    SharedFuture<std::optional<QImage>> future = task.done->future();
    processQueue();
    return future;
}

void PdfRenderService::processQueue()
{
    while (activeRenders_ < maxActiveRenders && !renderQueue_.empty()) {
        RenderTask task = renderQueue_.begin()->second;
        renderQueue_.erase(renderQueue_.begin());
        // An image with this key may have reached the cache while the task was queued; it is then
        // answered from there without using a slot.
        if (auto cached = imageCache_.constFind(task.key); cached != imageCache_.cend()) {
            if (renderTasks_.value(task.key).id == task.id) {
                renderTasks_.remove(task.key);
            }
            if (!task.done->isCompleted()) {
                task.done->complete(std::optional<QImage>(cached->image));
            }
            continue;
        }
        // Counted before the launch, because the coroutine starts running at once and gives its
        // slot back at its own end.
        ++activeRenders_;
        launchDetached(runRenderTask(task), QStringLiteral("PDF render"));
    }
}

QCoro::Task<> PdfRenderService::runRenderTask(RenderTask task)
{
    QPointer<PdfRenderService> self(this);
    std::optional<QImage> image;
    try {
        image = co_await doRender(task);
    } catch (...) {
        image.reset();
    }
    // cancelPendingRenders may already have answered the task. Otherwise it is completed here even
    // after a failure, with no image, so no caller is left waiting.
    if (!task.done->isCompleted()) {
        task.done->complete(image);
    }
    if (!self) {
        co_return;
    }
    // After a cancellation the same key can belong to a newer task, so the entry is removed only
    // if the id matches.
    if (renderTasks_.contains(task.key) && renderTasks_.value(task.key).id == task.id) {
        renderTasks_.remove(task.key);
    }
    // Each launched task gives back its own slot, cancelled ones included, which is why clearCache
    // and close() leave the counter alone. The free slot is then offered to the queue.
    --activeRenders_;
    processQueue();
}

// Wraps renderSteps so that the operation ends on success and failure alike. The exception is held
// back until then, and thrown on afterwards.
QCoro::Task<std::optional<QImage>> PdfRenderService::doRender(RenderTask task)
{
    // Taken before anything else, so a close that has collected its work never sees a
    // render start behind it.
    QPointer<PdfRenderService> self(this);
    auto operation = beginOperation();
    std::optional<QImage> image;
    std::exception_ptr failure;
    try {
        image = co_await renderSteps(std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        endOperation(operation);
    } else {
        operation->complete();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return image;
}

// Repeats the page and size checks of renderPage, since the document may have changed while the
// task was queued.
QCoro::Task<std::optional<QImage>> PdfRenderService::renderSteps(RenderTask task)
{
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    if (!document_ || task.page >= document_->pageCount) {
        co_return std::nullopt;
    }
    const OpenDocument doc = *document_;
    // clearCache raises this number. An image drawn across such a clear is dropped below instead
    // of being put into the emptied cache.
    const int generation = renderGeneration_;
    if (needsPageSizeBeforeRender(task.page)) {
        bool ready = false;
        try {
            ready = co_await ensurePageSizeBeforeRender(task.page);
        } catch (...) {
            co_return std::nullopt;
        }
        if (!self) {
            co_return std::nullopt;
        }
        if (!ready) {
            reportRenderError(
                std::make_exception_ptr(StateError(QStringLiteral("Unable to load PDF page ") + QString::number(task.page + 1))),
                doc.serial);
            co_return std::nullopt;
        }
    }
    if (!isCurrent(doc.serial) || task.page >= document_->pageCount) {
        co_return std::nullopt;
    }
    try {
        const RenderBounds bounds = renderBounds(getPageSize(task.page), task.width, task.region);
        PdfRenderTrace::mark("render sent to the engine", task.page);
        PdfEngine::RenderJob job = engine->render(doc.engineId, task.page, bounds.scaledSize, bounds.clip, task.priority);
        // Makes the engine's job id known to cancelPendingRenders while the render runs. The entry
        // is removed here once the answer is in, also on failure, and not by the cancellation.
        engineRenders_.insert_or_assign(task.id, std::pair(job.jobId, task));
        std::optional<QImage> image = co_await job.image;
        PdfRenderTrace::mark("render answered", task.page);
        if (!self) {
            co_return std::nullopt;
        }
        engineRenders_.erase(task.id);
        // A missing image is an error only if nobody has answered the task yet; after a
        // cancellation it is expected and is not reported.
        if (!image && task.done->isCompleted()) {
            co_return std::nullopt; // cancelled while the engine worked on it
        }
        if (!image) {
            // Thrown to the handler just below, so a missing image, a bad region from renderBounds
            // and an engine exception are all reported in one place.
            throw StateError(QStringLiteral("Unable to render PDF page ") + QString::number(task.page + 1));
        }
        if (!isCurrent(doc.serial) || renderGeneration_ != generation) {
            co_return std::nullopt;
        }
        putCache(task.key, *image);
        co_return image;
    } catch (...) {
        if (self) {
            engineRenders_.erase(task.id);
            reportRenderError(std::current_exception(), doc.serial);
        }
    }
    co_return std::nullopt;
}

// Renders at the fixed rawRenderWidth straight through the engine, past the render queue and the
// image cache. Failures give no result and are not sent to onRenderError.
QCoro::Task<std::optional<PdfRawPixels>> PdfRenderService::renderPageRaw(int page, std::optional<QRectF> region)
{
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    if (!document_ || page < 0 || page >= document_->pageCount) {
        co_return std::nullopt;
    }
    const OpenDocument doc = *document_;
    try {
        if (needsPageSizeBeforeRender(page)) {
            const bool ready = co_await ensurePageSizeBeforeRender(page);
            if (!self || !ready) {
                co_return std::nullopt;
            }
        }
        if (!isCurrent(doc.serial)) {
            co_return std::nullopt;
        }
        const RenderBounds bounds = renderBounds(getPageSize(page), rawRenderWidth, region);
        auto operation = beginOperation();
        std::optional<QImage> image;
        try {
            // An exception is swallowed here and leaves the image empty, so that the operation is
            // still ended before the result is judged.
            image = co_await engine->render(doc.engineId, page, bounds.scaledSize, bounds.clip, PdfJobPriority::preload).image;
        } catch (...) {
        }
        if (!self) {
            operation->complete();
            co_return std::nullopt;
        }
        endOperation(operation);
        if (!image || !isCurrent(doc.serial)) {
            co_return std::nullopt;
        }
        // ARGB32 is stored as B, G, R, A on little-endian machines; rows are copied
        // without their padding.
        const QImage pixels = image->convertToFormat(QImage::Format_ARGB32);
        PdfRawPixels raw;
        raw.width = pixels.width();
        raw.height = pixels.height();
        // Packed rows of width x 4 bytes: an image of 100 x 50 takes 20000 bytes, and row 2 starts
        // at byte 800. The size is widened before multiplying, so the product is not computed in
        // int.
        raw.bytes.resize(static_cast<qsizetype>(raw.width) * raw.height * 4);
        for (int y = 0; y < raw.height; ++y) {
            memcpy(raw.bytes.data() + static_cast<qsizetype>(y) * raw.width * 4, pixels.constScanLine(y),
                   static_cast<size_t>(raw.width) * 4);
        }
        co_return raw;
    } catch (...) {
    }
    co_return std::nullopt;
}

// ---- the image cache ------------------------------------------------------------------------

void PdfRenderService::touchCache(const QString& key)
{
    // cacheAge_ maps stamps to keys, oldest first, and each cached image carries its own stamp.
    // The two must change together: a stale stamp would make eviction take an image that was just
    // used.
    auto found = imageCache_.find(key);
    if (found == imageCache_.end()) {
        return;
    }
    cacheAge_.erase(found->stamp);
    found->stamp = ++cacheClock_;
    cacheAge_.emplace(found->stamp, key);
}

void PdfRenderService::putCache(const QString& key, const QImage& image)
{
    // An image being replaced first gives back its bytes and its stamp; otherwise cachedBytes_
    // would count it twice and its old stamp would stay in the age list.
    if (auto old = imageCache_.find(key); old != imageCache_.end()) {
        cachedBytes_ -= static_cast<qint64>(old->image.width()) * old->image.height() * 4;
        cacheAge_.erase(old->stamp);
        imageCache_.erase(old);
    }
    const quint64 stamp = ++cacheClock_;
    imageCache_.insert(key, CachedImage{image, stamp});
    cacheAge_.emplace(stamp, key);
    // Counted as width x height x 4 here and at each removal, so the sum comes back to its old
    // value: 3000 x 4000 pixels add 48000000 bytes.
    cachedBytes_ += static_cast<qint64>(image.width()) * image.height() * 4;
    // Drops the oldest images until both limits hold, but keeps the newest one even if it alone
    // exceeds the byte limit, so the image just rendered stays available.
    while ((imageCache_.size() > maxCachedImages || cachedBytes_ > maxCachedBytes) && cacheAge_.size() > 1) {
        const QString oldest = cacheAge_.begin()->second;
        cacheAge_.erase(cacheAge_.begin());
        const QImage dropped = imageCache_.take(oldest).image;
        cachedBytes_ -= static_cast<qint64>(dropped.width()) * dropped.height() * 4;
    }
}

// Keys in order of use, the next one to be evicted first.
QStringList PdfRenderService::cachedKeys() const
{
    QStringList keys;
    for (const auto& [stamp, key] : cacheAge_) {
        keys << key;
    }
    return keys;
}

// Drops cached images further than distantPageLimit pages from the current one; an image exactly
// at the limit stays. The page comes from the text before the '@', so "12@800" is page 12.
void PdfRenderService::evictDistantPages(int currentPage)
{
    for (auto it = cacheAge_.begin(); it != cacheAge_.end();) {
        bool ok = false;
        int page = it->second.section(QLatin1Char('@'), 0, 0).toInt(&ok);
        if (!ok) {
            page = 0;
        }
        if (std::abs(page - currentPage) > distantPageLimit) {
            // The image is taken out first, because erasing the age entry destroys the key it is
            // looked up by.
            const QImage dropped = imageCache_.take(it->second).image;
            cachedBytes_ -= static_cast<qint64>(dropped.width()) * dropped.height() * 4;
            it = cacheAge_.erase(it);
        } else {
            ++it;
        }
    }
}

void PdfRenderService::cancelPendingRenders()
{
    // The queue is moved out before anyone is answered, since a caller resumed by its answer may
    // ask for new renders, which belong in a fresh queue and must not be cancelled with the old
    // ones.
    auto queued = std::move(renderQueue_);
    renderQueue_.clear();
    for (auto& [order, task] : queued) {
        if (renderTasks_.contains(task.key) && renderTasks_.value(task.key).id == task.id) {
            renderTasks_.remove(task.key);
        }
        if (!task.done->isCompleted()) {
            task.done->complete(std::nullopt);
        }
    }
    // Renders the engine has taken: those it can stop part-way (a remote page drawn from
    // its picture as it arrives) end their reads and their decode. Asked again, a page is
    // rendered anew.
    for (auto& [id, running] : engineRenders_) {
        auto& [jobId, task] = running;
        // A job the engine cannot stop is left to finish and answer its callers normally. For a
        // stopped one the key is freed before the answer goes out, so a request made on that
        // answer starts a new task instead of joining this one.
        if (task.done->isCompleted() || !engine_->cancel(jobId)) {
            continue;
        }
        if (renderTasks_.contains(task.key) && renderTasks_.value(task.key).id == task.id) {
            renderTasks_.remove(task.key);
        }
        task.done->complete(std::nullopt);
    }
}

// Empties the cache and detaches renders still running: they finish, but their images are not
// cached and new requests no longer join them. Page sizes are kept.
void PdfRenderService::clearCache()
{
    ++renderGeneration_;
    cancelPendingRenders();
    renderTasks_.clear();
    imageCache_.clear();
    cacheAge_.clear();
    cachedBytes_ = 0;
}

// ---- outline and closing --------------------------------------------------------------------

QCoro::Task<QList<PdfOutlineNode>> PdfRenderService::loadOutline()
{
    // An outline that fails to load, or whose document changes during the wait, gives an empty
    // list and no exception.
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    if (!document_) {
        co_return QList<PdfOutlineNode>();
    }
    const OpenDocument doc = *document_;
    auto operation = beginOperation();
    QList<PdfOutlineNode> outline;
    bool failed = false;
    try {
        outline = co_await engine->outline(doc.engineId, PdfJobPriority::outline);
    } catch (...) {
        failed = true;
    }
    if (!self) {
        operation->complete();
        co_return QList<PdfOutlineNode>();
    }
    endOperation(operation);
    if (failed || !isCurrent(doc.serial)) {
        co_return QList<PdfOutlineNode>();
    }
    co_return outline;
}

// Detaches the document at once and then waits until the engine has disposed of it. Everything
// before the first wait runs inside the call itself, so on return to the caller the service
// already has no document, which the openings rely on.
QCoro::Task<> PdfRenderService::close()
{
    QPointer<PdfRenderService> self(this);
    std::shared_ptr<PdfEngine> engine = engine_;
    ++openGeneration_;
    const std::optional<OpenDocument> kept = document_;
    std::shared_ptr<PdfRangeReadCache> keptCache = std::move(rangeReader_);
    std::shared_ptr<PdfBlockingReader> keptReader = std::move(blockingReader_);
    // The futures are collected now, so the disposal waits for the work on this document and not
    // for operations a later opening begins.
    std::vector<SharedFuture<void>> running;
    for (const auto& [id, operation] : pendingOperations_) {
        running.push_back(operation->future());
    }
    // Reset before clearCache answers the waiting renders, so callers resumed by that find no
    // document and report no errors for it.
    document_.reset();
    clearCache();
    rangeReader_.reset();
    blockingReader_.reset();
    pageLoading_.reset();
    pageSizeProbes_.clear();
    progressiveLoading_ = false;
    fallbackPageSize_ = QSizeF();
    pageSizes_.clear();
    records_.clear();
    // An opening calls close() first, so a page-size handler set before it is dropped here and has
    // to be set after the opening call. onRenderError is kept.
    onPageSizeCacheChanged = nullptr;
    // A blocked remote read must not hold the document open.
    if (keptReader) {
        keptReader->abandon();
    }
    if (keptCache) {
        keptCache->dispose();
    }
    const std::optional<SharedFuture<void>> previous = closeFuture_;
    // Waits for the previous close, then for the collected operations, and only then disposes of
    // the document, since the engine may still be working on it for them. All it needs is passed
    // as parameters, so the disposal runs to its end even if the service is destroyed meanwhile.
    SharedFuture<void> disposal = share([](std::optional<SharedFuture<void>> before, std::vector<SharedFuture<void>> operations,
                                           std::shared_ptr<PdfEngine> owner, std::optional<OpenDocument> document,
                                           std::shared_ptr<PdfRangeReadCache> cache) -> QCoro::Task<> {
        if (before) {
            co_await *before;
        }
        for (const SharedFuture<void>& operation : operations) {
            co_await operation;
        }
        if (document) {
            co_await owner->dispose(document->engineId);
        }
        if (cache) {
            cache->dispose();
        }
    }(previous, std::move(running), engine, kept, keptCache));
    const quint64 closeId = ++nextClose_;
    closeFuture_ = disposal;
    closeFutureId_ = closeId;
    co_await disposal;
    // With overlapping closes only the latest clears the member. If an earlier one did, a third
    // close would not see the second still running and would not wait for it.
    if (self && closeFutureId_ == closeId) {
        closeFuture_.reset();
    }
}
