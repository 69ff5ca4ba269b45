/*
 * Turns requests for a book's word count into one running count per key. A request is answered
 * from the book's stored value, joins the pending future, or registers a new future and detaches
 * the work, which waits its turn in the queue and then settles that future. The queued job trusts
 * the database row rather than the caller's copy, and takes the number from an open TXT source or
 * from the file itself. The pending table and the event stream live in the single instance and are
 * updated in a fixed order, so that listeners see a matching state.
 */
#include "app/service/book_word_count_service.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/txt/txt_source.h"
#include "reader_core/src/word_count/novel_word_count.h"

using Ops = DatabaseControllerLocalLibraryOperations;

BookWordCountService& BookWordCountService::instance()
{
    static BookWordCountService service;
    return service;
}

QString BookWordCountService::keyFor(const Book& book)
{
    // Id 7 with md5 "ab" and type "txt" gives "7:ab:txt". The type is used as stored, so "TXT"
    // makes a different key.
    return QString::number(book.bookId) + u':' + book.md5 + u':' + book.type;
}

QCoro::Task<std::optional<qint64>> BookWordCountService::ensure(Book book, QString documentsPath,
                                                                std::shared_ptr<TxtSource> txtSource)
{
    const std::optional<qint64> stored = book.wordCount;
    // No count is started for these books; the caller gets back what its copy holds, possibly
    // none.
    if (!NovelWordCount::supports(book.type) || book.syncStatus == QLatin1String("remote")) {
        co_return stored;
    }
    const QString key = keyFor(book);
    // Asked before the stored value is looked at, so a caller whose copy already has a number
    // still waits for the running count.
    if (pending_.contains(key)) {
        SharedFuture<std::optional<qint64>> shared = pending_.value(key);
        co_return co_await shared;
    }
    if (stored) {
        co_return stored;
    }
    Completer<std::optional<qint64>> done;
    SharedFuture<std::optional<qint64>> result = done.future();
    // Registered before the event and the launch: a listener that asks isCounting hears true, one
    // that calls ensure joins this count, and complete finds the entry it has to remove.
    pending_.insert(key, result);
    events_.add(BookWordCountEvent{key, std::nullopt});
    launchDetached(complete(this, book, documentsPath, txtSource, done), QStringLiteral("word count"));
    co_return co_await result;
}

namespace {

// Awaits ensure so that its failure ends in the log. The arguments are taken by value because
// completeAfterOpen returns while this may still be running.
QCoro::Task<> ensureQuietly(BookWordCountService* service, Book book, QString documentsPath,
                            std::shared_ptr<TxtSource> txtSource)
{
    try {
        co_await service->ensure(book, documentsPath, txtSource);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Background word count failed: ") + errorText(error));
    }
}

} // namespace

void BookWordCountService::completeAfterOpen(Book book, QString documentsPath, std::shared_ptr<TxtSource> txtSource)
{
    launchDetached(ensureQuietly(this, book, documentsPath, txtSource), QStringLiteral("Background word count"));
}

QCoro::Task<> BookWordCountService::complete(BookWordCountService* self, Book book, QString documentsPath,
                                             std::shared_ptr<TxtSource> txtSource,
                                             Completer<std::optional<qint64>> done)
{
    const QString key = keyFor(book);
    std::optional<qint64> value;
    std::exception_ptr failure;
    // Lives in this coroutine's frame, which outlasts the awaited run, so the pointer taken below
    // stays valid for the whole job.
    struct Job {
        Book book;
        QString documentsPath;
        std::shared_ptr<TxtSource> txtSource;
    } job{book, documentsPath, txtSource};
    // The job function holds a pointer only: g++ 12 may destroy the temporary function
    // object of a co_await twice, harmless only without heap state.
    const Job* state = &job;
    try {
        value = co_await self->queue_.run<std::optional<qint64>>(
            [state]() { return countJob(state->book, state->documentsPath, state->txtSource); });
    } catch (...) {
        // Held back so that the entry is removed on failure too; a key left behind would hand the
        // old failure to each later request instead of counting again.
        failure = std::current_exception();
    }
    // Removed before the end event: a listener asking isCounting then hears false.
    self->pending_.remove(key);
    if (failure) {
        done.completeError(failure);
        // Looks the same as the start event; a listener tells the two apart by isCounting, which
        // is false by now.
        self->events_.add(BookWordCountEvent{key, std::nullopt});
    } else {
        done.complete(value);
        self->events_.add(BookWordCountEvent{key, value});
    }
}

QCoro::Task<std::optional<qint64>> BookWordCountService::countJob(Book book, QString documentsPath,
                                                                  std::shared_ptr<TxtSource> txtSource)
{
    const QString key = keyFor(book);
    // Accepts a row only while it still stands for the requested file: no row, another md5 or
    // type, or a book that has become remote gives none.
    const auto current = [key](const SqlRows& rows) -> std::optional<Book> {
        if (rows.isEmpty()) {
            return std::nullopt;
        }
        Book stored = Book::fromMap(rows.front());
        if (keyFor(stored) != key || stored.syncStatus == QLatin1String("remote")) {
            return std::nullopt;
        }
        return stored;
    };
    // The job may have waited in the queue behind others, so the row is read afresh instead of
    // relying on the caller's copy.
    const std::optional<Book> stored = current(co_await Ops::queryData(book.bookId));
    if (!stored) {
        co_return std::nullopt;
    }
    const std::optional<qint64> already = stored->wordCount;
    if (already) {
        co_return already;
    }
    // Book 7 of type "TXT" is looked up as "book/7.txt" under the documents path.
    const QString path =
        documentsPath + QStringLiteral("/book/") + QString::number(book.bookId) + u'.' + book.type.toLower();
    const qint64 words = co_await count(path, txtSource);
    const bool written = co_await Ops::saveBookWordCount(book.bookId, book.md5, book.type, words);
    if (written) {
        co_return words;
    }
    // Nothing was written, so the row decides: a number stored meanwhile wins over the one just
    // counted, and a row that no longer matches gives none.
    const std::optional<Book> after = current(co_await Ops::queryData(book.bookId));
    const std::optional<qint64> kept = after ? after->wordCount : std::nullopt;
    co_return kept;
}

QCoro::Task<qint64> BookWordCountService::count(QString path, std::shared_ptr<TxtSource> txtSource)
{
    if (txtSource) {
        const std::optional<qint64> known = txtSource->wordCount();
        if (known) {
            const qint64 words = *known;
            co_return words;
        }
        bool closed = false;
        try {
            // The number may arrive with the index, so the source is asked again once indexing has
            // ended.
            co_await txtSource->waitForIndex();
            const std::optional<qint64> indexed = txtSource->wordCount();
            if (!indexed) {
                // The handler below catches this too, but rethrows it while the source is open, so
                // a source opened without counting is reported and not hidden by a count of the
                // file.
                throw StateError(QStringLiteral("The TXT source was opened without word counting"));
            }
            const qint64 words = *indexed;
            co_return words;
        } catch (const StateError& error) {
            // Closed while indexing: the file itself is counted instead.
            closed = txtSource->isClosed();
            if (!closed) {
                throw;
            }
        }
    }
    co_return co_await NovelWordCount::countFile(path);
}
