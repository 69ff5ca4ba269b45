/*
 * Shows one stream series as a single scrolling column: a header with covers, read button and
 * actions, and under it a grid of the books. loadData reads the series, its sub-series and its
 * books from the database, picks a sub-series, sorts and stores the result in members; rebuild
 * then turns those members into widgets. Actions on books mostly write to the database first and
 * then run loadData again, so the page shows what is stored. Loads are coroutines that can overlap
 * or outlast the page, so each carries a number from generation_ and drops its result once it is
 * no longer the newest. Tile drawing, taps and menus find a book by its place in books_, so that
 * list and the grid's rows must stay in step.
 */
#include "app/user_page/flat_stream_series_page.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/failed_files_text.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/service/user_notice.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/mounted_book_menu.h"
#include "app/user_page/stream_book_details.h"
#include "app/ui/library/stream_scroll_reporter.h"
#include "app/ui/library/stream_tile_delegate.h"
#include "app/user_page/stream_series_page_parts.h"
#include "app/user_widget/series_widget/series_cover_drag_selection.h"
#include "app/user_widget/series_widget/series_tool_button.h"
#include "app/user_widget/marked_as_label.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/series_sort_menu_widget.h"
#include "app/user_widget/series_widget/series_header.h"
#include "app/user_widget/series_widget/series_read_button.h"
#include "app/user_widget/sub_series_selector.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "platform/preferences_store.h"

#include <QHBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

using FlatStreamOps = DatabaseControllerStreamLibraryOperations;

LongPressMenuItem flatSeriesMenuItem(const QString& key, const QString& label, const QString& icon, std::function<void()> onTap)
{
    LongPressMenuItem item;
    item.key = key;
    item.label = label;
    item.icon = icon;
    item.onTap = std::move(onTap);
    return item;
}

// The cover at a point of the grid's viewport: at the start of a drag the tile itself;
// later the tile of the cell under the pointer, clamped into the grid.
int flatSeriesCoverIndexAt(const QPointer<QListWidget>& grid, QPoint at, bool start)
{
    if (!grid || grid->count() == 0) {
        return -1;
    }
    if (start) {
        QListWidgetItem* item = grid->itemAt(at);
        // At the start of a drag the point has to lie inside the item's own rectangle; otherwise
        // the answer is -1 and no cover is taken as the starting one.
        return item && grid->visualItemRect(item).contains(at) ? grid->row(item) : -1;
    }
    const int count = grid->count();
    const QRect first = grid->visualItemRect(grid->item(0));
    // The column count is read off the layout: items with the same top as the first are in its
    // row. With seven books laid out three across, items 1 and 2 share item 0's top and item 3
    // does not, so the count ends at 3. A grid with a single row stops at the item count.
    int columns = 1;
    while (columns < count && grid->visualItemRect(grid->item(columns)).top() == first.top()) {
        ++columns;
    }
    // Without a valid grid size the first tile's size stands in for the cell. The std::max(1, ...)
    // below keeps a cell of no width or height from dividing by zero.
    const QSize cell = grid->gridSize().isValid() ? grid->gridSize() : first.size();
    // In a right-to-left layout the first column is at the right edge, so the distance is measured
    // leftwards from there and the column number still grows with the item index.
    const int x = grid->isRightToLeft() ? first.right() - at.x() : at.x() - first.left();
    const int col = std::clamp(int(std::floor(double(x) / std::max(1, cell.width()))), 0, columns - 1);
    const int row = std::max(0, int(std::floor(double(at.y() - first.top()) / std::max(1, cell.height()))));
    // The last row may be shorter than the others, so the place is clamped to the last book. With
    // seven books in three columns, the third cell of the third row gives 2 * 3 + 2 = 8, which
    // becomes 6. A point above the grid has already been moved to row 0.
    return std::clamp(row * columns + col, 0, count - 1);
}

// An empty method and direction follow the library's sort again.
QCoro::Task<> flatSeriesStoreSort(QPointer<FlatStreamSeriesPage> page, QString method, QString ascending)
{
    // The parameters live in the coroutine's own frame, so the store can go on after the menu that
    // asked for it is deleted. A page that is already gone turns the call into nothing.
    if (page) {
        co_await page->saveSort(method, ascending);
    }
}

} // namespace

FlatStreamSeriesPage::FlatStreamSeriesPage(StreamBookController& stream, Options options, QWidget* parent)
    : QWidget(parent), stream_(stream), options_(std::move(options))
{
    setObjectName(QStringLiteral("flatStreamSeriesPage"));
    // The mount selected in the mount controller comes first. The stream controller's own mount is
    // used only when there is no such controller or nothing is selected there. If both give none,
    // rebuild shows the empty state and openBook does nothing.
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        mount_ = mounts->selectedStreamMount();
    }
    if (!mount_) {
        mount_ = stream_.mount();
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The header and the covers scroll as one.
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("flatSeriesScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    scroll_->setWidget(body);
    outer->addWidget(scroll_);
    // The viewport is watched for its width, which decides how many columns fit and so how high
    // the grid must be. eventFilter only recalculates that height and passes the event on.
    scroll_->viewport()->installEventFilter(this);
    scrollReport_ = new StreamScrollReporter(stream_, this);
    scrollReport_->watch(scroll_->verticalScrollBar());
    // New covers and rows redraw the page; nothing is read again.
    const auto redraw = [this]() {
        // While loading_ is set the signals are passed over, because the load ends in a rebuild of
        // its own.
        if (!loading_) {
            rebuild();
        }
    };
    connect(&stream_.listing(), &StreamListing::rowsChanged, this, redraw);
    connect(&stream_.listing(), &StreamListing::coversChanged, this, redraw);
    // Built once before the load starts, so that the page has a body while the queries run. The
    // argument true makes this first load also clean the series' style preset and tag ids.
    rebuild();
    launchDetached(loadData(true), QStringLiteral("flat series"));
}

FlatStreamSeriesPage::~FlatStreamSeriesPage()
{
    // A load that is still waiting tests its weak pointer, then closed_, then its generation
    // number. Any one of the three makes it return without touching the page.
    closed_ = true;
    ++generation_;
}

bool FlatStreamSeriesPage::eventFilter(QObject* watched, QEvent* event)
{
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        fitGrid();
    }
    return QWidget::eventFilter(watched, event);
}

// A page without a mount counts as supporting the reading list; a book server or an OPDS mount
// does not. In tag mode this decides whether selecting several books is offered at all, see
// buildActions.
bool FlatStreamSeriesPage::supportsReadingList() const
{
    return !mount_ || (!mount_->isBookServer() && mount_->type != QLatin1String("opds"));
}

