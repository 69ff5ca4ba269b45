/*
 * Shows the books of one series as a header above a grid of covers, and runs the actions on them:
 * open, select, move, mark, remove, delete. A SeriesPageController holds the data, and its changed
 * signal leads to rebuild(), which makes a new header and refills the one lasting grid. The grid
 * reports taps and drags back to the page, which owns the selection and hands the grid a copy.
 * Changes to books run as coroutines that write first, then reload the controller and tell the
 * opener through options_.onChanged. Since the page can close while they wait, they hold it by
 * QPointer and test that again after waiting.
 */
#include "app/user_page/series_page.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/series_page_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/service/series_reading_time.h"
#include "app/service/shown_task.h"
#include "app/ui/library/book_cover.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/ui/navigation_icons.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/detail_bottom_sheet.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/series_management_menu.h"
#include "app/user_widget/series_sort_menu_widget.h"
#include "app/user_widget/series_widget/series_book_actions.h"
#include "app/user_widget/series_widget/series_cover_drag_selection.h"
#include "app/user_widget/series_widget/series_header.h"
#include "app/user_widget/series_widget/series_read_button.h"
#include "app/user_widget/series_widget/series_tool_button.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/sub_series_selection_sheet.h"
#include "app/user_widget/sub_series_selector.h"
#include "app/user_widget/marked_as_label.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace {

// One list shared by all pages in the process. The constructor appends, the destructor removes,
// and openControllers searches it. The entries are QPointers, so a controller that is destroyed
// reads as null instead of dangling.
QList<QPointer<SeriesPageController>>& liveSeriesControllers()
{
    static QList<QPointer<SeriesPageController>> live;
    return live;
}

// A setting counts as on when its stored text is exactly "true". A missing setting falls back to
// "false", and any other spelling, such as "True" or "1", is off.
bool seriesPageSettingOn(const QString& key)
{
    return CoverStyleSettings::text(key, QStringLiteral("false")) == QLatin1String("true");
}

// Decides whether a tap goes straight to the reader or to the details sheet. tapBook,
// readButtonTapped and bookMenu all ask here, so the menu's details entry stays in step with what
// a tap does.
bool seriesPageDirectRead(const Book& book)
{
    const bool single = CoverStyleSettings::text(QStringLiteral("singleClickDirectRead"), QStringLiteral("false"))
                        == QLatin1String("true");
    return BookOpenService::shouldDirectRead(book, single);
}

} // namespace

namespace detail {

// The covers of the shown books. Taps open or toggle; while selecting, a horizontal drag
// that starts on a cover toggles the run of covers to the pointer against the selection
// as it was, and the view scrolls near its edges.
class SeriesBookGridView : public QWidget {
public:
    // Left and right margin of the grid, in the widget's own pixels.
    static constexpr double sidePadding = 12;

    // The page is kept as a back pointer, not as the Qt parent; the caller must give the grid a
    // parent itself. The page's scroll area has to exist already, because the drag selection is
    // handed it here.
    explicit SeriesBookGridView(SeriesPage* page) : QWidget(nullptr), page_(page)
    {
        setObjectName(QStringLiteral("seriesBookGrid"));
        setMouseTracking(true);
        // Covers come from a shared cache that may still be loading them. When it reports one
        // ready the whole grid is repainted, without finding out which cell was waiting.
        connect(&CoverImageCache::shared(), &CoverImageCache::ready, this, qOverload<>(&QWidget::update));
        holder_ = new LongPressMenuHolder(this);
        // An empty rectangle tells the holder that the point is on no cover, as in the gaps and
        // margins.
        holder_->setCellFinder([this](QPoint at) {
            const int index = indexAt(at);
            return index >= 0 && index < books_.size() ? cellRect(index).toAlignedRect() : QRect();
        });
        // The menu is built when it is asked for, so it reflects the book's state and the settings
        // at that moment.
        holder_->setItemsBuilder([this](QPoint at) -> QCoro::Task<QList<LongPressMenuItem>> {
            const int index = indexAt(at);
            QList<LongPressMenuItem> items;
            if (index >= 0 && index < books_.size() && page_) {
                items = page_->bookMenu(books_[index]);
            }
            co_return items;
        });
        // A drag has to begin exactly on a cover, so the start point uses indexAt. Later points
        // use the nearest cover instead, so the run keeps following the pointer across gaps and
        // margins. Both paths mirror the point first for right-to-left layouts.
        drag_ = new SeriesCoverDragSelection(
            this, page->scrollArea(),
            [this](QPoint at, bool start) { return start ? indexAt(at) : layout().indexNear(mirrored(at), false); },
            [this]() { return page_ ? page_->selection().selectedIds : QList<qint64>(); },
            [this](const QList<qint64>& ids) {
                if (page_) {
                    page_->replaceSelection(ids);
                }
            });
    }

