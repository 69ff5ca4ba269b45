#pragma once

#include "app/model/book.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// How a reader is opened from a book.
struct BookOpenOptions {
    // Awaited just before the reader is shown (a page transition, say).
    std::function<QCoro::Task<>()> beforeReaderOpen;
    bool closeCurrentSheet = false;
    // The reader takes the current route's place; the navigator has no animations, so
    // a transition only says the replacement happens at once.
    bool replaceCurrentReader = false;
    bool readerTransition = false;
    // Where the text reader opens instead of the saved location.
    std::optional<QString> targetLocation;
};

// Takes a local book into the reader its type calls for. One action at a time for the
// whole application: a request made while another runs is dropped without a message.
// The loading overlay shows only when an action takes longer than 300 ms, or at once
// while a book that lives only on the sync backend downloads.
class BookOpenService {
public:
    using OpenOptions = BookOpenOptions;

    static bool shouldDirectRead(const Book& book, bool singleClickDirectRead);
    // Completes when the reader route is pushed or the open gave up. Unsupported types
    // and unreadable saved pages fail; a failed or cancelled download ends quietly.
    static QCoro::Task<> openBook(QPointer<QWidget> context, QString documentsPath, Book book, OpenOptions options = {});
    // The details sheet of the book's current row. Ends its action before the sheet shows,
    // so an open sheet blocks nothing.
    static QCoro::Task<> showBookInfo(QPointer<QWidget> context, QString documentsPath, Book book,
                                      bool coverTransition = false, bool switchTagInCurrentPage = false);
    // The details sheet of the book at `initialIndex` inside a pager over a series' books;
    // a RangeError naming "initialIndex" when it is no index of the list.
    static QCoro::Task<> showSeriesBookInfo(QPointer<QWidget> context, QString documentsPath, QList<Book> books,
                                            bool fromTag, qint64 seriesId, int initialIndex,
                                            bool switchTagInCurrentPage, bool coverTransition = false);
    // The lower-cased type of a text format; none for any other type.
    static std::optional<QString> pathExtensionForReader(const QString& type);

    static std::optional<QString> currentActionKey();

    // Pushes (or puts in place of the current reader) a built reader page: a read-aloud of
    // another book stops first, and under the launch splash the page goes in its scope.
    static QCoro::Task<> openReaderRoute(QWidget* page, QString bookKey, OpenOptions options);

    // Tests: what starts the overlay delay (answers a cancel function) and the clock
    // whose time is written as the opening time. Empty restores the defaults.
    using DelayStarter = std::function<std::function<void()>(std::chrono::milliseconds, std::function<void()>)>;
    static void setDelayStarter(DelayStarter starter);
    static void setClock(std::function<QDateTime()> clock);

private:
    static bool beginBookAction(const QString& key, const QString& bookName);
    static void endBookAction(const QString& key);
    static QCoro::Task<Book> loadLatestBook(Book book);
    // The reloaded book under a details action; none when refused or the view went.
    static QCoro::Task<std::optional<Book>> reloadForDetails(QPointer<QWidget> context, Book book);
    static QCoro::Task<std::optional<QString>> loadSeriesStyle(Book book);
    static QCoro::Task<> run(QPointer<QWidget> context, QString documentsPath, Book book, OpenOptions options, QString key);
};
