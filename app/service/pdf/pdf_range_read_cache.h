#pragma once

#include "app/service/pdf/pdf_byte_span.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace detail {
struct PdfRangeReadState;
}

// Answers the PDF engine's byte reads of a remote file from 64 KiB blocks: kept in memory
// (the 256 most recently used), optionally persisted by the owner, and otherwise fetched
// in runs of up to 16 consecutive missing blocks; a read longer than a run (a page's
// image) starts all its runs at once, within half the memory's blocks (or, over a link
// that streams, one run of them all). Reads that overlap
// share fetches. The first failed engine read is kept, and every later engine read fails
// at once.
//
// Spans known before the engine reads them (the page objects the cross-reference sections
// place) are prefetched together: their missing blocks all asked for at once (short runs
// in one request of several ranges where the link has one), or one run after the other in
// file order over a link that reads one range at a time (FTP, where reads side by side
// each cost a transfer of their own).
class PdfRangeReadCache {
public:
    static constexpr qint64 blockSize = 65536;
    static constexpr int maxRunBlocks = 16;
    static constexpr int maxMemoryBlocks = 256;
    // A prefetched span longer than prefetchRuns runs of maxRunBlocks goes in this many runs,
    // or, where the link asks several ranges a request (HTTP), in as many as are left of
    // connectionsAtOnce by the fetches under way (Qt keeps six connections to a server).
    static constexpr int prefetchRuns = 4;
    static constexpr int connectionsAtOnce = 6;
    // A read waits for a streamed run's block when at most this many blocks come before it
    // (a few milliseconds of a fast link); one further on is read on its own.
    static constexpr qint64 streamedWaitBlocks = 8;

    // Reads up to `length` bytes of the remote file from `position`.
    using RangeRead = std::function<QCoro::Task<QByteArray>(qint64 position, qint64 length)>;
    // Reads several spans (sorted, apart) of the remote file in one request, each exactly.
    using RangesRead = std::function<QCoro::Task<std::vector<QByteArray>>(std::vector<PdfByteSpan> spans)>;
    // Reads as RangeRead does, handing the bytes to `onPiece` as they arrive, in order, each
    // with its place from `position` (bytes handed again from 0 when the link tries again;
    // a piece's bytes may be valid during the call only).
    using ArrivedPiece = std::function<void(qint64 at, const QByteArray& piece)>;
    using RangeReadInPieces = std::function<QCoro::Task<QByteArray>(qint64 position, qint64 length, ArrivedPiece onPiece)>;
    // Runs of at most maxRunBlocks that a prefetch asks for in one RangesRead: up to
    // prefetchRuns reads of at least minRunsPerRead runs each.
    static constexpr std::size_t maxRunsPerRead = 64;
    static constexpr std::size_t minRunsPerRead = 8;
    using BlockLoader = std::function<QCoro::Task<std::optional<QByteArray>>(qint64 block)>;
    using BlockWriter = std::function<QCoro::Task<>(QMap<qint64, QByteArray> blocks)>;

    struct RecordedError {
        QString message;
        std::exception_ptr error;
    };

    PdfRangeReadCache(RangeRead read, qint64 fileSize, BlockLoader loadBlock = nullptr, BlockWriter storeBlocks = nullptr);

    // The engine's read: exactly `length` bytes, or empty after keeping the failure.
    QCoro::Task<QByteArray> readForPdfium(qint64 position, qint64 length);
    // The bytes position .. min(position + length, file size) - 1.
    QCoro::Task<QByteArray> read(qint64 position, qint64 length);
    // The same bytes handed to `onPiece` block by block as their fetches come in, in order,
    // until it answers false (then false; the fetches under way still fill the cache).
    using Piece = std::function<bool(const QByteArray& piece)>;
    QCoro::Task<bool> readInPieces(qint64 position, qint64 length, Piece onPiece);
    // The engine's read in pieces: exactly `length` bytes in all, or false after keeping
    // the failure as readForPdfium does (a stop keeps none).
    QCoro::Task<bool> readForPdfiumInPieces(qint64 position, qint64 length, Piece onPiece);

    // Brings the blocks of `spans` into memory, at most maxMemoryBlocks / 2 of them (the
    // spans first in the list first). A failure is left to the reads that follow.
    QCoro::Task<> prefetch(std::vector<PdfByteSpan> spans);
    // Prefetches one run after the other instead of all at once.
    void setReadsOneAtATime(bool oneAtATime);
    // A prefetch asks for its short runs together, in one read of several spans (a
    // server's multipart answer) rather than a request each.
    void setRangesRead(RangesRead read);
    // Runs are read through `read`, each block handed on to the reads waiting for it as
    // soon as its bytes are in, and a long span goes in one run: read in order, its start
    // is there to decode while the rest comes in (where parallel runs would share the link
    // and all end together).
    void setStreamedRead(RangeReadInPieces read);

    void clear();
    // Stops running fetches at their next step; harmless twice.
    void dispose();
    bool isClosed() const;
    std::optional<RecordedError> firstError() const;

    qint64 fileSize() const;
    int blocksInMemory() const;
    static qint64 expectedBlockLength(qint64 fileSize, qint64 block);

private:
    std::shared_ptr<detail::PdfRangeReadState> state_;
};

// Checks a ranged answer of a server before its bytes reach the engine: exactly the range,
// or the whole file from a server that ignored the range (the range is cut out of it).
QByteArray normalizePdfRange(const QByteArray& response, qint64 fileSize, qint64 expectedLength, qint64 start);
