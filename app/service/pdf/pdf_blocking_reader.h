#pragma once

#include "app/service/pdf/pdf_byte_span.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Lets the PDF worker read a file that the owner's event loop fetches: the worker asks and
// waits, the owner's read runs as a coroutine and hands the bytes back. A read answers the
// whole asked length or fails; the first failure is kept and fails every later read,
// because the engine recovers silently from short reads and would draw a broken page.
class PdfBlockingReader : public std::enable_shared_from_this<PdfBlockingReader> {
public:
    // Answers exactly `length` bytes from `position`, or throws.
    using AsyncRead = std::function<QCoro::Task<QByteArray>(qint64 position, qint64 length)>;
    // Fetches spans the worker is about to read, ahead of the reads; fails silently.
    using AsyncPrefetch = std::function<QCoro::Task<>(std::vector<PdfByteSpan> spans)>;
    // Reads exactly `length` bytes from `position`, handing them to `onPiece` in order as
    // they come in, until it answers false; true when all came, false (or a throw) for a
    // failure or a stop.
    using AsyncPieces = std::function<QCoro::Task<bool>(qint64 position, qint64 length,
                                                        std::function<bool(const QByteArray& piece)> onPiece)>;

    // Made on the owner's thread; the reads run on its event loop. `prefetchInTurn` for a
    // link that reads one range at a time (PdfRangeReadCache::setReadsOneAtATime).
    static std::shared_ptr<PdfBlockingReader> create(AsyncRead read, AsyncPrefetch prefetch = nullptr,
                                                     bool prefetchInTurn = false, AsyncPieces pieces = nullptr);

    // Worker side: a read of one span that the owner makes as one read and hands over
    // piece by piece as the bytes arrive, so that the worker can use the first ones while
    // the rest come (a picture decoded as it arrives). Without a read in pieces the whole
    // span is one piece.
    class Pieces {
    public:
        ~Pieces();
        // The next bytes, in order; false at the end, on a failure (kept as any read's
        // failure), once abandoned, or after stop().
        bool next(QByteArray& piece);
        // No more pieces are wanted: a wait in next() ends at once, and the owner's read
        // stops at its next piece. Any thread.
        void stop();

    private:
        friend class PdfBlockingReader;
        struct Shared;
        std::shared_ptr<PdfBlockingReader> reader_;
        std::shared_ptr<Shared> shared_;
        qint64 position_ = 0;
        qint64 length_ = 0;
    };
    std::shared_ptr<Pieces> readInPieces(qint64 position, qint64 length);

    // Worker side: blocks until the owner answered. Full length, or -1.
    qint64 read(char* data, qint64 position, qint64 length);
    // Worker side: hands the spans to the owner and goes on; each later read waits for its
    // own bytes only, so what it learns from the first spans (a page's picture) can be
    // asked for while the rest come. In turn, it blocks until the owner has fetched them
    // (or given up on them), so that its reads start no transfers between the runs.
    void prefetch(std::vector<PdfByteSpan> spans);
    bool prefetchesInTurn() const { return prefetchInTurn_; }

    // Owner side: every waiting and later read fails at once.
    void abandon();
    std::optional<QString> firstError() const;
    bool hasError() const;

private:
    PdfBlockingReader(AsyncRead read, AsyncPrefetch prefetch, bool prefetchInTurn, AsyncPieces pieces);
    static QCoro::Task<> servePieces(std::shared_ptr<PdfBlockingReader> self, std::shared_ptr<Pieces::Shared> shared,
                                     qint64 position, qint64 length);
    static QCoro::Task<> serve(std::shared_ptr<PdfBlockingReader> self, quint64 ticket, qint64 position, qint64 length);
    static QCoro::Task<> servePrefetch(std::shared_ptr<PdfBlockingReader> self, quint64 ticket, std::vector<PdfByteSpan> spans);
    // Runs `work` on the owner's loop and waits for its answer to `ticket`; false when abandoned.
    bool ask(std::unique_lock<std::mutex>& lock, quint64 ticket, std::function<void(std::shared_ptr<PdfBlockingReader>)> work);
    void fail(const QString& message);

    AsyncRead read_;
    AsyncPrefetch prefetch_;
    AsyncPieces pieces_;
    bool prefetchInTurn_ = false;
    QPointer<QObject> context_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    quint64 nextTicket_ = 0;
    quint64 answeredTicket_ = 0;
    std::optional<QByteArray> answer_;
    std::optional<QString> firstError_;
    bool abandoned_ = false;
};
