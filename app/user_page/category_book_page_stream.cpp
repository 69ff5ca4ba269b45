// The category page over a mount's tag or author: remote books, flat library series and
// book server series, whose cells ask for their metadata only while in view.
#include "app/user_page/category_book_page.h"

#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/service/shown_task.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/stream_book_cover.h"
#include "app/ui/library/stream_tile_menu.h"
#include "app/ui/library/stream_scroll_reporter.h"
#include "app/user_page/flat_stream_series_page.h"
#include "app/user_page/komga_series_page.h"
#include "app/user_page/stream_book_details.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/detail_bottom_sheet.h"
#include "platform/controller_registry.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace detail {

// The scroll view of the books, the description on top; `column` takes the grid.
QScrollArea* categoryBooksArea(const QString& description, const ColorScheme& scheme, QVBoxLayout** column);

// The grid under the description, or "No Books Available" filling the view.
void categoryPutGrid(QVBoxLayout* column, CoverCellGrid* grid);

} // namespace detail

namespace {

// A book's tag sheet follows the categories' tag list, which follows the selected mount,
// not this page's (an author's page lists over one of its own).
QPointer<TagBookPageController> categoriesTagList()
{
    // Looked up anew at each call, so a page over a tag controller of its own still hands its
    // sheets the registered one.
    return ControllerRegistry::instance().tryFind<TagBookPageController>();
}

} // namespace

CategoryBookPage::~CategoryBookPage()
{
    if (streamArea_) {
        // The children go after this part of the page: no scroll may reach it then.
        streamArea_->verticalScrollBar()->disconnect(this);
    }
    // The reporter is a child of the page; deleting it here takes it off the child list, so the
    // base destructor does not delete it again.
    delete scrollReport_; // ends a scroll under way before the loads go
    releaseStreamLoads(QStringLiteral("page_closed"));
}

