#pragma once

#include "app/database_controller/sql_executor.h"
#include "app/model/sub_series.h"

#include <QHash>
#include <QList>

#include <optional>

// Series membership, sub-series, member order and covers, for local series (`Books`) and
// stream series (`StreamBookSeries`) alike. The primitives ending in …InTransaction and
// the cover repair run inside the caller's transaction; the editing operations open
// their own.
class SubSeriesOperations {
public:
    static QCoro::Task<std::optional<qint64>> defaultSubSeriesId(SqlExecutor& txn, qint64 seriesId, bool isStream);
    static QCoro::Task<void> assignInTransaction(SqlExecutor& txn, qint64 seriesId, QList<qint64> memberIds,
                                                 bool isStream = false, std::optional<qint64> subSeriesId = std::nullopt);
    static QCoro::Task<void> applyMetadataOrderInTransaction(SqlExecutor& txn, qint64 seriesId, qint64 memberId,
                                                             double seriesNumber, bool isStream = false);
    static QCoro::Task<void> repairSubSeriesCovers(SqlExecutor& txn, QList<qint64> seriesIds, bool isStream = false);

    static QCoro::Task<QList<SubSeries>> querySubSeries(qint64 seriesId, bool isStream = false);
    static QCoro::Task<void> assignBooksToSeries(qint64 seriesId, QList<qint64> memberIds,
                                                 std::optional<qint64> subSeriesId, bool isStream = false);
    static QCoro::Task<SqlRows> querySubSeriesMembers(qint64 seriesId, std::optional<qint64> subSeriesId,
                                                      bool isStream = false);
    static QCoro::Task<void> dissolveSubSeries(qint64 seriesId, std::optional<qint64> subSeriesId, bool isStream = false,
                                               bool requireEmpty = false);
    static QCoro::Task<void> detachBooksFromSeries(qint64 seriesId, QList<qint64> memberIds, bool isStream = false);
    static QCoro::Task<void> updateSubSeriesSort(qint64 seriesId, qint64 subSeriesId, QString sortMethod,
                                                 QString sortAscending, bool isStream = false);
    // `memberOrders` maps a sub-series id (stored, or an entry's new negative id) to its
    // members in their wanted order.
    static QCoro::Task<void> saveSeriesDetails(qint64 seriesId, QString name, QString description,
                                               QList<SubSeries> subSeries, QHash<qint64, QList<qint64>> memberOrders,
                                               bool isStream);
};
