/*
 * Turns what a background worker finds in a TXT file into a block index that callers can query
 * while it still grows. Worker messages arrive in receive(), which appends blocks and chapters and
 * then, through notify(), wakes every coroutine waiting in nextChange(). Queries check that the
 * source is usable, wait until the index reaches far enough, and read a single block from disk,
 * with a small cache of built documents in front. Closing and failing use the same wake-up, so a
 * waiter ends with an exception instead of hanging.
 */
#include "reader_core/src/txt/txt_source.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/txt/txt_block_reader.h"
#include "reader_core/src/txt/txt_file_stamp.h"
#include "reader_core/src/txt/txt_index_worker.h"

#include <cmath>

namespace {

RangeError byteOffsetError(qint64 value, qint64 min, qint64 max)
{
    return RangeError(QStringLiteral("Invalid value for byteOffset: %1 (not in %2..%3)").arg(value).arg(min).arg(max));
}

} // namespace

TxtSource::TxtSource(QString path, std::vector<TxtRecognitionRule> rules)
    : path_(std::move(path)), rules_(std::move(rules))
{
}

TxtSource::~TxtSource()
{
    // Set before the worker goes, so that a finish signal during teardown is not taken for an
    // early exit.
    closed_ = true;
    worker_.reset();
}

QCoro::Task<std::shared_ptr<TxtSource>> TxtSource::open(QString path, bool countWords,
                                                         std::vector<TxtRecognitionRule> rules)
{
    std::shared_ptr<TxtSource> source(new TxtSource(std::move(path), std::move(rules)));
    // co_await is not allowed inside a catch handler, so the exception is carried out of it and
    // the half-open source is closed before the caller sees the error.
    std::exception_ptr failure;
    try {
        source->start(countWords);
        co_await source->ready_.future();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await source->close();
        std::rethrow_exception(failure);
    }
    co_return source;
}

void TxtSource::start(bool countWords)
{
    QVariantList ruleMaps;
    for (const auto& rule : rules_) {
        ruleMaps.append(rule.toMap());
    }
    const QVariantMap message{
        {QStringLiteral("path"), path_},
        {QStringLiteral("rules"), ruleMaps},
        {QStringLiteral("encoding"), QVariant()},
        {QStringLiteral("blockCodeUnits"), kBlockCodeUnits},
        {QStringLiteral("readChunkSize"), kReadChunkSize},
        {QStringLiteral("countWords"), countWords},
    };
    worker_ = WorkerThread::start(runTxtIndexWorker, QStringLiteral("txt-index"), message);
    connect(worker_.get(), &WorkerThread::messageReceived, this, &TxtSource::receive);
    // The first failure is kept: an error already delivered as a message is not replaced by this
    // more general one.
    connect(worker_.get(), &WorkerThread::failed, this, [this](const QString& text) {
        if (!closed_ && !failure_) {
            fail(std::make_exception_ptr(StateError(text)));
        }
    });
    // The worker also finishes after a normal run, so only an end without a "complete" message
    // counts as a failure.
    connect(worker_.get(), &WorkerThread::finished, this, [this]() {
        if (!closed_ && !complete_ && !failure_) {
            fail(std::make_exception_ptr(StateError(QStringLiteral("TXT index worker exited before completion"))));
        }
    });
}

void TxtSource::receive(const QVariant& message)
{
    if (closed_) {
        return;
    }
    const QVariantMap map = message.toMap();
    if (map.contains(QStringLiteral("error"))) {
        // An exception object sent by the worker is rethrown with its own type; with only a text
        // to go by, the error becomes a FormatError.
        const QVariant thrown = map.value(QStringLiteral("exception"));
        fail(thrown.canConvert<std::exception_ptr>() && thrown.value<std::exception_ptr>()
                 ? thrown.value<std::exception_ptr>()
                 : std::make_exception_ptr(FormatError(map.value(QStringLiteral("error")).toString())));
        return;
    }
    // metadata() dereferences an optional that is filled only here, so it must not be called
    // before a message with these fields has arrived.
    if (map.contains(QStringLiteral("encoding"))) {
        encoding_ = {txtEncodingFromIndex(map.value(QStringLiteral("encoding")).toInt()),
                     map.value(QStringLiteral("bom")).toInt()};
        length_ = map.value(QStringLiteral("length")).toLongLong();
        modified_ = map.value(QStringLiteral("modified")).toLongLong();
        const QVariant author = map.value(QStringLiteral("author"));
        metadata_.emplace(map.value(QStringLiteral("title")).toString(),
                          author.isNull() || !author.isValid() ? QStringList() : QStringList{author.toString()});
    }
    // A message without "blocks" or "chapters" gives an empty list here, so partial messages need
    // no special case.
    for (const QVariant& entry : map.value(QStringLiteral("blocks")).toList()) {
        const QVariantList block = entry.toList();
        blocks_.push_back({block.value(0).toLongLong(), block.value(1).toLongLong(), block.value(2).toBool()});
    }
    for (const QVariant& entry : map.value(QStringLiteral("chapters")).toList()) {
        const QVariantList chapter = entry.toList();
        chapters_.push_back({chapter.value(0).toString(), chapter.value(1).toLongLong()});
    }
    if (map.value(QStringLiteral("complete")).toBool()) {
        complete_ = true;
        const QVariant count = map.value(QStringLiteral("wordCount"));
        wordCount_ = count.isNull() || !count.isValid() ? std::nullopt : std::optional<qint64>(count.toLongLong());
    }
    // The first block is enough for open() to return; a file that yields none gets there through
    // completion. Later messages find the completer already used and must not complete it twice.
    if ((!blocks_.empty() || complete_) && !ready_.isCompleted()) {
        ready_.complete();
    }
    notify();
}