// Reads the tag controller's lists into streamCells_, makes one grid cell per entry in the same
// order, then hooks up scrolling. Keep that order: the open, paint and menu callbacks use the
// grid's index straight on streamCells_. tags_ must be set, and grid_ must be null on entry, since
// without cells it is handed on as it stands.
QWidget* CategoryBookPage::buildStreamBody()
{
    streamMount_ = tags_->selectedStreamMount();
    streamCells_.clear();
    const CloudMount mount = streamMount_.value_or(CloudMount());
    // The mount's identity goes into the key beside the path, so a key belongs to one library. The
    // same key later finds the cached metadata, asks for loads and names the grid cell.
    const auto keyOf = [&mount](const QString& path) {
        return StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
    };
    const auto bookCell = [&keyOf](const CloudFileInfo& file) {
        return StreamCell{StreamCell::Kind::book, file, keyOf(file.path), std::nullopt};
    };
    if (tags_->isFlatTagMode()) {
        for (const StreamTagBookDisplayItem& item : tags_->streamDisplayItems) {
            // An item with both a series and a file counts as the series; one with neither adds no
            // cell. A flat series cell has an empty key and no file, so code that needs either has
            // to check the kind first.
            if (item.series) {
                streamCells_.append(StreamCell{StreamCell::Kind::flatSeries, {}, QString(), item.series});
            } else if (item.file) {
                streamCells_.append(bookCell(*item.file));
            }
        }
    } else if (tags_->komgaShowSeries) {
        for (const CloudFileInfo& entry : tags_->streamTagSeries) {
            // Only an author's list mixes books in with the series. A folder and a plain file give
            // a series and a book in author mode, but two series cells for a tag.
            if (isAuthorMode() && !entry.isFolder) {
                streamCells_.append(bookCell(entry));
            } else {
                streamCells_.append(StreamCell{StreamCell::Kind::serverSeries, entry, keyOf(entry.path), std::nullopt});
            }
        }
    } else {
        for (const CloudFileInfo& file : tags_->streamTagFiles) {
            streamCells_.append(bookCell(file));
        }
    }

    description_ = DetailBottomSheet::cleanDescription(tags_->currentTag.value(QStringLiteral("description")).toString());
    QVBoxLayout* column = nullptr;
    QScrollArea* area = detail::categoryBooksArea(description_, DesktopTheme::of(this), &column);
    // Without a mount a cell has nothing to show: the page shows none.
    if (streamMount_ && !streamCells_.isEmpty()) {
        grid_ = new CoverCellGrid();
        grid_->setObjectName(QStringLiteral("categoryBooksGrid"));
        QList<CoverCellGrid::Cell> cells;
        for (const StreamCell& cell : streamCells_) {
            if (cell.kind == StreamCell::Kind::flatSeries) {
                Book cover;
                cover.name = cell.series->seriesName;
                CoverCellGrid::Cell series = CoverCellGrid::Cell::forSeries(cell.series->seriesId, cell.series->seriesName,
                                                                            cover, cell.series->bookCount());
                // The series shows its cover book's stored cover, as on the library's home.
                const std::optional<StreamBook> coverBook =
                    stream_ ? stream_->getCachedBookByDatabaseId(cell.series->coverId) : std::nullopt;
                // Each step may come up empty: no stream controller, no cached cover book, no
                // stored cover. The cell then stays as forSeries made it.
                if (const std::optional<QString> path = coverBook ? stream_->getCoverPath(coverBook->uniqueId) : std::nullopt) {
                    series.readyCoverPath = *path;
                    // The image key takes in the cover file's cache key, so an image kept under
                    // the key without a cover is not taken for this one.
                    series.imageKey += QLatin1Char('|') + MountedBookCoverService::cacheKey(*path);
                }
                cells.append(series);
                continue;
            }
            const std::optional<StreamBook> cached = stream_ ? stream_->getCachedMetadata(cell.key) : std::nullopt;
            // Until a row is cached, the placeholder made from the file and key supplies the name
            // and the rest.
            Book shown = detailsBookOf(cached.value_or(StreamBookController::createPlaceholderStreamBook(cell.file, cell.key)));
            // A stored remote book's id is no local book's: its cover is the stream cover.
            shown.bookId = 0;
            if (cell.kind == StreamCell::Kind::serverSeries) {
                // The last argument is where a flat series passes its bookCount(), so a book
                // server's entry carries its number of books in file.size: a size of 12 goes in as
                // 12 books.
                cells.append(CoverCellGrid::Cell::forSeries(0, shown.name, shown, cell.file.size));
            } else {
                // With bookId 0 in all of these cells, the stream key is what tells one book from
                // another.
                cells.append(CoverCellGrid::Cell::forBook(shown, QStringLiteral("stream-") + cell.key));
            }
        }
        grid_->setCells(std::move(cells), QString());
        QPointer<CategoryBookPage> self(this);
        grid_->setOpenAction([self](int index) {
            if (self) {
                launchShown(self->openStreamItem(index), QStringLiteral("category stream book"));
            }
        });
        // Books and book server series draw as the grid's tiles, from the rows stored now.
        grid_->setCellPainter([self](int index, QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                                     const ColorScheme& scheme) {
            // The tile is read again at each paint, so a repaint is enough to show a new row. A
            // flat series has no tile and returns false. A tile also means that stream_ is set,
            // which the dereference below relies on.
            const std::optional<StreamLibraryView::Tile> tile = self ? self->streamTile(index) : std::nullopt;
            if (!tile) {
                return false;
            }
            StreamLibraryView::coverOf(*self->stream_, *tile, settings.reduceVisualEffects)
                .paint(painter, rect.adjusted(3, 3, -3, -3), settings, StreamCoverMarks::current(), scheme,
                       painter.device()->devicePixelRatioF(), CoverImageCache::shared());
            return true;
        });
        // The capture lives in the lambda object, not in the coroutine's frame. Nothing suspends
        // here before self is used; a co_await put ahead of that would need a local copy of self.
        grid_->setMenuBuilder([self](int index) -> QCoro::Task<QList<LongPressMenuItem>> {
            QList<LongPressMenuItem> items;
            if (self) {
                items = self->streamMenuItems(index);
            }
            co_return items;
        });
        // The grid is the receiver, so these connections end with it and do not pile up as the
        // body is rebuilt.
        if (stream_) {
            // The cells draw their rows and covers as they are painted.
            connect(&stream_->listing(), &StreamListing::rowsChanged, grid_, qOverload<>(&QWidget::update));
            connect(&stream_->listing(), &StreamListing::coversChanged, grid_, qOverload<>(&QWidget::update));
        }
    }
    detail::categoryPutGrid(column, grid_);
    streamArea_ = area;
    // Every scroll goes to the stream controller, which holds the loads while it is fast.
    if (stream_ && (!scrollReport_ || scrollStream_ != stream_)) {
        delete scrollReport_;
        scrollReport_ = new StreamScrollReporter(*stream_, this);
        scrollStream_ = stream_;
    }
    if (scrollReport_) {
        scrollReport_->watch(area->verticalScrollBar());
    }
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &CategoryBookPage::updateVisibleStreamLoads);
    area->viewport()->installEventFilter(this);
    // Put off to the event loop because the area is not in the page's layout until the caller has
    // it, and the cells in view depend on its final size.
    QTimer::singleShot(0, this, &CategoryBookPage::updateVisibleStreamLoads);
    return area;
}

