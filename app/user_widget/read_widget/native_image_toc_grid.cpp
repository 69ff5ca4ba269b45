/*
 * Shows the pictures of a book as a grid of thumbnails that fills while the session's image index
 * is still being scanned. The scan appends to entries_, and a timer publishes them to the list
 * model in batches, so the model may lag behind entries_. Painting a tile asks for its thumbnail
 * through want, and trim gives back thumbnails that have left the screen. Tiles are stored by
 * location and not by row, so they survive a change of rows. Scan, thumbnails and navigation are
 * coroutines that check after each wait whether the grid still exists.
 */
#include "app/user_widget/read_widget/native_image_toc_grid.h"

#include "app/service/user_error_text.h"
#include "app/user_widget/read_widget/reader_scrollbar.h"

#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/image_index/reader_image_index.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int gridGap = 12;
constexpr int gridMaxTile = 200;
constexpr double gridAspect = 0.7; // width over height
constexpr int tileInset = 8;

QColor gridRole(const QWidget* widget, const char* name, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QLatin1String(fallback));
}

} // namespace

namespace detail {

// Holds just a row count and reads labels from the grid. The count is raised by publish and not by
// each received entry, so the view hears of new rows in batches.
class ImageTocModel : public QAbstractListModel {
public:
    explicit ImageTocModel(const NativeImageTocGrid* grid) : grid_(grid) {}
    void setCount(int count)
    {
        if (count == count_) {
            return;
        }
        // Fewer rows means a new scan, so the view starts over; growth inserts rows at the end and
        // leaves the present scroll position alone.
        if (count < count_) {
            beginResetModel();
            count_ = count;
            endResetModel();
            return;
        }
        beginInsertRows({}, count_, count - 1);
        count_ = count;
        endInsertRows();
    }
    // A flat list: an item has no children, so a valid parent has no rows.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : count_; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= count_) {
            return {};
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return grid_->labelAt(index.row());
        }
        return {};
    }
    // Makes the view repaint one tile after its thumbnail or error has arrived.
    void changed(int row) { emit dataChanged(index(row), index(row)); }

private:
    const NativeImageTocGrid* grid_;
    int count_ = 0;
};

// One tile: a card with the thumbnail (or a wait mark, or the warning of a failed load)
// above its one-line label.
class ImageTileDelegate : public QStyledItemDelegate {
public:
    ImageTileDelegate(NativeImageTocGrid* grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return grid_->tileSize(); }
    static QRect imageRect(const QRect& card, const QFontMetrics& metrics)
    {
        // Leaves room below for the label and the gaps around it: a 192 x 274 card with a font
        // height of 16 keeps a 176 x 234 picture area. Painting and the tooltip test share this,
        // so they agree on where the picture is.
        return card.adjusted(tileInset, tileInset, -tileInset, -(tileInset * 2 + metrics.height()));
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        // Painting is what starts a load, so tiles that are never shown are never decoded.
        grid_->want(row);
        const QWidget* widget = option.widget;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect card = option.rect;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(card), 8, 8);
        painter->setClipPath(shape);
        painter->fillRect(card, gridRole(widget, "surfaceContainerLow", "surface"));
        if (option.state & QStyle::State_MouseOver) {
            painter->fillRect(card, DesktopTheme::withOpacity(gridRole(widget, "onSurface", "onSurface"), 0.06));
        }
        const QRect image = imageRect(card, option.fontMetrics);
        // An error is shown first, then a graphic; the arc means that neither has come yet.
        if (const std::optional<QString> error = grid_->tileErrorAt(row)) {
            painter->drawPixmap(QRect(image.center() - QPoint(12, 12), QSize(24, 24)),
                                tintedIconPixmap(readerMenuIcon(ReaderMenuIcon::warning, 24), QSize(24, 24),
                                                 painter->device()->devicePixelRatioF(), gridRole(widget, "error", "error")));
        } else if (const ReaderGraphicPtr graphic = grid_->graphicAt(row)) {
            graphic->paint(*painter, QRectF(image));
        } else {
            painter->setPen(QPen(gridRole(widget, "primary", "primary"), 2));
            // Qt counts arc angles in sixteenths of a degree: three quarters of a circle, starting
            // at the top.
            painter->drawArc(QRect(image.center() - QPoint(10, 10), QSize(20, 20)), 90 * 16, 270 * 16);
        }
        const QRect label(card.left() + tileInset, image.bottom() + tileInset, card.width() - 2 * tileInset, option.fontMetrics.height());
        painter->setClipping(false);
        painter->setPen(gridRole(widget, "onSurface", "onSurface"));
        painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, label.width()));
        painter->restore();
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        const std::optional<QString> error = grid_->tileErrorAt(index.row());
        // The error text appears over the picture area of a failed tile; elsewhere a tooltip left
        // open is hidden.
        if (event->type() == QEvent::ToolTip && error && imageRect(option.rect, option.fontMetrics).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), S::texts().loadFailed() + QStringLiteral(": ") + *error, view);
        } else {
            QToolTip::hideText();
        }
        return true;
    }

