#include "app/service/pdf/pdf_blocking_reader.h"

#include "platform/event_loop_context.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QMetaObject>

std::shared_ptr<PdfBlockingReader> PdfBlockingReader::create(AsyncRead read, AsyncPrefetch prefetch, bool prefetchInTurn,
                                                             AsyncPieces pieces)
{
    return std::shared_ptr<PdfBlockingReader>(
        new PdfBlockingReader(std::move(read), std::move(prefetch), prefetchInTurn, std::move(pieces)));
}

PdfBlockingReader::PdfBlockingReader(AsyncRead read, AsyncPrefetch prefetch, bool prefetchInTurn, AsyncPieces pieces)
    : read_(std::move(read)), prefetch_(std::move(prefetch)), pieces_(std::move(pieces)), prefetchInTurn_(prefetchInTurn),
      context_(currentThreadContext())
{
}

// What the worker's Pieces and the owner's read share, under the reader's mutex.
struct PdfBlockingReader::Pieces::Shared {
    std::deque<QByteArray> arrived;
    qint64 handed = 0; // bytes the owner's read has handed over
    bool started = false;
    bool ended = false;
    bool stopped = false;
};

std::shared_ptr<PdfBlockingReader::Pieces> PdfBlockingReader::readInPieces(qint64 position, qint64 length)
{
    auto pieces = std::make_shared<Pieces>();
    pieces->reader_ = shared_from_this();
    pieces->shared_ = std::make_shared<Pieces::Shared>();
    pieces->position_ = position;
    pieces->length_ = length;
    return pieces;
}

PdfBlockingReader::Pieces::~Pieces()
{
    stop();
}

void PdfBlockingReader::Pieces::stop()
{
    std::lock_guard lock(reader_->mutex_);
    shared_->stopped = true;
    reader_->answered_.notify_all();
}

bool PdfBlockingReader::Pieces::next(QByteArray& piece)
{
    PdfBlockingReader& reader = *reader_;
    if (length_ <= 0) {
        return false;
    }
    if (!reader.pieces_) {
        // One read of the whole span, the first time.
        {
            std::lock_guard lock(reader.mutex_);
            if (shared_->started || shared_->stopped) {
                return false;
            }
            shared_->started = true;
        }
        QByteArray whole(length_, Qt::Uninitialized);
        if (reader.read(whole.data(), position_, length_) != length_) {
            return false;
        }
        piece = std::move(whole);
        return true;
    }
    std::unique_lock lock(reader.mutex_);
    if (!shared_->started) {
        if (reader.abandoned_ || reader.firstError_ || !reader.context_ || shared_->stopped) {
            return false;
        }
        shared_->started = true;
        std::weak_ptr<PdfBlockingReader> weak = reader.weak_from_this();
        QMetaObject::invokeMethod(
            reader.context_.data(),
            [weak, shared = shared_, position = position_, length = length_]() {
                if (auto self = weak.lock()) {
                    servePieces(std::move(self), shared, position, length);
                }
            },
            Qt::QueuedConnection);
    }
    reader.answered_.wait(lock, [&] {
        return reader.abandoned_ || shared_->stopped || !shared_->arrived.empty() || shared_->ended;
    });
    if (reader.abandoned_ || shared_->stopped || shared_->arrived.empty()) {
        return false;
    }
    piece = std::move(shared_->arrived.front());
    shared_->arrived.pop_front();
    return true;
}

QCoro::Task<> PdfBlockingReader::servePieces(std::shared_ptr<PdfBlockingReader> self, std::shared_ptr<Pieces::Shared> shared,
                                             qint64 position, qint64 length)
{
    bool whole = false;
    try {
        // Named, not a temporary of the co_await: gcc 12 destroys such temporaries twice.
        std::function<bool(const QByteArray&)> handOver = [self, shared, length](const QByteArray& piece) {
            std::lock_guard lock(self->mutex_);
            if (shared->stopped || self->abandoned_ || piece.size() > length - shared->handed) {
                return false;
            }
            shared->handed += piece.size();
            shared->arrived.push_back(piece);
            self->answered_.notify_all();
            return true;
        };
        QCoro::Task<bool> reading = self->pieces_(position, length, std::move(handOver));
        whole = co_await std::move(reading);
    } catch (const TarvoError& error) {
        self->fail(error.message());
    } catch (const std::exception& error) {
        self->fail(QString::fromUtf8(error.what()));
    }
    std::lock_guard lock(self->mutex_);
    if (!shared->stopped && (!whole || shared->handed != length)) {
        // What came stays with the worker only as far as it goes; the span failed.
        shared->arrived.clear();
        if (!self->firstError_) {
            self->firstError_ = QStringLiteral("Incomplete PDF read at %1: %2 of %3").arg(position).arg(shared->handed).arg(length);
        }
    }
    shared->ended = true;
    self->answered_.notify_all();
}