// Reads text such as 2024-3-7-21:5:9: the dashes give four parts and the colons split the fourth
// into three. Further parts are ignored. Too few parts, a part that is no number or an impossible
// date such as month 13 all give the same fallback value instead of an error.
QDateTime FlatStreamSeriesPage::parseLastTime(const QString& text)
{
    const QDateTime earliest(QDate(0, 1, 1), QTime(0, 0));
    const QStringList pieces = text.split(QLatin1Char('-'));
    if (pieces.size() < 4) {
        return earliest;
    }
    const QStringList time = pieces[3].split(QLatin1Char(':'));
    if (time.size() < 3) {
        return earliest;
    }
    bool ok[6] = {};
    const int year = pieces[0].toInt(&ok[0]);
    const int month = pieces[1].toInt(&ok[1]);
    const int day = pieces[2].toInt(&ok[2]);
    const int hour = time[0].toInt(&ok[3]);
    const int minute = time[1].toInt(&ok[4]);
    const int second = time[2].toInt(&ok[5]);
    const QDateTime parsed(QDate(year, month, day), QTime(hour, minute, second));
    // The flags are needed beside isValid: toInt gives 0 for text that is no number, and 0 is a
    // valid hour, minute and second, so a broken time would otherwise pass as midnight.
    if (std::find(std::begin(ok), std::end(ok), false) != std::end(ok) || !parsed.isValid()) {
        return earliest;
    }
    return parsed;
}

std::optional<StreamBook> FlatStreamSeriesPage::resolveRecentReadBook(const QList<StreamBook>& books)
{
    std::optional<StreamBook> recent;
    QDateTime latest;
    for (const StreamBook& book : books) {
        if (book.lastTime == QLatin1String("000000")) {
            continue;
        }
        const QDateTime time = parseLastTime(book.lastTime);
        // The first candidate is taken whatever its time, so a book whose time cannot be read
        // still counts when it is the only one. The strict comparison keeps the book that stands
        // earlier in the list when two times are equal.
        if (!recent || time > latest) {
            recent = book;
            latest = time;
        }
    }
    return recent;
}

// Moves the rows with a series level to the front in ascending order and leaves the others in the
// order they came in. Levels 0, 3, 0, 1 become 1, 3, 0, 0. It has to run after the user's sort,
// which would otherwise mix the levelled rows in again. A missing level reads as 0, and the stable
// sort keeps the sorted order among equal levels.
void FlatStreamSeriesPage::putLevelsFirst(QList<QVariantMap>& rows)
{
    QList<QVariantMap> levelled;
    QList<QVariantMap> rest;
    for (const QVariantMap& row : rows) {
        (row.value(QStringLiteral("seriesLevel")).toLongLong() != 0 ? levelled : rest).append(row);
    }
    std::stable_sort(levelled.begin(), levelled.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("seriesLevel")).toLongLong() < b.value(QStringLiteral("seriesLevel")).toLongLong();
    });
    rows = levelled + rest;
}

// The key differs for each sub-series of a series: series 7 gives flat_series_7_3 under sub-series
// 3 and flat_series_7_null when none is chosen.
QString FlatStreamSeriesPage::readingContextKey(qint64 seriesId, std::optional<qint64> subSeriesId)
{
    return QStringLiteral("flat_series_") + QString::number(seriesId) + QLatin1Char('_') +
           (subSeriesId ? QString::number(*subSeriesId) : QStringLiteral("null"));
}

// Keeps the order of subSeries_ and drops the sub-series without books. subSeriesBookCounts_ has
// to be filled from the same load first; a sub-series missing from it counts as 0. The counts
// cover the whole series, so a tag's narrowing of the grid does not hide a sub-series here.
QList<SubSeries> FlatStreamSeriesPage::readableSubSeries() const
{
    QList<SubSeries> readable;
    for (const SubSeries& sub : subSeries_) {
        if (subSeriesBookCounts_.value(sub.subSeriesId) > 0) {
            readable.append(sub);
        }
    }
    return readable;
}

QCoro::Task<> FlatStreamSeriesPage::loadData(bool cleanMissingTags)
{
    // Raising the number makes every earlier load stale, so when two overlap only the later one
    // may store its result, whichever finishes first.
    const int generation = ++generation_;
    QPointer<FlatStreamSeriesPage> self(this);
    co_await runLoad(self, generation, cleanMissingTags);
}

