/*
 * Builds the widgets that series pages share and runs the opening of a book from such a page. The
 * scroll view switches off the grid's own scroll bars and attaches a helper that fixes the grid's
 * height to its rows, so the outer area scrolls header and tiles as one. Opening a book pauses the
 * controller's loads, finds or makes the row, sets the reading context and hands over to
 * StreamBookDetails. Afterwards the loads resume and the page's closed callback runs, also when a
 * step has thrown.
 */
#include "app/user_page/stream_series_page_parts.h"

#include "app/page_controller/continuous_reading_service.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/stream_book_details.h"
#include "app/user_widget/default_modal_bottom_sheet.h"

#include <QEvent>
#include <QListWidget>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace detail {

// Keeps a grid exactly as high as its tiles need at its width, so that the view around
// it does the scrolling.
class SeriesGridHeight : public QObject {
public:
    // The grid is the parent, so the helper lives as long as the grid and nobody has to keep a
    // pointer to it.
    explicit SeriesGridHeight(QListWidget* grid) : QObject(grid), grid_(grid)
    {
        grid->installEventFilter(this);
        // Only new tiles: the model also empties itself while the grid is being destroyed.
        connect(grid->model(), &QAbstractItemModel::rowsInserted, this, &SeriesGridHeight::fit);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == grid_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            fit();
        }
        // False lets the grid handle its own resize and show events as well.
        return false;
    }

private:
    // Seven tiles in cells of 132 by 212 and a viewport 500 wide give 500 / 132 = 3 columns, (7 +
    // 2) / 3 = 3 rows and, without a frame, a height of 3 * 212 + 4 = 640.
    void fit()
    {
        const int count = grid_->count();
        const QSize cell = grid_->gridSize();
        // The inner minimum prevents a division by zero when no grid size is set; the outer one
        // keeps a column while the viewport is narrower than a cell.
        const int columns = std::max(1, grid_->viewport()->width() / std::max(1, cell.width()));
        const int rows = (count + columns - 1) / columns;
        const int height = rows * cell.height() + 2 * grid_->frameWidth() + 4;
        // Setting the height causes another resize event, which comes back here through the
        // filter; the comparison ends that loop.
        if (grid_->height() != height) {
            grid_->setFixedHeight(height);
        }
    }

    QListWidget* grid_;
};

} // namespace detail

namespace StreamSeriesPageParts {

StreamBookCover bookTile(StreamBookController& stream, const CloudFileInfo& file, const QString& key)
{
    StreamBookCover cover = StreamLibraryView::coverOf(stream, StreamLibraryView::tileFor(stream, file, key), true);
    cover.selectionCheckBox.reset();
    return cover;
}

QListWidget* grid(const QString& objectName)
{
    auto* list = new QListWidget;
    list->setObjectName(objectName);
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setWordWrap(true);
    // The icon is 120 by 168, which leaves 32 of the tile's 200 pixels of height for the text.
    list->setIconSize(QSize(tileWidth, int(tileWidth * 1.4)));
    list->setGridSize(QSize(tileWidth + 12, tileHeight + 12));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    return list;
}

QWidget* padded(QListWidget* grid)
{
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 10, 12, 20);
    layout->addWidget(grid);
    return frame;
}

QScrollArea* scrollingWithHeader(QWidget* header, QListWidget* grid, const QString& objectName)
{
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    new detail::SeriesGridHeight(grid);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(padded(grid));
    // The stretch takes the spare height when the tiles do not fill the area, so the header stays
    // at the top.
    layout->addStretch(1);
    auto* area = new QScrollArea;
    area->setObjectName(objectName);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width; that resizes the grid and so makes the helper
    // count its columns anew.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    return area;
}

QCoro::Task<> openSheet(QPointer<QWidget> context, std::function<QWidget*()> makePage)
{
    if (!context) {
        co_return;
    }
    DefaultModalBottomSheet::Options sheet;
    sheet.context = context;
    sheet.heightFactor = 0.9;
    sheet.showHeader = false;
    sheet.builder = std::move(makePage);
    co_await DefaultModalBottomSheet::show(sheet);
}

void closeSheetOf(QWidget* page)
{
    if (auto* frame = DefaultModalBottomSheet::holding(page)) {
        frame->close();
    }
}

// Takes its argument by value, so the coroutine owns the file list and the callback across its
// waits. A page or controller already gone at the start ends it without calling closed.
QCoro::Task<> openSeriesBook(SeriesBookOpening opening)
{
    const QPointer<QWidget> page = opening.page;
    const QPointer<StreamBookController> stream = opening.stream;
    if (!page || !stream) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        stream->cancelTransientLoads(true);
        // With a stored row its own id is the key; otherwise the controller derives one from the
        // path.
        const QString key = opening.row ? opening.row->uniqueId : stream->bookKey(opening.file.path);
        std::optional<StreamBook> row = opening.row;
        if (!row) {
            row = co_await stream->bookServer().ensureBookRow(opening.file);
        }
        if (page && stream) {
            // The position is found by path: the third file of the series gives index 2. A file
            // missing from the list sets no context here, and the book still opens.
            const auto at = std::find_if(opening.seriesFiles.cbegin(), opening.seriesFiles.cend(),
                                         [&opening](const CloudFileInfo& file) { return file.path == opening.file.path; });
            if (at != opening.seriesFiles.cend()) {
                const int index = int(at - opening.seriesFiles.cbegin());
                ContinuousReadingService::setContext(ContinuousReadingService::komgaSeries(
                    stream->documentsPath(), *stream, index, opening.seriesFiles, opening.mount, opening.contextKey));
            }
            StreamBookDetails details;
            details.host = page;
            details.stream = stream;
            details.mount = opening.mount;
            details.file = opening.file;
            details.key = key;
            details.fallback = row.value_or(StreamBookController::createPlaceholderStreamBook(opening.file, key));
            // The path of the tapped file replaces whatever path the row or the placeholder
            // carries.
            details.fallback.remotePath = opening.file.path;
            if (opening.direct) {
                co_await details.openAtOnce();
            } else {
                co_await details.show();
            }
        }
    } catch (...) {
        // A handler cannot contain co_await, so the exception is kept and rethrown after the
        // cleanup below has run.
        failure = std::current_exception();
    }
    if (page && stream) {
        stream->resumeVisibleMetadataLoads();
    }
    // The page leaves its opening state also after a failure.
    if (page && opening.closed) {
        co_await opening.closed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace StreamSeriesPageParts
