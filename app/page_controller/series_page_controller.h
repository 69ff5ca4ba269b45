#pragma once

#include "app/model/book.h"
#include "app/model/serise.h"
#include "app/model/sub_series.h"
#include "platform/shared_future.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

class BookRoomPageController;

// The state of one open local series: the series row, its sub-series, the books of the
// shown sub-series in reading order (placed books by level first, then the series' or the
// library's sort) and the book to continue with. Overlapping loads are ordered by a
// generation: only the latest one applies and notifies.
//
// Private books follow the library's privacy rule here too, so a public series never
// shows a private book while privacy mode is off.
class SeriesPageController : public QObject {
    Q_OBJECT
public:
    // Starts the first load (cleaning missing tags and presets) without waiting for it;
    // `firstLoad` completes with it.
    SeriesPageController(qint64 seriesId, bool useBookRoomFilter = true,
                         std::optional<qint64> initialSubSeriesId = std::nullopt,
                         std::optional<QList<qint64>> visibleBookIds = std::nullopt, QObject* parent = nullptr);

    const qint64 seriesId;
    std::optional<QSet<qint64>> visibleBookIds;
    const bool useBookRoomFilter;

    QList<Book> visibleBooks;
    QList<Book> subSeriesBooks;
    QList<Book> allBooks;
    QList<SubSeries> subSeries;
    QHash<qint64, int> subSeriesBookCounts;
    std::optional<qint64> selectedSubSeriesId;
    std::optional<Book> recentReadBook;
    Serise series;

    SharedFuture<void> firstLoad() const { return firstLoad_; }
    int loadGeneration() const { return loadGeneration_; }

    QCoro::Task<> updateData(bool cleanMissingTags = false);

    std::optional<SubSeries> selectedSubSeries() const;
    QList<SubSeries> readableSubSeries() const;
    QString sortMethod() const;
    QString sortAscending() const;
    bool hasCustomSort() const { return !sortMethod().isEmpty(); }
    QString description() const;

    // Only a sub-series with books can be chosen.
    QCoro::Task<> selectSubSeries(qint64 subSeriesId);
    QCoro::Task<> setSeriesSortMethod(QString method, QString ascending);
    QCoro::Task<> resetToFollowLibrary();
    QCoro::Task<> setSeriesReadStatus(bool read);
    QCoro::Task<> moveBooksToSubSeries(QList<qint64> bookIds, qint64 subSeriesId);
    void refreshBookList();
    // Takes effect at the next load.
    void removeVisibleBookId(qint64 bookId);

    // The last-opened form (2024-3-7-9:5:0) as a number that orders in time; anything
    // malformed is the earliest time.
    static qint64 parseLastTime(const QString& lastTime);
    // The most recently opened book; never one whose "lastTime" is "000000".
    static std::optional<Book> resolveRecentReadBook(const QList<Book>& books);

signals:
    void changed();

private:
    static QCoro::Task<> runUpdate(QPointer<SeriesPageController> self, bool cleanMissingTags);
    static QCoro::Task<QList<Book>> applyBookRoomFilter(QPointer<BookRoomPageController> library, QList<Book> books);
    void clearForMissingSeries();
    void chooseSubSeries();
    BookRoomPageController* library() const { return library_.data(); }

    QPointer<BookRoomPageController> library_;
    int loadGeneration_ = 0;
    SharedFuture<void> firstLoad_;
};
