#pragma once

#include "app/model/book.h"
#include "platform/broadcast_stream.h"
#include "platform/serial_chain.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class TxtSource;

struct BookWordCountEvent {
    QString key;
    // None announces that counting started, or that it ended without a number.
    std::optional<qint64> words;
};

// Fills in the word count of local text books lazily and once. Counts run one at a
// time; requests for a book being counted share its result; a count is stored only while
// the row still stands for the same file, and never over an existing one.
class BookWordCountService {
public:
    static BookWordCountService& instance();

    // Book id, md5 and type: a re-imported file changes the key.
    static QString keyFor(const Book& book);

    QCoro::Task<std::optional<qint64>> ensure(Book book, QString documentsPath,
                                              std::shared_ptr<TxtSource> txtSource = nullptr);
    // Starts `ensure` without waiting; a failure only reaches the debug log.
    void completeAfterOpen(Book book, QString documentsPath, std::shared_ptr<TxtSource> txtSource = nullptr);
    bool isCounting(const Book& book) const { return pending_.contains(keyFor(book)); }
    BroadcastStream<BookWordCountEvent>& events() { return events_; }

private:
    BookWordCountService() = default;
    static QCoro::Task<> complete(BookWordCountService* self, Book book, QString documentsPath,
                                  std::shared_ptr<TxtSource> txtSource, Completer<std::optional<qint64>> done);
    static QCoro::Task<std::optional<qint64>> countJob(Book book, QString documentsPath,
                                                       std::shared_ptr<TxtSource> txtSource);
    static QCoro::Task<qint64> count(QString path, std::shared_ptr<TxtSource> txtSource);

    QHash<QString, SharedFuture<std::optional<qint64>>> pending_;
    BroadcastStream<BookWordCountEvent> events_;
    SerialChain queue_;
};