private:
    NativeImageTocGrid* grid_;
};

} // namespace detail

NativeImageTocGrid::NativeImageTocGrid(NativeReaderSession* session, Navigate navigate, QWidget* parent)
    : QWidget(parent), session_(session), navigate_(std::move(navigate)), model_(std::make_unique<detail::ImageTocModel>(this))
{
    setObjectName(QStringLiteral("reader-image-toc-grid"));
    // Without a publication there is no asset loader; want and trim then return early and the
    // tiles keep their wait mark.
    if (session_ && session_->publication()) {
        assets_ = std::make_shared<ReaderAssets>(session_->publication(), cacheSize);
    }
    // Gathers entries that arrive close together, so the list is not laid out anew for each one.
    publish_.setSingleShot(true);
    publish_.setInterval(publishMs);
    connect(&publish_, &QTimer::timeout, this, &NativeImageTocGrid::publish);
    const S& texts = S::texts();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    strip_ = new QProgressBar;
    strip_->setObjectName(QStringLiteral("reader-image-toc-progress"));
    strip_->setRange(0, 0);
    strip_->setTextVisible(false);
    strip_->setFixedHeight(2);
    column->addWidget(strip_);
    errorRow_ = new QWidget;
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLabel_ = new QLabel;
    errorLabel_->setWordWrap(true);
    retry_ = new QPushButton(texts.retry());
    retry_->setFlat(true);
    connect(retry_, &QPushButton::clicked, this, &NativeImageTocGrid::load);
    errorLine->addWidget(errorLabel_, 1);
    errorLine->addWidget(retry_);
    column->addWidget(errorRow_);
    stack_ = new QStackedLayout;
    view_ = new QListView;
    view_->setObjectName(QStringLiteral("reader-image-toc-list"));
    view_->setViewMode(QListView::IconMode);
    view_->setResizeMode(QListView::Adjust);
    view_->setMovement(QListView::Static);
    view_->setUniformItemSizes(true);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setMouseTracking(true);
    view_->setModel(model_.get());
    view_->setItemDelegate(new detail::ImageTileDelegate(this, view_));
    connect(view_, &QListView::clicked, this, [this](const QModelIndex& index) { tap(index.row()); });
    // Scrolling is what takes tiles off the screen, so each move checks which thumbnails can be
    // given back.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, &NativeImageTocGrid::trim);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    spinner_ = new QWidget;
    auto* centred = new QVBoxLayout(spinner_);
    centred->addWidget(spinner, 0, Qt::AlignCenter);
    empty_ = new EmptyListState(readerMenuIcon(ReaderMenuIcon::image, 48), texts.noImagesInBook(), false);
    stack_->addWidget(new ReaderScrollbar(ReaderScrollbar::contentsScrollbar(view_)));
    stack_->addWidget(spinner_);
    stack_->addWidget(empty_);
    column->addLayout(stack_, 1);
    // Both calls use the widgets made above, so they stay last. The scan begins with the grid
    // itself.
    refresh();
    load();
}

NativeImageTocGrid::~NativeImageTocGrid()
{
    publish_.stop();
    // A scan coroutine that wakes later finds another generation and stops before touching the
    // entries.
    ++generation_;
    if (session_) {
        session_->imageIndex().cancel();
    }
    // Members are destroyed before QWidget deletes its children, so the list must let go of the
    // model while both still exist.
    view_->setModel(nullptr);
    if (assets_) {
        // Tile loads still running share ownership of the assets; they see them closed and drop
        // their result.
        assets_->dispose();
    }
}

void NativeImageTocGrid::load()
{
    launchDetached(loadRun(QPointer<NativeImageTocGrid>(this)), QStringLiteral("image contents scan"));
}

