#include "app/service/pdf/pdf_range_read_cache.h"

#include "app/service/pdf/pdf_render_trace.h"

#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <set>

namespace detail {

// The blocks of a run read as they arrive: each one's bytes as soon as they are in, for
// the reads waiting on it (the run's own answer comes only with its last byte).
struct PdfRunArrival {
    explicit PdfRunArrival(qint64 first) : first(first) {}
    qint64 first;      // the run's first block
    qint64 handed = 0; // its blocks handed over so far, in order
    QHash<qint64, Completer<QByteArray>> blocks;

    Completer<QByteArray>& of(qint64 block) { return blocks[block]; }
    void arrived(qint64 block, const QByteArray& bytes)
    {
        handed = std::max(handed, block - first + 1);
        Completer<QByteArray>& waiting = of(block);
        if (!waiting.isCompleted()) {
            waiting.complete(bytes);
        }
    }
    void failed(qint64 from, qint64 to, const std::exception_ptr& error)
    {
        for (qint64 block = from; block <= to; ++block) {
            Completer<QByteArray>& waiting = of(block);
            if (!waiting.isCompleted()) {
                waiting.completeError(error);
            }
        }
    }
};

struct PdfRangeReadState {
    PdfRangeReadCache::RangeRead readRange;
    PdfRangeReadCache::RangeReadInPieces readRangeInPieces;
    PdfRangeReadCache::RangesRead readRanges;
    qint64 fileSize = 0;
    PdfRangeReadCache::BlockLoader loadBlock;
    PdfRangeReadCache::BlockWriter storeBlocks;

    struct Kept {
        QByteArray bytes;
        quint64 stamp = 0;
    };
    QHash<qint64, Kept> blocks;
    std::map<quint64, qint64> byAge; // oldest first
    quint64 clock = 0;
    struct Fetch {
        quint64 id = 0;
        SharedFuture<QMap<qint64, QByteArray>> future;
        std::shared_ptr<PdfRunArrival> arrival; // a streamed run's blocks, one by one
    };
    QHash<qint64, Fetch> inflight;
    quint64 nextFetch = 0;
    int fetchesUnderWay = 0;
    Completer<void> closed;
    std::optional<PdfRangeReadCache::RecordedError> firstError;
    int generation = 0;
    bool oneAtATime = false;

    bool isClosed() const { return closed.isCompleted(); }

    void touch(qint64 block)
    {
        auto found = blocks.find(block);
        if (found == blocks.end()) {
            return;
        }
        byAge.erase(found->stamp);
        found->stamp = ++clock;
        byAge.emplace(found->stamp, block);
    }

    void keep(qint64 block, const QByteArray& bytes)
    {
        auto found = blocks.find(block);
        if (found != blocks.end()) {
            byAge.erase(found->stamp);
        }
        const quint64 stamp = ++clock;
        blocks.insert(block, Kept{bytes, stamp});
        byAge.emplace(stamp, block);
        while (blocks.size() > PdfRangeReadCache::maxMemoryBlocks && !byAge.empty()) {
            blocks.remove(byAge.begin()->second);
            byAge.erase(byAge.begin());
        }
    }

    void clear()
    {
        blocks.clear();
        byAge.clear();
        inflight.clear();
        ++generation;
    }
};

} // namespace detail

using State = detail::PdfRangeReadState;
using RunArrival = detail::PdfRunArrival;