std::optional<StreamLibraryView::Tile> CategoryBookPage::streamTile(int index) const
{
    if (!stream_ || index < 0 || index >= streamCells_.size() || streamCells_[index].kind == StreamCell::Kind::flatSeries) {
        return std::nullopt;
    }
    return StreamLibraryView::tileFor(*stream_, streamCells_[index].file, streamCells_[index].key);
}

QList<LongPressMenuItem> CategoryBookPage::streamMenuItems(int index)
{
    const std::optional<StreamLibraryView::Tile> tile = streamTile(index);
    // The conditional gives a temporary copy, which the reference keeps alive to the end of the
    // method.
    const std::optional<CloudMount>& open = stream_ ? stream_->mount() : std::nullopt;
    // The menu acts through the controller's open library: another library's cell has none.
    if (!tile || !streamMount_ || !open || open->selectionKey() != streamMount_->selectionKey()) {
        return {};
    }
    QPointer<CategoryBookPage> self(this);
    StreamTileMenu::Host host{this, &guard_, {}, false, categoriesTagList()};
    // The action gets a file, not an index, as the list may have been rebuilt while the menu was
    // open. The book is looked up again by path among the present cells; if it is gone, nothing
    // opens.
    host.openBook = [self](const CloudFileInfo& file, const std::optional<StreamBook>&, bool) {
        if (!self) {
            return;
        }
        for (const StreamCell& cell : std::as_const(self->streamCells_)) {
            if (cell.kind == StreamCell::Kind::book && cell.file.path == file.path) {
                launchShown(self->openStreamBookInfo(cell), QStringLiteral("category stream book"));
                return;
            }
        }
    };
    return StreamTileMenu::itemsFor(*stream_, *tile, host);
}

bool CategoryBookPage::eventFilter(QObject* watched, QEvent* event)
{
    // A filter sees the event before the viewport handles it, so the update waits until the new
    // size has taken effect. The event itself is passed on.
    if (streamArea_ && watched == streamArea_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        QTimer::singleShot(0, this, &CategoryBookPage::updateVisibleStreamLoads);
    }
    return QWidget::eventFilter(watched, event);
}

// Compares the books now in view with visibleKeys_ and acts on the difference only. Going from a,
// b, c to b, c, d releases a and asks for d; b and c keep their loads. If a condition below fails,
// the new list is empty and all the loads are released.
void CategoryBookPage::updateVisibleStreamLoads()
{
    QStringList shown;
    if (stream_ && streamMount_ && streamArea_ && grid_ && bodyState_ == QLatin1String("stream")) {
        // The viewport in the grid's own coordinates. With the grid at the top of the content,
        // scrolled by 400 in a view 600 high, it covers 400 to 999; QRect's bottom() is that last
        // row, hence the + 1 for a band ending at 1000.
        const QRect view(grid_->mapFrom(streamArea_->viewport(), QPoint(0, 0)), streamArea_->viewport()->size());
        const LibraryCoverGrid layout = grid_->grid();
        const auto [first, last] = layout.cellsInBand(view.top(), view.bottom() + 1);
        for (int i = first; i < std::min<int>(last, int(streamCells_.size())); ++i) {
            const StreamCell& cell = streamCells_[i];
            // No cell beyond the view asks; series covers come with the book servers.
            if (cell.kind == StreamCell::Kind::book && layout.cellRect(i).intersects(view)) {
                shown.append(cell.key);
            }
        }
    }
    for (const QString& key : std::as_const(visibleKeys_)) {
        if (!shown.contains(key) && stream_) {
            stream_->releaseMetadataLoad(key, QStringLiteral("not_visible"));
        }
    }
    // Stored before the requests go out, so a nested call would already compare with the new list.
    const QStringList before = std::exchange(visibleKeys_, shown);
    for (const QString& key : shown) {
        if (!before.contains(key)) {
            for (const StreamCell& cell : std::as_const(streamCells_)) {
                if (cell.key == key) {
                    // Reached only with a key in shown, which is filled only when stream_ and
                    // streamMount_ are set.
                    stream_->requestMetadataLoad(key, cell.file, *streamMount_);
                    break;
                }
            }
        }
    }
}