QCoro::Task<> NativeImageTocGrid::loadRun(QPointer<NativeImageTocGrid> self)
{
    if (!self || !self->session_) {
        co_return;
    }
    // The scan before is cancelled and awaited, so its events can no longer interleave.
    self->session_->imageIndex().cancel();
    // Each call takes a new number. If retry is pressed twice while an old scan winds down, the
    // earlier call finds its number outdated after the wait and leaves the work to the last one.
    const int generation = ++self->generation_;
    if (self->scanDone_) {
        // Waits on a local copy, since the member goes away if the grid is destroyed in the
        // meantime.
        SharedFuture<void> before = *self->scanDone_;
        co_await before;
    }
    if (!self || self->generation_ != generation) {
        co_return;
    }
    self->publish_.stop();
    // The entries and the row count are emptied together, without a wait in between, so the model
    // never offers rows that have no entry.
    self->entries_.clear();
    self->model_->setCount(0);
    self->error_.reset();
    self->loading_ = true;
    self->refresh();
    Completer<void> done;
    self->scanDone_ = done.future();
    NativeReaderSession* session = self->session_;
    try {
        auto stream = session->imageIndex().scan(false);
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            // Checked on each entry, because the grid or its generation may have changed during
            // the wait for it.
            if (!self || self->generation_ != generation) {
                break;
            }
            self->received(*it);
            co_await ++it;
        }
        if (self && self->generation_ == generation) {
            self->loading_ = false;
            // Publishes at once instead of waiting for the timer, so the last entries and the end
            // of loading appear together.
            self->publish();
        }
    } catch (...) {
        if (self && self->generation_ == generation) {
            // Entries received before the failure are kept and shown under the error row.
            self->error_ = errorText(std::current_exception());
            self->loading_ = false;
            self->publish();
        }
    }
    // Reached after a full scan, an early break and a failure alike; a later loadRun waits on it
    // and would hang if one path left it out.
    done.complete();
}

void NativeImageTocGrid::received(const ReaderImageEntry& entry)
{
    entries_.push_back(entry);
    // A running timer is not restarted: with a steady stream of entries a restart would push the
    // update back until the scan ended.
    if (!publish_.isActive()) {
        publish_.start();
    }
}

void NativeImageTocGrid::publish()
{
    // A direct call makes a pending tick needless.
    publish_.stop();
    model_->setCount(int(entries_.size()));
    refresh();
}

void NativeImageTocGrid::refresh()
{
    strip_->setVisible(loading_ || navigating_);
    errorRow_->setVisible(error_.has_value());
    if (error_) {
        errorLabel_->setText(S::texts().loadFailed() + QStringLiteral(": ") + *error_);
    }
    // Rows win over everything else, so a partial list stays visible while the scan runs or after
    // it failed. The spinner and the empty state are for a grid without rows.
    const bool any = model_->rowCount() > 0;
    if (any) {
        stack_->setCurrentWidget(view_->parentWidget()); // the list inside its scroll bar
    } else if (loading_) {
        stack_->setCurrentWidget(spinner_);
    } else if (!error_) {
        stack_->setCurrentWidget(empty_);
    } else {
        stack_->setCurrentWidget(view_->parentWidget()); // the error block says it
    }
    view_->setEnabled(true);
    layoutGrid();
}

void NativeImageTocGrid::layoutGrid()
{
    // One gap is taken off because each grid cell carries a gap after its tile, the last one in a
    // row included.
    const int available = view_->viewport()->width() - gridGap;
    if (available <= 0) {
        return;
    }
    // Rounds available / 212 up, so tiles shrink below 200 and do not leave a wide margin. With a
    // viewport 612 wide, 600 is available: 811 / 212 gives 3 columns, each (600 - 24) / 3 = 192
    // wide and 274 high. Three cells of 204 then fill the 612 exactly.
    const int columns = std::max(1, (available + gridMaxTile + gridGap - 1) / (gridMaxTile + gridGap));
    const int width = std::min(gridMaxTile, (available - gridGap * (columns - 1)) / columns);
    const QSize tile(width, int(width / gridAspect));
    // Called on every refresh, so an unchanged size must not cost a new layout.
    if (tile == tileSize_) {
        return;
    }
    tileSize_ = tile;
    view_->setGridSize(tile + QSize(gridGap, gridGap));
    view_->doItemsLayout();
}

void NativeImageTocGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
    trim();
}

int NativeImageTocGrid::shownCount() const
{
    return model_->rowCount();
}

bool NativeImageTocGrid::showsEmptyState() const
{
    return stack_->currentWidget() == empty_;
}

QString NativeImageTocGrid::labelAt(int row) const
{
    if (row < 0 || row >= int(entries_.size())) {
        return {};
    }
    const QString& text = entries_[size_t(row)].description;
    // A picture without a description is named by its position counted from 1: row 0 reads "1".
    return text.isEmpty() ? QString::number(row + 1) : text;
}

ReaderGraphicPtr NativeImageTocGrid::graphicAt(int row) const
{
    if (row < 0 || row >= int(entries_.size())) {
        return {};
    }
    // Looks without inserting; want is the one that creates a missing entry on behalf of the
    // painter.
    const auto it = tiles_.find(entries_[size_t(row)].location);
    return it == tiles_.end() ? ReaderGraphicPtr() : it->second.graphic;
}

std::optional<QString> NativeImageTocGrid::tileErrorAt(int row) const
{
    if (row < 0 || row >= int(entries_.size())) {
        return {};
    }
    const auto it = tiles_.find(entries_[size_t(row)].location);
    return it == tiles_.end() ? std::nullopt : it->second.error;
}

