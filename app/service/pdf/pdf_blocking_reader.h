#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Lets the PDF worker read a file that the owner's event loop fetches: the worker asks and
// waits, the owner's read runs as a coroutine and hands the bytes back. A read answers the
// whole asked length or fails; the first failure is kept and fails every later read,
// because the engine recovers silently from short reads and would draw a broken page.
class PdfBlockingReader : public std::enable_shared_from_this<PdfBlockingReader> {
public:
    // Answers exactly `length` bytes from `position`, or throws.
    using AsyncRead = std::function<QCoro::Task<QByteArray>(qint64 position, qint64 length)>;

    // Made on the owner's thread; the reads run on its event loop.
    static std::shared_ptr<PdfBlockingReader> create(AsyncRead read);

    // Worker side: blocks until the owner answered. Full length, or -1.
    qint64 read(char* data, qint64 position, qint64 length);

    // Owner side: every waiting and later read fails at once.
    void abandon();
    std::optional<QString> firstError() const;
    bool hasError() const;

private:
    explicit PdfBlockingReader(AsyncRead read);
    static QCoro::Task<> serve(std::shared_ptr<PdfBlockingReader> self, quint64 ticket, qint64 position, qint64 length);
    void fail(const QString& message);

    AsyncRead read_;
    QPointer<QObject> context_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    quint64 nextTicket_ = 0;
    quint64 answeredTicket_ = 0;
    std::optional<QByteArray> answer_;
    std::optional<QString> firstError_;
    bool abandoned_ = false;
};
