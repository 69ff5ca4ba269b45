#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class StreamBookController;
class TagBookPageController;

// The actions on books of a flat library (`libraryId`, the books' "mount_id") chosen by
// database id, shared by the library page's selection and the flat series page: each asks
// through its sheets, writes the stream tables and answers true when the books changed.
// A page that went while a sheet was open writes nothing.
namespace FlatStreamBookActions {
// "Add to Series", or "Move to another series" away from `leavingSeriesId`: the library's
// series or a new one.
QCoro::Task<bool> addToSeries(QPointer<QWidget> context, QPointer<StreamBookController> stream, qint64 libraryId,
                              QList<qint64> bookIds, std::optional<qint64> leavingSeriesId = std::nullopt);
// The tags of `tags`, the categories' tag list, while it follows this library; nothing
// without it.
QCoro::Task<bool> addToTags(QPointer<QWidget> context, QPointer<StreamBookController> stream,
                            QPointer<TagBookPageController> tags, qint64 libraryId, QList<qint64> bookIds);
// False when the picker was closed.
QCoro::Task<bool> addToReadingList(QPointer<QWidget> context, qint64 libraryId, QList<qint64> bookIds);
// Komga, Kavita and OPDS libraries have no reading lists.
bool supportsReadingLists(const StreamBookController& stream);
} // namespace FlatStreamBookActions