bool NativeImageTocGrid::onScreen(int row) const
{
    // Geometry comes from the view's present layout; a row outside the model has no valid
    // rectangle and counts as off screen.
    const QRect rect = view_->visualRect(model_->index(row));
    return rect.isValid() && rect.intersects(view_->viewport()->rect());
}

void NativeImageTocGrid::want(int row)
{
    if (!assets_ || row < 0 || row >= int(entries_.size())) {
        return;
    }
    const ReaderImageEntry& entry = entries_[size_t(row)];
    Tile& tile = tiles_[entry.location];
    // Loads a tile once: repaints during a load or after a failure do not start it again.
    if (tile.graphic || tile.error || tile.loading) {
        return;
    }
    // Set before the launch, because tileRun clears it; a load that finished at once would
    // otherwise leave the tile marked as loading.
    tile.loading = true;
    launchDetached(tileRun(QPointer<NativeImageTocGrid>(this), assets_, entry), QStringLiteral("image contents tile"));
}

// Takes the assets and the entry by value, since the grid may be destroyed or its entries replaced
// while the decoding goes on.
QCoro::Task<> NativeImageTocGrid::tileRun(QPointer<NativeImageTocGrid> self, std::shared_ptr<ReaderAssets> assets,
                                          ReaderImageEntry entry)
{
    std::optional<QString> failure;
    ReaderGraphicPtr graphic;
    try {
        if (entry.svgMarkup) {
            // References inside the drawing resolve against its own document.
            QString markup = *entry.svgMarkup;
            QString document = entry.path;
            graphic = co_await assets->inlineSvg(markup, document);
        } else {
            QString source = entry.path;
            // Asks for a thumbnail and not the full picture, which keeps the memory for a long
            // grid small.
            std::optional<int> largest = thumbnailSize;
            graphic = co_await assets->graphic(source, largest);
        }
    } catch (...) {
        failure = userErrorText(std::current_exception());
    }
    // Nothing has been retained yet at this point, so leaving here needs no release.
    if (!self || assets->isClosed()) {
        co_return;
    }
    Tile& tile = self->tiles_[entry.location];
    tile.loading = false;
    tile.error = failure;
    if (graphic) {
        // Paired with the release in trim: a graphic stored in tiles_ is held until trim drops it.
        assets->retain({graphic});
        tile.graphic = graphic;
    }
    // The rows may have changed during the load, so the location is looked up again. Several rows
    // can show the same picture, and each of them is repainted.
    for (size_t row = 0; row < self->entries_.size(); ++row) {
        if (self->entries_[row].location == entry.location && int(row) < self->model_->rowCount()) {
            self->model_->changed(int(row));
        }
    }
    // The tile may have been scrolled away while it loaded; then its graphic is given back at
    // once.
    self->trim();
}

void NativeImageTocGrid::trim()
{
    if (!assets_) {
        return;
    }
    std::map<QString, int> rows;
    // Counts published rows only, as the view has no rectangle for later ones.
    for (size_t row = 0; row < entries_.size() && int(row) < model_->rowCount(); ++row) {
        rows.emplace(entries_[row].location, int(row));
    }
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        const auto found = rows.find(it->first);
        // Tiles that are loading or have failed hold no graphic and stay in the map, which is how
        // want knows not to load them again.
        if (it->second.graphic && (found == rows.end() || !onScreen(found->second))) {
            // The cache keeps it a while: scrolling back is cheap.
            assets_->release({it->second.graphic});
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
}

void NativeImageTocGrid::tap(int row)
{
    // The row is checked against the model's count, which is not above the number of entries, so
    // the index below is valid.
    if (navigating_ || row < 0 || row >= model_->rowCount()) {
        return;
    }
    launchDetached(navigateRun(QPointer<NativeImageTocGrid>(this), entries_[size_t(row)].location),
                   QStringLiteral("image contents navigation"));
}

// The location is a copy, because a new scan may clear the entries while the navigation runs.
QCoro::Task<> NativeImageTocGrid::navigateRun(QPointer<NativeImageTocGrid> self, QString location)
{
    if (!self || self->navigating_ || !self->navigate_) {
        co_return;
    }
    // Set before the first wait, so a second tap is ignored until this navigation ends; refresh
    // shows the busy strip meanwhile.
    self->navigating_ = true;
    self->error_.reset();
    self->refresh();
    // A copy of the callback lives in this coroutine: navigating may close the grid, and its
    // member would then vanish during the call.
    const Navigate navigate = self->navigate_;
    try {
        co_await navigate(location);
    } catch (...) {
        if (self) {
            // A failed jump uses the same error row as a failed scan, and the list stays usable.
            self->error_ = errorText(std::current_exception());
        }
    }
    if (self) {
        self->navigating_ = false;
        self->refresh();
    }
}