    // Takes a full snapshot of what to draw. The page must call this again after any change of
    // books or selection, since the grid does not look at the page's selection when painting.
    void setBooks(QList<Book> books, QString appPath, const SeriesBookSelection& selection)
    {
        books_ = std::move(books);
        appPath_ = std::move(appPath);
        selecting_ = selection.isSelecting;
        selected_ = selection.idSet();
        // Long-press menus and selecting exclude each other: a press on a cover must be free to
        // start a drag.
        holder_->setEnabled(!selecting_);
        // The drag selection needs the ids in display order to work out the run between two
        // covers. Outside selection mode it gets an empty list, so there is no run to select.
        drag_->setOrderedIds(selecting_ ? orderedIds() : QList<qint64>());
        updateGeometry();
        // The minimum height is what makes the scroll area scroll. It is rounded up so that a
        // fractional last row is not cut off.
        setMinimumHeight(int(std::ceil(layout().height())));
        update();
    }
    QList<qint64> orderedIds() const
    {
        QList<qint64> ids;
        for (const Book& book : books_) {
            ids << book.bookId;
        }
        return ids;
    }
    // Computed afresh on each call and not cached, so painting, hit testing and height agree on
    // the current width and cover settings. The width is held at 1 or more, as the widget may
    // still have no size.
    LibraryCoverGrid layout() const
    {
        const double coverWidth = LibraryCoverGrid::coverWidthFromSetting(
            CoverStyleSettings::text(QStringLiteral("coverWidth"), QStringLiteral("130")));
        return LibraryCoverGrid(int(books_.size()), std::max(1, layoutWidth()), QMarginsF(sidePadding, 10, sidePadding, 20),
                                coverWidth, CoverStyleSettings::gridChildAspectRatio());
    }
    // The cells stretch to the width, so the grid's height grows with it: laid out in the
    // width the scroll area leaves beside a scroll bar, shown or not, the grid cannot make
    // the bar come and go by its own height (a loop of resizes that ran out of stack).
    int layoutWidth() const
    {
        const QScrollArea* area = nullptr;
        for (const QWidget* up = parentWidget(); up && !area; up = up->parentWidget()) {
            area = qobject_cast<const QScrollArea*>(up);
        }
        if (!area) {
            // Without a scroll area above it the grid has no bar to leave room for.
            return width();
        }
        // With an area 800 wide, no frame and a bar of 16, this gives 784, and a grid 800 wide is
        // laid out in 784. When the bar appears and the grid itself shrinks to 784, the layout
        // stays the same.
        const int besideBar = area->width() - 2 * area->frameWidth() - area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
        return std::min(width(), besideBar);
    }
    // Columns run from the right in a right-to-left layout: positions are mirrored
    // before the grid's arithmetic, cells after it.
    QPointF mirrored(QPointF at) const { return isRightToLeft() ? QPointF(width() - at.x(), at.y()) : at; }
    // Takes a point in widget coordinates. Callers still check the result against both ends of
    // books_, since a point may lie on no book.
    int indexAt(QPointF at) const { return layout().indexAt(mirrored(at)); }
    QRectF cellRect(int index) const
    {
        // In a right-to-left widget 400 wide, a cell from x 12 to 132 moves to 268 to 388: the new
        // left edge is the width minus the old right edge.
        const QRectF cell = layout().cellRect(index);
        return isRightToLeft() ? QRectF(width() - cell.right(), cell.top(), cell.width(), cell.height()) : cell;
    }
    bool hasHeightForWidth() const override { return true; }
    // The offered width is ignored on purpose of consistency with layout(), which derives its own
    // from the scroll area. The answer therefore matches the minimum height set in setBooks and
    // resizeEvent.
    int heightForWidth(int) const override { return int(std::ceil(layout().height())); }
    SeriesCoverDragSelection& drag() const { return *drag_; }

protected:
    // Draws just the cells that touch the exposed band, so a long series costs no more per repaint
    // than the rows in view.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const LibraryCoverGrid grid = layout();
        const ColorScheme scheme = DesktopTheme::of(this);
        const CoverCellSettings settings = CoverCellSettings::current();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1: a rectangle at 0
        // with height 100 has bottom 99 and asks for the band 0 to 100. The range found excludes
        // last, as the loop shows.
        const auto [first, last] = grid.cellsInBand(event->rect().top(), event->rect().bottom() + 1);
        for (int i = first; i < last && i < books_.size(); ++i) {
            BookCover cover;
            cover.book = books_[i];
            cover.appPath = appPath_;
            cover.selectionMode = selecting_;
            // The check box is given a value in selection mode alone; otherwise it keeps its
            // default.
            if (selecting_) {
                cover.selectionCheckBox = selected_.contains(books_[i].bookId);
            }
            const QRectF cell = cellRect(i);
            // Filled in by paint() with the area the cover really took. The selection outline
            // follows that area, and falls back to the whole cell when it is empty.
            QRectF drawn;
            cover.paint(painter, cell, settings, scheme, devicePixelRatioF(), CoverImageCache::shared(), &drawn);
            if (selecting_ && selected_.contains(books_[i].bookId)) {
                painter.setPen(QPen(scheme.primary(), 3));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(drawn.isEmpty() ? cell : drawn, 6, 6);
            }
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A drag's release stays with the drag selection.
        if (event->button() != Qt::LeftButton) {
            return;
        }
        // books_ was set from the controller's visibleBooks, so this index is valid for the page's
        // list as well; tapBook checks the range once more on its side.
        const int index = indexAt(event->position().toPoint());
        if (index >= 0 && index < books_.size() && page_) {
            page_->tapBook(index);
        }
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // A new width can change the number of columns and the cell size, and with them the
        // height. Without this the last rows could be out of reach after a resize.
        setMinimumHeight(int(std::ceil(layout().height())));
    }

private:
    // Guards the callbacks given to the menu holder and the drag selection, which reach the page
    // through this pointer.
    QPointer<SeriesPage> page_;
    QList<Book> books_;
    QString appPath_;
    bool selecting_ = false;
    // A copy of the page's selected ids for quick lookup while painting. The page's selection_
    // stays the one that is edited.
    QSet<qint64> selected_;
    LongPressMenuHolder* holder_ = nullptr;
    SeriesCoverDragSelection* drag_ = nullptr;
};

} // namespace detail

