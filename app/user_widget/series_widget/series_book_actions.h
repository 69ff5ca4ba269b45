#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

// The bulk actions of a series page on its selected books. Each answers true when it
// changed something; a page that went while a sheet or dialog was open writes nothing.
namespace SeriesBookActions {
// "Cancel" first, then "Confirm".
QCoro::Task<bool> confirm(QPointer<QWidget> context, QString title, QString message);
// Into another series (asking which sub-series when it has several) or a new one; a
// taken name for a new one says "Duplicate Series Name".
QCoro::Task<bool> moveSeriesBooks(QPointer<QWidget> context, QList<qint64> bookIds, qint64 currentSeriesId, bool isPrivate);
// More tags for the books, all pairs in one transaction.
QCoro::Task<bool> addSeriesBookTags(QPointer<QWidget> context, QList<qint64> bookIds);
} // namespace SeriesBookActions