// Static, with the page held weakly, because the page can be deleted during any wait. After a
// group of queries it checks that the page lives, is not closed and that this load is still the
// newest. The sub-series and their counts are stored halfway, since readableSubSeries needs them
// for the choice; the series and the book lists wait in locals until the last check has passed.
QCoro::Task<> FlatStreamSeriesPage::runLoad(QPointer<FlatStreamSeriesPage> self, int generation, bool cleanMissingTags)
{
    const qint64 seriesId = self->options_.seriesId;
    if (cleanMissingTags) {
        // Done before the series row is read, so that the row read next already reflects any
        // change made here.
        co_await DatabaseControllerLocalLibraryOperations::cleanSeriesStylePresetIds(seriesId, true);
    }
    const SqlRows seriesRows = co_await FlatStreamOps::getStreamSeries(seriesId);
    if (!self || self->closed_ || generation != self->generation_) {
        co_return;
    }
    if (seriesRows.isEmpty()) {
        // The series is gone: the header keeps its old name over an empty grid.
        self->selection_.clear();
        self->allBooks_.clear();
        self->subSeries_.clear();
        self->subSeriesBookCounts_.clear();
        self->books_.clear();
        self->subSeriesBooks_.clear();
        self->subSeriesId_.reset();
        self->recentBook_.reset();
        self->loading_ = false;
        self->rebuild();
        emit self->loaded();
        co_return;
    }
    Serise series = Serise::fromMap(seriesRows.front());
    const qint64 libraryId = seriesRows.front().value(QStringLiteral("library_id")).toLongLong();
    if (cleanMissingTags) {
        series.seriesTagIds = co_await FlatStreamOps::cleanStreamSeriesTagIds(seriesId, libraryId, series.seriesTagIds);
    }
    const QList<SubSeries> subSeries = co_await SubSeriesOperations::querySubSeries(seriesId, true);
    SqlRows rows = co_await FlatStreamOps::queryStreamSeriesBooks(seriesId);
    if (!self || self->closed_ || generation != self->generation_) {
        co_return;
    }
    // The book the page was opened for decides the sub-series, but only while none is chosen, so a
    // later choice by the user is not overruled on reload. A book without a sub-series, or one not
    // found in the rows, leaves the choice to the fallback below.
    if (!self->subSeriesId_ && self->options_.initialBookId) {
        for (const QVariantMap& row : rows) {
            if (row.value(QStringLiteral("stream_book_id")).toLongLong() == *self->options_.initialBookId) {
                const QVariant sub = row.value(QStringLiteral("sub_series_id"));
                self->subSeriesId_ = sub.isNull() ? std::nullopt : std::optional<qint64>(sub.toLongLong());
                break;
            }
        }
    }
    self->subSeries_ = subSeries;
    self->subSeriesBookCounts_.clear();
    for (const QVariantMap& row : rows) {
        const QVariant sub = row.value(QStringLiteral("sub_series_id"));
        // Books outside any sub-series are not counted under any id.
        if (!sub.isNull()) {
            self->subSeriesBookCounts_[sub.toLongLong()] += 1;
        }
    }
    const QList<SubSeries> readable = self->readableSubSeries();
    const auto has = [](const QList<SubSeries>& list, const std::optional<qint64>& id) {
        return id && std::any_of(list.begin(), list.end(), [&id](const SubSeries& s) { return s.subSeriesId == *id; });
    };
    // The current choice stays as long as it still has books. Otherwise the first sub-series with
    // books is taken, then the first of all, and none only when the series has no sub-series. If 5
    // is shown and its last book has moved to 4, the page goes to the first sub-series that has
    // books.
    if (!has(readable, self->subSeriesId_)) {
        if (!readable.isEmpty()) {
            self->subSeriesId_ = readable.first().subSeriesId;
        } else if (!subSeries.isEmpty()) {
            self->subSeriesId_ = subSeries.first().subSeriesId;
        } else {
            self->subSeriesId_.reset();
        }
    }
    // The chosen sub-series' own sort, else the series'; an empty method follows the library.
    QString method = series.sortMethod;
    QString ascending = series.sortAscending;
    if (self->subSeriesId_) {
        method.clear();
        ascending.clear();
        for (const SubSeries& sub : subSeries) {
            if (sub.subSeriesId == *self->subSeriesId_) {
                method = sub.sortMethod;
                ascending = sub.sortAscending;
            }
        }
    }
    QList<QVariantMap> chosen;
    for (const QVariantMap& row : rows) {
        const QVariant sub = row.value(QStringLiteral("sub_series_id"));
        const std::optional<qint64> id = sub.isNull() ? std::nullopt : std::optional<qint64>(sub.toLongLong());
        // Without a chosen sub-series each row passes. With one, a row whose sub-series is null
        // compares unequal to the id and is left out.
        if (!self->subSeriesId_ || id == self->subSeriesId_) {
            chosen.append(row);
        }
    }
    // A sort of the series' or sub-series' own is applied on the spot, while following the library
    // waits on sortData. That wait is why the page is checked once more before the lists are
    // stored.
    if (!method.isEmpty()) {
        applySortData(chosen, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"), method,
                      ascending == QLatin1String("true"));
    } else {
        co_await sortData(chosen);
    }
    putLevelsFirst(chosen);
    if (!self || self->closed_ || generation != self->generation_) {
        co_return;
    }
    QList<StreamBook> all;
    for (const QVariantMap& row : rows) {
        all.append(StreamBook::fromMap(row));
    }
    QList<StreamBook> subBooks;
    for (const QVariantMap& row : chosen) {
        subBooks.append(StreamBook::fromMap(row));
    }
    QList<StreamBook> shown = subBooks;
    // The tag narrows only the books shown in the grid. subSeriesBooks_ keeps the full list, so
    // the header's covers, reading time and read button still stand for the whole sub-series.
    if (const std::shared_ptr<QList<qint64>> ids = self->options_.tagBookIds) {
        shown.removeIf([&ids](const StreamBook& book) { return !book.streamBookId || !ids->contains(*book.streamBookId); });
    }
    if (self->selection_.isSelecting && self->selectionSubSeriesId_ != self->subSeriesId_) {
        // A selection begun under another sub-series does not carry over.
        self->selection_.clear();
    }
    self->series_ = series;
    self->libraryId_ = libraryId;
    self->allBooks_ = all;
    self->subSeriesBooks_ = subBooks;
    self->books_ = shown;
    // Chosen from the full sub-series and not from the shown books, so in tag mode the book to
    // continue may be absent from the grid; openBook allows for that.
    self->recentBook_ = resolveRecentReadBook(subBooks);
    self->loading_ = false;
    self->rebuild();
    emit self->loaded();
}

QCoro::Task<> FlatStreamSeriesPage::refreshLibrary()
{
    QPointer<FlatStreamSeriesPage> self(this);
    co_await stream_.refreshFileList();
    // The page may have closed while the file list was read, so the weak pointer is tested before
    // options_, a member, is touched.
    if (self && options_.onChanged) {
        options_.onChanged();
    }
}

// Does nothing for the sub-series already shown or for one without books. The selection is dropped
// because its ids belong to the books being left, and the new id is set before loadData, which
// keeps it while it is readable. The old books stay on screen until the load ends.
void FlatStreamSeriesPage::selectSubSeries(qint64 id)
{
    if (subSeriesId_ == id) {
        return;
    }
    const QList<SubSeries> readable = readableSubSeries();
    if (std::none_of(readable.begin(), readable.end(), [id](const SubSeries& s) { return s.subSeriesId == id; })) {
        return;
    }
    selection_.clear();
    subSeriesId_ = id;
    launchDetached(loadData(), QStringLiteral("flat sub-series"));
}

// Describes a stored book as the file entry that the stream controller works with. The name is the
// last part of the path, so /a/b/c.epub gives c.epub; an empty path or one ending in a slash falls
// back to the book's name and type. A modification time of 0 or less leaves modifiedTime unset,
// otherwise it is read as milliseconds since the epoch.
CloudFileInfo FlatStreamSeriesPage::bookFile(const StreamBook& book) const
{
    CloudFileInfo file;
    file.name = book.remotePath.section(QLatin1Char('/'), -1);
    if (file.name.isEmpty()) {
        file.name = book.name + QLatin1Char('.') + book.type;
    }
    file.path = book.remotePath;
    file.size = book.fileSize;
    if (book.modifiedAt > 0) {
        file.modifiedTime = QDateTime::fromMSecsSinceEpoch(book.modifiedAt);
    }
    return file;
}

