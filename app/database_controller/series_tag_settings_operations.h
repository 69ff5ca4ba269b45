#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

// The series' tag settings and, when a tag was added or removed, its books' tags, in one
// transaction: a failure leaves both as they were.
QCoro::Task<void> saveSeriesTagSettings(qint64 seriesId, QList<qint64> tagIds, bool autoAddTags, bool overrideBookTags,
                                        QList<qint64> addedTagIds, QList<qint64> removedTagIds);