namespace {

StateError closedError()
{
    return StateError(QStringLiteral("PDF range reader is closed"));
}

// Whichever comes first: the remote answer, or the reader closing.
template <typename T>
SharedFuture<T> raceClosed(SharedFuture<T> read, SharedFuture<void> closed)
{
    auto winner = std::make_shared<Completer<T>>();
    read.then([winner, read] {
        if (winner->isCompleted()) {
            return;
        }
        if (read.hasError()) {
            winner->completeError(read.error());
        } else {
            winner->complete(read.await_resume());
        }
    });
    closed.then([winner] {
        if (!winner->isCompleted()) {
            winner->completeError(closedError());
        }
    });
    return winner->future();
}

// Blocks `first` .. `last` the owner has kept (the persisted store), into `result`.
QCoro::Task<> loadStoredBlocks(std::shared_ptr<State> state, qint64 first, qint64 last, QMap<qint64, QByteArray>* result)
{
    if (!state->loadBlock) {
        co_return;
    }
    for (qint64 block = first; block <= last; ++block) {
        if (state->isClosed()) {
            throw closedError();
        }
        std::optional<QByteArray> stored = co_await state->loadBlock(block);
        if (state->isClosed()) {
            throw closedError();
        }
        // Persisted blocks are checked only by their length.
        if (stored && stored->size() == PdfRangeReadCache::expectedBlockLength(state->fileSize, block)) {
            result->insert(block, *stored);
        }
    }
}

// The bytes of blocks `first` .. `last` as one read brought them, cut into blocks.
void splitIntoBlocks(const State& state, const QByteArray& bytes, qint64 first, qint64 last, QMap<qint64, QByteArray>* result,
                     QMap<qint64, QByteArray>* fresh)
{
    for (qint64 b = first; b <= last; ++b) {
        const qint64 offset = (b - first) * PdfRangeReadCache::blockSize;
        const QByteArray copy = bytes.mid(offset, PdfRangeReadCache::expectedBlockLength(state.fileSize, b));
        result->insert(b, copy);
        fresh->insert(b, copy);
    }
}

// The blocks `first` .. `last` a streamed run already cut as they came, into `result`;
// false (nothing taken) unless all of them are there.
bool takeArrived(RunArrival& arrival, qint64 first, qint64 last, QMap<qint64, QByteArray>* result, QMap<qint64, QByteArray>* fresh)
{
    for (qint64 b = first; b <= last; ++b) {
        const SharedFuture<QByteArray> block = arrival.of(b).future();
        if (!block.isDone() || block.hasError()) {
            return false;
        }
    }
    for (qint64 b = first; b <= last; ++b) {
        const QByteArray bytes = arrival.of(b).future().await_resume();
        result->insert(b, bytes);
        fresh->insert(b, bytes);
    }
    return true;
}

// Fresh blocks to the owner's store, and all of them to memory, unless the cache was
// cleared meanwhile.
QCoro::Task<> keepFetched(std::shared_ptr<State> state, int generation, const QMap<qint64, QByteArray>& result,
                          const QMap<qint64, QByteArray>& fresh)
{
    if (state->generation == generation && !fresh.isEmpty() && state->storeBlocks) {
        co_await state->storeBlocks(fresh);
        if (state->isClosed()) {
            throw closedError();
        }
    }
    if (state->generation == generation) {
        for (auto it = result.cbegin(); it != result.cend(); ++it) {
            state->keep(it.key(), it.value());
        }
    }
}

// Several runs of blocks in one read of several spans.
QCoro::Task<QMap<qint64, QByteArray>> fetchRunsTogether(std::shared_ptr<State> state,
                                                        std::vector<std::pair<qint64, qint64>> runs, int generation)
{
    QMap<qint64, QByteArray> result;
    for (const auto& [first, last] : runs) {
        co_await loadStoredBlocks(state, first, last, &result);
    }
    // What the store lacks, as runs again: separated by at least a block, so never touching.
    std::vector<std::pair<qint64, qint64>> missing;
    for (const auto& [first, last] : runs) {
        for (qint64 block = first; block <= last; ++block) {
            if (result.contains(block)) {
                continue;
            }
            if (!missing.empty() && missing.back().second == block - 1) {
                missing.back().second = block;
            } else {
                missing.emplace_back(block, block);
            }
        }
    }
    QMap<qint64, QByteArray> fresh;
    if (!missing.empty()) {
        std::vector<PdfByteSpan> spans;
        for (const auto& [first, last] : missing) {
            const qint64 from = first * PdfRangeReadCache::blockSize;
            spans.push_back({from, std::min((last + 1) * PdfRangeReadCache::blockSize, state->fileSize) - from});
        }
        const std::vector<QByteArray> got =
            co_await raceClosed(share(state->readRanges(spans)), state->closed.future());
        if (state->isClosed()) {
            throw closedError();
        }
        if (got.size() != spans.size()) {
            throw StateError(QStringLiteral("Incomplete PDF ranges: asked %1, received %2").arg(spans.size()).arg(got.size()));
        }
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (got[i].size() != spans[i].length) {
                throw StateError(QStringLiteral("Incomplete PDF range at %1: expected %2 bytes, received %3")
                                     .arg(spans[i].position)
                                     .arg(spans[i].length)
                                     .arg(got[i].size()));
            }
            splitIntoBlocks(*state, got[i], missing[i].first, missing[i].second, &result, &fresh);
        }
    }
    co_await keepFetched(state, generation, result, fresh);
    co_return result;
}