QWidget* FlatStreamSeriesPage::buildHeader()
{
    const S& s = S::texts();
    SeriesHeader::Options header;
    header.seriesName = series_.seriesName;
    QStringList covers;
    QList<QColor> colours;
    for (const StreamBook& book : subSeriesBooks_.mid(0, 5)) {
        covers << stream_.getCoverPath(book.uniqueId).value_or(QStringLiteral(":/assets/book_cover.jpg"));
        colours << (book.themeColor != QLatin1String("null") ? QColor::fromRgba(book.themeColorValue()) : QColor(0x78, 0x90, 0x9c));
    }
    header.coverPaths = covers;
    header.colours = colours;
    qint64 seconds = 0;
    for (const StreamBook& book : subSeriesBooks_) {
        seconds += book.readTime;
    }
    header.readingSeconds = seconds;
    const QList<SubSeries> readable = readableSubSeries();
    // One sub-series with books leaves nothing to choose, so the selector appears from two on.
    if (readable.size() >= 2) {
        SubSeriesSelector::Options selector;
        selector.subSeries = readable;
        selector.selectedId = subSeriesId_.value_or(0);
        selector.title = series_.seriesName;
        selector.bookCounts = subSeriesBookCounts_;
        QPointer<FlatStreamSeriesPage> self(this);
        selector.onSelected = [self](qint64 id) {
            if (self) {
                self->selectSubSeries(id);
            }
        };
        header.subSeriesSelector = new SubSeriesSelector(selector);
    }

    auto* row = new QWidget;
    // The extra 60 is room for the details button: 10 of spacing and its fixed width of 50. The
    // read button can so keep its full width beside it.
    row->setMaximumWidth(SeriesReadButton::maxWidth + 60);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    const std::optional<QString> subtitle = recentBook_ ? std::optional<QString>(recentBook_->name) : std::nullopt;
    auto* button = new SeriesReadButton(recentBook_ ? s.continueRead() : s.startRead(), subtitle, opening_);
    button->setObjectName(QStringLiteral("flatSeriesRead"));
    button->setEnabled(recentBook_ || !subSeriesBooks_.isEmpty() || !books_.isEmpty());
    connect(button, &QAbstractButton::clicked, this, &FlatStreamSeriesPage::readButtonTapped);
    rowLayout->addWidget(button, 1);
    QString description = series_.description;
    // A chosen sub-series shows its own description, even when that is empty; the series' text is
    // not put in its place.
    if (subSeriesId_) {
        description.clear();
        for (const SubSeries& sub : subSeries_) {
            if (sub.subSeriesId == *subSeriesId_) {
                description = sub.description;
            }
        }
    }
    // The description may hold markup, so it is turned into plain text before it is tested and
    // shown. A text such as an empty paragraph comes out blank after trimming, and then no details
    // button is added.
    QTextDocument plain;
    plain.setHtml(description);
    const QString cleaned = plain.toPlainText().trimmed();
    if (!cleaned.isEmpty()) {
        auto* details = seriesToolButton(QStringLiteral("flatSeriesDetails"), QStringLiteral("ⓘ"), s.viewDetails());
        details->setFixedSize(50, 50);
        connect(details, &QToolButton::clicked, this, [this, cleaned]() {
            launchShown(UserNotice::current().showNotesSheet(this, series_.seriesName, cleaned, 0.5),
                        QStringLiteral("series description"));
        });
        rowLayout->addSpacing(10);
        rowLayout->addWidget(details);
    }
    header.readRow = row;
    header.actions = buildActions();
    // The series menu acts on the whole series: not over a tag's part of it, nor while selecting.
    header.coverMenuEnabled = !selection_.isSelecting && !isTagSeriesMode();
    QPointer<FlatStreamSeriesPage> self(this);
    header.coverMenu = [self](QPoint) -> QCoro::Task<QList<LongPressMenuItem>> {
        QList<LongPressMenuItem> items;
        if (self) {
            items = self->seriesMenu();
        }
        co_return items;
    };
    return new SeriesHeader(std::move(header));
}

QList<QWidget*> FlatStreamSeriesPage::buildActions()
{
    const S& s = S::texts();
    QList<QWidget*> actions;
    // Selecting replaces the whole set of actions: only the selection menu and the cancel button
    // remain, so sorting and closing from the header are out of reach until the selection ends.
    if (selection_.isSelecting) {
        auto* menuButton = seriesToolButton(QStringLiteral("flatSeriesSelectionActions"), QStringLiteral("⋯"),
                                                             s.pageActions());
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menuButton);
        // Built as it opens: a drag changes the selection without building the header again.
        const auto fill = [this, menu]() {
            menu->clear();
            for (const LongPressMenuItem& item : selectionMenu()) {
                QAction* action = menu->addAction(item.label);
                action->setObjectName(item.key);
                action->setEnabled(item.enabled);
                connect(action, &QAction::triggered, this, item.onTap);
            }
        };
        // Filled once now and again at each opening. The clear() at the start of the fill removes
        // the former entries, which would otherwise pile up.
        fill();
        connect(menu, &QMenu::aboutToShow, this, fill);
        menuButton->setMenu(menu);
        actions << menuButton;
        auto* cancel = seriesToolButton(QStringLiteral("flatSeriesCancelSelection"), QStringLiteral("✕"),
                                                         s.cancelSeriesMultiSelect());
        connect(cancel, &QToolButton::clicked, this, &FlatStreamSeriesPage::clearSelection);
        actions << cancel;
        return actions;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    // The sort shown in the menu is picked by the same rule as in runLoad: the sub-series' own, or
    // the series' when none is chosen. The two places have to agree, or the menu would name
    // another order than the grid has. In tag mode the sort is not offered.
    if (!isTagSeriesMode()) {
        QString method = series_.sortMethod;
        QString ascending = series_.sortAscending;
        if (subSeriesId_) {
            method.clear();
            ascending.clear();
            for (const SubSeries& sub : subSeries_) {
                if (sub.subSeriesId == *subSeriesId_) {
                    method = sub.sortMethod;
                    ascending = sub.sortAscending;
                }
            }
        }
        SeriesSortMenuWidget::Options sort;
        sort.seriesId = options_.seriesId;
        sort.method = method;
        sort.ascending = ascending;
        // Not coroutines themselves: the menu that holds them may go while they wait.
        sort.store = [self](QString chosen, QString direction) { return flatSeriesStoreSort(self, chosen, direction); };
        sort.followLibrary = [self]() { return flatSeriesStoreSort(self, QString(), QString()); };
        sort.onChanged = [self]() {
            if (self) {
                launchShown(self->loadData(), QStringLiteral("flat series sort"));
            }
        };
        auto* sortMenu = new SeriesSortMenuWidget(sort);
        // A change of sub-series or sort makes a new one.
        sortMenu->setObjectName(QStringLiteral("flatSeriesSort_%1_%2_%3_%4")
                                    .arg(options_.seriesId)
                                    .arg(subSeriesId_ ? QString::number(*subSeriesId_) : QStringLiteral("null"), method,
                                         ascending));
        actions << sortMenu;
    }
    if (!books_.isEmpty() && (!isTagSeriesMode() || supportsReadingList())) {
        auto* select = seriesToolButton(QStringLiteral("flatSeriesSelectMultiple"), QStringLiteral("☑"),
                                                         s.seriesMultiSelect());
        connect(select, &QToolButton::clicked, this, &FlatStreamSeriesPage::startSelection);
        actions << select;
    }
    auto* close = seriesToolButton(QStringLiteral("flatSeriesClose"), QStringLiteral("✕"), s.close());
    connect(close, &QToolButton::clicked, this, &FlatStreamSeriesPage::closeRequested);
    actions << close;
    return actions;
}

