#pragma once

#include "app/model/stream_book.h"
#include "app/ui/library/book_menu_entry.h"
#include "app/service/stream_library_service.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class StreamActionGuard;

// The menus of the stream library's tiles (remote books, folders and image-folder
// comics, book-server series) as entries, and the actions they run that need no more
// than the stream library service.
class MountedBookMenu {
public:
    // What the entries depend on, read when the tile is built.
    struct Flags {
        bool flatMode = false;
        bool allowBookSelection = false;
        bool enableBookRating = false;
        bool directRead = false;     // the file would open at once on a tap
        bool fileSystemMount = false;
        bool insideSubFolder = false; // the listing can go back
        bool canDeleteMountedFiles = false;
        bool libraryOnly = false;
        bool comicFolder = false;
        bool readingListsOffered = true; // not on Komga, Kavita or OPDS mounts
        bool rowHasId = false;
    };
    // What the entries run; an action left empty is not offered by its entry alone.
    struct Actions {
        std::function<void()> addToTags;
        std::function<void()> addToSeries;
        std::function<void()> addToReadingList;
        std::function<void()> rate;
        std::function<void()> select;
        std::function<void()> viewDetails;
        std::function<void()> editInformation;
        std::function<void()> refetch;
        std::function<void()> editCover;
        std::function<void()> markRead;
        std::function<void()> markUnread;
        std::function<void()> setCover;
        std::function<void()> remove;
        // A plain folder: forget what this device keeps of its books, not the server's files.
        std::function<void()> removeOnlyHere;
    };

    static QList<BookMenuEntry> bookEntries(const Flags& flags, const Actions& actions);
    static QList<BookMenuEntry> folderEntries(const Flags& flags, const Actions& actions);
    static QList<BookMenuEntry> seriesEntries(const Actions& actions);

    // Marks the book read ("finishedDate" only when it has none) or unread, making its
    // row first; "Save Fail" when no row can be made.
    static QCoro::Task<> markRead(StreamLibraryService& service, QString key);
    static QCoro::Task<> markUnread(StreamLibraryService& service, QString key);
    // Asks (the question given, else "sure to delete"), then deletes the remote file or
    // folder under the guard; "Failure" when it stays.
    static QCoro::Task<> confirmDelete(QPointer<QWidget> page, StreamLibraryService& service, StreamActionGuard& guard,
                                       MountedEntry entry, std::optional<StreamBook> book,
                                       std::optional<QString> question = std::nullopt);

    // Stores the fields in the book's row (made first) and its cached row; false, after
    // "Save Fail", when no row can be made or the store failed.
    static QCoro::Task<bool> saveFields(StreamLibraryService& service, QString key, QVariantMap fields);
    // The information editor and the rating editor of a remote book, over its row.
    static QCoro::Task<> editInformation(QPointer<QWidget> page, StreamLibraryService& service, QString key,
                                         StreamBook shown);
    static QCoro::Task<> rate(QPointer<QWidget> page, StreamLibraryService& service, QString key, StreamBook shown);
    // The cover changer of a remote book, once it has a row; "Save Fail" when none can be made.
    static QCoro::Task<> editCover(QPointer<QWidget> page, StreamLibraryService& service, QString key,
                                   std::optional<QString> shownCover, QString documentsPath);

private:
    static QList<BookMenuEntry> addEntries(const Flags& flags, const Actions& actions);
};
