#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class BookRoomPageController;
class CloudMountController;
class ReadingListsController;
class StreamBookController;
class StreamLibraryService;
class SyncServiceController;

// The search over the library controller's results. Each answer is handed the page.
struct LibrarySearchRequest {
    QPointer<BookRoomPageController> library;
    // The selected mount and its library, whose folders and books a mount's search shows.
    QPointer<CloudMountController> mounts;
    QPointer<StreamBookController> stream;
    std::function<void(QWidget* page, Book book)> bookChosen;
    // The series opens by its route; the sheet closes.
    std::function<void(QWidget* page)> seriesChosen;
    // The library shows the entered folder; the sheet closes.
    std::function<void(QWidget* page)> folderEntered;
};

// The information editor of one book: a library book's texts are written to its row
// (`bookId`); a remote book's opener hands in `save`, which stores them and answers
// whether it did.
struct BookInfoEditRequest {
    using SaveAction = std::function<QCoro::Task<bool>(QString name, QString author, QString description)>;
    qint64 bookId = 0;
    QString name;
    QString author;
    QString description;
    SaveAction save;
    std::function<void()> saved;
};

// The cover changer of a library book (`book`, `library`) or of a mounted library's book
// (`streamBook`, the mount's cover file `shownCover`, `streamLibrary`).
struct BookCoverChangeRequest {
    QString documentsPath;
    Book book;
    QPointer<BookRoomPageController> library;
    std::optional<StreamBook> streamBook;
    std::optional<QString> shownCover;
    StreamLibraryService* streamLibrary = nullptr;
    std::function<void()> changed;
};

// The editor of one series, opened as a sheet of its own.
struct SeriesEditRequest {
    qint64 seriesId = 0;
    QString seriesName;
    QString description;
    QList<Book> books; // the series' books in state "default"
    std::function<QCoro::Task<>()> onChanged;
    QString appPath;
    // A stream library's series: its tables, its books' stream ids and covers, and the
    // mounted library that deletes its books.
    bool isStream = false;
    QPointer<StreamBookController> stream;
};

// The library's pages the widgets open. Pages sit above the widgets, so a widget never
// includes one: the pages register how each is built when the app starts (as the reading
// pages do with ReaderPages), and a widget asks for it here by its request.
class LibraryPages {
public:
    struct Builders {
        std::function<QWidget*(const LibrarySearchRequest&)> search;
        std::function<QWidget*(const BookInfoEditRequest&)> bookInfoEditor;
        std::function<QWidget*(const BookCoverChangeRequest&)> coverChanger;
        // The runs and transfers of `sync` (none: the monitor shows nothing running).
        std::function<QWidget*(SyncServiceController* sync)> syncMonitor;
        // The books of the lists' selected reading list.
        std::function<QWidget*(ReadingListsController& lists)> readingListBooks;
        // Shows the editor over `context`; completes when it has closed.
        std::function<QCoro::Task<>(QPointer<QWidget> context, SeriesEditRequest request)> editSeries;
    };
    static void setBuilders(Builders builders);

    // A page whose builder was never registered is an empty widget, logged.
    static QWidget* search(const LibrarySearchRequest& request);
    static QWidget* bookInfoEditor(const BookInfoEditRequest& request);
    static QWidget* coverChanger(const BookCoverChangeRequest& request);
    static QWidget* syncMonitor(SyncServiceController* sync);
    static QWidget* readingListBooks(ReadingListsController& lists);
    static QCoro::Task<> editSeries(QPointer<QWidget> context, SeriesEditRequest request);
};