// Builds the lasting parts, which are the controller, the scroll area and the grid, and leaves the
// rest to rebuild(). The order matters: the controller must exist before the signals are
// connected, and the scroll area before the grid.
SeriesPage::SeriesPage(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("seriesPage"));
    controller_ = new SeriesPageController(options_.seriesId, !isTagSeriesMode(), options_.initialSubSeriesId, options_.bookIds, this);
    liveSeriesControllers().append(controller_);
    if (SyncServiceController* sync = options_.sync) {
        // A download or a local deletion changed the rows of a book of this series.
        connect(sync, &SyncServiceController::bookFilesChanged, this, [this](QList<qint64>, QList<qint64> seriesIds) {
            // The signal names all series that were touched, so pages showing other series skip
            // the reload.
            if (controller_ && seriesIds.contains(controller_->seriesId)) {
                launchDetached(controller_->updateData(), QStringLiteral("series after a sync transfer"));
            }
        });
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("seriesPageScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    // Made once and kept for the life of the page. rebuild() moves it in and out of the column but
    // does not delete it, so a drag or a press in progress keeps its widget.
    grid_ = new detail::SeriesBookGridView(this);
    // Owned by the column from the start: shown without a parent it would open as a window
    // of its own and take the keyboard from the app's.
    grid_->setParent(body);
    grid_->hide();
    scroll_->setWidget(body);
    layout->addWidget(scroll_);
    connect(controller_, &SeriesPageController::changed, this, &SeriesPage::rebuild);
    if (QPointer<BookRoomPageController> library = options_.library) {
        // A change in the library repaints the covers without a rebuild, because the page's own
        // list comes from its controller.
        connect(library, &BookRoomPageController::changed, grid_, qOverload<>(&QWidget::update));
    }
    // The first build works with whatever the controller holds at this point; later ones follow
    // its changed signal.
    rebuild();
}

// This body runs before QObject deletes the child controller, so the comparison still finds its
// entry. Entries that have already become null are swept out on the way.
SeriesPage::~SeriesPage()
{
    liveSeriesControllers().removeIf([this](const QPointer<SeriesPageController>& c) { return !c || c == controller_; });
}

// Finds the controllers of open pages that show this series; there can be several if it is open
// more than once. The pointers are plain, so use them at once and do not keep them across an
// await.
QList<SeriesPageController*> SeriesPage::openControllers(qint64 seriesId)
{
    QList<SeriesPageController*> found;
    for (const QPointer<SeriesPageController>& c : liveSeriesControllers()) {
        if (c && c->seriesId == seriesId) {
            found << c.data();
        }
    }
    return found;
}

// Names a reading context by series and sub-series, so that two sub-series of one series do not
// share one. Series 7 with sub-series 3 gives "local_series_7_3", and without a sub-series
// "local_series_7_null".
QString SeriesPage::readingContextKey(qint64 seriesId, std::optional<qint64> subSeriesId)
{
    return QStringLiteral("local_series_%1_%2").arg(seriesId).arg(subSeriesId ? QString::number(*subSeriesId) : QStringLiteral("null"));
}

void SeriesPage::launchChange(QCoro::Task<> task, const char* label)
{
    launchShown(std::move(task), QString::fromLatin1(label));
}

// Tears down the header and the empty state, empties the column and fills it again from the
// controller. It can run from a click on a button inside the header it replaces, which sets how
// the old widgets are disposed of.
void SeriesPage::rebuild()
{
    // The ids were picked in the sub-series noted by startSelection. Once another one is shown
    // they no longer match the covers in view, so the selection is dropped.
    if (controller_->selectedSubSeriesId != selectionSubSeriesId_ && selection_.isSelecting) {
        selection_.clear();
    }
    if (header_) {
        column_->removeWidget(header_);
        header_->hide();
        // deleteLater and not delete, because the cancel button that led here through
        // clearSelection lives in this header and is still sending its signal. The header is
        // hidden first, as it exists until control returns to the event loop.
        header_->deleteLater();
        header_ = nullptr;
    }
    if (empty_) {
        column_->removeWidget(empty_);
        empty_->deleteLater();
        empty_ = nullptr;
    }
    column_->removeWidget(grid_);
    // What remains are items without a live widget, such as the stretch added at the end. Left in
    // place, one more would pile up with each rebuild.
    while (QLayoutItem* item = column_->takeAt(0)) {
        delete item;
    }
    // An id of 0 means that the controller has no series to show. There is then no header, so this
    // state needs a close button of its own.
    if (controller_->series.seriesId == 0) {
        empty_ = new EmptyListState(navigationIcon(NavigationIcon::book, 64), S::texts().noBook(), false);
        empty_->setObjectName(QStringLiteral("seriesPageNoBooks"));
        column_->addWidget(empty_, 1);
        auto* close = seriesToolButton(QStringLiteral("seriesPageClose"), QStringLiteral("✕"), S::texts().close());
        connect(close, &QToolButton::clicked, this, &SeriesPage::closeRequested);
        // As a child of the empty state the button is deleted along with it at the next rebuild.
        close->setParent(empty_);
        // Placed by hand near the top right, outside any layout. A page 400 wide puts it at x 344;
        // a page narrower than 56 puts it at 0 and not off the left edge.
        close->move(std::max(0, width() - 56), 15);
        grid_->hide();
        return;
    }
    header_ = buildHeader();
    column_->addWidget(header_);
    // The series exists but shows no books, so the header stays: its sub-series selector and menus
    // are still needed to get out of this state.
    if (controller_->visibleBooks.isEmpty()) {
        empty_ = new EmptyListState(navigationIcon(NavigationIcon::book, EmptyListState::iconSize), S::texts().noBook(), true);
        empty_->setObjectName(QStringLiteral("seriesPageEmpty"));
        empty_->setContentsMargins(24, 24, 24, 24);
        column_->addWidget(empty_);
    }
    grid_->setBooks(controller_->visibleBooks, options_.appPath, selection_);
    column_->addWidget(grid_);
    grid_->show();
    // Takes up the spare height, so a short list stays at the top of the page.
    column_->addStretch(1);
}

// Makes the row with the start or continue button and, if there is a description, the details
// button. The choice of list here must match the one in readButtonTapped, or the label would
// promise something other than what the click does.
QWidget* SeriesPage::buildReadRow()
{
    const QList<Book>& list = controller_->subSeriesBooks.isEmpty() ? controller_->visibleBooks : controller_->subSeriesBooks;
    const std::optional<Book> recent = controller_->recentReadBook;
    const S& s = S::texts();
    auto* row = new QWidget;
    row->setMaximumWidth(SeriesReadButton::maxWidth + 60);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The last argument is true when there is neither a recent book nor a list, which is the very
    // case in which readButtonTapped returns without opening anything.
    auto* button = new SeriesReadButton(recent ? s.continueRead() : s.startRead(),
                                        recent ? std::optional<QString>(recent->name) : std::nullopt, list.isEmpty() && !recent);
    connect(button, &QAbstractButton::clicked, this, &SeriesPage::readButtonTapped);
    layout->addWidget(button, 1);
    const QString description = DetailBottomSheet::cleanDescription(controller_->description());
    // A description that is blank after cleaning gets no button, as the sheet behind it would be
    // empty.
    if (!description.trimmed().isEmpty()) {
        auto* info = seriesToolButton(QStringLiteral("seriesViewDetails"), QStringLiteral("ⓘ"), s.viewDetails());
        info->setFixedSize(50, 50);
        connect(info, &QToolButton::clicked, this, [this, description]() { DetailBottomSheet::show(this, description); });
        layout->addWidget(info);
    }
    return row;
}

// Returns one of two sets: the selection menu with cancel while selecting, or else sort, select
// and close. The widgets have no parent yet; buildHeader passes them on to the header.
QList<QWidget*> SeriesPage::buildActions()
{
    const S& s = S::texts();
    QList<QWidget*> actions;
    if (selection_.isSelecting) {
        auto* menuButton = seriesToolButton(QStringLiteral("seriesSelectionActions"), QStringLiteral("⋯"), s.pageActions());
        menuButton->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(menuButton);
        const bool has = !selection_.selectedIds.isEmpty();
        // Shared by all entries of the menu: each is disabled while nothing is selected. The page
        // is the connection's context, so an entry does nothing once the page is gone.
        const auto add = [&](const QString& text, const char* key, std::function<void()> act) {
            QAction* a = menu->addAction(text);
            a->setObjectName(QString::fromLatin1(key));
            a->setEnabled(has);
            connect(a, &QAction::triggered, this, std::move(act));
        };
        // With no sub-series selected the value -1 stands in, so each sub-series with a real id
        // counts as another one to move to.
        const bool otherSub = std::any_of(controller_->subSeries.begin(), controller_->subSeries.end(), [this](const SubSeries& sub) {
            return sub.subSeriesId != controller_->selectedSubSeriesId.value_or(-1);
        });
        QPointer<SeriesPage> self(this);
        const bool tagMode = isTagSeriesMode();
        // Reading lists hold one privacy family: a mixed selection has no list to go to.
        std::optional<bool> privacy;
        bool onePrivacy = true;
        for (const Book& book : controller_->visibleBooks) {
            if (selection_.contains(book.bookId)) {
                // Compares each selected book with the one before it. Selected books that are
                // public, then private, clear onePrivacy, and it stays cleared whatever follows.
                if (privacy && *privacy != book.isPrivate) {
                    onePrivacy = false;
                }
                privacy = book.isPrivate;
            }
        }
        if (otherSub && controller_->subSeries.size() > 1 && !tagMode) {
            add(s.moveToOtherSubSeries(), "moveToSubSeries", [self]() {
                // The ids are read when the entry is triggered, not when the menu is built, so
                // changes made by dragging in between are included.
                launchShown(moveToSubSeries(self, self->selectedInOrder()), QStringLiteral("move to sub-series"));
            });
        }
        // A lambda because the entry sits at different places in the two modes: alone in tag mode,
        // after the tag entry otherwise.
        const auto addToReadingList = [&]() {
            // With nothing selected there is no privacy to read, and false fills in; the entry is
            // disabled then anyway.
            const bool listPrivacy = privacy.value_or(false);
            add(s.addToReadingList(), "addToReadingList", [self, listPrivacy]() {
                // The coroutine captures nothing and takes its data as parameters. Parameters are
                // copied into the coroutine's frame, while captures would live in this temporary
                // lambda and be gone after the first suspension. The other inline coroutines that
                // are called at once here follow the same pattern.
                launchShown([](QPointer<SeriesPage> page, bool isPrivate) -> QCoro::Task<> {
                    if (!page) {
                        co_return;
                    }
                    const bool added = co_await ReadingListActions::pick(page.data(), ReadingListScope::local(isPrivate),
                                                                         page->selectedInOrder());
                    // The page may have closed while the list was being picked, so it is tested
                    // again before it is touched.
                    if (added && page) {
                        page->clearSelection();
                    }
                }(self, listPrivacy), QStringLiteral("add to reading list"));
            });
            // Replaces the enabled state that add() has just set. It relies on the new entry being
            // the last action in the menu, so nothing may be added in between.
            menu->actions().back()->setEnabled(has && onePrivacy);
        };
        if (tagMode) {
            addToReadingList();
        }
        // Tag mode stops at the reading list entry. The ones below change the books' tags or
        // series, or delete the books.
        if (!tagMode) {
        add(s.joinTag(), "addTags", [self]() {
            launchShown([](QPointer<SeriesPage> page) -> QCoro::Task<> {
                const LibraryParts parts{page->options_.library, page->options_.tags};
                const bool changed = co_await SeriesBookActions::addSeriesBookTags(page.data(), parts, page->selectedInOrder());
                if (changed && page) {
                    // A cancelled sheet reports no change, and then the selection is kept and
                    // nothing is reloaded.
                    co_await refreshAfterChange(page);
                }
            }(self), QStringLiteral("add tags"));
        });
        addToReadingList();
        add(s.moveToOtherSeries(), "moveToSeries", [self]() {
            launchShown([](QPointer<SeriesPage> page) -> QCoro::Task<> {
                const LibraryParts parts{page->options_.library, page->options_.tags};
                const bool changed = co_await SeriesBookActions::moveSeriesBooks(
                    page.data(), parts, page->selectedInOrder(), page->options_.seriesId, page->controller_->series.isPrivate);
                if (changed && page) {
                    co_await refreshAfterChange(page);
                }
            }(self), QStringLiteral("move to series"));
        });
        add(s.leaveOutSeries(), "removeFromSeries", [self]() {
            launchShown(self->removeSelectedFromSeries(), QStringLiteral("remove from series"));
        });
        add(s.delete_(), "deleteSelected", [self]() { launchShown(self->deleteSelected(), QStringLiteral("delete books")); });
        }
        menuButton->setMenu(menu);
        actions << menuButton;
        auto* cancel = seriesToolButton(QStringLiteral("seriesCancelSelection"), QStringLiteral("✕"), s.cancelSeriesMultiSelect());
        connect(cancel, &QToolButton::clicked, this, &SeriesPage::clearSelection);
        actions << cancel;
        return actions;
    }
    SeriesSortMenuWidget::Options sort;
    sort.seriesId = options_.seriesId;
    // The sort callbacks hold the controller, and not the page, since storing the order needs
    // nothing else. If the controller is gone they do nothing.
    QPointer<SeriesPageController> controller(controller_);
    QPointer<SeriesPage> self(this);
    sort.store = [controller](QString method, QString ascending) -> QCoro::Task<> {
        if (controller) {
            co_await controller->setSeriesSortMethod(method, ascending);
        }
    };
    sort.followLibrary = [controller]() -> QCoro::Task<> {
        if (controller) {
            co_await controller->resetToFollowLibrary();
        }
    };
    sort.method = controller_->sortMethod();
    sort.ascending = controller_->sortAscending();
    sort.onChanged = [self]() {
        if (self && self->options_.onChanged) {
            self->options_.onChanged();
        }
    };
    // Tag-series mode shows a part of the series: no series-wide sort or management.
    if (!isTagSeriesMode()) {
        actions << new SeriesSortMenuWidget(sort);
    }
    // Without books there is nothing to select, so the button is left out.
    if (!controller_->visibleBooks.isEmpty()) {
        auto* select = seriesToolButton(QStringLiteral("seriesSelectMultiple"), QStringLiteral("☑"), s.seriesMultiSelect());
        connect(select, &QToolButton::clicked, this, &SeriesPage::startSelection);
        actions << select;
    }
    auto* close = seriesToolButton(QStringLiteral("seriesPageClose"), QStringLiteral("✕"), s.close());
    connect(close, &QToolButton::clicked, this, &SeriesPage::closeRequested);
    actions << close;
    return actions;
}

// Gathers the controller's current state into the options of a new SeriesHeader. Nothing in it
// updates itself later; a change shows up through the next rebuild.
QWidget* SeriesPage::buildHeader()
{
    SeriesHeader::Options header;
    header.seriesName = controller_->series.seriesName;
    header.books = controller_->subSeriesBooks;
    header.appPath = options_.appPath;
    const QList<SubSeries> readable = controller_->readableSubSeries();
    // A choice makes sense from two readable sub-series upward; with one or none the header has no
    // selector.
    if (readable.size() >= 2) {
        SubSeriesSelector::Options selector;
        selector.subSeries = readable;
        selector.selectedId = controller_->selectedSubSeriesId.value_or(0);
        selector.title = controller_->series.seriesName;
        selector.bookCounts = controller_->subSeriesBookCounts;
        for (const SubSeries& sub : readable) {
            // Cover files are named by id: with the app path "/data" and cover id 42 this gives
            // "/data/image/42.jpg". moveToSubSeries builds its paths the same way.
            selector.coverPaths.insert(sub.subSeriesId, options_.appPath + QStringLiteral("/image/")
                                                            + QString::number(sub.coverId) + QStringLiteral(".jpg"));
        }
        QPointer<SeriesPage> self(this);
        selector.onSelected = [self](qint64 id) {
            if (self) {
                // Cleared before the switch, so ids from the old sub-series cannot act on books
                // that are no longer shown.
                self->selection_.clear();
                launchShown(self->controller_->selectSubSeries(id), QStringLiteral("select sub-series"));
            }
        };
        header.subSeriesSelector = new SubSeriesSelector(selector);
    }
    QList<qint64> seconds;
    // Summed over the books of the sub-series, the same list the header receives, so the time and
    // the books describe one set.
    for (const Book& book : controller_->subSeriesBooks) {
        seconds << book.readTime;
    }
    header.readingSeconds = SeriesReadingTime::totalSeconds(seconds);
    header.readRow = buildReadRow();
    header.actions = buildActions();
    header.coverMenuEnabled = !selection_.isSelecting && !isTagSeriesMode();
    QPointer<SeriesPage> self(this);
    // Runs when the menu is opened, so it reads the series as it is then and not as it was when
    // the header was built.
    header.coverMenu = [self](QPoint) -> QCoro::Task<QList<LongPressMenuItem>> {
        QList<LongPressMenuItem> items;
        if (!self) {
            co_return items;
        }
        SeriesManagementMenu::Options menu;
        menu.series = self->controller_->series;
        menu.appPath = self->options_.appPath;
        menu.onRefresh = [self]() -> QCoro::Task<> {
            if (self) {
                co_await refreshAfterChange(self);
            }
        };
        QPointer<BookRoomPageController> library = self->options_.library;
        // The library is held apart from the page: after a deletion its list is reloaded even if
        // the page has closed.
        menu.onDeleted = [self, library]() -> QCoro::Task<> {
            if (library) {
                co_await library->getBookList();
            }
            if (self && self->options_.onChanged) {
                self->options_.onChanged();
            }
        };
        menu.onClosed = [self]() {
            if (self) {
                emit self->closeRequested();
            }
        };
        QPointer<SeriesPageController> controller(self->controller_);
        menu.setReadStatus = [controller](bool read) -> QCoro::Task<> {
            if (controller) {
                co_await controller->setSeriesReadStatus(read);
            }
        };
        items = SeriesManagementMenu(menu).build(self.data());
        co_return items;
    };
    return new SeriesHeader(header);
}

// Returns the chosen ids in the order the covers are shown, and leaves out ids that are not
// visible. With 5, 9 and 2 selected and 9, 2, 7 shown, the result is 9, 2.
QList<qint64> SeriesPage::selectedInOrder() const
{
    QList<qint64> ids;
    for (const Book& book : controller_->visibleBooks) {
        if (selection_.contains(book.bookId)) {
            ids << book.bookId;
        }
    }
    return ids;
}

void SeriesPage::startSelection()
{
    // Noted so that rebuild() can tell a later switch of sub-series from an ordinary refresh.
    selectionSubSeriesId_ = controller_->selectedSubSeriesId;
    selection_.isSelecting = true;
    rebuild();
}

void SeriesPage::clearSelection()
{
    selection_.clear();
    rebuild();
}

// Called for each change during a drag. It refreshes the grid alone: a full rebuild would replace
// the header and take the grid out of the column while the pointer is still down on it.
void SeriesPage::replaceSelection(const QList<qint64>& ids)
{
    selection_.replace(ids);
    grid_->setBooks(controller_->visibleBooks, options_.appPath, selection_);
}

// Selecting, a tap toggles the book; otherwise it opens the reader or the details sheet.
void SeriesPage::tapBook(int index)
{
    if (index < 0 || index >= controller_->visibleBooks.size()) {
        return;
    }
    // A copy and not a reference, as the controller may replace its list while the book is being
    // opened.
    const Book book = controller_->visibleBooks[index];
    if (selection_.isSelecting) {
        selection_.toggle(book.bookId);
        rebuild();
        return;
    }
    const QList<Book> list = controller_->visibleBooks;
    // Must be set before opening, so that the reader finds the list and position to carry on from.
    // The key ties it to this series and sub-series.
    ContinuousReadingService::setContext(ContinuousReadingService::localBooks(
        options_.appPath, list, index, readingContextKey(options_.seriesId, controller_->selectedSubSeriesId)));
    if (seriesPageDirectRead(book)) {
        BookOpenService::OpenOptions open;
        open.closeCurrentSheet = true;
        launchShown(BookOpenService::openBook(this, options_.appPath, book, open), QStringLiteral("open book"));
    } else {
        launchShown(BookOpenService::showSeriesBookInfo(this, options_.appPath, list, false, options_.seriesId, index, false),
                    QStringLiteral("series book details"));
    }
}

// Continues the recently read book, or starts with the first one in the list if there is none.
void SeriesPage::readButtonTapped()
{
    const QList<Book> list = controller_->subSeriesBooks.isEmpty() ? controller_->visibleBooks : controller_->subSeriesBooks;
    std::optional<Book> target = controller_->recentReadBook;
    if (!target && !list.isEmpty()) {
        target = list.front();
    }
    if (!target) {
        return;
    }
    // The recent book can be missing from the list, for example when it belongs to another
    // sub-series. The index is then -1: no reading context is set, and the plain details sheet is
    // shown instead of the one for a series.
    const auto at = std::find_if(list.begin(), list.end(), [&](const Book& b) { return b.bookId == target->bookId; });
    const int index = at == list.end() ? -1 : int(at - list.begin());
    if (index >= 0) {
        ContinuousReadingService::setContext(ContinuousReadingService::localBooks(
            options_.appPath, list, index, readingContextKey(options_.seriesId, controller_->selectedSubSeriesId)));
    }
    QPointer<SeriesPage> self(this);
    const Book book = *target;
    launchShown([](QPointer<SeriesPage> page, Book book, QList<Book> list, int index) -> QCoro::Task<> {
        // Copied before the first await, while the page is known to exist.
        const QString appPath = page->options_.appPath;
        const qint64 seriesId = page->options_.seriesId;
        if (seriesPageDirectRead(book)) {
            BookOpenService::OpenOptions open;
            open.closeCurrentSheet = true;
            co_await BookOpenService::openBook(page.data(), appPath, book, open);
        } else if (index >= 0) {
            co_await BookOpenService::showSeriesBookInfo(page.data(), appPath, list, false, seriesId, index, false);
        } else {
            co_await BookOpenService::showBookInfo(page.data(), appPath, book);
        }
        // Reading may have changed the progress and the recent book, so the button and covers need
        // fresh data.
        if (page) {
            co_await page->controller_->updateData();
        }
    }(self, book, list, index), QStringLiteral("read series"));
}

// Refuses a choice that would leave the series without books, and tells the user with a toast. It
// counts all books of the series, not just the visible ones: with books 1, 2, 3 the choice 1, 2
// passes, and 1, 2, 3 is refused even if it holds further ids. A controller without books lets
// anything through.
bool SeriesPage::keepsOneBook(const QList<qint64>& ids) const
{
    QSet<qint64> all;
    for (const Book& book : controller_->allBooks) {
        all.insert(book.bookId);
    }
    const QSet<qint64> chosen(ids.begin(), ids.end());
    if (!all.isEmpty() && all == (chosen & all)) {
        showDefaultToast(S::texts().bookRequire());
        return false;
    }
    return true;
}

// The common ending of the changes: reload this page, then the library, then tell the opener. It
// takes the page as a QPointer and accepts null, so callers may pass it on unchecked after their
// own awaits.
QCoro::Task<> SeriesPage::refreshAfterChange(QPointer<SeriesPage> self)
{
    if (!self) {
        co_return;
    }
    // Goes first, because the reload can trigger a rebuild, and that should not show a selection
    // of books that have just left.
    self->selection_.clear();
    // Taken before the await, so the library is reloaded even if the page closes in the meantime.
    QPointer<BookRoomPageController> library = self->options_.library;
    co_await self->controller_->updateData();
    if (library) {
        co_await library->getBookList();
    }
    if (self && self->options_.onChanged) {
        self->options_.onChanged();
    }
}

QCoro::Task<> SeriesPage::removeSelectedFromSeries()
{
    // Made while the page is certain to exist. After an await, this must not be used without
    // asking self.
    QPointer<SeriesPage> self(this);
    const QList<qint64> ids = selectedInOrder();
    if (!keepsOneBook(ids)) {
        co_return;
    }
    co_await SubSeriesOperations::detachBooksFromSeries(options_.seriesId, ids);
    co_await refreshAfterChange(self);
}

QCoro::Task<> SeriesPage::deleteSelected()
{
    QPointer<SeriesPage> self(this);
    // Fixed before the question is asked, so the answer applies to the books that were selected at
    // that time.
    const QList<qint64> ids = selectedInOrder();
    if (!keepsOneBook(ids)) {
        co_return;
    }
    const S& s = S::texts();
    const bool yes = co_await SeriesBookActions::confirm(self.data(), s.delete_(), s.deleteBookHint());
    if (!yes || !self) {
        co_return;
    }
    // Looked up after the confirmation. A book that disappeared from view while the question was
    // open is left out.
    QList<Book> books;
    for (const Book& book : self->controller_->visibleBooks) {
        if (ids.contains(book.bookId)) {
            books << book;
        }
    }
    try {
        QPointer<BookRoomPageController> library = self->options_.library;
        if (!library) {
            // Thrown into the handler below, so a closed library is reported to the user in the
            // same way as a failed deletion.
            throw StateError(QStringLiteral("The library is not open"));
        }
        co_await library->deleteListBook(books);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Delete series books failed: ") + errorText(error));
        showDefaultToast(S::texts().failure());
    }
    // Reached after a failure too, so the page shows what is really left. Unlike
    // refreshAfterChange, this path does not ask the library to reload its list.
    if (self) {
        self->selection_.clear();
        co_await self->controller_->updateData();
        if (self && self->options_.onChanged) {
            self->options_.onChanged();
        }
    }
}

// Asks for a target and moves the books there. Used for the selection and for a single book from
// its menu; an empty list ends it before the sheet opens.
QCoro::Task<> SeriesPage::moveToSubSeries(QPointer<SeriesPage> self, QList<qint64> ids)
{
    if (!self || ids.isEmpty()) {
        co_return;
    }
    QHash<qint64, QString> covers;
    for (const SubSeries& sub : self->controller_->subSeries) {
        // Covers are looked up just for sub-series that hold books.
        if (self->controller_->subSeriesBookCounts.value(sub.subSeriesId) > 0) {
            covers.insert(sub.subSeriesId, self->options_.appPath + QStringLiteral("/image/") + QString::number(sub.coverId)
                                               + QStringLiteral(".jpg"));
        }
    }
    const std::optional<qint64> picked = co_await SubSeriesSelectionSheet::show(
        self.data(), self->controller_->subSeriesBookCounts, covers, self->controller_->subSeries,
        self->controller_->selectedSubSeriesId, std::nullopt);
    // No value means that the sheet was closed without a choice, and nothing is moved.
    if (!picked || !self) {
        co_return;
    }
    co_await self->controller_->moveBooksToSubSeries(ids, *picked);
    if (self) {
        self->selection_.clear();
        self->rebuild();
        if (self->options_.onChanged) {
            self->options_.onChanged();
        }
    }
}

// Takes one book out of the series but keeps it in the library. The last visible book cannot be
// taken out; unlike keepsOneBook, this counts the books in view.
QCoro::Task<> SeriesPage::removeOne(QPointer<SeriesPage> self, Book book)
{
    if (!self) {
        co_return;
    }
    if (self->controller_->visibleBooks.size() <= 1) {
        showDefaultToast(S::texts().bookRequire());
        co_return;
    }
    // Noted before the change. The series stores its cover as a book id, so if that book leaves,
    // another must take its place.
    const bool wasCover = self->controller_->series.coverId == book.bookId;
    QVariantMap leave{{QStringLiteral("seriesId"), QStringLiteral("null")}, {QStringLiteral("seriesLevel"), 0}};
    co_await Ops::updateData(book.bookId, leave);
    if (!self) {
        co_return;
    }
    // Reloaded before the new cover is chosen, so that the front book is one that remained.
    co_await self->controller_->updateData();
    if (self && wasCover && !self->controller_->visibleBooks.isEmpty()) {
        co_await Ops::setSeriesCover(self->controller_->visibleBooks.front().bookId, self->options_.seriesId);
        if (self) {
            co_await self->controller_->updateData();
        }
    }
    co_await refreshAfterChange(self);
}

// The count is tested after the confirmation, on the state at that time, as the list may have
// changed while the question was open.
QCoro::Task<> SeriesPage::deleteOne(QPointer<SeriesPage> self, Book book)
{
    const S& s = S::texts();
    const bool yes = co_await SeriesBookActions::confirm(self.data(), s.delete_(), s.sureDelete());
    if (!yes || !self) {
        co_return;
    }
    if (self->controller_->visibleBooks.size() <= 1) {
        showDefaultToast(s.bookRequire());
        co_return;
    }
    const bool wasCover = self->controller_->series.coverId == book.bookId;
    QPointer<BookRoomPageController> library = self->options_.library;
    if (!library) {
        co_return;
    }
    co_await library->deleteBook(book.bookId, book.type);
    if (!self) {
        co_return;
    }
    co_await self->controller_->updateData();
    if (self && wasCover && !self->controller_->visibleBooks.isEmpty()) {
        // The deleted book was the cover, so the first book left takes over. The refresh that
        // follows makes the change visible.
        co_await Ops::setSeriesCover(self->controller_->visibleBooks.front().bookId, self->options_.seriesId);
    }
    co_await refreshAfterChange(self);
}

// Making a book private also takes it out of the series; making it public changes its privacy and
// leaves the series alone.
QCoro::Task<> SeriesPage::setOnePrivate(QPointer<SeriesPage> self, Book book, bool makePrivate)
{
    if (!self) {
        co_return;
    }
    // Taken now: the book is made private even when the page closes meanwhile.
    QPointer<BookRoomPageController> library = self->options_.library;
    if (makePrivate) {
        // A private book leaves its series, which may be public: the keep-one rule holds.
        if (self->controller_->visibleBooks.size() <= 1) {
            showDefaultToast(S::texts().bookRequire());
            co_return;
        }
        const bool wasCover = self->controller_->series.coverId == book.bookId;
        QVariantMap leave{{QStringLiteral("seriesId"), QStringLiteral("null")}, {QStringLiteral("seriesLevel"), 0}};
        co_await Ops::updateData(book.bookId, leave);
        // Picking a new cover needs the page's controller. If the page has closed this step is
        // skipped, but the privacy change below still goes ahead.
        if (self && wasCover) {
            co_await self->controller_->updateData();
            if (self && !self->controller_->visibleBooks.isEmpty()) {
                co_await Ops::setSeriesCover(self->controller_->visibleBooks.front().bookId, self->options_.seriesId);
            }
        }
    }
    if (library) {
        co_await library->setBookPrivate(book.bookId, makePrivate);
    }
    co_await refreshAfterChange(self);
}

// Removes the page's tag from one book. Pages opened without a tag id have nothing to remove, and
// it returns at once.
QCoro::Task<> SeriesPage::removeTagOfBook(QPointer<SeriesPage> self, Book book)
{
    if (!self || !self->options_.tagId) {
        co_return;
    }
    co_await Ops::deleteBookTag(*self->options_.tagId, book.bookId);
    if (!self) {
        co_return;
    }
    // The controller was created with a list of book ids from the options. The book is struck from
    // what it shows first, then the rest is reloaded.
    self->controller_->removeVisibleBookId(book.bookId);
    co_await self->controller_->updateData();
    if (!self) {
        co_return;
    }
    if (self->options_.onChanged) {
        self->options_.onChanged();
    }
    // With no book and no sub-series left the page has nothing to show, so it asks to be closed.
    // The page is tested again because onChanged may have closed it.
    if (self && self->controller_->visibleBooks.isEmpty() && self->controller_->subSeries.isEmpty()) {
        emit self->closeRequested();
    }
}

// Builds the long-press menu for one book. The entries keep copies of the book and the list, since
// they may run after the controller has reloaded. While selecting, the menu is empty.
QList<LongPressMenuItem> SeriesPage::bookMenu(const Book& book)
{
    if (selection_.isSelecting) {
        return {};
    }
    const S& s = S::texts();
    QPointer<SeriesPage> self(this);
    QList<LongPressMenuItem> items;
    // Returns a pointer into items so that the caller can set a colour or icon. It is valid until
    // the next entry is added, since the list may then move its storage.
    const auto item = [&](const char* key, const QString& label, std::function<void()> tap) {
        LongPressMenuItem entry;
        entry.key = QString::fromLatin1(key);
        entry.label = label;
        entry.onTap = std::move(tap);
        items << entry;
        return &items.back();
    };
    const QList<Book> list = controller_->visibleBooks;
    const int index = int(std::find_if(list.begin(), list.end(), [&](const Book& b) { return b.bookId == book.bookId; })
                          - list.begin());
    const QString appPath = options_.appPath;
    const qint64 seriesId = options_.seriesId;
    const bool tagMode = isTagSeriesMode();
    // Where a tap opens the reader, this entry is the way to the details. For other books a tap
    // already shows them, so it is left out.
    if (seriesPageDirectRead(book)) {
        const QString contextKey = readingContextKey(seriesId, controller_->selectedSubSeriesId);
        item("viewDetails", s.viewDetails(), [self, list, index, appPath, seriesId, tagMode, contextKey]() {
            if (tagMode) {
                ContinuousReadingService::setContext(ContinuousReadingService::localBooks(appPath, list, index, contextKey));
            }
            launchShown(BookOpenService::showSeriesBookInfo(self.data(), appPath, list, false, seriesId, index, false),
                        QStringLiteral("series book details"));
        });
    }
    items << BookMenu::longPressItems({ReadingListActions::forBook(self.data(), book)}, DesktopTheme::of(this).role(QStringLiteral("error")));
    if (seriesPageSettingOn(QStringLiteral("enableBookRating"))) {
        item("bookRating", s.bookRating(), [self, book]() {
            launchShown([](QPointer<SeriesPage> page, Book b) -> QCoro::Task<> {
                const bool rated = co_await LibraryPageSheets::instance().rateBook(page.data(), b);
                if (rated) {
                    co_await refreshAfterChange(page);
                }
            }(self, book), QStringLiteral("book rating"));
        });
    }
    // Tag mode ends here with a short menu: it shows a part of the series, so entries that change
    // the series itself are not offered.
    if (tagMode) {
        if (options_.tagId) {
            LongPressMenuItem* leave = item("removeTag", s.remove(), [self, book]() {
                launchShown(removeTagOfBook(self, book), QStringLiteral("remove tag"));
            });
            leave->labelColor = DesktopTheme::of(this).role(QStringLiteral("error"));
            leave->icon = QStringLiteral("⇥");
        }
        return items;
    }
    item("setCover", s.setCover(), [self, book, seriesId]() {
        launchShown([](QPointer<SeriesPage> page, qint64 bookId, qint64 series) -> QCoro::Task<> {
            co_await Ops::setSeriesCover(bookId, series);
            co_await refreshAfterChange(page);
            showDefaultToast(S::texts().setCoverSuccess());
        }(self, book.bookId, seriesId), QStringLiteral("set series cover"));
    });
    item("editInformation", s.editInformation(), [self, book]() {
        launchShown([](QPointer<SeriesPage> page, Book b) -> QCoro::Task<> {
            const bool saved = co_await LibraryPageSheets::instance().editBookInfo(page.data(), b);
            if (saved) {
                co_await refreshAfterChange(page);
            }
        }(self, book), QStringLiteral("edit book"));
    });
    item("editCover", s.editCover(), [self, book, appPath]() {
        launchShown([](QPointer<SeriesPage> page, Book b, QString path) -> QCoro::Task<> {
            // The page may be null by now, and the library is then null as well.
            QPointer<BookRoomPageController> library = page ? page->options_.library : QPointer<BookRoomPageController>();
            co_await LibraryPageSheets::instance().changeCover(page.data(), library, b, path);
            co_await refreshAfterChange(page);
        }(self, book, appPath), QStringLiteral("edit cover"));
    });
    // Both entries are offered whatever the present status, so a book can be marked either way in
    // one step.
    for (const bool read : {true, false}) {
        item(read ? "markRead" : "markUnread", markedAsLabel(s, read ? s.read() : s.unread()), [self, book, read]() {
            launchShown([](QPointer<SeriesPage> page, Book b, bool asRead) -> QCoro::Task<> {
                QVariantMap values{{QStringLiteral("readStatus"), asRead ? QStringLiteral("read") : QStringLiteral("unread")}};
                // Marking as unread clears the finish date. Marking as read sets it to now if it
                // was empty, so a book finished earlier keeps its first date.
                if (!asRead) {
                    values.insert(QStringLiteral("finishedDate"), QString());
                } else if (b.finishedDate.isEmpty()) {
                    values.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
                }
                co_await Ops::updateData(b.bookId, values);
                if (page) {
                    co_await page->controller_->updateData();
                }
            }(self, book, read), QStringLiteral("mark book"));
        });
    }
    // A book in no sub-series can go to any of them; a book in one needs at least one other.
    const bool otherSub = std::any_of(controller_->subSeries.begin(), controller_->subSeries.end(), [&](const SubSeries& sub) {
        return !book.subSeriesId || sub.subSeriesId != *book.subSeriesId;
    });
    if (otherSub && !controller_->subSeries.isEmpty()) {
        item("moveToSubSeries", s.moveToOtherSubSeries(), [self, book]() {
            launchShown(moveToSubSeries(self, {book.bookId}), QStringLiteral("move to sub-series"));
        });
    }
    item("removeFromSeries", s.leaveOutSeries(), [self, book]() { launchShown(removeOne(self, book), QStringLiteral("remove from series")); });
    if (const auto* main = ControllerRegistry::instance().tryFind<MainController>(); main && main->privacyEnabled()) {
        // The direction follows the app's current privacy mode and not the book's own flag: in
        // private mode the entry makes the book public, otherwise private.
        const bool mode = main->privacyModeActive();
        LongPressMenuItem* privacy = item("private", mode ? s.removePrivate() : s.setAsPrivate(), [self, book, mode]() {
            launchShown(setOnePrivate(self, book, !mode), QStringLiteral("book privacy"));
        });
        privacy->icon = mode ? QStringLiteral("🔓") : QStringLiteral("🔒");
    }
    if (book.syncStatus != QLatin1String("remote")) {
        item("shareFile", s.shareFile(), [self, book, appPath]() {
            launchShown(LibraryBookActions::shareBookFile(self.data(), book, appPath), QStringLiteral("share file"));
        });
    }
    // Offered when the sync setting is on and the book's status is "both", so a book with any
    // other status does not get the entry.
    if (seriesPageSettingOn(QStringLiteral("syncState")) && book.syncStatus == QLatin1String("both")) {
        QPointer<SyncServiceController> sync = options_.sync;
        LongPressMenuItem* local = item("deleteLocalFile", s.deleteLocalFile(), [self, sync, book]() {
            launchShown(LibraryBookActions::confirmDeleteLocalFile(self.data(), sync, book), QStringLiteral("delete local file"));
        });
        local->labelColor = DesktopTheme::of(this).role(QStringLiteral("error"));
    }
    LongPressMenuItem* remove = item("delete", s.delete_(), [self, book]() { launchShown(deleteOne(self, book), QStringLiteral("delete book")); });
    remove->labelColor = DesktopTheme::of(this).role(QStringLiteral("error"));
    return items;
}

// Points for dragFrom and dragTo are in the grid's own coordinates; gridPointOfViewport converts
// from the visible area. The three drag calls go begin, move, end.
void SeriesPage::dragFrom(QPoint gridPoint)
{
    grid_->drag().begin(gridPoint);
}

void SeriesPage::dragTo(QPoint gridPoint)
{
    grid_->drag().move(gridPoint);
}

void SeriesPage::endDrag()
{
    grid_->drag().end();
}

// Grid coordinates, widened to whole pixels so that the rectangle covers the full cell.
QRect SeriesPage::coverRect(int index) const
{
    return grid_->cellRect(index).toAlignedRect();
}

QPoint SeriesPage::gridPointOfViewport(QPoint viewportPoint) const
{
    // Accounts for both the scroll position and the header above the grid. Scrolled by 300 under a
    // header 200 high, viewport y 20 is content y 320 and grid y 120.
    return grid_->mapFrom(scroll_->viewport(), viewportPoint);
}

double SeriesPage::autoScrollSpeed() const
{
    return grid_->drag().autoScrollSpeed();
}

// Shows the page in a bottom sheet and waits for the sheet's task to finish. Both parameters are
// taken by value, as the coroutine can outlast its caller's variables.
QCoro::Task<> SeriesPage::open(QPointer<QWidget> context, Options options)
{
    if (!context) {
        co_return;
    }
    DefaultModalBottomSheet::Options sheet;
    sheet.context = context;
    sheet.title = QString();
    sheet.heightFactor = 0.9;
    // The header's action capsule carries the page's close button.
    sheet.showHeader = false;
    sheet.builder = [options]() -> QWidget* {
        auto* page = new SeriesPage(options);
        QObject::connect(page, &SeriesPage::closeRequested, page, [page]() {
            // The page does not know its sheet and just signals that it wants to close. If no
            // sheet holds it, nothing happens.
            if (auto* frame = DefaultModalBottomSheet::holding(page)) {
                frame->close();
            }
        });
        return page;
    };
    co_await DefaultModalBottomSheet::show(sheet);
}
