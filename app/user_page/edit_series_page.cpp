/*
 * Edits a series: its name and description, its sub-series, the book order in each group and its
 * style presets. Sub-series and orders are drafts in entries_ and groups_, filled by
 * loadSubSeriesRun, changed by the row menus and the drag grid, and written by saveRun. Removing a
 * stored sub-series and choosing a preset reach the database without waiting for the confirm
 * button. An id above 0 means a stored sub-series, 0 the books without one, and below 0 a draft.
 * Coroutines hold the page by QPointer and check it after a wait before touching it again.
 */
#include "app/user_page/edit_series_page.h"

#include "app/user_widget/menu_glyph_button.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/model/serise.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/ui/library/book_cover.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/settings_icons.h"
#include "app/user_widget/style_preset_sheet.h"
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/sub_series_selector.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QAbstractListModel>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using Ops = DatabaseControllerLocalLibraryOperations;

namespace detail {

// Each sub-series' grid keeps its own scroll position while the app runs.
QHash<QString, int>& seriesOrderScrollPositions()
{
    // Created on the first call and kept until the program ends. It is returned by reference
    // because rebuildSortTab writes into it as well as reading from it.
    static QHash<QString, int> positions;
    return positions;
}

// The covers of the shown group, in order; moving a row moves the book in the group.
class SeriesBookOrderModel : public QAbstractListModel {
public:
    explicit SeriesBookOrderModel(QObject* parent) : QAbstractListModel(parent) {}
    // Replaces the whole list inside a model reset. A reset makes the view drop its current index
    // and selection, which is why moveBook sets the current index again afterwards.
    void setBooks(const QList<Book>& books)
    {
        beginResetModel();
        books_ = books;
        endResetModel();
    }
    // There is no range check here, so the row must come from a valid index of this model.
    const Book& book(int row) const { return books_.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(books_.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= books_.size()) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return books_[index.row()].name;
        }
        if (role == Qt::UserRole) {
            return books_[index.row()].bookId;
        }
        return {};
    }
    // Cells can be dragged but take no drops themselves; only the empty root index does. A drop
    // therefore counts as one between or beside cells, and SeriesBookOrderView works out the
    // target row itself.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const Qt::ItemFlags base = QAbstractListModel::flags(index);
        return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

private:
    QList<Book> books_;
};

// Draws a cell as a book cover instead of text. It reads the book straight from the model, so the
// view it serves must use that same model without a proxy in between.
class SeriesBookOrderDelegate : public QStyledItemDelegate {
public:
    // `streamCovers`: the cover paths of a stream series' books, by book id.
    SeriesBookOrderDelegate(SeriesBookOrderModel* model, QString appPath, const QHash<qint64, QString>* streamCovers,
                            QObject* parent)
        : QStyledItemDelegate(parent), model_(model), appPath_(std::move(appPath)), streamCovers_(streamCovers)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* view = qobject_cast<const QWidget*>(option.widget);
        BookCover cover;
        cover.book = model_->book(index.row());
        cover.appPath = appPath_;
        // The pointer is set for stream series only. A book without an entry yields an empty path,
        // and for a local series readyCoverPath is left as BookCover sets it up.
        if (streamCovers_) {
            cover.readyCoverPath = streamCovers_->value(cover.book.bookId);
        }
        CoverCellSettings settings = CoverCellSettings::current();
        // Render hints, pen and brush are changed below. The view paints its other cells with the
        // same painter, so the state is saved here and restored at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF cell = QRectF(option.rect).adjusted(2.5, 2.5, -2.5, -2.5);
        cover.paint(*painter, cell, settings, DesktopTheme::of(view), view ? view->devicePixelRatioF() : 1.0,
                    CoverImageCache::shared());
        // The ring is drawn after the cover, since the cover would otherwise paint over it.
        if (option.state & QStyle::State_Selected) {
            QColor ring = DesktopTheme::of(view).primary();
            painter->setPen(QPen(ring, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(cell, 6, 6);
        }
        painter->restore();
    }

    // A cover fills its grid cell: the text-sized default hint drew covers as dots.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The 5 pixels taken off are the gap that relayoutCells adds to each grid step: a step of
        // 151 by 213 gives a cover cell of 146 by 208. Without a valid grid size the default hint
        // is used.
        const auto* view = qobject_cast<const QListView*>(option.widget);
        return view && view->gridSize().isValid() ? view->gridSize() - QSize(5, 5) : QStyledItemDelegate::sizeHint(option, index);
    }

private:
    SeriesBookOrderModel* model_;
    QString appPath_;
    // Borrowed, not owned: it points at the page's coverPaths_, so paths that a later load puts
    // there are seen without building a new delegate.
    const QHash<qint64, QString>* streamCovers_;
};