bool PdfBlockingReader::ask(std::unique_lock<std::mutex>& lock, quint64 ticket,
                            std::function<void(std::shared_ptr<PdfBlockingReader>)> work)
{
    std::weak_ptr<PdfBlockingReader> weak = weak_from_this();
    QMetaObject::invokeMethod(
        context_.data(),
        [weak, work = std::move(work)]() {
            if (auto self = weak.lock()) {
                work(self);
            }
        },
        Qt::QueuedConnection);
    answered_.wait(lock, [&] { return abandoned_ || answeredTicket_ == ticket; });
    return !abandoned_;
}

void PdfBlockingReader::prefetch(std::vector<PdfByteSpan> spans)
{
    if (spans.empty() || !prefetch_) {
        return;
    }
    std::unique_lock lock(mutex_);
    if (abandoned_ || firstError_ || !context_) {
        return;
    }
    if (!prefetchInTurn_) {
        // Queued ahead of the worker's next read, so its fetches start first.
        std::weak_ptr<PdfBlockingReader> weak = weak_from_this();
        QMetaObject::invokeMethod(
            context_.data(),
            [weak, spans = std::move(spans)]() mutable {
                if (auto self = weak.lock()) {
                    share(self->prefetch_(std::move(spans)));
                }
            },
            Qt::QueuedConnection);
        return;
    }
    const quint64 ticket = ++nextTicket_;
    ask(lock, ticket, [ticket, spans = std::move(spans)](std::shared_ptr<PdfBlockingReader> self) {
        servePrefetch(std::move(self), ticket, spans);
    });
}

QCoro::Task<> PdfBlockingReader::servePrefetch(std::shared_ptr<PdfBlockingReader> self, quint64 ticket,
                                               std::vector<PdfByteSpan> spans)
{
    try {
        co_await self->prefetch_(std::move(spans));
    } catch (...) {
        // The reads that follow meet the failure and keep it.
    }
    std::lock_guard lock(self->mutex_);
    self->answeredTicket_ = ticket;
    self->answered_.notify_all();
}

qint64 PdfBlockingReader::read(char* data, qint64 position, qint64 length)
{
    if (length <= 0) {
        return 0;
    }
    std::unique_lock lock(mutex_);
    if (abandoned_ || firstError_ || !context_) {
        return -1;
    }
    // One read at a time: the worker is the only caller and waits for each answer.
    const quint64 ticket = ++nextTicket_;
    answer_.reset();
    const bool answered = ask(lock, ticket, [ticket, position, length](std::shared_ptr<PdfBlockingReader> self) {
        serve(std::move(self), ticket, position, length);
    });
    if (!answered || !answer_ || answer_->size() != length) {
        return -1;
    }
    memcpy(data, answer_->constData(), static_cast<size_t>(length));
    answer_.reset();
    return length;
}

QCoro::Task<> PdfBlockingReader::serve(std::shared_ptr<PdfBlockingReader> self, quint64 ticket, qint64 position, qint64 length)
{
    std::optional<QByteArray> bytes;
    try {
        QByteArray got = co_await self->read_(position, length);
        if (got.size() == length) {
            bytes = std::move(got);
        } else {
            self->fail(QStringLiteral("Incomplete PDF read at %1: %2 of %3").arg(position).arg(got.size()).arg(length));
        }
    } catch (const TarvoError& error) {
        self->fail(error.message());
    } catch (const std::exception& error) {
        self->fail(QString::fromUtf8(error.what()));
    }
    std::lock_guard lock(self->mutex_);
    self->answeredTicket_ = ticket;
    self->answer_ = std::move(bytes);
    self->answered_.notify_all();
}

void PdfBlockingReader::fail(const QString& message)
{
    std::lock_guard lock(mutex_);
    if (!firstError_) {
        firstError_ = message;
    }
}

void PdfBlockingReader::abandon()
{
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    answered_.notify_all();
}

std::optional<QString> PdfBlockingReader::firstError() const
{
    std::lock_guard lock(mutex_);
    return firstError_;
}

bool PdfBlockingReader::hasError() const
{
    std::lock_guard lock(mutex_);
    return firstError_.has_value();
}