void FlatStreamSeriesPage::rebuild()
{
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The place is noted before anything is removed, because the scroll bar lowers its value as
    // soon as the content shrinks. It is put back at the end of this method.
    const int offset = bar->value();
    if (header_) {
        column_->removeWidget(header_);
        header_->hide();
        // Deleted later and not at once: rebuild can run from a click inside this very header, as
        // with the read button, and the button must outlive its own signal. Hiding it keeps the
        // old header from showing until then.
        header_->deleteLater();
        header_ = nullptr;
    }
    if (body_) {
        column_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
    }
    // Header and body are already out of the layout; what is left are the stretches of the last
    // build. Left in place they would add up with each rebuild.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item;
    }
    // The old grid goes with the body around it. Cleared here, so that fitGrid, called on a
    // resize, does not reach a grid waiting to be deleted when this build ends without a new one.
    grid_ = nullptr;
    const S& s = S::texts();
    if (loading_) {
        body_ = EmptyListState::loadingBody(s.loading());
        column_->addWidget(body_, 1);
        return;
    }
    if (!mount_ || series_.seriesId == 0) {
        body_ = new EmptyListState(style()->standardIcon(QStyle::SP_FileIcon), s.noBook(), false);
        column_->addWidget(body_, 1);
        return;
    }
    header_ = buildHeader();
    column_->addWidget(header_);
    if (books_.isEmpty()) {
        body_ = new EmptyListState(style()->standardIcon(QStyle::SP_FileIcon), s.noBook(), false);
        body_->setContentsMargins(24, 24, 24, 24);
        column_->addWidget(body_);
        column_->addStretch(1);
        return;
    }
    grid_ = StreamSeriesPageParts::grid(QStringLiteral("flatSeriesGrid"));
    QPointer<FlatStreamSeriesPage> tiles(this);
    // The delegate asks for the book by its index each time it draws, so a change of selection
    // needs only a repaint. The bounds test gives no cover for a place that books_ no longer has.
    new StreamTileDelegate(grid_, [tiles](int index) -> std::optional<StreamBookCover> {
        if (!tiles || index < 0 || index >= tiles->books_.size()) {
            return std::nullopt;
        }
        // The page's own row: its read marks are what the page acts on.
        const StreamBook& book = tiles->books_[index];
        StreamBookCover cover = StreamSeriesPageParts::bookTile(tiles->stream_, tiles->bookFile(book), book.uniqueId);
        cover.book = book;
        // The check box value is set only while selecting and otherwise stays as bookTile left it.
        // A book without an id cannot be in the selection and is drawn unticked.
        if (tiles->selection_.isSelecting) {
            cover.selectionCheckBox = book.streamBookId && tiles->selection_.contains(*book.streamBookId);
        }
        return cover;
    });
    // The page scrolls, not the grid: it is as high as its rows.
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fillGrid();
    // While selecting a tap toggles its book and the menu stays shut (it has no entries).
    auto* holder = new LongPressMenuHolder(grid_->viewport());
    // The handlers keep this grid by its own weak pointer and do not use grid_, which will point
    // to a newer grid after the next rebuild while events for the old one may still arrive.
    QPointer<QListWidget> grid(grid_);
    holder->setCellFinder([grid](QPoint at) {
        QListWidgetItem* item = grid ? grid->itemAt(at) : nullptr;
        return item ? grid->visualItemRect(item) : QRect();
    });
    QPointer<FlatStreamSeriesPage> self(this);
    holder->setOnTap([self, grid](QPoint at) {
        QListWidgetItem* item = grid ? grid->itemAt(at) : nullptr;
        const int index = item ? item->data(Qt::UserRole).toInt() : -1;
        if (!self || index < 0 || index >= self->books_.size() || !self->mount_) {
            return;
        }
        // A copy, because the list may be replaced by a reload while the book is still being used.
        const StreamBook book = self->books_[index];
        if (self->selection_.isSelecting) {
            if (book.streamBookId) {
                self->toggleSelected(*book.streamBookId);
            }
            return;
        }
        // The stored setting counts as false when it was never written. It is only one input: the
        // stream controller decides, together with the file, whether a tap starts reading at once.
        const bool direct = self->stream_.shouldDirectReadStreamFile(
            self->bookFile(book), MainController::cachedPrefs().getString(QStringLiteral("singleClickDirectRead")).value_or(
                                      QStringLiteral("false")) == QLatin1String("true"));
        self->openBook(book, direct);
    });
    holder->setItemsBuilder([self, grid](QPoint at) -> QCoro::Task<QList<LongPressMenuItem>> {
        QListWidgetItem* item = grid ? grid->itemAt(at) : nullptr;
        if (!self || !item) {
            co_return QList<LongPressMenuItem>();
        }
        co_return self->bookMenu(item->data(Qt::UserRole).toInt());
    });
    // Installed after the holder, so a drag's release is no tap.
    auto* drag = new SeriesCoverDragSelection(
        grid_->viewport(), scroll_, [grid](QPoint at, bool start) { return flatSeriesCoverIndexAt(grid, at, start); },
        [self]() { return self ? self->selection_.selectedIds : QList<qint64>(); },
        [self](const QList<qint64>& ids) {
            if (self) {
                self->replaceSelection(ids);
            }
        });
    // One id for each book in grid order, with 0 holding the place of a book that has no id, so
    // that a place in this list and a cell of the grid mean the same book. Outside selecting the
    // list stays empty.
    QList<qint64> ordered;
    if (selection_.isSelecting) {
        for (const StreamBook& book : books_) {
            ordered.append(book.streamBookId.value_or(0));
        }
    }
    drag->setOrderedIds(ordered);
    body_ = StreamSeriesPageParts::padded(grid_);
    column_->addWidget(body_);
    column_->addStretch(1);
    fitGrid();
    // New covers rebuild the page: the reader keeps their place in it.
    if (offset > 0) {
        // Waits for the next turn of the event loop: the new content is not laid out yet, and the
        // scroll bar would cut the old value down to its present range.
        QTimer::singleShot(0, this, [self, offset]() {
            if (self) {
                self->scroll_->verticalScrollBar()->setValue(offset);
            }
        });
    }
}