// Icon mode with internal moves; the drop is turned into one move of the page's group.
class SeriesBookOrderView : public QListView {
public:
    // Receives the old row and the new row of a dragged book. It may be empty, in which case a
    // drop changes nothing.
    std::function<void(int, int)> onMoved;
    explicit SeriesBookOrderView(QWidget* parent) : QListView(parent)
    {
        setObjectName(QStringLiteral("seriesBookOrderGrid"));
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        // Static cells: the drop below decides the order, never free item positions.
        setMovement(QListView::Static);
        setUniformItemSizes(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragEnabled(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDefaultDropAction(Qt::MoveAction);
        setDropIndicatorShown(true);
        setFrameShape(QFrame::NoFrame);
        setViewportMargins(12, 10, 12, 10);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // The place a drop at `pos` lands on: the cell under it, else the end.
    int dropPlace(QPoint pos) const
    {
        // An empty model gives 0 - 1 = -1 here, which dropEvent filters out with its check for to
        // >= 0.
        const QModelIndex target = indexAt(pos);
        return target.isValid() ? target.row() : model()->rowCount() - 1;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QListView::resizeEvent(event);
        relayoutCells();
    }
    void dropEvent(QDropEvent* event) override
    {
        // Pressing a cell makes it current, so the current index is the row being dragged. Drags
        // that started in another widget are ignored, because their row would mean nothing in this
        // group.
        const QModelIndex from = currentIndex();
        if (event->source() != this || !from.isValid()) {
            event->ignore();
            return;
        }
        const int to = dropPlace(event->position().toPoint());
        event->setDropAction(Qt::CopyAction); // nothing for the view to remove afterwards
        event->accept();
        // A drop on the cell it started from is no move, so the group is not marked as reordered
        // for it.
        if (onMoved && to >= 0 && to != from.row()) {
            // After the drag has ended: the move rebuilds the model under it.
            const int row = from.row();
            QMetaObject::invokeMethod(this, [this, row, to]() { onMoved(row, to); }, Qt::QueuedConnection);
        }
    }

public:
    // Works out the column count from the configured cover width, then shares the viewport width
    // among the columns. With 600 pixels and 4 columns a cover gets (600 - 5 * 3) / 4 = 146.25
    // pixels, so the grid step is 151 wide. With a ratio of 0.7 the height is 146.25 / 0.7 + 5,
    // cut to 213.
    void relayoutCells()
    {
        const double width = viewport()->width() + 24;
        // Text that is not a number converts to 0, and 130 then stands in for it two lines down,
        // as it does for a negative width.
        const double coverWidth = CoverStyleSettings::text(QStringLiteral("coverWidth"), QStringLiteral("130")).toDouble();
        const int columns = LibraryCoverGrid::calculateCrossAxisCount(24, coverWidth > 0 ? coverWidth : 130, width);
        // The lower bound of 40 keeps the cell size positive while the viewport is still very
        // narrow, for example before the first real layout.
        const double cell = std::max(40.0, (viewport()->width() - 5.0 * (columns - 1)) / columns);
        const double ratio = CoverStyleSettings::gridChildAspectRatio();
        const QSize grid(int(cell + 5), int(cell / (ratio > 0 ? ratio : CoverStyleSettings::bookAspectRatio) + 5));
        // Resize events that lead to the same grid size stop here, so they do not trigger another
        // layout pass.
        if (gridSize() != grid) {
            setGridSize(grid);
            // The cells take their size from the grid: measured again.
            scheduleDelayedItemsLayout();
        }
    }
};

} // namespace detail

namespace {

// The enum values also serve as indexes into presets_, the icons and the list of preset ids.
// Novel, comic and pdf must therefore keep the values 0, 1 and 2, or a row would show another
// type's preset.
constexpr std::array<StylePresetReaderType, 3> kSeriesPresetTypes = {StylePresetReaderType::novel,
                                                                     StylePresetReaderType::comic,
                                                                     StylePresetReaderType::pdf};

QString seriesPresetTypeName(StylePresetReaderType type)
{
    return QString::fromLatin1(stylePresetReaderTypeNames[size_t(type)]);
}

// Placed books (a level above 0) first by level, the rest in the order they came.
SqlRows levelledFirst(const SqlRows& rows)
{
    // With A at level 0, B at 2, C at 0 and D at 1 the result is D, B, A, C. A row whose level is
    // null or absent converts to 0 and counts as not placed.
    SqlRows placed;
    SqlRows rest;
    for (const SqlRow& row : rows) {
        (row.value(QStringLiteral("seriesLevel")).toLongLong() != 0 ? placed : rest).append(row);
    }
    // The sort is stable, so books that share a level keep the order the caller's sorting gave
    // them.
    std::stable_sort(placed.begin(), placed.end(), [](const SqlRow& a, const SqlRow& b) {
        return a.value(QStringLiteral("seriesLevel")).toLongLong() < b.value(QStringLiteral("seriesLevel")).toLongLong();
    });
    return placed + rest;
}

// A stream series keeps its books in the stream tables, keyed by their stream book id.
QCoro::Task<SqlRows> editSeriesBookRows(qint64 seriesId, bool isStream)
{
    if (isStream) {
        co_return co_await DatabaseControllerStreamLibraryOperations::queryStreamSeriesBooks(seriesId);
    }
    co_return co_await Ops::querySeriesData(seriesId);
}

// Gives the series' own row as a list, which is empty when no such series is found. Callers must
// check for that before taking the front row.
QCoro::Task<SqlRows> editSeriesRow(qint64 seriesId, bool isStream)
{
    if (isStream) {
        co_return co_await DatabaseControllerStreamLibraryOperations::getStreamSeries(seriesId);
    }
    co_return co_await Ops::getSeries(seriesId);
}

// The id column differs between the two kinds of series. Reading the wrong one would give 0 for
// each row, and no row would then match a book.
qint64 editSeriesRowBookId(const SqlRow& row, bool isStream)
{
    return row.value(isStream ? QStringLiteral("stream_book_id") : QStringLiteral("book_id")).toLongLong();
}

// Tells whether a row belongs to the group with this id, where 0 stands for books that have no
// sub-series. A row holding 5 belongs to id 5 but not to id 0, and a row holding null belongs to
// id 0 only.
bool rowInSubSeries(const SqlRow& row, qint64 id)
{
    const QVariant sub = row.value(QStringLiteral("sub_series_id"));
    // A missing sub-series can appear as a null value, an empty text or the text "null"; the three
    // are treated alike.
    const bool none = sub.isNull() || sub.toString().isEmpty() || sub.toString() == QStringLiteral("null");
    return id == 0 ? none : (!none && sub.toLongLong() == id);
}

QLabel* seriesPageFailureText()
{
    auto* label = new QLabel(S::texts().failure());
    label->setObjectName(QStringLiteral("subSeriesFailure"));
    label->setContentsMargins(12, 12, 12, 12);
    return label;
}

} // namespace

// Builds the two tabs and the buttons, shows a first state from the options and then starts the
// two loads. buildDetails has to run before the rest, because it creates name_, details_ and the
// layouts that the rebuild methods fill.
EditSeriesPage::EditSeriesPage(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("editSeriesPage"));
    const S& s = S::texts();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tabs_ = new QTabWidget;
    tabs_->setObjectName(QStringLiteral("editSeriesTabs"));
    tabs_->setDocumentMode(true);
    tabs_->addTab(buildDetails(), s.detail());
    auto* sortTab = new QWidget;
    sortTab->setObjectName(QStringLiteral("editSeriesSortTab"));
    sortHost_ = new QVBoxLayout(sortTab);
    sortHost_->setContentsMargins(0, 0, 0, 0);
    tabs_->addTab(sortTab, s.dragToSort());
    // Switching tabs takes the focus away from the field that had it, so typing does not go on
    // into a field on the hidden tab.
    connect(tabs_, &QTabWidget::currentChanged, this, [this]() {
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
        }
    });
    layout->addWidget(tabs_, 1);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(20, 10, 20, 10);
    actions->setSpacing(10);
    confirm_ = new QPushButton(s.sure());
    confirm_->setObjectName(QStringLiteral("editSeriesConfirm"));
    confirm_->setDefault(true);
    cancel_ = new QPushButton(s.cancel());
    cancel_->setObjectName(QStringLiteral("editSeriesCancel"));
    actions->addWidget(confirm_, 1);
    actions->addWidget(cancel_, 1);
    layout->addLayout(actions);
    connect(confirm_, &QPushButton::clicked, this, &EditSeriesPage::save);
    connect(cancel_, &QPushButton::clicked, this, &EditSeriesPage::closeRequested);