// The bytes of one run, streamed: each block handed to `arrival` once it is whole, the
// whole run at the end. A piece handed again (the link tried again) adds only what is new.
QCoro::Task<QByteArray> readStreamed(std::shared_ptr<State> state, qint64 from, qint64 to, qint64 firstBlock,
                                     std::shared_ptr<RunArrival> arrival)
{
    // The bytes in so far, and the block they are filling.
    struct Filling {
        qint64 have = 0;
        QByteArray block;
    };
    auto filling = std::make_shared<Filling>();
    const qint64 wanted = to - from;
    const qint64 fileSize = state->fileSize;
    PdfRangeReadCache::ArrivedPiece onPiece = [filling, wanted, firstBlock, fileSize, arrival](qint64 at, const QByteArray& piece) {
        Filling& f = *filling;
        if (at < 0 || at > f.have || at + piece.size() <= f.have || at + piece.size() > wanted) {
            return; // bytes already in, or past the run: the answer at the end decides
        }
        // Whole blocks, and the file's last block whole at its end.
        for (qint64 taken = f.have - at; taken < piece.size();) {
            const qint64 block = firstBlock + f.have / PdfRangeReadCache::blockSize;
            const qint64 length = PdfRangeReadCache::expectedBlockLength(fileSize, block);
            if (length <= 0) {
                return;
            }
            if (f.block.isEmpty()) {
                f.block.reserve(qsizetype(length));
            }
            const qint64 step = std::min(length - f.block.size(), piece.size() - taken);
            f.block.append(piece.constData() + taken, qsizetype(step));
            taken += step;
            f.have += step;
            if (f.block.size() == length) {
                arrival->arrived(block, std::exchange(f.block, QByteArray()));
            }
        }
    };
    SharedFuture<QByteArray> answer =
        raceClosed(share(state->readRangeInPieces(from, wanted, std::move(onPiece))), state->closed.future());
    QByteArray got = co_await answer;
    co_return got;
}

QCoro::Task<QMap<qint64, QByteArray>> fetchBlocksOnce(std::shared_ptr<State> state, qint64 start, qint64 end, int generation,
                                                      std::shared_ptr<RunArrival> arrival)
{
    QMap<qint64, QByteArray> result;
    co_await loadStoredBlocks(state, start, end, &result);
    if (arrival) {
        for (auto it = result.cbegin(); it != result.cend(); ++it) {
            arrival->arrived(it.key(), it.value());
        }
    }
    QMap<qint64, QByteArray> fresh;
    qint64 block = start;
    while (block <= end) {
        if (result.contains(block)) {
            ++block;
            continue;
        }
        qint64 last = block;
        while (last + 1 <= end && !result.contains(last + 1)) {
            ++last;
        }
        const qint64 from = block * PdfRangeReadCache::blockSize;
        const qint64 to = std::min((last + 1) * PdfRangeReadCache::blockSize, state->fileSize);
        QByteArray buffer;
        if (arrival && state->readRangeInPieces) {
            buffer = co_await readStreamed(state, from, to, block, arrival);
            if (state->isClosed()) {
                throw closedError();
            }
            if (buffer.size() != to - from) {
                throw StateError(QStringLiteral("Incomplete PDF range at %1: expected %2 bytes, received %3")
                                     .arg(from)
                                     .arg(to - from)
                                     .arg(buffer.size()));
            }
        } else {
            buffer.reserve(to - from);
        }
        while (buffer.size() < to - from) {
            const qint64 position = from + buffer.size();
            const qint64 asked = to - position;
            SharedFuture<QByteArray> answer =
                raceClosed(share(state->readRange(position, asked)), state->closed.future());
            const QByteArray got = co_await answer;
            if (state->isClosed()) {
                break;
            }
            if (got.size() < 1 || got.size() > asked) {
                throw StateError(QStringLiteral("Incomplete PDF range at %1: expected %2 bytes, received %3")
                                     .arg(position)
                                     .arg(asked)
                                     .arg(got.size()));
            }
            buffer.append(got);
        }
        if (buffer.size() < to - from) {
            throw closedError();
        }
        if (!(arrival && takeArrived(*arrival, block, last, &result, &fresh))) {
            splitIntoBlocks(*state, buffer, block, last, &result, &fresh);
        }
        block = last + 1;
    }
    co_await keepFetched(state, generation, result, fresh);
    co_return result;
}

