#pragma once

#include "app/model/cloud_mount.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/stream_book_cover.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QListWidget;
class QScrollArea;
class QWidget;
class StreamBookController;

// What the two stream series pages (a book server's and a flat library's) draw alike.
namespace StreamSeriesPageParts {

constexpr int tileWidth = 120;
constexpr int tileHeight = 200;

// A remote book as the stream grid draws it, its row and cover read now (the pages draw
// their own selection).
StreamBookCover bookTile(StreamBookController& stream, const CloudFileInfo& file, const QString& key);
// The covers' grid: tiles at most 120 wide, 12 apart, no selection of its own.
QListWidget* grid(const QString& objectName);
// The grid inside 12 pixels left and right, 10 at the top and 20 at the bottom.
QWidget* padded(QListWidget* grid);
// The header above the padded grid in one scroll view: the grid grows to hold all its
// tiles, so header and tiles scroll together.
QScrollArea* scrollingWithHeader(QWidget* header, QListWidget* grid, const QString& objectName);
// The page as a sheet 0.9 of the window high.
QCoro::Task<> openSheet(QPointer<QWidget> context, std::function<QWidget*()> makePage);
// Closes the sheet that holds the page, if one does.
void closeSheetOf(QWidget* page);

// What builds a series page for its sheet; the page's `closeRequested` closes the sheet.
template <typename Page>
std::function<QWidget*()> pageMaker(QPointer<StreamBookController> stream, typename Page::Options options)
{
    return [stream, options]() -> QWidget* {
        auto* page = new Page(*stream, options);
        QObject::connect(page, &Page::closeRequested, page, [page]() { closeSheetOf(page); });
        return page;
    };
}

// The read button's book: the latest read one, else the first of the list; none while a
// book is still opening. A book found marks the page as opening.
template <typename Book>
std::optional<Book> takeReadTarget(bool& opening, const std::optional<Book>& latest, const QList<Book>& books)
{
    if (opening) {
        return std::nullopt;
    }
    std::optional<Book> target = latest;
    if (!target && !books.isEmpty()) {
        target = books.first();
    }
    opening = target.has_value();
    return target;
}

// A book of a series page opening: its details sheet, or at once its reader. The series'
// books, in the page's order, become the reading context, so that reading goes on into
// the next book of the series.
struct SeriesBookOpening {
    QPointer<QWidget> page;
    QPointer<StreamBookController> stream;
    CloudMount mount;
    CloudFileInfo file;
    // The stored row a flat page shows; none: a book server's row is made from its entry.
    std::optional<StreamBook> row;
    bool direct = false;
    QList<CloudFileInfo> seriesFiles;
    QString contextKey;
    // Once the sheet or the reader closed, while the page is still there: it loads again.
    std::function<QCoro::Task<>()> closed;
};
QCoro::Task<> openSeriesBook(SeriesBookOpening opening);

} // namespace StreamSeriesPageParts