    // Until the load is done the books passed in stand as group 0, so the sort tab has covers to
    // show from the start.
    groups_.insert(0, options_.books);
    // Connected after the fields got their first texts, so filling them in does not count as an
    // edit.
    connect(name_, &QLineEdit::textChanged, this, &EditSeriesPage::updateDefaultDraft);
    connect(details_, &QPlainTextEdit::textChanged, this, &EditSeriesPage::updateDefaultDraft);
    rebuildSubSeriesSection();
    rebuildSortTab();
    rebuildPresets();
    refreshButtons();
    // Both loads start last, when the widgets they rebuild exist. The confirm button waits for the
    // sub-series load alone; the presets are not part of what it saves.
    launchDetached(loadStylePresetsRun(this), QStringLiteral("load series style presets"));
    launchDetached(loadSubSeriesRun(this), QStringLiteral("load sub-series"));
}

EditSeriesPage::~EditSeriesPage() = default;

// Creates the fields and leaves two empty layouts, subSeriesHost_ and presetsHost_, which the
// rebuild methods clear and fill again whenever their data changes. The returned scroll area has
// no parent until the tab widget takes it.
QWidget* EditSeriesPage::buildDetails()
{
    const S& s = S::texts();
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("series-details"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* nameLabel = new QLabel(s.seriesName());
    name_ = new QLineEdit(options_.seriesName);
    name_->setObjectName(QStringLiteral("seriesNameField"));
    name_->setPlaceholderText(s.inputSeriesHint());
    nameLabel->setBuddy(name_);
    column->addWidget(nameLabel);
    column->addWidget(name_);
    auto* detailLabel = new QLabel(s.detail());
    details_ = new QPlainTextEdit(options_.description);
    details_->setObjectName(QStringLiteral("seriesDetailsField"));
    details_->setPlaceholderText(s.inputDetailHint());
    // The Tab key moves on to the next control instead of putting a tab character into the text.
    details_->setTabChangesFocus(true);
    const int line = details_->fontMetrics().lineSpacing();
    // The box shows between three and five lines plus 12 pixels: a line spacing of 16 gives a
    // height from 60 to 92. Longer text scrolls inside the box.
    details_->setMinimumHeight(line * 3 + 12);
    details_->setMaximumHeight(line * 5 + 12);
    detailLabel->setBuddy(details_);
    column->addWidget(detailLabel);
    column->addWidget(details_);
    auto* subSeries = new QWidget;
    subSeriesHost_ = new QVBoxLayout(subSeries);
    subSeriesHost_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(subSeries);
    auto* presets = new QWidget;
    presetsHost_ = new QVBoxLayout(presets);
    presetsHost_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(presets);
    column->addStretch(1);
    scroll->setWidget(body);
    return scroll;
}

// Returns the group itself, not a copy, so moveBook can reorder it in place. An id without a group
// gets an empty one here. The reference must not be kept across changes to groups_, since a hash
// may move its values.
QList<Book>& EditSeriesPage::visibleBooks()
{
    return groups_[selectedId_];
}

// Reads through value(), so unlike visibleBooks an unknown id gives an empty list and leaves
// groups_ unchanged.
QList<qint64> EditSeriesPage::groupBookIds(qint64 subSeriesId) const
{
    QList<qint64> ids;
    for (const Book& book : groups_.value(subSeriesId)) {
        ids.append(book.bookId);
    }
    return ids;
}

// Reads the stored sub-series, the book rows and the series row, sorts the books into groups and
// then hands the result to the page in one go. The work is done on local copies, so the page never
// shows half of a load, and a failure leaves the former groups as they were.
QCoro::Task<> EditSeriesPage::loadSubSeriesRun(QPointer<EditSeriesPage> self)
{
    const qint64 seriesId = self->options_.seriesId;
    const QString appPath = self->options_.appPath;
    const bool isStream = self->options_.isStream;
    // The tables give only rows, while the grid needs the Book objects passed in by the opener.
    // This index joins the two by id.
    QHash<qint64, Book> byId;
    for (const Book& book : self->options_.books) {
        byId.insert(book.bookId, book);
    }
    try {
        const QList<SubSeries> stored = co_await SubSeriesOperations::querySubSeries(seriesId, isStream);
        const SqlRows rows = co_await editSeriesBookRows(seriesId, isStream);
        const SqlRows seriesRows = co_await editSeriesRow(seriesId, isStream);
        if (!self) {
            co_return;
        }
        std::optional<Serise> series;
        if (!seriesRows.isEmpty()) {
            series = Serise::fromMap(seriesRows.front());
        }
        QHash<qint64, QString> covers;
        QPointer<StreamBookController> stream = self->options_.stream;
        for (const SqlRow& row : rows) {
            const qint64 id = editSeriesRowBookId(row, isStream);
            if (!isStream) {
                // With app path "/data" and book 12 this gives "/data/image/12.jpg". The file is
                // not checked for here.
                covers.insert(id, appPath + QStringLiteral("/image/") + QString::number(id) + QStringLiteral(".jpg"));
            } else if (stream) {
                // Stream covers are looked up by the book's unique_id, but kept under its stream
                // book id like the local ones. A book without a known path gets no entry.
                if (const std::optional<QString> path = stream->getCoverPath(row.value(QStringLiteral("unique_id")).toString())) {
                    covers.insert(id, *path);
                }
            }
        }
        QList<SubSeries> entries = stored;
        // A series without stored sub-series is shown as one default entry with id 0. It takes its
        // texts from the fields as they are now, because the user may have typed while the queries
        // ran, and its sorting from the series row.
        if (stored.isEmpty()) {
            SubSeries implicit;
            implicit.subSeriesId = 0;
            implicit.seriesId = seriesId;
            implicit.name = self->name_->text().trimmed();
            implicit.description = self->details_->toPlainText().trimmed();
            implicit.isDefault = true;
            implicit.sortMethod = series ? series->sortMethod : QString();
            implicit.sortAscending = series ? series->sortAscending : QString();
            entries = {implicit};
        }
        QHash<qint64, QList<Book>> groups;
        for (const SubSeries& entry : entries) {
            SqlRows members;
            for (const SqlRow& row : rows) {
                // With nothing stored the single implicit entry takes in the whole series,
                // whatever the rows hold in sub_series_id.
                if (stored.isEmpty() || rowInSubSeries(row, entry.subSeriesId)) {
                    members.append(row);
                }
            }
            // An entry with its own sort method is sorted by that one; an empty method falls back
            // to sortData. The direction is kept as text, and anything other than "true" is passed
            // on as not ascending.
            if (!entry.sortMethod.isEmpty()) {
                applySortData(members, QStringLiteral("name"), QStringLiteral("author"), QStringLiteral("lastTime"),
                              entry.sortMethod, entry.sortAscending == QStringLiteral("true"));
            } else {
                co_await sortData(members);
            }
            QList<Book> group;
            // Placing by level comes after sorting, so books placed by hand lead and the rest
            // follow in the sorted order.
            for (const SqlRow& row : levelledFirst(members)) {
                const auto found = byId.constFind(editSeriesRowBookId(row, isStream));
                // Rows for books that the opener did not pass in are left out, since there is no
                // Book to draw for them.
                if (found != byId.constEnd()) {
                    group.append(*found);
                }
            }
            groups.insert(entry.subSeriesId, group);
        }
        // sortData can suspend as well, so the page has to be checked a second time before it
        // takes the results.
        if (!self) {
            co_return;
        }
        self->coverPaths_ = covers;
        self->entries_ = entries;
        self->hasStoredSubSeries_ = !stored.isEmpty();
        // Without a series row the page keeps the books it was opened with under id 0. Otherwise
        // the first stored sub-series is selected, or 0 when there is none.
        if (series) {
            self->groups_ = groups;
            self->selectedId_ = stored.isEmpty() ? 0 : stored.front().subSeriesId;
        }
        self->loading_ = false;
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Load sub-series failed: ") + errorText(error));
        if (!self) {
            co_return;
        }
        // loading_ ends on failure too, so the busy bar gives way to the failure text, while
        // loadFailed_ keeps the confirm button disabled and stops drafts that were never filled
        // from being saved.
        self->loading_ = false;
        self->loadFailed_ = true;
    }
    self->rebuildSubSeriesSection();
    self->rebuildSortTab();
    self->refreshButtons();
}

// Keeps the implicit entry in step with the name and description fields. It stops once the user
// has edited that entry on its own or when sub-series are stored, as it would then overwrite
// separate texts. While the load runs there is no entry to change, and the load reads the fields
// itself.
void EditSeriesPage::updateDefaultDraft()
{
    if (defaultEntryEdited_ || hasStoredSubSeries_) {
        return;
    }
    for (SubSeries& entry : entries_) {
        if (entry.subSeriesId == 0) {
            entry.name = name_->text().trimmed();
            entry.description = details_->toPlainText().trimmed();
            rebuildSubSeriesSection();
            return;
        }
    }
}

// Decides whether sub-series are written at all. A lone implicit entry that nobody edited stays
// unwritten, so a plain series remains plain. The check for negative ids covers the case where
// entry 0 was removed and a single draft is left, which the size check misses.
bool EditSeriesPage::saveSubSeries() const
{
    return hasStoredSubSeries_ || defaultEntryEdited_ || entries_.size() > 1
           || std::any_of(entries_.begin(), entries_.end(), [](const SubSeries& e) { return e.subSeriesId < 0; });
}

void EditSeriesPage::refreshButtons()
{
    confirm_->setEnabled(!saving_ && !loading_ && !loadFailed_);
}

// Repeats the conditions of the button and adds removing_, then checks the name after trimming, so
// spaces alone are refused with a toast before anything is written.
void EditSeriesPage::save()
{
    if (saving_ || removing_ || loading_ || loadFailed_) {
        return;
    }
    if (name_->text().trimmed().isEmpty()) {
        showDefaultToast(S::texts().emptyToast());
        return;
    }
    launchShown(saveRun(this), QStringLiteral("save series"));
}

QCoro::Task<> EditSeriesPage::saveRun(QPointer<EditSeriesPage> self)
{
    // Set before the first wait, so a second click finds it in save() and returns, and the row
    // menus refuse their actions until the write is over.
    self->saving_ = true;
    self->refreshButtons();
    const QString name = self->name_->text().trimmed();
    const QString description = self->details_->toPlainText().trimmed();
    QList<SubSeries> list;
    if (self->saveSubSeries()) {
        for (SubSeries entry : self->entries_) {
            // An implicit entry that was not edited goes by the series name as it is at this
            // moment. One edited in the dialog keeps its own name.
            if (entry.subSeriesId == 0 && !self->defaultEntryEdited_) {
                entry.name = name;
            }
            list.append(entry);
        }
    }
    // Only groups whose books were dragged are listed. Groups left out of this map had no order
    // changed on this page.
    QHash<qint64, QList<qint64>> orders;
    for (qint64 id : self->reordered_) {
        orders.insert(id, self->groupBookIds(id));
    }
    const qint64 seriesId = self->options_.seriesId;
    try {
        co_await SubSeriesOperations::saveSeriesDetails(seriesId, name, description, list, orders, self->options_.isStream);
        if (!self) {
            co_return;
        }
        showDefaultToast(S::texts().editSuccessToast());
        // The callback is copied out of the options, because the page and its options can be
        // destroyed while it is awaited.
        std::function<QCoro::Task<>()> changed = self->options_.onChanged;
        if (changed) {
            co_await changed();
        }
        if (self) {
            // The flag is cleared before the signal, since the receiver may close and destroy the
            // page.
            self->saving_ = false;
            emit self->closeRequested();
        }
        co_return;
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Save sub-series failed: ") + errorText(error));
        if (self) {
            // A FormatError is answered with the message about sub-series names, any other error
            // with the general failure message.
            const bool format = dynamic_cast<const FormatError*>(&error) != nullptr;
            showDefaultToast(format ? S::texts().subSeriesNameError() : S::texts().failure());
        }
    }
    // Reached only after an error, as the successful path has returned. The page stays open with
    // its drafts and the button comes back for another try.
    if (self) {
        self->saving_ = false;
        self->refreshButtons();
    }
}

// Sub-series section ------------------------------------------------------------------

void EditSeriesPage::rebuildSubSeriesSection()
{
    // The old widgets are hidden at once but deleted later, because this can run from a menu
    // action of one of the rows being replaced, and deleting that row on the spot would pull the
    // sender from under its own signal. takeAt hands over the layout item, which does not own its
    // widget, so both are disposed of.
    while (QLayoutItem* item = subSeriesHost_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (loading_) {
        auto* busy = new QFrame;
        busy->setObjectName(QStringLiteral("subSeriesLoading"));
        busy->setFixedHeight(3);
        busy->setStyleSheet(QStringLiteral("background: palette(highlight);"));
        subSeriesHost_->addWidget(busy);
        return;
    }
    if (loadFailed_) {
        subSeriesHost_->addWidget(seriesPageFailureText());
        return;
    }
    const S& s = S::texts();
    GroupSettings::Options group;
    group.title = s.subSeries();
    for (int i = 0; i < entries_.size(); ++i) {
        group.rows.append(buildSubSeriesRow(entries_[i], i));
    }
    DefaultSettingsItem::Options add;
    add.icon = settingsIcon(SettingsIcon::archiveBox);
    add.title = s.addSubSeries();
    // A new sub-series can be added only once the series has a name, the same condition that
    // save() sets.
    add.onTap = [this]() {
        if (name_->text().trimmed().isEmpty()) {
            showDefaultToast(S::texts().emptyToast());
            return;
        }
        editSubSeries(std::nullopt);
    };
    auto* addRow = new DefaultSettingsItem(add);
    addRow->setObjectName(QStringLiteral("addSubSeries"));
    group.rows.append(addRow);
    subSeriesHost_->addWidget(new GroupSettings(group));
}

// Builds one row with its action menu. The index is used only to switch off moving up on the first
// row and down on the last; changes to the order rebuild the rows, so it stays correct.
QWidget* EditSeriesPage::buildSubSeriesRow(const SubSeries& entry, int index)
{
    const S& s = S::texts();
    auto* menuButton = new MenuGlyphButton;
    menuButton->setObjectName(QStringLiteral("sub-series-menu-") + QString::number(entry.subSeriesId));
    menuButton->setToolTip(s.subSeriesActions());
    menuButton->setText(QStringLiteral("⋯"));
    menuButton->setFixedSize(40, 40);
    menuButton->setAutoRaise(true);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton);
    // The actions keep the id, not the entry: the reference points into entries_ and would not
    // survive a change to that list, while the id is looked up again when the action runs.
    const qint64 id = entry.subSeriesId;
    const auto addItem = [this, menu](const QString& text, const char* key, std::function<void()> action) {
        QAction* item = menu->addAction(text);
        item->setObjectName(QString::fromLatin1(key));
        connect(item, &QAction::triggered, this, [this, action]() {
            // Checked when the action fires, since a removal or a save may have begun after the
            // menu was built.
            if (!removing_ && !saving_) {
                action();
            }
        });
        return item;
    };
    addItem(s.editInformation(), "edit", [this, id]() { editSubSeries(id); });
    addItem(s.subSeriesMoveUp(), "moveUp", [this, id]() { moveSubSeries(id, -1); })->setEnabled(index > 0);
    addItem(s.subSeriesMoveDown(), "moveDown", [this, id]() { moveSubSeries(id, 1); })->setEnabled(index + 1 < entries_.size());
    // A draft has no stored books, so it can be deleted even where the stream library does not
    // allow deleting files.
    if (id < 0 || canDeleteBooks()) {
        addItem(s.delete_(), "delete", [this, id]() { removeSubSeries(id, true); });
    }
    addItem(s.deleteSeries(), "dissolve", [this, id]() { removeSubSeries(id, false); });
    menuButton->setMenu(menu);

    DefaultSettingsItem::Options row;
    row.icon = settingsIcon(SettingsIcon::archiveBox);
    row.title = entry.name;
    // The default entry shows its role in place of its description, so a text typed for it is not
    // visible in this row.
    row.subtitle = entry.isDefault ? s.defaultSubSeries() : entry.description;
    row.trailing = menuButton;
    auto* item = new DefaultSettingsItem(row);
    item->setObjectName(QStringLiteral("edit-sub-series-") + QString::number(entry.subSeriesId));
    item->setMinimumHeight(60);
    return item;
}

// The typed name is trimmed before the comparison, the taken names are not. The comparison is
// case-sensitive: with "Extras" taken, " Extras " is refused and "extras" is accepted.
bool EditSeriesPage::acceptsSubSeriesName(const QString& name, const QSet<QString>& taken)
{
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && !taken.contains(trimmed);
}

// Asks for a name and a description, with the fields filled in when an entry is given. It gives
// nothing when the dialog is cancelled, and it changes no page state; storing the answer is up to
// the caller.
QCoro::Task<std::optional<SubSeries>> EditSeriesPage::askSubSeriesName(QPointer<QWidget> context, qint64 seriesId,
                                                                       std::optional<SubSeries> entry, QSet<QString> taken)
{
    const S& s = S::texts();
    auto* dialog = new DesktopDialog(context, entry ? s.editSubSeries() : s.addSubSeries());
    auto* content = new QWidget;
    content->setMinimumWidth(432);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* nameLabel = new QLabel(s.subSeriesName(), content);
    auto* name = new QLineEdit(entry ? entry->name : QString(), content);
    name->setObjectName(QStringLiteral("subSeriesNameField"));
    nameLabel->setBuddy(name);
    auto* error = new QLabel(s.subSeriesNameError(), content);
    error->setObjectName(QStringLiteral("subSeriesNameError"));
    error->hide();
    auto* detailLabel = new QLabel(s.detail(), content);
    auto* description = new QPlainTextEdit(entry ? entry->description : QString(), content);
    description->setObjectName(QStringLiteral("subSeriesDescriptionField"));
    description->setTabChangesFocus(true);
    description->setFixedHeight(description->fontMetrics().lineSpacing() * 3 + 12);
    column->addWidget(nameLabel);
    column->addWidget(name);
    column->addWidget(error);
    column->addSpacing(12);
    column->addWidget(detailLabel);
    column->addWidget(description);
    dialog->setContent(content);
    const auto confirm = [dialog, name, description, error, taken]() {
        // A refused name shows the error line and leaves the dialog open, so the typed texts are
        // kept.
        if (!acceptsSubSeriesName(name->text(), taken)) {
            error->show();
            return;
        }
        dialog->close(QStringList{name->text().trimmed(), description->toPlainText().trimmed()});
    };
    QObject::connect(name, &QLineEdit::returnPressed, dialog, confirm);
    dialog->addAction(s.sure(), confirm);
    dialog->addAction(s.cancel(), [dialog]() { dialog->close(); });
    SharedFuture<QVariant> result = dialog->result();
    dialog->open();
    name->setFocus();
    const QVariant answer = co_await result;
    // Only confirming closes the dialog with a string list. The type therefore tells the two
    // apart, even when the confirmed description is empty.
    if (answer.typeId() != QMetaType::QStringList) {
        co_return std::nullopt;
    }
    const QStringList parts = answer.toStringList();
    SubSeries made;
    // For a new entry -1 is just a placeholder: applySubSeriesEdit takes the name and description
    // from the result and gives out the real draft id.
    made.subSeriesId = entry ? entry->subSeriesId : -1;
    made.seriesId = seriesId;
    made.name = parts.value(0);
    made.description = parts.value(1);
    co_return made;
}

void EditSeriesPage::editSubSeries(std::optional<qint64> id)
{
    launchShown(editRun(this, id), QStringLiteral("edit sub-series"));
}

// Opens the dialog for an existing entry, or for a new one when no id is given, and applies the
// answer to the draft. The entry is copied before the wait, since entries_ can change while the
// dialog is open.
QCoro::Task<> EditSeriesPage::editRun(QPointer<EditSeriesPage> self, std::optional<qint64> id)
{
    std::optional<SubSeries> entry;
    QSet<QString> taken;
    // The edited entry's own name is not among the taken ones, so its description can be changed
    // while the name stays.
    for (const SubSeries& e : self->entries_) {
        if (id && e.subSeriesId == *id) {
            entry = e;
        } else {
            taken.insert(e.name);
        }
    }
    if (id && !entry) {
        co_return;
    }
    const qint64 seriesId = self->options_.seriesId;
    const std::optional<SubSeries> result = co_await askSubSeriesName(self.data(), seriesId, entry, taken);
    if (!result || !self) {
        co_return;
    }
    self->applySubSeriesEdit(id, result->name, result->description);
}

// Changes only the draft; the database is written by saveRun. An id that is no longer in the list
// matches nothing, and the edit is dropped.
void EditSeriesPage::applySubSeriesEdit(std::optional<qint64> editedId, const QString& name, const QString& description)
{
    if (editedId) {
        for (SubSeries& entry : entries_) {
            if (entry.subSeriesId == *editedId) {
                entry.name = name;
                entry.description = description;
                if (entry.subSeriesId == 0) {
                    // From here on the entry has texts of its own: updateDefaultDraft leaves it
                    // alone, saveSubSeries answers true and saveRun keeps its name.
                    defaultEntryEdited_ = true;
                }
            }
        }
    } else {
        SubSeries added;
        // Draft ids count downwards, so they meet neither 0 nor a stored id: a counter at -1 gives
        // -1 to this entry and -2 to the next.
        added.subSeriesId = nextEntryId_--;
        added.seriesId = options_.seriesId;
        added.name = name;
        added.description = description;
        // The first entry in an empty list becomes the default, as a non-empty list needs one.
        added.isDefault = entries_.isEmpty();
        entries_.append(added);
        groups_.insert(added.subSeriesId, {});
    }
    rebuildSubSeriesSection();
    rebuildSortTab();
}

// Shifts an entry by one place, so B in A, B, C with step -1 goes from 1 to 0 and gives B, A, C. A
// step past either end is ignored. The list order is also the order in which saveRun hands the
// entries on.
void EditSeriesPage::moveSubSeries(qint64 id, int step)
{
    const auto at = std::find_if(entries_.begin(), entries_.end(), [id](const SubSeries& e) { return e.subSeriesId == id; });
    if (at == entries_.end()) {
        return;
    }
    const int from = int(at - entries_.begin());
    const int to = from + step;
    if (to < 0 || to >= entries_.size()) {
        return;
    }
    entries_.move(from, to);
    rebuildSubSeriesSection();
    rebuildSortTab();
}

void EditSeriesPage::setRemoving(bool removing)
{
    removing_ = removing;
    // Input waits for the removal: the page and its sheet take no clicks, Escape or close.
    tabs_->setEnabled(!removing);
    // Ending a removal does not enable the button by itself; the other conditions from
    // refreshButtons must hold as well.
    confirm_->setEnabled(!removing && !saving_ && !loading_ && !loadFailed_);
    cancel_->setEnabled(!removing);
    // The page is not necessarily inside a sheet, so a null result is allowed for.
    if (auto* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->setHeld(removing);
    }
}

// Local books can be deleted without further conditions. For a stream series the controller must
// still exist and allow it, so the answer can change while the page is open.
bool EditSeriesPage::canDeleteBooks() const
{
    if (!options_.isStream) {
        return true;
    }
    const QPointer<StreamBookController> stream = options_.stream;
    return stream && stream->canDeleteMountedFiles();
}

void EditSeriesPage::removeSubSeries(qint64 id, bool deleteBooks)
{
    if (removing_ || saving_) {
        return;
    }
    launchShown(removeRun(this, id, deleteBooks), QStringLiteral("remove sub-series"));
}

// Asks for confirmation, removes the entry from storage and page, then reads the stored state
// again. deleteBooks chooses between deleting the books too and only dissolving the sub-series.
// The page is locked from before the question until the very end.
QCoro::Task<> EditSeriesPage::removeRun(QPointer<EditSeriesPage> self, qint64 id, bool deleteBooks)
{
    const auto at = std::find_if(self->entries_.begin(), self->entries_.end(),
                                 [id](const SubSeries& e) { return e.subSeriesId == id; });
    if (at == self->entries_.end()) {
        co_return;
    }
    const S& s = S::texts();
    // Copied now, because the iterator is not valid once entries_ has changed during a wait.
    const QString name = at->name;
    self->setRemoving(true);
    bool confirmed = false;
    try {
        const QString title = (deleteBooks ? s.delete_() : s.deleteSeries()) + QStringLiteral(" · ") + name;
        confirmed = co_await askConfirmation(self.data(), title,
                                             deleteBooks ? s.deleteSubSeriesHint() : s.dissolveSubSeriesHint(), s.sure(),
                                             deleteBooks);
        if (confirmed && self) {
            const qint64 seriesId = self->options_.seriesId;
            const bool isStream = self->options_.isStream;
            // Group 0 has no row of its own, so it is passed on as no id.
            const std::optional<qint64> subId = id == 0 ? std::nullopt : std::optional<qint64>(id);
            // A draft exists only on this page, so the database is left out and just the lists
            // below are changed.
            if (id >= 0) {
                if (deleteBooks && isStream) {
                    QPointer<StreamBookController> stream = self->options_.stream;
                    if (!stream) {
                        throw StateError(QStringLiteral("No stream library to delete from"));
                    }
                    co_await stream->deleteSubSeriesAndBooks(seriesId, subId);
                } else if (deleteBooks) {
                    QPointer<BookRoomPageController> library =
                        ControllerRegistry::instance().tryFind<BookRoomPageController>();
                    if (!library) {
                        throw StateError(QStringLiteral("No library to delete from"));
                    }
                    co_await library->deleteSubSeriesAndBooks(seriesId, subId);
                } else {
                    co_await SubSeriesOperations::dissolveSubSeries(seriesId, subId, isStream);
                }
            }
            // Not reached when a storage call throws, so an entry whose removal failed is not
            // taken off the page here.
            if (self) {
                self->entries_.removeIf([id](const SubSeries& e) { return e.subSeriesId == id; });
                self->groups_.remove(id);
                self->reordered_.remove(id);
            }
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Remove sub-series failed: ") + errorText(error));
        if (self) {
            showDefaultToast(S::texts().failure());
        }
    }
    // This also runs after a failed removal, because confirmed is still true. A removal may have
    // got part of the way, so the page is compared with what is stored instead of assuming that
    // nothing happened.
    if (confirmed && self) {
        if (id < 0) {
            self->updateSelectedGroup();
        } else {
            // Has its own handler: a failed refresh is logged without a toast, and the page is
            // still unlocked below.
            try {
                co_await refreshAfterRemovalRun(self);
                std::function<QCoro::Task<>()> changed = self ? self->options_.onChanged : nullptr;
                if (changed) {
                    co_await changed();
                }
            } catch (const std::exception& error) {
                debugLog(QStringLiteral("Refresh sub-series failed: ") + errorText(error));
            }
        }
    }
    // Cancel, success and a caught error all arrive here, so the lock set before the question is
    // released in each case.
    if (self) {
        self->setRemoving(false);
        self->rebuildSubSeriesSection();
        self->rebuildSortTab();
    }
}

// Brings the drafts in line with the tables after a removal without throwing away unsaved work:
// drafts, edited names and dragged orders stay, while stored entries and books that are gone are
// taken out.
QCoro::Task<> EditSeriesPage::refreshAfterRemovalRun(QPointer<EditSeriesPage> self)
{
    const qint64 seriesId = self->options_.seriesId;
    const bool isStream = self->options_.isStream;
    const QList<SubSeries> stored = co_await SubSeriesOperations::querySubSeries(seriesId, isStream);
    const SqlRows rows = co_await editSeriesBookRows(seriesId, isStream);
    if (!self) {
        co_return;
    }
    QSet<qint64> storedIds;
    std::optional<qint64> defaultId;
    int defaults = 0;
    for (const SubSeries& sub : stored) {
        storedIds.insert(sub.subSeriesId);
        if (sub.isDefault) {
            defaultId = sub.subSeriesId;
            ++defaults;
        }
    }
    // Stored sub-series must have exactly one default. The check comes before the page is changed,
    // so when it throws, the lists are still as they were, and removeRun catches the error.
    if (!stored.isEmpty() && defaults != 1) {
        throw StateError(QStringLiteral("Stored sub-series do not have exactly one default"));
    }
    QList<SubSeries> entries = self->entries_;
    // Only ids from 1 up can be missing from storage. Group 0 and drafts have no stored row, so
    // their absence says nothing.
    entries.removeIf([&](const SubSeries& e) { return e.subSeriesId >= 1 && !storedIds.contains(e.subSeriesId); });
    for (const SubSeries& entry : entries) {
        if (entry.subSeriesId < 0) {
            continue;
        }
        QSet<qint64> still;
        for (const SqlRow& row : rows) {
            if (rowInSubSeries(row, entry.subSeriesId)) {
                still.insert(editSeriesRowBookId(row, isStream));
            }
        }
        // Books are filtered in place, so an order dragged but not yet saved survives: 9, 3, 7
        // with only 3 and 9 still stored becomes 9, 3.
        self->groups_[entry.subSeriesId].removeIf([&](const Book& b) { return !still.contains(b.bookId); });
    }
    // With nothing stored any more, the first remaining entry becomes the default, or none when
    // the list is empty.
    if (stored.isEmpty()) {
        defaultId = entries.isEmpty() ? std::nullopt : std::optional<qint64>(entries.front().subSeriesId);
    }
    for (SubSeries& entry : entries) {
        entry.isDefault = defaultId && entry.subSeriesId == *defaultId;
    }
    self->entries_ = entries;
    self->hasStoredSubSeries_ = !stored.isEmpty();
    self->updateSelectedGroup();
}

// Restores the rules that the rest of the page relies on after entries went away: one entry is the
// default, reordered_ names only existing groups, and the selection points at one of them. It then
// rebuilds both views.
void EditSeriesPage::updateSelectedGroup()
{
    if (!entries_.isEmpty() && std::none_of(entries_.begin(), entries_.end(), [](const SubSeries& e) { return e.isDefault; })) {
        entries_.first().isDefault = true;
    }
    QSet<qint64> ids;
    for (const SubSeries& e : entries_) {
        ids.insert(e.subSeriesId);
    }
    // erase returns the iterator after the removed id, so the loop must not advance again in that
    // case. An id left behind would make saveRun send an order for a group that is gone.
    for (auto it = reordered_.begin(); it != reordered_.end();) {
        it = ids.contains(*it) ? std::next(it) : reordered_.erase(it);
    }
    // With entries 4 and 6 left and 5 selected, the selection moves to 4. Without entries it falls
    // back to 0.
    if (!ids.contains(selectedId_)) {
        selectedId_ = entries_.isEmpty() ? 0 : entries_.first().subSeriesId;
    }
    rebuildSubSeriesSection();
    rebuildSortTab();
}

// Sort tab -----------------------------------------------------------------------------

void EditSeriesPage::rebuildSortTab()
{
    // The position is saved under the key stored on the old grid, not under selectedId_:
    // selectGroup has already changed the selection when it calls this, and the position would end
    // up with the wrong group.
    if (grid_) {
        detail::seriesOrderScrollPositions().insert(grid_->property("scrollKey").toString(),
                                                    grid_->verticalScrollBar()->value());
    }
    while (QLayoutItem* item = sortHost_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // With fewer than two entries there is nothing to choose between, so the selector is left out.
    if (entries_.size() >= 2) {
        SubSeriesSelector::Options selector;
        selector.subSeries = entries_;
        selector.selectedId = selectedId_;
        selector.fullWidth = true;
        for (const SubSeries& e : entries_) {
            const QList<Book> group = groups_.value(e.subSeriesId);
            selector.bookCounts.insert(e.subSeriesId, int(group.size()));
            // A group is pictured by the cover of its first book, so dragging another book to the
            // front changes the picture at the next rebuild.
            if (!group.isEmpty() && coverPaths_.contains(group.first().bookId)) {
                selector.coverPaths.insert(e.subSeriesId, coverPaths_.value(group.first().bookId));
            }
        }
        selector.onSelected = [this](qint64 id) { selectGroup(id); };
        sortHost_->addWidget(new SubSeriesSelector(selector));
    }
    auto* view = new detail::SeriesBookOrderView(nullptr);
    // Model and delegate are children of the view, so they go away with it when the next rebuild
    // replaces the grid.
    gridModel_ = new detail::SeriesBookOrderModel(view);
    gridModel_->setBooks(visibleBooks());
    view->setModel(gridModel_);
    view->setItemDelegate(new detail::SeriesBookOrderDelegate(gridModel_, options_.appPath, options_.isStream ? &coverPaths_ : nullptr, view));
    view->onMoved = [this](int from, int to) { moveBook(from, to); };
    const QString key = QStringLiteral("series-book-order-") + QString::number(selectedId_);
    view->setProperty("scrollKey", key);
    // Covers can become ready after the first paint, so the viewport is drawn again when the cache
    // reports one. The viewport is the receiver, so the connection ends with it.
    connect(&CoverImageCache::shared(), &CoverImageCache::ready, view->viewport(), qOverload<>(&QWidget::update));
    sortHost_->addWidget(view, 1);
    grid_ = view;
    view->relayoutCells();
    const int position = detail::seriesOrderScrollPositions().value(key, 0);
    view->verticalScrollBar()->setValue(position);
}

// Ignores ids that are not in the list. Selecting one would make visibleBooks create an empty
// group for it.
void EditSeriesPage::selectGroup(qint64 id)
{
    if (std::none_of(entries_.begin(), entries_.end(), [id](const SubSeries& e) { return e.subSeriesId == id; })) {
        return;
    }
    selectedId_ = id;
    rebuildSortTab();
}

// Moves one book in the shown group: 0 to 2 in A, B, C, D gives B, C, A, D. The rows are checked
// again because the call arrives through the event queue, and the group may have shrunk since the
// drop.
void EditSeriesPage::moveBook(int from, int to)
{
    QList<Book>& books = visibleBooks();
    if (from < 0 || to < 0 || from >= books.size() || to >= books.size() || from == to) {
        return;
    }
    // Marks the group so that saveRun includes its order; without the mark the move would show on
    // the page but not be saved.
    reordered_.insert(selectedId_);
    books.move(from, to);
    // The model holds a copy of the list, so it must be given the changed one.
    gridModel_->setBooks(books);
    grid_->setCurrentIndex(gridModel_->index(to));
}

// Style presets ------------------------------------------------------------------------

QString EditSeriesPage::styleLabel(StylePresetReaderType type)
{
    const S& s = S::texts();
    switch (type) {
    case StylePresetReaderType::novel:
        return s.novelStyle();
    case StylePresetReaderType::comic:
        return s.comicStyle();
    case StylePresetReaderType::pdf:
        // Pdf leaves the switch for the return below, which also gives the function a result for a
        // value outside the three cases.
        break;
    }
    return s.pdfStyle();
}

QString EditSeriesPage::styleValueText(StylePresetReaderType type) const
{
    const std::optional<StylePreset>& preset = presets_[int(type)];
    return preset ? preset->name : S::texts().none();
}

// Builds one row per reader type. The constructor calls it before the presets are loaded, so the
// rows can say "none" at first and are replaced when loadStylePresetsRun finishes.
void EditSeriesPage::rebuildPresets()
{
    while (QLayoutItem* item = presetsHost_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    GroupSettings::Options group;
    group.title = S::texts().presetStyles();
    const std::array<SettingsIcon, 3> icons = {SettingsIcon::book, SettingsIcon::archiveBox, SettingsIcon::documentSearch};
    for (StylePresetReaderType type : kSeriesPresetTypes) {
        DefaultSettingsItem::Options row;
        row.icon = settingsIcon(icons[size_t(type)]);
        row.title = styleLabel(type);
        auto* value = new QLabel(styleValueText(type));
        value->setObjectName(QStringLiteral("presetValue-") + seriesPresetTypeName(type));
        row.trailing = value;
        row.onTap = [this, type]() { showStylePresetSheet(type); };
        auto* item = new DefaultSettingsItem(row);
        item->setObjectName(QStringLiteral("preset-") + seriesPresetTypeName(type));
        group.rows.append(item);
    }
    presetsHost_->addWidget(new GroupSettings(group));
}

// Looks up the preset ids in the series row, then each preset by id and type. The results are
// collected locally and given to the page at the end; a missing series row or an error leaves the
// rows unchanged.
QCoro::Task<> EditSeriesPage::loadStylePresetsRun(QPointer<EditSeriesPage> self)
{
    const qint64 seriesId = self->options_.seriesId;
    std::array<std::optional<StylePreset>, 3> chosen;
    try {
        const SqlRows rows = co_await editSeriesRow(seriesId, self->options_.isStream);
        if (rows.isEmpty()) {
            co_return;
        }
        const Serise series = Serise::fromMap(rows.front());
        const std::array<std::optional<qint64>, 3> ids = {series.novelStylePresetId, series.comicStylePresetId,
                                                          series.pdfStylePresetId};
        for (StylePresetReaderType type : kSeriesPresetTypes) {
            const std::optional<qint64> id = ids[size_t(type)];
            if (!id) {
                continue;
            }
            const SqlRows found = co_await Ops::queryStylePreset(*id, seriesPresetTypeName(type));
            // An id whose preset is not found leaves its slot empty, so the row shows "none".
            if (!found.isEmpty()) {
                chosen[size_t(type)] = StylePreset::fromMap(found.front());
            }
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Load series style presets failed: ") + errorText(error));
        co_return;
    }
    if (self) {
        self->presets_ = chosen;
        self->rebuildPresets();
    }
}

void EditSeriesPage::showStylePresetSheet(StylePresetReaderType type)
{
    launchShown(presetRun(this, type), QStringLiteral("series style preset"));
}

// Opens the preset sheet with the current choice marked by its id, and supplies the callback that
// stores a new choice.
QCoro::Task<> EditSeriesPage::presetRun(QPointer<EditSeriesPage> self, StylePresetReaderType type)
{
    const qint64 seriesId = self->options_.seriesId;
    const std::optional<StylePreset> current = self->presets_[int(type)];
    const std::optional<qint64> currentId = current ? std::optional<qint64>(current->presetId) : std::nullopt;
    const bool isStream = self->options_.isStream;
    const StylePresetSheet::OnSelected onSelected = [self, seriesId, type, isStream](std::optional<StylePreset> preset) -> QCoro::Task<> {
        const std::optional<qint64> id = preset ? std::optional<qint64>(preset->presetId) : std::nullopt;
        // Written as soon as a preset is picked, so cancelling the page does not take it back.
        // Picking none passes an empty id. The write does not need the page, which is checked only
        // for updating its row.
        co_await Ops::updateSeriesStylePreset(seriesId, seriesPresetTypeName(type), id, isStream);
        if (self) {
            self->presets_[int(type)] = preset;
            self->rebuildPresets();
        }
    };
    DefaultModalBottomSheet::Options options;
    options.context = self.data();
    options.title = styleLabel(type);
    options.heightFactor = 0.6;
    options.builder = [type, onSelected, currentId]() -> QWidget* { return new StylePresetSheet(type, onSelected, currentId); };
    co_await DefaultModalBottomSheet::show(options);
}

// Opening and closing ------------------------------------------------------------------

void EditSeriesPage::keyPressEvent(QKeyEvent* event)
{
    // Accepting the key keeps it from travelling on to the parent widgets, where it could close
    // the sheet in the middle of a removal.
    if (removing_ && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Opens the editor in a bottom sheet, and does nothing when the context widget is already gone.
// The options are copied into the builder, so the caller's own need not outlive the call.
QCoro::Task<> EditSeriesPage::show(QPointer<QWidget> context, Options options)
{
    if (!context) {
        co_return;
    }
    DefaultModalBottomSheet::Options sheet;
    sheet.context = context;
    sheet.title = S::texts().editInformation();
    sheet.heightFactor = 0.9;
    sheet.builder = [options]() -> QWidget* {
        auto* page = new EditSeriesPage(options);
        QObject::connect(page, &EditSeriesPage::closeRequested, page, [page]() {
            if (auto* frame = DefaultModalBottomSheet::holding(page)) {
                // The hold is released first, because a held sheet does not take a close.
                frame->setHeld(false);
                frame->close();
            }
        });
        return page;
    };
    co_await DefaultModalBottomSheet::show(sheet);
}