QCoro::Task<QMap<qint64, QByteArray>> fetchBlocks(std::shared_ptr<State> state, qint64 start, qint64 end, int generation,
                                                  std::shared_ptr<RunArrival> arrival = nullptr)
{
    QMap<qint64, QByteArray> result;
    try {
        QCoro::Task<QMap<qint64, QByteArray>> fetching = fetchBlocksOnce(state, start, end, generation, arrival);
        result = co_await std::move(fetching);
    } catch (...) {
        if (arrival) {
            arrival->failed(start, end, std::current_exception());
        }
        throw;
    }
    if (arrival) {
        for (auto it = result.cbegin(); it != result.cend(); ++it) {
            arrival->arrived(it.key(), it.value());
        }
        // Blocks the answer did not bring (a file shorter than it said) fail their reads.
        arrival->failed(start, end, std::make_exception_ptr(StateError(QStringLiteral("Incomplete PDF range"))));
    }
    co_return result;
}

// The fetch of the run of missing blocks from `first` (at most `runBlocks`, up to
// `lastNeeded`), started unless one already brings `first`.
SharedFuture<QMap<qint64, QByteArray>> fetchRunFrom(const std::shared_ptr<State>& state, qint64 first, qint64 lastNeeded,
                                                    qint64 runBlocks = PdfRangeReadCache::maxRunBlocks)
{
    SharedFuture<QMap<qint64, QByteArray>> fetch;
    if (auto running = state->inflight.find(first); running != state->inflight.end()) {
        fetch = running->future;
    } else {
        qint64 end = first;
        while (end + 1 < lastNeeded + 1 && end + 1 < first + runBlocks &&
               !state->blocks.contains(end + 1) && !state->inflight.contains(end + 1)) {
            ++end;
        }
        std::shared_ptr<RunArrival> arrival = state->readRangeInPieces ? std::make_shared<RunArrival>(first) : nullptr;
        fetch = share(fetchBlocks(state, first, end, state->generation, arrival));
        const quint64 id = ++state->nextFetch;
        for (qint64 b = first; b <= end; ++b) {
            state->inflight.insert(b, State::Fetch{id, fetch, arrival});
        }
        ++state->fetchesUnderWay;
        std::weak_ptr<State> weak = state;
        fetch.then([weak, id, first, end] {
            if (auto alive = weak.lock()) {
                --alive->fetchesUnderWay;
                for (qint64 b = first; b <= end; ++b) {
                    auto entry = alive->inflight.find(b);
                    // Only while the entry still points to this fetch.
                    if (entry != alive->inflight.end() && entry->id == id) {
                        alive->inflight.erase(entry);
                    }
                }
            }
        });
    }
    return fetch;
}

// One fetch of several runs of missing blocks (none of them in memory or under way).
SharedFuture<QMap<qint64, QByteArray>> fetchRunsTogetherFrom(const std::shared_ptr<State>& state,
                                                             std::vector<std::pair<qint64, qint64>> runs)
{
    SharedFuture<QMap<qint64, QByteArray>> fetch = share(fetchRunsTogether(state, runs, state->generation));
    const quint64 id = ++state->nextFetch;
    for (const auto& [first, last] : runs) {
        for (qint64 b = first; b <= last; ++b) {
            state->inflight.insert(b, State::Fetch{id, fetch});
        }
    }
    ++state->fetchesUnderWay;
    std::weak_ptr<State> weak = state;
    fetch.then([weak, id, runs] {
        if (auto alive = weak.lock()) {
            --alive->fetchesUnderWay;
            for (const auto& [first, last] : runs) {
                for (qint64 b = first; b <= last; ++b) {
                    auto entry = alive->inflight.find(b);
                    if (entry != alive->inflight.end() && entry->id == id) {
                        alive->inflight.erase(entry);
                    }
                }
            }
        }
    });
    return fetch;
}

