#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/ui/library/library_page_sheets.h"

// The bulk actions of a series page on its selected books. Each answers true when it
// changed something; a page that went while a sheet or dialog was open writes nothing.
// `parts` are the page's: the library the series sheet lists, and the tag list the tag
// sheet follows and which is refreshed after a change.
namespace SeriesBookActions {
// "Cancel" first, then "Confirm".
QCoro::Task<bool> confirm(QPointer<QWidget> context, QString title, QString message);
// Into another series (asking which sub-series when it has several) or a new one; a
// taken name for a new one says "Duplicate Series Name".
QCoro::Task<bool> moveSeriesBooks(QPointer<QWidget> context, LibraryParts parts, QList<qint64> bookIds,
                                  qint64 currentSeriesId, bool isPrivate);
// More tags for the books, all pairs in one transaction.
QCoro::Task<bool> addSeriesBookTags(QPointer<QWidget> context, LibraryParts parts, QList<qint64> bookIds);
} // namespace SeriesBookActions