void TxtSource::fail(std::exception_ptr failure)
{
    // Stored before anyone is woken, because waiters learn of the failure from checkUsable().
    // Before the first block, the error also goes to open() through ready_.
    failure_ = failure;
    if (!ready_.isCompleted()) {
        ready_.completeError(failure);
    }
    notify();
}

void TxtSource::notify()
{
    // The new completer is in place before the old one fires, so a waiter that resumes at once and
    // waits again waits for the next change, not for this one.
    Completer<void> fired = changed_;
    changed_ = Completer<void>();
    fired.complete();
    if (!closed_) {
        progress_.add({});
    }
}

void TxtSource::checkUsable() const
{
    if (closed_) {
        throw StateError(QStringLiteral("TXT source is closed"));
    }
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

QCoro::Task<> TxtSource::nextChange()
{
    // Holds a reference across the suspension, as the caller may drop the last one while this
    // coroutine waits.
    auto self = shared_from_this();
    co_await changed_.future();
    checkUsable();
}

QCoro::Task<> TxtSource::close()
{
    if (closed_) {
        co_return;
    }
    // Set first, so that signals from the stopping worker are ignored, a second close() returns at
    // once, and the waiters woken by notify() below throw from checkUsable().
    closed_ = true;
    if (worker_) {
        worker_->terminate();
    }
    worker_.reset();
    cache_.clear();
    if (!ready_.isCompleted()) {
        ready_.completeError(StateError(QStringLiteral("TXT source is closed")));
    }
    notify();
    progress_.close();
    co_return;
}

QCoro::Task<> TxtSource::waitForIndex()
{
    auto self = shared_from_this();
    checkUsable();
    while (!complete_) {
        co_await nextChange();
    }
}

QCoro::Task<int> TxtSource::blockForByte(qint64 byteOffset)
{
    auto self = shared_from_this();
    checkUsable();
    // The length itself is a valid offset, the end of the text: with a 3-byte mark and a length of
    // 103, 3 to 103 pass.
    if (byteOffset < encoding_.bom || byteOffset > length_) {
        throw byteOffsetError(byteOffset, encoding_.bom, length_);
    }
    // An offset equal to the last known end may belong to a block not indexed yet: with blocks up
    // to byte 5000, offset 5000 waits for more. Once the index is complete it falls in the last
    // block.
    while (blocks_.empty() || !(blocks_.back().endByte > byteOffset || complete_)) {
        co_await nextChange();
    }
    // Finds the last block that starts at or before the offset, relying on ascending starts. With
    // starts 3, 900 and 1800, offset 1000 moves low to 1, then high to 2, and gives block 1.
    size_t low = 0;
    size_t high = blocks_.size();
    while (high - low > 1) {
        const size_t middle = (low + high) / 2;
        if (blocks_[middle].startByte > byteOffset) {
            high = middle;
        } else {
            low = middle;
        }
    }
    co_return static_cast<int>(low);
}

double TxtSource::fractionFor(const QString& location) const
{
    checkUsable();
    const qint64 byteOffset = TxtLocation::parse(location).byteOffset();
    if (byteOffset < encoding_.bom || byteOffset > length_) {
        throw byteOffsetError(byteOffset, encoding_.bom, length_);
    }
    // A file with nothing after its byte order mark would divide zero by zero below.
    if (length_ == encoding_.bom) {
        return 0.0;
    }
    return static_cast<double>(byteOffset - encoding_.bom) / static_cast<double>(length_ - encoding_.bom);
}

QCoro::Task<std::shared_ptr<TxtDocument>> TxtSource::loadBlock(int index)
{
    auto self = shared_from_this();
    checkUsable();
    // Tested before the cast to size_t, which would turn a negative index into a huge one and wait
    // for the whole index.
    if (index < 0) {
        throw RangeError(QStringLiteral("Invalid TXT block index: %1").arg(index));
    }
    while (static_cast<size_t>(index) >= blocks_.size() && !complete_) {
        co_await nextChange();
    }
    if (static_cast<size_t>(index) >= blocks_.size()) {
        throw RangeError(QStringLiteral("Invalid TXT block index: %1").arg(index));
    }
    // Block offsets hold only for the file as it was indexed. The test comes before the cache
    // lookup, so a cached document of a changed file is refused too.
    const TxtFileStamp stamp = TxtFileStamp::of(path_);
    checkUsable();
    if (stamp.length != length_ || stamp.modifiedMicros != modified_) {
        throw StateError(QStringLiteral("TXT source changed while reading; reopen the book"));
    }
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == index) {
            cache_.splice(cache_.end(), cache_, it);
            auto hit = cache_.back().second;
            co_return hit;
        }
    }
    // A copy, since blocks_ may grow and move its elements while the read is suspended.
    const TxtBlockEntry block = blocks_[static_cast<size_t>(index)];
    const std::vector<TxtLine> lines = co_await readTxtBlockLines(path_, encoding_.encoding, block.startByte, block.endByte);
    // close() may have run during the read; going on would refill the cache it had cleared.
    checkUsable();
    QSet<qint64> chapterOffsets;
    for (const auto& chapter : chapters_) {
        chapterOffsets.insert(chapter.byteOffset);
    }
    auto document = TxtDocument::build(block, lines, chapterOffsets);
    // Another call for the same index may have stored its document during the read; it is
    // replaced, so an index has one entry at most.
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == index) {
            cache_.erase(it);
            break;
        }
    }
    cache_.emplace_back(index, document);
    // The front is the least recently used entry, so a fifth document drops it. Callers that still
    // hold that document keep it alive.
    while (cache_.size() > static_cast<size_t>(kCachedDocuments)) {
        cache_.pop_front();
    }
    co_return document;
}

