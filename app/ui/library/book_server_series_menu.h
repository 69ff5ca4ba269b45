#pragma once

#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/book_menu_entry.h"

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

class StreamBookController;

// The menu of a book server's series tile in the library: the series' information and
// cover fetched again, and every book of the series marked read or unread.
namespace BookServerSeriesMenu {

QList<BookMenuEntry> entries(QPointer<StreamBookController> stream, CloudFileInfo series);
// One request per book; "N of M books could not be marked" when some fail.
QCoro::Task<> markSeries(QPointer<StreamBookController> stream, CloudFileInfo series, bool read);

} // namespace BookServerSeriesMenu