QCoro::Task<QByteArray> getBlock(std::shared_ptr<State> state, qint64 first, qint64 lastNeeded)
{
    if (auto found = state->blocks.find(first); found != state->blocks.end()) {
        QByteArray bytes = found->bytes;
        state->touch(first);
        co_return bytes;
    }
    // A streamed run hands the block over as soon as its bytes are in. A block far behind
    // the bytes still to come (a page's small objects after its picture) is read on its own
    // meanwhile: a read in order would wait for all of the picture first.
    if (auto running = state->inflight.find(first); running != state->inflight.end() && running->arrival &&
                                                     !running->future.isDone()) {
        const std::shared_ptr<RunArrival> arrival = running->arrival;
        if (first - (arrival->first + arrival->handed) < PdfRangeReadCache::streamedWaitBlocks) {
            const SharedFuture<QByteArray> arriving = arrival->of(first).future();
            QByteArray bytes = co_await arriving;
            co_return bytes;
        }
        PdfRenderTrace::mark("block read ahead of its stream", first);
        const QMap<qint64, QByteArray> alone = co_await share(fetchBlocks(state, first, first, state->generation));
        QByteArray bytes = alone.value(first);
        co_return bytes;
    }
    const SharedFuture<QMap<qint64, QByteArray>> fetch = fetchRunFrom(state, first, lastNeeded);
    const QMap<qint64, QByteArray> blocks = co_await fetch;
    QByteArray bytes = blocks.value(first);
    co_return bytes;
}

} // namespace

PdfRangeReadCache::PdfRangeReadCache(RangeRead read, qint64 fileSize, BlockLoader loadBlock, BlockWriter storeBlocks)
    : state_(std::make_shared<State>())
{
    state_->readRange = std::move(read);
    state_->fileSize = std::max<qint64>(0, fileSize);
    state_->loadBlock = std::move(loadBlock);
    state_->storeBlocks = std::move(storeBlocks);
}

qint64 PdfRangeReadCache::expectedBlockLength(qint64 fileSize, qint64 block)
{
    return std::clamp<qint64>(fileSize - block * blockSize, 0, blockSize);
}

QCoro::Task<QByteArray> PdfRangeReadCache::read(qint64 position, qint64 length)
{
    QByteArray out;
    if (position >= 0 && position < state_->fileSize && length > 0) {
        out.reserve(std::min(length, state_->fileSize - position));
    }
    Piece append = [&out](const QByteArray& piece) {
        out.append(piece);
        return true;
    };
    QCoro::Task<bool> reading = readInPieces(position, length, std::move(append));
    co_await std::move(reading);
    co_return out;
}

QCoro::Task<bool> PdfRangeReadCache::readInPieces(qint64 position, qint64 length, Piece onPiece)
{
    std::shared_ptr<State> state = state_;
    if (state->isClosed()) {
        throw closedError();
    }
    if (length <= 0 || position < 0 || position >= state->fileSize) {
        co_return true;
    }
    const qint64 end = position + std::min(length, state->fileSize - position);
    // A read of many runs (a page's image) asks for them all at once, within half the
    // memory's blocks, instead of one run after the other.
    const qint64 lastBlock = (end - 1) / blockSize;
    const qint64 budgetEnd = std::min(lastBlock, position / blockSize + maxMemoryBlocks / 2 - 1);
    const bool longRead = lastBlock - position / blockSize + 1 > maxRunBlocks;
    if (longRead) {
        PdfRenderTrace::mark("long read asked", end - position);
        const qint64 runBlocks = state->readRangeInPieces ? maxMemoryBlocks / 2 : maxRunBlocks;
        for (qint64 block = position / blockSize; block <= budgetEnd; ++block) {
            if (!state->blocks.contains(block) && !state->inflight.contains(block)) {
                fetchRunFrom(state, block, budgetEnd, runBlocks);
            }
        }
    }
    qint64 at = position;
    while (at < end) {
        const QByteArray block = co_await getBlock(state, at / blockSize, (end - 1) / blockSize);
        if (state->isClosed()) {
            throw closedError();
        }
        const qint64 offset = at % blockSize;
        const qint64 take = std::min<qint64>(block.size() - offset, end - at);
        if (take <= 0) {
            throw StateError(QStringLiteral("Incomplete PDF read at %1: %2 of %3").arg(position).arg(at - position).arg(length));
        }
        at += take;
        if (!onPiece(offset == 0 && take == block.size() ? block : block.mid(offset, take))) {
            co_return false;
        }
    }
    if (longRead) {
        PdfRenderTrace::mark("long read in", end - position);
    }
    co_return true;
}

