#pragma once

#include "app/model/book.h"
#include "app/model/cloud_mount.h"
#include "app/model/reading_list.h"
#include "app/model/reading_list_scope.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/book_menu_entry.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class StreamLibraryService;

// Putting books on reading lists and making, renaming and deleting lists, for every view
// that shows books. None of these reloads a view: the writes tell the lists' change stream.
class ReadingListActions {
public:
    static constexpr int maxNameLength = 100;

    // "Add to reading list" for one local book: the lists of the book's own privacy family.
    static BookMenuEntry forBook(QPointer<QWidget> context, Book book);
    // None for Komga, Kavita and OPDS mounts. The action makes the file's row first.
    static QList<BookMenuEntry> forStreamFile(QPointer<QWidget> context, CloudFileInfo file, CloudMount mount,
                                              StreamLibraryService* service);
    // True once the books went onto a list; false when the sheet was closed otherwise.
    static QCoro::Task<bool> pick(QPointer<QWidget> context, ReadingListScope scope, QList<qint64> bookIds);
    // The name dialog: the id of the list made (or renamed), none when cancelled.
    static QCoro::Task<std::optional<qint64>> edit(QPointer<QWidget> context, ReadingListScope scope,
                                                   std::optional<ReadingList> list = std::nullopt);
    // Asks first; a failure shows as a toast.
    static QCoro::Task<> remove(QPointer<QWidget> context, ReadingListScope scope, ReadingList list);
    // The toast and error line of a failed save: "Save Fail: " and the error's text.
    static QString saveFailText(const QString& error);
};
