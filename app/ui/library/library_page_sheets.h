#pragma once

#include "app/model/book.h"
#include "app/model/reading_list_scope.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// What the join-series sheet answers.
struct SelectedSeriesResult {
    std::optional<qint64> seriesId; // none for a new series
    QString seriesName;
    bool createNew = false;
    std::optional<qint64> subSeriesId;
    QString subSeriesName;
};

// What the join-tag sheet answers: ids and names of equal length, in the same order.
struct SelectedTagsResult {
    QList<qint64> tagIds;
    QStringList tagNames;
};


class BookRoomPageController;
class CloudMountController;
class StreamBookController;
class SyncServiceController;
class TagBookPageController;

// The controllers the library's sheets and actions act on, handed down by the page that
// builds them: the local library, and the categories' tag list (which the tag sheet
// follows). Either may be missing (a test of one sheet, a page built before them).
struct LibraryParts {
    QPointer<BookRoomPageController> library;
    QPointer<TagBookPageController> tags;
};

// What the search sheet searches: the library, and the selected mount's folders and books.
struct LibrarySearchSources {
    QPointer<BookRoomPageController> library;
    QPointer<CloudMountController> mounts;
    QPointer<StreamBookController> stream;
};

// The sheets and system hand-offs the library page's actions open, kept behind one
// seam so the actions run the same whoever draws the sheets: tests put in their own.
class LibraryPageSheets {
public:
    virtual ~LibraryPageSheets() = default;

    static LibraryPageSheets& instance();
    // Tests put their own in; nullptr restores the default.
    static void setInstance(std::unique_ptr<LibraryPageSheets> sheets);

    // The series of the local library `library` (listed again first; without it the stored
    // series, and nothing to create unless `forBookIds`). `forBookIds`: the books were named
    // by the caller, so a series may be created even when nothing is selected.
    // `excludedSeriesId`: the series the books leave, not offered.
    virtual QCoro::Task<std::optional<SelectedSeriesResult>> joinSeries(QPointer<QWidget> context,
                                                                        QPointer<BookRoomPageController> library,
                                                                        bool forBookIds,
                                                                        std::optional<qint64> excludedSeriesId);
    // The tags of `tags`, the categories' tag list, refreshed in place (without it the sheet
    // lists over one of its own); none while that list follows a mount.
    // `initialSelectedTagIds` show as chosen (an id no longer listed is dropped).
    virtual QCoro::Task<std::optional<SelectedTagsResult>> joinTags(QPointer<QWidget> context,
                                                                    QPointer<TagBookPageController> tags,
                                                                    QSet<qint64> initialSelectedTagIds = {});
    // The stream form: `series` are a flat library's series rows (with "cover_path" where
    // known), and a split series asks for its stream sub-series.
    virtual QCoro::Task<std::optional<SelectedSeriesResult>> joinStreamSeries(QPointer<QWidget> context,
                                                                              QList<QVariantMap> series,
                                                                              std::optional<qint64> excludedSeriesId);
    // The tags of the flat library `libraryId` (the categories' tag list `tags` follows the
    // selected mount); none when that list shows another source, or there is none.
    virtual QCoro::Task<std::optional<SelectedTagsResult>> joinStreamTags(QPointer<QWidget> context,
                                                                          QPointer<TagBookPageController> tags,
                                                                          qint64 libraryId);
    // True when the editor saved.
    virtual QCoro::Task<bool> editBookInfo(QPointer<QWidget> context, Book book);
    virtual QCoro::Task<bool> rateBook(QPointer<QWidget> context, Book book);
    // The cover sheet; `library` lists again after a change.
    virtual QCoro::Task<> changeCover(QPointer<QWidget> context, QPointer<BookRoomPageController> library, Book book,
                                      QString appPath);
    // True when the books were added to a list.
    virtual QCoro::Task<bool> pickReadingList(QPointer<QWidget> context, ReadingListScope scope, QList<qint64> bookIds);
    // The search sheet over the library, its earlier results emptied first; nothing
    // without a library.
    virtual QCoro::Task<> showSearch(QPointer<QWidget> context, LibrarySearchSources sources);
    // The sheet of the filters of `library`.
    virtual QCoro::Task<> showFilter(QPointer<QWidget> context, QPointer<BookRoomPageController> library);
    // The read-status and tag filter of a book server's listings.
    virtual QCoro::Task<> showServerFilter(QPointer<QWidget> context, QPointer<StreamBookController> stream);
    // The "Sync Status" sheet over the runs and transfers of `sync`.
    virtual QCoro::Task<> showSyncMonitor(QPointer<QWidget> context, QPointer<SyncServiceController> sync);
    // Hands one file to the desktop. There is no share sheet here: the file is shown in
    // the file manager (its ShowItems call on the session bus, else its folder opened).
    // False when nothing would take it.
    virtual bool shareFile(QPointer<QWidget> context, QString path, std::optional<QRect> anchor);
};