QCoro::Task<QByteArray> PdfRangeReadCache::readForPdfium(qint64 position, qint64 length)
{
    std::shared_ptr<State> state = state_;
    if (state->isClosed() || state->firstError) {
        co_return QByteArray();
    }
    try {
        QByteArray bytes = co_await read(position, length);
        if (bytes.size() == length) {
            co_return bytes;
        }
        throw StateError(QStringLiteral("Incomplete PDF read at %1: %2 of %3").arg(position).arg(bytes.size()).arg(length));
    } catch (const std::exception& error) {
        if (!state->isClosed() && !state->firstError) {
            const auto* tarvo = dynamic_cast<const TarvoError*>(&error);
            state->firstError =
                RecordedError{tarvo ? tarvo->message() : QString::fromUtf8(error.what()), std::current_exception()};
        }
    }
    co_return QByteArray();
}

QCoro::Task<bool> PdfRangeReadCache::readForPdfiumInPieces(qint64 position, qint64 length, Piece onPiece)
{
    std::shared_ptr<State> state = state_;
    if (state->isClosed() || state->firstError) {
        co_return false;
    }
    try {
        qint64 handed = 0;
        Piece counted = [&handed, &onPiece](const QByteArray& piece) {
            handed += piece.size();
            return onPiece(piece);
        };
        QCoro::Task<bool> reading = readInPieces(position, length, std::move(counted));
        const bool whole = co_await std::move(reading);
        if (!whole) {
            co_return false; // stopped by the reader: no failure
        }
        if (handed == length) {
            co_return true;
        }
        throw StateError(QStringLiteral("Incomplete PDF read at %1: %2 of %3").arg(position).arg(handed).arg(length));
    } catch (const std::exception& error) {
        if (!state->isClosed() && !state->firstError) {
            const auto* tarvo = dynamic_cast<const TarvoError*>(&error);
            state->firstError =
                RecordedError{tarvo ? tarvo->message() : QString::fromUtf8(error.what()), std::current_exception()};
        }
    }
    co_return false;
}