void FlatStreamSeriesPage::fillGrid()
{
    for (int i = 0; i < books_.size(); ++i) {
        const StreamBook& book = books_[i];
        const std::optional<QString> cover = stream_.getCoverPath(book.uniqueId);
        // Only books without a cover ask for their metadata, and only when there is a mount to
        // read from. As each rebuild comes through here, a book that still lacks a cover asks
        // again.
        if (!cover && mount_) {
            stream_.requestMetadataLoad(book.uniqueId, bookFile(book), *mount_);
        }
        const bool selected = book.streamBookId && selection_.contains(*book.streamBookId);
        auto* item = new QListWidgetItem(book.name);
        // The item's place in books_ is what taps and the menu read back to find the book. The
        // next role holds the selection mark, which refreshTileMarks compares.
        item->setData(Qt::UserRole, i);
        item->setData(Qt::UserRole + 1, selected);
        item->setSizeHint(QSize(StreamSeriesPageParts::tileWidth, StreamSeriesPageParts::tileHeight));
        item->setToolTip(book.name);
        grid_->addItem(item);
    }
}

// Brings the marks up to date in the existing grid after a change of selection, without a rebuild
// that would replace the tiles under a running drag. It needs a grid to be in place, and the loop
// stops at the shorter of the grid and books_.
void FlatStreamSeriesPage::refreshTileMarks()
{
    for (int i = 0; i < grid_->count() && i < books_.size(); ++i) {
        QListWidgetItem* item = grid_->item(i);
        const StreamBook& book = books_[i];
        const bool selected = book.streamBookId && selection_.contains(*book.streamBookId);
        if (item->data(Qt::UserRole + 1).toBool() != selected) {
            item->setData(Qt::UserRole + 1, selected);
        }
    }
    grid_->viewport()->update(); // the tiles read their marks when drawn
}

void FlatStreamSeriesPage::fitGrid()
{
    if (!grid_) {
        return;
    }
    // The grid's cells are 12 wider and higher than the tiles; the frame pads it 12 a side.
    const int cellWidth = StreamSeriesPageParts::tileWidth + 12;
    const int cellHeight = StreamSeriesPageParts::tileHeight + 12;
    // The width is never less than one cell, so a very narrow page still counts one column and the
    // division below has a sound divisor.
    const int width = std::max(cellWidth, scroll_->viewport()->width() - 24);
    const int columns = std::max(1, width / cellWidth);
    // Rounds up, so a partly filled row counts: seven books in three columns give (7 + 2) / 3 = 3
    // rows, six give 8 / 3 = 2.
    const int rows = int((books_.size() + columns - 1) / columns);
    // The height must hold every row. The grid's own scroll bars are off, so rows beyond it could
    // not be reached; the page around it does the scrolling.
    grid_->setFixedHeight(rows * cellHeight + 8);
}

// Builds the menu for the book at a place in books_. It is empty for a place out of range, while
// selecting and without a mount. The entries hold copies of the book, file and mount, so they keep
// working on the same book if books_ changes while the menu is open.
QList<LongPressMenuItem> FlatStreamSeriesPage::bookMenu(int index)
{
    QList<LongPressMenuItem> items;
    if (index < 0 || index >= books_.size() || selection_.isSelecting || !mount_) {
        return items;
    }
    const S& s = S::texts();
    const StreamBook book = books_[index];
    const CloudFileInfo file = bookFile(book);
    const CloudMount mount = *mount_;
    const QColor destructive = DesktopTheme::of(this).role(QStringLiteral("error"));
    QPointer<FlatStreamSeriesPage> self(this);
    // Wraps an action so that it runs only if the page still exists when the entry is tapped; the
    // menu may outlast the page.
    const auto later = [self](std::function<QCoro::Task<>(FlatStreamSeriesPage&)> action, const char* what) {
        return [self, action, what]() {
            if (self) {
                launchShown(action(*self), QString::fromLatin1(what));
            }
        };
    };
    // Returns a pointer to the entry just added, so that its colour can be set in the same
    // statement. The pointer must not be kept, since the next append may move the list's storage.
    const auto add = [&items](const QString& key, const QString& label, const QString& icon, std::function<void()> onTap) {
        items.append(flatSeriesMenuItem(key, label, icon, std::move(onTap)));
        return &items.back();
    };
    items << BookMenu::longPressItems(ReadingListActions::forStreamFile(this, file, mount, &stream_.library()), destructive);
    const bool direct = stream_.shouldDirectReadStreamFile(
        file, MainController::cachedPrefs().getString(QStringLiteral("singleClickDirectRead")).value_or(QStringLiteral("false"))
                  == QLatin1String("true"));
    // Offered only where a tap starts reading at once, because then the tap no longer leads to the
    // details.
    if (direct) {
        add(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), [self, book]() {
            if (self) {
                self->openBook(book, false);
            }
        });
    }
    if (MainController::cachedPrefs().getString(QStringLiteral("enableBookRating")).value_or(QStringLiteral("false"))
        == QLatin1String("true")) {
        add(QStringLiteral("bookRating"), s.bookRating(), QStringLiteral("☆"), later([book](FlatStreamSeriesPage& page) {
                // The inner lambda captures nothing and takes all it needs as parameters.
                // Parameters are moved into the coroutine's frame, whereas captures would die with
                // the lambda object at the first wait.
                return [](QPointer<FlatStreamSeriesPage> at, StreamBook b) -> QCoro::Task<> {
                    co_await MountedBookMenu::rate(at.data(), at->stream_.library(), b.uniqueId, b);
                    if (at) {
                        co_await at->loadData();
                    }
                }(QPointer<FlatStreamSeriesPage>(&page), book);
            }, "book rating"));
    }
    if (stream_.isFileSystemMount()) {
        add(QStringLiteral("editInformation"), s.editInformation(), QStringLiteral("✎"),
            later([book](FlatStreamSeriesPage& page) { return page.openBookEditor(book); }, "edit book"));
    }
    add(QStringLiteral("editCover"), s.editCover(), QStringLiteral("🖼"), later([book](FlatStreamSeriesPage& page) {
            return [](QPointer<FlatStreamSeriesPage> at, StreamBook b) -> QCoro::Task<> {
                StreamBookController& stream = at->stream_;
                co_await MountedBookMenu::editCover(at.data(), stream.library(), b.uniqueId, stream.getCoverPath(b.uniqueId),
                                                    stream.documentsPath());
                if (at) {
                    co_await at->loadData();
                }
            }(QPointer<FlatStreamSeriesPage>(&page), book);
        }, "edit cover"));
    // In tag mode the page stands for a part of the series, so the menu offers taking the tag off
    // and leaves out the entries that change the series: cover, sub-series and leaving it.
    if (isTagSeriesMode()) {
        if (options_.tagId) {
            add(QStringLiteral("remove"), s.remove(), QStringLiteral("−"),
                later([book](FlatStreamSeriesPage& page) { return page.removeTag(book); }, "remove tag"))
                ->labelColor = destructive;
        }
    } else {
        add(QStringLiteral("setCover"), s.setCover(), QStringLiteral("▣"),
            later([book](FlatStreamSeriesPage& page) { return page.setAsCover(book); }, "set cover"));
        add(QStringLiteral("refetchInfo"), s.refetchInfo(), QStringLiteral("⟳"), later([book, file, mount](FlatStreamSeriesPage& page) {
                return [](QPointer<FlatStreamSeriesPage> at, QString key, CloudFileInfo entry, CloudMount on) -> QCoro::Task<> {
                    co_await at->stream_.refetchBookMetadata(key, entry, on);
                    if (at) {
                        co_await at->loadData();
                    }
                }(QPointer<FlatStreamSeriesPage>(&page), book.uniqueId, file, mount);
            }, "refetch info"));
        add(QStringLiteral("markRead"), markedAsLabel(s, s.read()), QStringLiteral("✓"),
            later([book](FlatStreamSeriesPage& page) { return page.markRead(book, true); }, "mark read"));
        add(QStringLiteral("markUnread"), markedAsLabel(s, s.unread()), QStringLiteral("✕"),
            later([book](FlatStreamSeriesPage& page) { return page.markRead(book, false); }, "mark unread"));
        // Looks through all sub-series and not only those with books, so a book can also be moved
        // into an empty one. When none is chosen, any sub-series counts as another.
        const bool otherSub = std::any_of(subSeries_.begin(), subSeries_.end(),
                                          [this](const SubSeries& sub) { return !subSeriesId_ || sub.subSeriesId != *subSeriesId_; });
        if (otherSub && book.streamBookId) {
            const qint64 id = *book.streamBookId;
            add(QStringLiteral("moveToSubSeries"), s.moveToOtherSubSeries(), QStringLiteral("⇄"),
                later([id](FlatStreamSeriesPage& page) { return page.moveToSubSeries({id}); }, "move to sub-series"));
        }
        add(QStringLiteral("leaveOutSeries"), s.leaveOutSeries(), QStringLiteral("⇥"),
            later([book](FlatStreamSeriesPage& page) { return page.removeFromSeries(book); }, "leave series"));
    }
    if (stream_.canDeleteMountedFiles()) {
        add(QStringLiteral("delete"), s.delete_(), QStringLiteral("🗑"), later([book](FlatStreamSeriesPage& page) {
                QList<StreamBook> books;
                books.append(book);
                return page.confirmDeleteBooks(books);
            }, "delete book"))
            ->labelColor = destructive;
    }
    return items;
}