// Takes the document out of the cache and hands it over, or returns null when it is not cached.
// The next loadBlock() of this index reads the file again.
std::shared_ptr<TxtDocument> TxtSource::releaseBlock(int index)
{
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == index) {
            auto document = it->second;
            cache_.erase(it);
            return document;
        }
    }
    return nullptr;
}

QCoro::Task<TxtSourcePoint> TxtSource::resolvePoint(qint64 byteOffset, qint64 codeUnitOffset)
{
    const int block = co_await blockForByte(byteOffset);
    const auto document = co_await loadBlock(block);
    co_return TxtSourcePoint{block, document->resolve(byteOffset, codeUnitOffset), document->document()};
}

QCoro::Task<TxtSourceRange> TxtSource::resolve(QString location)
{
    auto self = shared_from_this();
    const TxtLocation parsed = TxtLocation::parse(location);
    const TxtSourcePoint start = co_await resolvePoint(parsed.byteOffset(), parsed.codeUnitOffset());
    // A location without an end becomes an empty range, with the start used twice.
    if (!parsed.endByteOffset()) {
        co_return TxtSourceRange{start, start};
    }
    const TxtSourcePoint end = co_await resolvePoint(*parsed.endByteOffset(), parsed.endCodeUnitOffset());
    co_return TxtSourceRange{start, end};
}

QCoro::Task<QString> TxtSource::locationAtFraction(double fraction)
{
    auto self = shared_from_this();
    // NaN fails both comparisons, so isfinite() is what rejects it.
    if (!std::isfinite(fraction) || fraction < 0.0 || fraction > 1.0) {
        throw ArgumentError(QStringLiteral("Invalid value for fraction: %1").arg(fraction));
    }
    checkUsable();
    // The inverse of fractionFor(), rounded down: with a 3-byte mark and a length of 103, 0.5
    // gives 53 and 1.0 gives 103, which blockForByte() still accepts.
    const qint64 byteOffset =
        encoding_.bom + static_cast<qint64>(std::floor(static_cast<double>(length_ - encoding_.bom) * fraction));
    const int block = co_await blockForByte(byteOffset);
    const auto document = co_await loadBlock(block);
    // The computed offset can fall inside a multi-byte character, so the location is built from
    // the point the document resolves it to.
    co_return document->locationFor(document->resolve(byteOffset, 0, true)).toString();
}
