#include "app/service/pdf/pdf_blocking_reader.h"

#include "platform/event_loop_context.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QMetaObject>

std::shared_ptr<PdfBlockingReader> PdfBlockingReader::create(AsyncRead read, AsyncPrefetch prefetch, bool prefetchInTurn)
{
    return std::shared_ptr<PdfBlockingReader>(new PdfBlockingReader(std::move(read), std::move(prefetch), prefetchInTurn));
}

PdfBlockingReader::PdfBlockingReader(AsyncRead read, AsyncPrefetch prefetch, bool prefetchInTurn)
    : read_(std::move(read)), prefetch_(std::move(prefetch)), prefetchInTurn_(prefetchInTurn),
      context_(currentThreadContext())
{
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