QCoro::Task<> FlatStreamSeriesPage::markRead(StreamBook book, bool read)
{
    if (!book.streamBookId) {
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    QVariantMap fields;
    fields.insert(QStringLiteral("readStatus"), read ? QStringLiteral("read") : QStringLiteral("unread"));
    // Marking as unread clears the finished date. Marking as read sets it only when it is empty,
    // so a book finished earlier keeps its first date when it is marked again.
    if (!read) {
        fields.insert(QStringLiteral("finishedDate"), QString());
    } else if (book.finishedDate.isEmpty()) {
        fields.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODate));
    }
    // Taken before the wait, because the cached copy has to follow the database even if the page
    // has closed meanwhile, and members must not be touched then. Only the reload depends on the
    // page.
    StreamBookController& stream = stream_;
    co_await FlatStreamOps::updateStreamBook(*book.streamBookId, fields);
    stream.library().refreshCachedBookField(book.uniqueId, fields);
    if (self) {
        co_await self->loadData();
    }
}

QCoro::Task<> FlatStreamSeriesPage::setAsCover(StreamBook book)
{
    if (!book.streamBookId) {
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    co_await FlatStreamOps::setStreamSeriesCover(options_.seriesId, *book.streamBookId);
    if (!self) {
        co_return;
    }
    co_await loadData();
    if (self) {
        co_await refreshLibrary();
    }
    // Stands outside the check on the page: the cover is stored by now, so the message also
    // appears if the page closed during the reload.
    UserNotice::current().showToast(S::texts().setCoverSuccess());
}

QCoro::Task<> FlatStreamSeriesPage::removeFromSeries(StreamBook book)
{
    // The only book in the grid is not taken out; the user gets a message and nothing is written.
    // The count is that of the shown books.
    if (books_.size() == 1) {
        UserNotice::current().showToast(S::texts().bookRequire());
        co_return;
    }
    if (!book.streamBookId) {
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    co_await FlatStreamOps::removeStreamBookFromSeries(options_.seriesId, *book.streamBookId);
    if (!self) {
        co_return;
    }
    co_await loadData();
    if (self) {
        co_await refreshLibrary();
    }
}

QCoro::Task<> FlatStreamSeriesPage::removeTag(StreamBook book)
{
    if (!book.streamBookId || !options_.tagId) {
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    co_await FlatStreamOps::deleteStreamBookTag(*book.streamBookId, *options_.tagId);
    if (!self) {
        co_return;
    }
    if (options_.tagBookIds) {
        // The id list is shared through its pointer, so this change is also seen by whoever else
        // holds it. It has to come before loadData, whose tag filter would otherwise let the book
        // through again.
        options_.tagBookIds->removeAll(*book.streamBookId);
    }
    co_await loadData();
    if (!self) {
        co_return;
    }
    if (options_.onChanged) {
        options_.onChanged();
    }
    // Both lists cover the whole series and ignore the tag. A tag with no books left therefore
    // does not close the page by itself; an empty series without sub-series does.
    if (allBooks_.isEmpty() && subSeries_.isEmpty()) {
        emit closeRequested();
    }
}

// Asks first, then deletes the books one after another and, with thenSeries, the series itself
// after the last of them. A failed book stops the run and keeps the series. An empty list is
// accepted only together with thenSeries, which is the case of a series that has no books.
QCoro::Task<> FlatStreamSeriesPage::confirmDeleteBooks(QList<StreamBook> books, bool thenSeries)
{
    if (books.isEmpty() && !thenSeries) {
        co_return;
    }
    QPointer<FlatStreamSeriesPage> self(this);
    const S& s = S::texts();
    // The files on the server go only when asked: the box starts unticked.
    auto* dialog = new DesktopDialog(this, s.delete_());
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(dialog->createContentText(thenSeries ? s.deleteSeriesBooksHint()
                                                : books.size() == 1 ? s.sureDelete() : s.deleteBookHint()));
    QPointer<QCheckBox> onServer;
    // The box is offered only where the mount can delete files and there are books to delete.
    // Without it ticked stays false and only the stored book and its cache go.
    if (stream_.canDeleteMountedFiles() && !books.isEmpty()) {
        onServer = new QCheckBox(books.size() == 1 ? s.alsoDeleteServerFileOne() : s.alsoDeleteServerFiles(books.size()));
        onServer->setObjectName(QStringLiteral("flatSeriesDeleteOnServer"));
        onServer->setChecked(false);
        layout->addWidget(onServer);
    }
    dialog->setContent(content);
    QPointer<DesktopDialog> shown(dialog);
    dialog->addAction(s.cancel(), [shown]() {
        if (shown) {
            shown->close(false);
        }
    });
    QPushButton* confirm = dialog->addAction(s.delete_(), [shown]() {
        if (shown) {
            shown->close(true);
        }
    });
    confirm->setObjectName(QStringLiteral("confirmation-yes"));
    dialog->open();
    const SharedFuture<QVariant> answered = dialog->result();
    // Read before the answer: the dialog deletes itself once closed.
    auto ticked = std::make_shared<bool>(false);
    if (onServer) {
        connect(onServer, &QCheckBox::toggled, dialog, [ticked](bool on) { *ticked = on; });
    }
    const QVariant answer = co_await answered;
    // An answer that is not set converts to false, so a dialog closed without a choice counts as
    // cancelled.
    if (!self || !answer.toBool()) {
        co_return;
    }
    const bool alsoOnServer = *ticked;
    StreamBookController& stream = stream_;
    // The progress display is used for a selection or a whole series; a single book from its menu
    // is deleted without it. With no main controller registered, main is null and the deletion
    // runs without a display.
    const bool overlay = selection_.isSelecting || thenSeries;
    auto* main = overlay ? ControllerRegistry::instance().tryFind<MainController>() : nullptr;
    std::optional<QString> failedFile;
    bool failed = false;
    try {
        for (int i = 0; i < books.size(); ++i) {
            if (main) {
                main->loadingUpdate(s.deleting(), s.deletingBooks() + QStringLiteral(" （") + QString::number(i + 1) +
                                                      QLatin1Char('/') + QString::number(books.size()) + QStringLiteral("）"));
            }
            if (alsoOnServer) {
                const CloudFileInfo entry = bookFile(books[i]);
                // The name is set before the call and cleared only after success, so it is still
                // there for the message when the call throws instead of returning false.
                failedFile = entry.name;
                const bool gone = co_await stream.deleteMountedBookFile(books[i], entry);
                if (!gone) {
                    failed = true;
                    // Stops at the first file that cannot be deleted. Of five books with the third
                    // failing, the first two are gone and the last two are untouched.
                    break;
                }
                failedFile.reset();
            } else {
                co_await stream.deleteStreamBookAndCache(books[i]);
            }
        }
        if (!failed && thenSeries) {
            co_await FlatStreamOps::deleteStreamSeries(options_.seriesId);
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("flat series delete"), errorText(error));
        failed = true;
    }
    // Placed after the catch, so the progress display ends after success, a failed file and an
    // exception alike.
    if (main) {
        main->loadingEnd();
    }
    if (failed) {
        // The books from that one on stay, and so does the selection.
        if (failedFile) {
            UserNotice::current().showError(FailedFilesText::serverDeletes({*failedFile}));
        } else {
            UserNotice::current().showToast(s.failure());
        }
    }
    if (!self) {
        co_return;
    }
    if (!failed) {
        selection_.clear();
    }
    if (!failed && thenSeries) {
        // The library is read again before the page closes, and there is no loadData because the
        // series no longer exists.
        co_await refreshLibrary();
        if (self) {
            emit self->closeRequested();
        }
        co_return;
    }
    // Also reached after a failure: some books may be gone by then, and page and library have to
    // show what is left.
    co_await loadData();
    if (self) {
        co_await self->refreshLibrary();
    }
}

void FlatStreamSeriesPage::openBook(const StreamBook& book, bool autoStartRead)
{
    if (!mount_) {
        return;
    }
    StreamSeriesPageParts::SeriesBookOpening opening;
    opening.page = this;
    opening.stream = &stream_;
    opening.mount = *mount_;
    opening.file = bookFile(book);
    opening.row = book;
    opening.direct = autoStartRead;
    // The shown books; the read button's book may stand only among the sub-series' books.
    const bool shown = std::any_of(books_.cbegin(), books_.cend(),
                                   [&book](const StreamBook& other) { return other.uniqueId == book.uniqueId; });
    // The files of the list the book belongs to go along with it. If a sub-series has A, B and C
    // and a tag shows A and B, a tap on A passes A and B, while the read button on C passes all
    // three.
    for (const StreamBook& other : shown ? books_ : subSeriesBooks_) {
        opening.seriesFiles.append(bookFile(other));
    }
    opening.contextKey = readingContextKey(options_.seriesId, subSeriesId_);
    QPointer<FlatStreamSeriesPage> self(this);
    // Ends the opening state and loads again, so that the read marks, the reading time and the
    // book to continue match what was stored while the book was open.
    opening.closed = [self]() -> QCoro::Task<> {
        self->opening_ = false;
        return self->loadData();
    };
    launchShown(StreamSeriesPageParts::openSeriesBook(std::move(opening)), QStringLiteral("flat series book"));
}

void FlatStreamSeriesPage::readButtonTapped()
{
    // The full sub-series comes before the shown books, as it does for the recent book, so in tag
    // mode the read button is not limited to the tag's books.
    const QList<StreamBook>& context = !subSeriesBooks_.isEmpty() ? subSeriesBooks_ : books_;
    if (const std::optional<StreamBook> target = StreamSeriesPageParts::takeReadTarget(opening_, recentBook_, context)) {
        // Rebuilt before the book opens, so that the read button is drawn with the present value
        // of opening_.
        rebuild();
        openBook(*target, true);
    }
}

// The page keeps a reference to the stream controller, so that has to outlive the sheet. The
// options are moved into the page maker, which openSheet is given to build the page.
QCoro::Task<> FlatStreamSeriesPage::open(QPointer<QWidget> context, StreamBookController& stream, Options options)
{
    // Named, of the parameter's own type: g++ 12 mishandles a lambda converted at a coroutine call.
    std::function<QWidget*()> makePage = StreamSeriesPageParts::pageMaker<FlatStreamSeriesPage>(&stream, std::move(options));
    co_await StreamSeriesPageParts::openSheet(context, std::move(makePage));
}
