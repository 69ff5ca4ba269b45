#pragma once

#include "app/model/home_library_section.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

class StreamBookController;

// What the library home shows of the selected mount above and beside its listing: the
// books read last (newest first), and for a flat library the recently added books and the
// random recommendations its index load made. The lists belong to one mount; another
// mount's lists are never shown.
class StreamLibraryHome : public QObject {
    Q_OBJECT
public:
    explicit StreamLibraryHome(StreamBookController& owner, QObject* parent = nullptr);

    // The books of the mount opened last, newest first.
    const QList<StreamBook>& recentBooks() const { return recent_; }
    // The mount's last read books from the database, newest first; their missing covers
    // are asked for. With `refreshSortOrder`, a listing sorted by reading time is sorted
    // again.
    QCoro::Task<> loadRecentBooks(bool refreshSortOrder = true);
    // Forgets the book's last reading; it stays in the library.
    QCoro::Task<> deleteRecentBook(StreamBook book);
    // A written row replaces the recent list's copy of it.
    void replaceRecentBook(const StreamBook& row);
    void forgetRecentBooks(const QSet<QString>& keys);

    // The lists of the library home's book sections; InvalidArgument "Not a book section"
    // for the others.
    QList<CloudFileInfo> filesFor(HomeLibrarySection section) const;
    // The flat index load's lists for the mount.
    void setLists(qint64 mountId, QList<CloudFileInfo> recentlyAdded, QList<CloudFileInfo> randomRecommendations);
    // The recommendations of the mount as they are shown now, none for another mount.
    QList<CloudFileInfo> shownRecommendations(qint64 mountId) const;
    void shuffleRecommendations();
    // Moves on whenever those lists change, so a view can tell a new home from a redraw.
    quint64 listsGeneration() const { return listsGeneration_; }

    // A new mount or none. The random recommendations stay, so a library opened again
    // keeps their order.
    void reset();

signals:
    void recentBooksChanged();
    void listsChanged();

private:
    bool listsOfShownMount() const;

    StreamBookController& owner_;
    QList<StreamBook> recent_;
    QList<CloudFileInfo> recentlyAdded_;
    QList<CloudFileInfo> recommendations_;
    std::optional<qint64> listsMountId_;
    quint64 listsGeneration_ = 0;
};
