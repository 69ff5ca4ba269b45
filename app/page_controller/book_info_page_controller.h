#pragma once

#include "app/model/book.h"
#include "app/service/book_word_count_service.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The word count of one open local details page. Registered under the book id as text
// for the page's life, so that sync can refresh the book it shows after a download.
class BookInfoPageController : public QObject {
    Q_OBJECT
public:
    BookInfoPageController(Book book, QString documentsPath, QObject* parent = nullptr);
    ~BookInfoPageController() override;

    // The controller of an open details page of the book; nullptr when none.
    static BookInfoPageController* registered(qint64 bookId);

    const Book& book() const { return book_; }
    const QString& documentsPath() const { return documentsPath_; }
    std::optional<qint64> wordCount() const { return wordCount_; }
    bool isCounting() const;
    bool isClosed() const { return closed_; }

    // Subscribes to the word counter's events; the page calls it once it has registered.
    void onInit();
    // Ends the subscription; events and counts that end later change nothing.
    void onClose();

    // Rereads the book's row; a row that is gone changes nothing.
    QCoro::Task<> updateData();
    // Counts the book's words in the background; a failure is shown as a toast.
    QCoro::Task<> calculateWordCount();

signals:
    void changed();

private:
    void handleEvent(const BookWordCountEvent& event);

    Book book_;
    QString documentsPath_;
    std::optional<qint64> wordCount_;
    BroadcastStream<BookWordCountEvent>::Subscription events_;
    bool closed_ = false;
};