QCoro::Task<> PdfRangeReadCache::prefetch(std::vector<PdfByteSpan> spans)
{
    std::shared_ptr<State> state = state_;
    if (state->isClosed() || state->firstError) {
        co_return;
    }
    // The missing blocks, in the order of the spans until the budget is spent.
    std::set<qint64> missing;
    const std::size_t budget = maxMemoryBlocks / 2;
    for (const PdfByteSpan& span : spans) {
        if (span.length <= 0 || span.position < 0 || span.position >= state->fileSize) {
            continue;
        }
        const qint64 last = (span.position + std::min(span.length, state->fileSize - span.position) - 1) / blockSize;
        for (qint64 block = span.position / blockSize; block <= last && missing.size() < budget; ++block) {
            if (!state->blocks.contains(block) && !state->inflight.contains(block)) {
                missing.insert(block);
            }
        }
        if (missing.size() >= budget) {
            break;
        }
    }
    // Neighbouring blocks go as runs; each run is started once the one before it has
    // started (all at once) or ended (one at a time). All at once, a long span goes in a
    // few long runs rather than many of maxRunBlocks: a client keeps only a few
    // connections to a server, and runs past those wait a round trip for a free one.
    std::vector<SharedFuture<QMap<qint64, QByteArray>>> fetches;
    if (state->readRanges && !state->oneAtATime) {
        // Short runs (page objects scattered over the file) go together, a request for many.
        // Streamed, a short span beside a long one (a page's contents after its picture)
        // goes with them too, rather than at the end of the long one's run.
        std::set<qint64> pool = missing;
        if (state->readRangeInPieces) {
            pool.clear();
            for (const PdfByteSpan& span : spans) {
                if (span.length > 0 && span.position >= 0 && span.position < state->fileSize) {
                    const qint64 first = span.position / blockSize;
                    const qint64 last = (span.position + std::min(span.length, state->fileSize - span.position) - 1) / blockSize;
                    for (qint64 block = first; last - first < maxRunBlocks && block <= last; ++block) {
                        if (missing.contains(block)) {
                            pool.insert(block);
                        }
                    }
                }
            }
        }
        std::vector<std::pair<qint64, qint64>> together;
        for (auto it = pool.begin(); it != pool.end();) {
            auto end = it;
            while (std::next(end) != pool.end() && *std::next(end) == *end + 1) {
                ++end;
            }
            auto next = std::next(end);
            if (*end - *it + 1 <= maxRunBlocks) {
                together.emplace_back(*it, *end);
                for (qint64 block = *it; block <= *end; ++block) {
                    missing.erase(block);
                }
            }
            it = next;
        }
        // In a few requests side by side: a server reads a request's parts one after the
        // other (rclone takes a few milliseconds a part).
        const std::size_t perRead = std::clamp<std::size_t>((together.size() + prefetchRuns - 1) / prefetchRuns,
                                                            minRunsPerRead, maxRunsPerRead);
        for (std::size_t from = 0; from < together.size(); from += perRead) {
            const std::size_t to = std::min(together.size(), from + perRead);
            if (to - from == 1 && state->readRangeInPieces) {
                // On its own, not merged into a long run beside it.
                fetches.push_back(fetchRunFrom(state, together[from].first, together[from].second));
                continue;
            }
            if (to - from == 1) {
                // A run alone goes as any other.
                for (qint64 block = together[from].first; block <= together[from].second; ++block) {
                    missing.insert(block);
                }
                continue;
            }
            fetches.push_back(fetchRunsTogetherFrom(
                state, std::vector<std::pair<qint64, qint64>>(together.begin() + qsizetype(from), together.begin() + qsizetype(to))));
        }
    }
    for (auto it = missing.begin(); it != missing.end();) {
        auto end = it;
        while (std::next(end) != missing.end() && *std::next(end) == *end + 1) {
            ++end;
        }
        // Over HTTP a run past the client's connections to the server waits for one to come
        // free, a round trip later: a long span beside other reads (a first page's picture
        // beside the other pages' objects) goes in as many runs as connections are left.
        int runs = prefetchRuns;
        if (state->readRangeInPieces) {
            runs = 1;
        } else if (state->readRanges) {
            runs = std::clamp(connectionsAtOnce - state->fetchesUnderWay, 1, prefetchRuns);
        }
        const qint64 runBlocks = state->oneAtATime ? maxRunBlocks : std::max<qint64>(maxRunBlocks, (*end - *it + runs) / runs);
        for (qint64 block = *it; block <= *end; ++block) {
            if (state->isClosed()) {
                co_return;
            }
            if (state->blocks.contains(block) || state->inflight.contains(block)) {
                continue;
            }
            SharedFuture<QMap<qint64, QByteArray>> fetch = fetchRunFrom(state, block, *end, runBlocks);
            if (state->oneAtATime) {
                try {
                    co_await fetch;
                } catch (...) {
                    co_return; // the engine's own read meets the failure and keeps it
                }
            } else {
                fetches.push_back(std::move(fetch));
            }
        }
        it = std::next(end);
    }
    for (const SharedFuture<QMap<qint64, QByteArray>>& fetch : fetches) {
        try {
            co_await fetch;
        } catch (...) {
        }
    }
}

void PdfRangeReadCache::setReadsOneAtATime(bool oneAtATime)
{
    state_->oneAtATime = oneAtATime;
}

void PdfRangeReadCache::setRangesRead(RangesRead read)
{
    state_->readRanges = std::move(read);
}

void PdfRangeReadCache::setStreamedRead(RangeReadInPieces read)
{
    state_->readRangeInPieces = std::move(read);
}

void PdfRangeReadCache::clear()
{
    state_->clear();
}

void PdfRangeReadCache::dispose()
{
    if (!state_->closed.isCompleted()) {
        state_->closed.complete();
    }
    state_->clear();
}

bool PdfRangeReadCache::isClosed() const
{
    return state_->isClosed();
}

std::optional<PdfRangeReadCache::RecordedError> PdfRangeReadCache::firstError() const
{
    return state_->firstError;
}

qint64 PdfRangeReadCache::fileSize() const
{
    return state_->fileSize;
}

int PdfRangeReadCache::blocksInMemory() const
{
    return static_cast<int>(state_->blocks.size());
}

QByteArray normalizePdfRange(const QByteArray& response, qint64 fileSize, qint64 expectedLength, qint64 start)
{
    if (expectedLength < 1) {
        return QByteArray();
    }
    if (response.size() == expectedLength) {
        return response;
    }
    if (response.size() == fileSize && start >= 0 && start + expectedLength <= fileSize) {
        return response.mid(start, expectedLength);
    }
    throw StateError(QStringLiteral("Invalid PDF range response at %1: expected %2 bytes, received %3")
                         .arg(start)
                         .arg(expectedLength)
                         .arg(response.size()));
}
