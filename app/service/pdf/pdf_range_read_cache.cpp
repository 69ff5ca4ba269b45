#include "app/service/pdf/pdf_range_read_cache.h"

#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QHash>

#include <algorithm>
#include <map>
#include <set>

namespace detail {

struct PdfRangeReadState {
    PdfRangeReadCache::RangeRead readRange;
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
    };
    QHash<qint64, Fetch> inflight;
    quint64 nextFetch = 0;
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

namespace {

StateError closedError()
{
    return StateError(QStringLiteral("PDF range reader is closed"));
}

// Whichever comes first: the remote answer, or the reader closing.
SharedFuture<QByteArray> raceClosed(SharedFuture<QByteArray> read, SharedFuture<void> closed)
{
    auto winner = std::make_shared<Completer<QByteArray>>();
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

QCoro::Task<QMap<qint64, QByteArray>> fetchBlocks(std::shared_ptr<State> state, qint64 start, qint64 end, int generation)
{
    QMap<qint64, QByteArray> result;
    if (state->loadBlock) {
        for (qint64 block = start; block <= end; ++block) {
            if (state->isClosed()) {
                throw closedError();
            }
            std::optional<QByteArray> stored = co_await state->loadBlock(block);
            if (state->isClosed()) {
                throw closedError();
            }
            // Persisted blocks are checked only by their length.
            if (stored && stored->size() == PdfRangeReadCache::expectedBlockLength(state->fileSize, block)) {
                result.insert(block, *stored);
            }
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
        buffer.reserve(to - from);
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
        for (qint64 b = block; b <= last; ++b) {
            const qint64 offset = (b - block) * PdfRangeReadCache::blockSize;
            const QByteArray copy = buffer.mid(offset, PdfRangeReadCache::expectedBlockLength(state->fileSize, b));
            result.insert(b, copy);
            fresh.insert(b, copy);
        }
        block = last + 1;
    }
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
        fetch = share(fetchBlocks(state, first, end, state->generation));
        const quint64 id = ++state->nextFetch;
        for (qint64 b = first; b <= end; ++b) {
            state->inflight.insert(b, State::Fetch{id, fetch});
        }
        std::weak_ptr<State> weak = state;
        fetch.then([weak, id, first, end] {
            if (auto alive = weak.lock()) {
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

QCoro::Task<QByteArray> getBlock(std::shared_ptr<State> state, qint64 first, qint64 lastNeeded)
{
    if (auto found = state->blocks.find(first); found != state->blocks.end()) {
        QByteArray bytes = found->bytes;
        state->touch(first);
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
    std::shared_ptr<State> state = state_;
    if (state->isClosed()) {
        throw closedError();
    }
    if (length <= 0 || position < 0 || position >= state->fileSize) {
        co_return QByteArray();
    }
    const qint64 end = position + std::min(length, state->fileSize - position);
    // A read of many runs (a page's image) asks for them all at once, within half the
    // memory's blocks, instead of one run after the other.
    const qint64 lastBlock = (end - 1) / blockSize;
    const qint64 budgetEnd = std::min(lastBlock, position / blockSize + maxMemoryBlocks / 2 - 1);
    if (lastBlock - position / blockSize + 1 > maxRunBlocks) {
        for (qint64 block = position / blockSize; block <= budgetEnd; ++block) {
            if (!state->blocks.contains(block) && !state->inflight.contains(block)) {
                fetchRunFrom(state, block, budgetEnd);
            }
        }
    }
    QByteArray out;
    out.reserve(end - position);
    qint64 at = position;
    while (at < end) {
        const QByteArray block = co_await getBlock(state, at / blockSize, (end - 1) / blockSize);
        if (state->isClosed()) {
            throw closedError();
        }
        const qint64 offset = at % blockSize;
        const qint64 take = std::min<qint64>(block.size() - offset, end - at);
        if (take <= 0) {
            throw StateError(QStringLiteral("Incomplete PDF read at %1: %2 of %3").arg(position).arg(out.size()).arg(length));
        }
        out.append(block.constData() + offset, take);
        at += take;
    }
    co_return out;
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
    for (auto it = missing.begin(); it != missing.end();) {
        auto end = it;
        while (std::next(end) != missing.end() && *std::next(end) == *end + 1) {
            ++end;
        }
        for (qint64 block = *it; block <= *end; ++block) {
            if (state->isClosed()) {
                co_return;
            }
            if (state->blocks.contains(block) || state->inflight.contains(block)) {
                continue;
            }
            const qint64 runBlocks = state->oneAtATime ? maxRunBlocks
                                                       : std::max<qint64>(maxRunBlocks, (*end - *it + prefetchRuns) / prefetchRuns);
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