// Forgets the keys even when the controller is gone, so a later update asks afresh for what is in
// view.
void CategoryBookPage::releaseStreamLoads(const QString& reason)
{
    if (stream_) {
        for (const QString& key : std::as_const(visibleKeys_)) {
            stream_->releaseMetadataLoad(key, reason);
        }
    }
    visibleKeys_.clear();
}

QCoro::Task<> CategoryBookPage::openStreamItem(int index)
{
    if (index < 0 || index >= streamCells_.size()) {
        co_return;
    }
    // A copy, since a refresh during the waits below can rebuild streamCells_.
    const StreamCell cell = streamCells_[index];
    if (cell.kind == StreamCell::Kind::book) {
        co_await openStreamBookInfo(cell);
        co_return;
    }
    if (!stream_ || !streamMount_) {
        co_return;
    }
    QPointer<CategoryBookPage> self(this);
    QPointer<TagBookPageController> tags = tags_;
    if (cell.kind == StreamCell::Kind::serverSeries) {
        KomgaSeriesPage::Options options;
        options.series = cell.file;
        options.mount = *streamMount_;
        co_await KomgaSeriesPage::open(QPointer<QWidget>(this), *stream_, options);
        co_return;
    }
    if (!cell.series) {
        co_return;
    }
    // The tag's books of the series; the page takes out the ones it removes the tag from.
    FlatStreamSeriesPage::Options options;
    options.seriesId = cell.series->seriesId;
    // A list of its own, so what the series page takes out does not alter this page's cell.
    options.tagBookIds = std::make_shared<QList<qint64>>(cell.series->streamBookIds);
    options.tags = categoriesTagList();
    if (tags && tags->currentTag.contains(QStringLiteral("tag_id"))) {
        options.tagId = tags->currentTag.value(QStringLiteral("tag_id")).toLongLong();
    }
    // Holds the tag controller and not the page, so the list is queried again even if this page
    // has closed. It uses the tag current at that moment.
    options.onChanged = [tags]() {
        if (tags && tags->isStreamTagMode() && !tags->currentTag.isEmpty()) {
            launchShown(tags->queryTags(tags->currentTag), QStringLiteral("tag books"));
        }
    };
    co_await FlatStreamSeriesPage::open(QPointer<QWidget>(this), *stream_, options);
}

// The cell comes by value because the coroutine outlives the caller's loop over streamCells_.
QCoro::Task<> CategoryBookPage::openStreamBookInfo(StreamCell cell)
{
    QPointer<CategoryBookPage> self(this);
    QPointer<TagBookPageController> tags = tags_;
    if (!stream_ || !tags || !streamMount_) {
        co_return;
    }
    StreamBookDetails details;
    details.host = this;
    details.stream = stream_;
    details.mount = *streamMount_;
    details.file = cell.file;
    details.key = cell.key;
    details.fallback = StreamBookController::createPlaceholderStreamBook(cell.file, cell.key);
    details.switchTagInCurrentPage = !isAuthorMode();
    co_await details.show();
    // The tag's list again: the details may have changed the book or its tags.
    if (self && tags && tags->isStreamTagMode() && !tags->currentTag.isEmpty()) {
        const QVariantMap tag = tags->currentTag;
        co_await tags->queryTags(tag);
    }
}
