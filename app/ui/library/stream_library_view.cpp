/*
 * Shows a remote library as one scrolled column of pieces: recent books, a status or a grid of
 * tiles, and bottom space. Change signals only request an update; when it runs, a changed layout
 * gets a full rebuild and anything else a repaint. Tiles are built with their keys alone and read
 * rows and covers when used, once their read stamp differs from the notice counter. Painting, hit
 * tests, child widgets and load requests work from the pieces and the scroll offset, so rebuild
 * settles both before it places widgets and asks for loads. Taps turn a point into a cell index
 * and then navigate through the controller or call the owner's callbacks.
 */
#include "app/ui/library/stream_library_view.h"

#include "app/ui/library/stream_scroll_reporter.h"
#include "app/ui/library/stream_tile_menu.h"

#include "app/service/mounted_book_cover_service.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/stream_book_cover.h"
#include "app/ui/library/flat_stream_book_actions.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/library_reading_top.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/book_server_series_menu.h"
#include "app/ui/library/mounted_book_menu.h"
#include "app/ui/library/recent_read_book.h"
#include "app/ui/library/stream_home_sections.h"
#include "app/ui/navigation_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/preferences_store.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include "app/user_widget/long_press_menu_holder.h"
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

// A tile's menu is known at once; the holder awaits a builder.
QCoro::Task<QList<LongPressMenuItem>> streamMenuItems(QList<LongPressMenuItem> items)
{
    co_return items;
}

constexpr double kSideInset = 12;
// How far a tile's shadow reaches past its cell.
constexpr int kStreamTileOverflow = 16;
constexpr double kVerticalInset = 7;

QString nullText(const std::optional<QString>& text)
{
    // An absent path becomes the word null, so in a joined key it stays distinct from an empty
    // path.
    return text.value_or(QStringLiteral("null"));
}

StreamLibraryView::Piece plainPiece(QString key, StreamLibraryView::PieceKind kind, double height, QString title = {})
{
    // The top is not set here: rebuild stacks the pieces once it knows their heights.
    StreamLibraryView::Piece p;
    p.key = std::move(key);
    p.kind = kind;
    p.height = height;
    p.title = std::move(title);
    return p;
}

// What the shared recent card shows of a remote book.
Book shownBook(const StreamBook& row)
{
    // The unique id is not carried over, so the callbacks of a card capture the StreamBook itself
    // and not this copy.
    Book book;
    book.name = row.name;
    book.author = row.author;
    book.readPercent = row.readPercent;
    book.themeColorValue = row.themeColorValue();
    return book;
}


} // namespace

// The controller is held by reference and must outlive the view. Work that may run later, such as
// detached tasks and card callbacks, holds QPointers instead. The settings may be null; the view
// then just hears of no settings changes.
StreamLibraryView::StreamLibraryView(StreamBookController& stream, MainController* settings, QWidget* parent)
    : QAbstractScrollArea(parent), stream_(stream), listing_(stream.listing()), browsing_(stream.browsing()),
      guard_(settings), covers_(&CoverImageCache::shared()),
      folderIcon_(navigationIcon(NavigationIcon::folder, EmptyListState::iconSize))
{
    setObjectName(QStringLiteral("streamLibraryView"));
    LibraryPageSettings::setUpScrollView(*this);
    auto* holder = new LongPressMenuHolder(viewport());
    holder->setCellFinder([this](QPoint at) {
        const int index = cellAt(at);
        // A gap between cells, the back tile and a tile without menu entries give an empty
        // rectangle.
        return index >= 0 && !menuEntries(index).isEmpty() ? cellRect(index) : QRect();
    });
    holder->setItemsBuilder([this](QPoint at) {
        return streamMenuItems(BookMenu::longPressItems(
            menuEntries(cellAt(at)), DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error"))));
    });
    // Made before the first rebuild, which already hands the visible tiles to it.
    loads_ = std::make_unique<StreamLoadScope>(stream_);
    scrollReport_ = new StreamScrollReporter(stream_, this);
    scrollReport_->setOffsetReader([this]() { return scrollOffset(); });
    // The listing says what changed: new entries lay the grid out, changed rows and covers
    // only redraw the tiles of their keys.
    connect(&listing_, &StreamListing::entriesReset, this, [this]() { scheduleUpdate(); });
    connect(&listing_, &StreamListing::rowsChanged, this, &StreamLibraryView::markTilesStale);
    connect(&listing_, &StreamListing::coversChanged, this, &StreamLibraryView::markTilesStale);
    connect(&stream_, &StreamBookController::connectionChanged, this, [this]() { scheduleUpdate(); });
    connect(&stream_.home(), &StreamLibraryHome::listsChanged, this, [this]() { scheduleUpdate(); });
    connect(&stream_.home(), &StreamLibraryHome::recentBooksChanged, this, [this]() { scheduleUpdate(); });
    // The selection marks are drawn from the controller when a tile is painted.
    connect(&stream_.flat(), &StreamFlatLibrary::selectionChanged, this, [this]() { scheduleUpdate(); });
    // Only the cell whose cover arrived is drawn again.
    connect(covers_, &CoverImageCache::readyFor, this, [this](const void* owner, qint64 tag) {
        // The cache is shared, so covers asked for by other owners are passed over. The tag is the
        // cell index that paintEvent registered; dropping that cell's unfinished image makes the
        // next paint compose the tile again with its cover.
        if (owner == this) {
            pendingTiles_.remove(int(tag));
            viewport()->update(cellRect(int(tag)));
        }
    });
    if (settings) {
        // Cover width and aspect ratio are not part of the listing shape, so a settings change has
        // to ask for the new layout itself.
        connect(settings, &MainController::changed, this, [this]() { scheduleUpdate(true); });
    }
    // Comes last because it uses the load scope and may move the scroll bar, which calls back into
    // scrollContentsBy.
    rebuild();
}

StreamLibraryView::ListingShape StreamLibraryView::listingShape() const
{
    // The address of the entries stands for their content, which spares comparing long lists. Rows
    // and covers are left out on purpose of the light path: a change in them alone does not lay
    // the grid out again.
    return ListingShape{listing_.entries().constData(), listing_.entries().size(), browsing_.currentPath(),
                        browsing_.canGoBack(),           listing_.isLoading(),       listing_.error(),
                        stream_.home().listsGeneration()};
}

void StreamLibraryView::scheduleUpdate(bool relayout)
{
    // The tiles read their rows and covers again when next drawn.
    ++notices_;
    // A relayout once asked for survives later plain requests: a request with true followed by one
    // with false still ends in a rebuild.
    relayoutPending_ = relayoutPending_ || relayout;
    scheduledUpdate_.request();
}

void StreamLibraryView::markTilesStale(const QStringList& keys)
{
    // No keys means that any tile may have changed, so the counter moves and outdates them
    // together. With keys, only the matching tiles lose their stamp and the others keep what they
    // have read.
    if (keys.isEmpty()) {
        ++notices_;
    } else {
        const QSet<QString> stale(keys.cbegin(), keys.cend());
        for (Tile& tile : tiles_) {
            if (stale.contains(tile.bookKey)) {
                tile.readAt = 0;
            }
        }
    }
    scheduledUpdate_.request();
}

void StreamLibraryView::runScheduledUpdate()
{
    // The flag is taken and cleared in one step, so a relayout asked for from here on counts for
    // the next update.
    const bool relayout = std::exchange(relayoutPending_, false);
    // Example: a new read percent on a listed book leaves the shape alone and takes the light
    // path, while the same change on a recent book alters the recent signature and rebuilds.
    if (relayout || listingShape() != shownShape_ || recentRow_.isStale(recentSignature(), !isLarge())) {
        rebuild();
        return;
    }
    ++lightUpdates_;
    viewport()->update();
    // A row that has just arrived can turn a folder into a comic, which changes the kind of load
    // its tile needs, so the loads are looked at again without a new layout.
    updateVisibleLoads();
}

void StreamLibraryView::flushScheduledUpdate() const
{
    // The public readers of pieces and tiles call this first, so a caller asking right after a
    // change sees the new layout and not the one still waiting to be replaced.
    scheduledUpdate_.flush();
}

QString StreamLibraryView::setting(const QString& key, const QString& fallback) const
{
    return LibraryPageSettings::text(key, fallback);
}

bool StreamLibraryView::isLarge() const
{
    return LibraryPageSettings::isLarge();
}

double StreamLibraryView::scrollOffset() const
{
    return verticalScrollBar()->value();
}

const QList<StreamLibraryView::Piece>& StreamLibraryView::pieces() const
{
    flushScheduledUpdate();
    return pieces_;
}

const StreamLibraryView::Piece* StreamLibraryView::piece(const QString& key) const
{
    flushScheduledUpdate();
    return findPiece(key);
}

const QList<StreamLibraryView::Tile>& StreamLibraryView::tiles() const
{
    flushScheduledUpdate();
    // Brings outdated tiles up to date even when they are off screen, whereas painting reads only
    // the cells it meets.
    for (Tile& tile : tiles_) {
        if (tile.readAt != notices_) {
            readTile(tile);
        }
    }
    return tiles_;
}

const StreamLibraryView::Tile& StreamLibraryView::tileAt(int index) const
{
    // The index is not checked here; callers bound it first. The reference holds only until
    // buildTiles clears the list.
    Tile& tile = tiles_[index];
    if (tile.readAt != notices_) {
        readTile(tile);
    }
    return tile;
}

const StreamLibraryView::Piece* StreamLibraryView::findPiece(const QString& key) const
{
    // Does not flush, unlike piece(): rebuild, cellRect and the load pass use it, and a flush
    // there could start a rebuild in the middle of their work.
    for (const Piece& p : pieces_) {
        if (p.key == key) {
            return &p;
        }
    }
    return nullptr;
}

QStringList StreamLibraryView::pieceKeys() const
{
    flushScheduledUpdate();
    QStringList keys;
    for (const Piece& p : pieces_) {
        keys.append(p.key);
    }
    return keys;
}

QString StreamLibraryView::shownBookKey(const CloudFileInfo& entry)
{
    // The keys are digests of the mount and the path: kept while the mount stays.
    const std::optional<CloudMount>& mount = stream_.mount();
    // Without a mount the identity is empty, which counts as a mount of its own and so also drops
    // the keys of the previous one.
    const QString identity = mount ? mount->identityUrl() + QLatin1Char('|') + mount->identityAccount() : QString();
    // The size is tested before inserting, so the cache can reach 100001 keys; the next call then
    // empties it and starts over. Two mounts can hold the same path, which is why keys are not
    // kept across them.
    if (identity != bookKeysMount_ || bookKeys_.size() > 100000) {
        bookKeys_.clear();
        bookKeysMount_ = identity;
    }
    auto found = bookKeys_.constFind(entry.path);
    if (found == bookKeys_.cend()) {
        found = bookKeys_.insert(entry.path, stream_.bookKey(entry.path));
    }
    return *found;
}

void StreamLibraryView::buildTiles()
{
    tiles_.clear();
    // The back tile takes cell 0, so tiles and entries are then shifted by one: the third entry is
    // cell 3 with a back tile and cell 2 without. Index code must go through tiles_, not through
    // the listing.
    if (browsing_.canGoBack()) {
        Tile back;
        back.kind = Tile::Kind::goBack;
        back.key = QStringLiteral("stream_back");
        tiles_.append(back);
    }
    // Holding a share of the list keeps its buffer alive. The address stored in the shown shape
    // therefore cannot be reused by a different list while this one is on screen.
    shownFiles_ = listing_.entries();
    tiles_.reserve(tiles_.size() + shownFiles_.size());
    for (const CloudFileInfo& entry : shownFiles_) {
        Tile tile;
        tile.entry = entry;
        tile.kind = entry.isFolder ? Tile::Kind::folder : Tile::Kind::book;
        // Only the key is worked out here. Row and cover lookups wait for readTile, so a folder
        // with thousands of entries pays for the tiles that are looked at.
        tile.bookKey = shownBookKey(entry);
        tiles_.append(tile);
    }
}

void StreamLibraryView::readTile(Tile& tile) const
{
    // Stamped before reading: if a lookup raises a notice on the way, the stamp is already behind
    // the counter and the tile is read once more.
    tile.readAt = notices_;
    fillTile(stream_, tile);
}

void StreamLibraryView::fillTile(StreamBookController& stream, Tile& tile)
{
    if (tile.kind == Tile::Kind::goBack) {
        return;
    }
    // The row may be absent from the cache; the tile then has no comic flag, no custom cover hash
    // and no status until a later notice makes it read again.
    tile.row = stream.getCachedMetadata(tile.bookKey);
    if (tile.kind == Tile::Kind::folder) {
        tile.folderCoverPath = stream.folderCovers().path(tile.bookKey);
        tile.comicFolder = tile.row && StreamBookController::isImageFolderComicBook(*tile.row);
        // A plain folder gets no cover path of its own, so the choice below falls back to the
        // folder cover. A comic folder prefers its book cover and uses the folder cover only while
        // that is missing.
        tile.coverPath = tile.comicFolder ? stream.getCoverPath(tile.bookKey) : std::nullopt;
    } else {
        tile.coverPath = stream.getCoverPath(tile.bookKey);
    }
    const std::optional<QString>& path = tile.coverPath ? tile.coverPath : tile.folderCoverPath;
    const QString hash = tile.row && tile.row->hasCustomCover() ? tile.row->customCoverHash : QStringLiteral("none");
    // Joins the custom cover's hash with the version of the file at the path, so a cover replaced
    // under the same path still changes the key. With neither, the result is "none|0".
    tile.coverKey = hash + QLatin1Char('|') + QString::number(path ? MountedBookCoverService::cacheVersion(*path) : 0);
    // Names what the tile shows, for use in the painted image's key. A plain folder with book key
    // k1 and no cover gives "folder|k1|null|none|0|"; the last part is empty because it is no
    // comic.
    tile.key = QStringList{tile.kind == Tile::Kind::folder ? QStringLiteral("folder") : QStringLiteral("book"), tile.bookKey,
                           nullText(path), tile.coverKey, tile.comicFolder ? QStringLiteral("comic") : QString()}
                   .join(QLatin1Char('|'));
}

StreamBookCover StreamLibraryView::coverOf(StreamBookController& stream, const Tile& tile, bool reduceEffects)
{
    StreamBookCover cover;
    cover.file = tile.entry;
    cover.book = tile.row;
    cover.coverPath = tile.coverPath;
    cover.folderCoverPath = tile.folderCoverPath;
    cover.isFolderComic = tile.comicFolder;
    cover.reduceEffects = reduceEffects;
    cover.imageKey = tile.coverKey;
    // The mark has three states: no value outside selection or on a folder, false for an
    // unselected book and true for a selected one. paintTile keeps them apart in its key.
    if (tile.kind == Tile::Kind::book && stream.flat().isSelecting()) {
        cover.selectionCheckBox = stream.flat().isSelected(tile.bookKey);
    }
    return cover;
}

QStringList StreamLibraryView::recentSignature() const
{
    QStringList signature{LibraryReadingTop::showTodayProgress() ? QStringLiteral("today") : QStringLiteral("no-today")};
    // The cards write their labels once: a switch of language makes them again.
    signature.append(RecentReadBook::actionLabel());
    // Order counts as well as content: a book moved to the front, or a percent going from 41 to
    // 42, gives a different list and so a new row of cards.
    for (const StreamBook& book : stream_.home().recentBooks()) {
        signature.append(QStringLiteral("recent_") + book.uniqueId + QLatin1Char('|') +
                         nullText(stream_.getCoverPath(book.uniqueId)) + QLatin1Char('|') + book.name +
                         QLatin1Char('|') + book.author + QLatin1Char('|') + QString::number(book.readPercent));
    }
    return signature;
}

QList<BookMenuEntry> StreamLibraryView::recentMenuEntries(const StreamBook& book)
{
    QList<BookMenuEntry> entries;
    const auto& mount = stream_.mount();
    if (mount && !mount->isBookServer() && mount->type != QLatin1String("opds")) {
        entries.append(BookMenuEntry::make(QStringLiteral("recentAddToReadingList"), S::texts().addToReadingList(),
                                           QStringLiteral("☰"), {}));
    }
    // The action keeps a guarded pointer and its own copy of the row, as the controller may be
    // gone or the recent list changed by the time the entry is chosen.
    QPointer<StreamBookController> stream(&stream_);
    entries.append(BookMenuEntry::make(
        QStringLiteral("recentDelete"), S::texts().delete_(), QStringLiteral("🗑"),
        [stream, book]() {
            if (stream) {
                launchDetached(stream->home().deleteRecentBook(book), QStringLiteral("recent stream book"));
            }
        },
        true));
    return StreamTileMenu::withoutDeadEnds(entries);
}

void StreamLibraryView::rebuildRecentRow()
{
    // The old row goes first, with the new signature and compact state handed over; the compact
    // state is read back below when the new row is built.
    recentRow_.drop(recentSignature(), !isLarge());
    const QList<StreamBook> recent = stream_.home().recentBooks();
    QList<QWidget*> cards;
    QPointer<StreamLibraryView> self(this);
    for (const StreamBook& book : recent) {
        const std::optional<QString> cover = stream_.getCoverPath(book.uniqueId);
        auto* card = new RecentReadBook(
            shownBook(book), cover ? QImage(*cover) : QImage(),
            [self, book]() {
                if (!self) {
                    return;
                }
                const QString key = QStringLiteral("stream_recent_") + book.uniqueId;
                // The guard is only asked whether a new action may start. It is ended at once, so
                // it is not held while the owner's callback runs; a refused begin drops the tap.
                if (self->guard_.begin(key, book.name)) {
                    self->guard_.end(key);
                    if (self->continueRecent_) {
                        self->continueRecent_(book);
                    }
                }
            },
            [self, book]() { return self ? self->recentMenuEntries(book) : QList<BookMenuEntry>(); });
        card->setObjectName(QStringLiteral("recent_") + book.uniqueId + QLatin1Char('|') + nullText(cover));
        cards.append(card);
    }
    std::function<void()> onContinue;
    // With no recent books the callback stays empty. Otherwise it holds a copy of the first book,
    // because the list it came from is local to this call.
    if (!recent.isEmpty()) {
        onContinue = [self, first = recent.first()]() {
            if (self && self->continueRecent_) {
                self->continueRecent_(first);
            }
        };
    }
    recentRow_.hold(LibraryReadingTop::build(cards, recentRow_.isCompact(), LibraryReadingTop::showTodayProgress(),
                                             std::move(onContinue), LibraryReadingTop::progressPadding(false), viewport()));
}

void StreamLibraryView::rebuild()
{
    // A rebuild reads everything: a waiting update has nothing left to do.
    scheduledUpdate_.cancel();
    relayoutPending_ = false;
    ++rebuilds_;
    ++notices_;
    covers_->nextBuild();
    // Failed covers are tried again, so every tile looks its covers up anew.
    pendingTiles_.clear();
    const ListingShape shape = listingShape();
    if (shape.files != shownShape_.files) {
        // A new listing cancelled every request of the old one: the tiles in view ask anew.
        loads_->releaseAll(QStringLiteral("path_changed"));
    }
    // Stored after the comparison with the old shape. Later notices are measured against it to
    // decide whether a rebuild is due.
    shownShape_ = shape;
    const double width = viewport()->width();
    const bool large = isLarge();
    const double coverWidth = LibraryCoverGrid::coverWidthFromSetting(setting(QStringLiteral("coverWidth"), "130"));
    // A resize alone leaves the signature as it was, so the cards are kept and only placed anew.
    if (recentRow_.isStale(recentSignature(), !large)) {
        rebuildRecentRow();
    }
    buildTiles();

    const bool loading = listing_.isLoading();
    // Loading wins over an error still held by the listing, so exactly one of loading, failed and
    // settled is true.
    const bool failed = !loading && listing_.error().has_value();
    const bool settled = !loading && !failed;
    QList<Piece> body;
    recentRow_.appendPiece(body, PieceKind::widget);
    body.append(plainPiece(QStringLiteral("home-start"), PieceKind::marker, 0));
    if (loading) {
        body.append(plainPiece(QStringLiteral("home-status-loading"), PieceKind::loading, statusHeight,
                               S::texts().loadingFiles()));
    }
    if (failed) {
        body.append(plainPiece(QStringLiteral("home-status-error"), PieceKind::error, statusHeight,
                               *listing_.error()));
    }
    // A book server's libraries are chosen in the rail, not listed as folders; a library's
    // series are its tiles.
    const bool bookServerRoot = stream_.isKomgaLibraryRootView();
    if (settled && !bookServerRoot && !tiles_.isEmpty()) {
        Piece grid = plainPiece(QStringLiteral("home-books"), PieceKind::grid, 0);
        grid.grid.emplace(int(tiles_.size()), width, QMarginsF(kSideInset, kVerticalInset, kSideInset, kVerticalInset),
                          coverWidth, CoverStyleSettings::gridChildAspectRatio());
        // The grid works out its height from the width given here. A changed viewport width
        // therefore needs a new grid and not just a repaint.
        grid.height = grid.grid->height();
        body.append(grid);
    }
    // The back tile counts as a tile, so an empty folder that can be left shows a grid with that
    // one tile; this message appears only where there is no way back.
    if (settled && !bookServerRoot && tiles_.isEmpty()) {
        body.append(plainPiece(QStringLiteral("home-empty"), PieceKind::emptyState, statusHeight,
                               S::texts().emptyFolder()));
    }
    body.append(plainPiece(QStringLiteral("home-bottom"), PieceKind::space, large ? largeBottomSpace : bottomSpace));
    // Has to run before the tops are summed, because the pieces it returns are the ones that get
    // stacked.
    if (homeSections_) {
        body = homeSections_->arrange(std::move(body), width, coverWidth, settled);
    }

    // Each piece starts where the one before ends. Heights of 120, 0, 600 and 40 give tops of 0,
    // 120, 120 and 720 and a content height of 760; the marker of height 0 shares its top with the
    // piece after it.
    double top = 0;
    for (Piece& p : body) {
        p.top = top;
        top += p.height;
    }
    pieces_ = body;
    contentHeight_ = top;

    // The button is made on entering the failed state and reused by further rebuilds, so repeated
    // updates do not pile up buttons.
    if (failed && !retryButton_) {
        auto* retry = new QPushButton(S::texts().retry(), viewport());
        retry->setObjectName(QStringLiteral("streamRetry"));
        QPointer<StreamBookController> stream(&stream_);
        connect(retry, &QPushButton::clicked, this, [stream]() {
            if (stream) {
                launchDetached(stream->retry(), QStringLiteral("stream retry"));
            }
        });
        retry->show();
        retryButton_ = retry;
    } else if (!failed && retryButton_) {
        // Hidden at once because deleteLater waits for the event loop. The pointer is cleared so
        // that the next failure makes a new button.
        retryButton_->hide();
        retryButton_->deleteLater();
        retryButton_ = nullptr;
    }
    // However long a silent server lets the wait run, it can be left.
    if (loading && !cancelButton_) {
        auto* cancel = new QPushButton(S::texts().cancel(), viewport());
        cancel->setObjectName(QStringLiteral("streamCancelLoading"));
        QPointer<StreamBookController> stream(&stream_);
        connect(cancel, &QPushButton::clicked, this, [stream]() {
            if (stream) {
                stream->cancelLoading();
            }
        });
        cancelButton_ = cancel; // shown once placed
    } else if (!loading && cancelButton_) {
        cancelButton_->hide();
        cancelButton_->deleteLater();
        cancelButton_ = nullptr;
    }

    // The listing's own jumps (a new folder, an offset restored) are no scroll of the user's.
    rebuilding_ = true;
    const auto rebuilt = qScopeGuard([this]() { rebuilding_ = false; });
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Rounded up so the last fraction of a pixel can be reached: content of 1000.4 in a viewport
    // of 600 gives a maximum of 401. Content that fits gives 0. A smaller range can move the value
    // by itself, so rebuilding_ must already be set.
    bar->setRange(0, std::max(0, int(std::ceil(contentHeight_)) - viewport()->height()));
    // Waits for a settled listing, so while the new folder loads the shown path is still the old
    // one, and the jump to the top happens once, when its entries are laid out.
    if (settled && browsing_.currentPath() != shownPath_) {
        // A folder entered starts at its top; one gone back to gets its offset below.
        shownPath_ = browsing_.currentPath();
        bar->setValue(0);
    }
    // Needs the final range, which it clamps to, and must follow the jump to the top, which would
    // otherwise undo it.
    restorePendingScroll();
    placeWidgets();
    // The old index may now belong to another tile, so nothing is marked until the mouse moves
    // again.
    hovered_ = -1;
    viewport()->update();
    updateVisibleLoads();
}

void StreamLibraryView::restorePendingScroll()
{
    // While loading or failed the offset stays pending for a later build.
    if (listing_.isLoading() || listing_.error()) {
        return;
    }
    if (const std::optional<double> offset = stream_.takePendingScrollOffset()) {
        QScrollBar* bar = verticalScrollBar();
        // An offset beyond the present content stops at the end: 812.6 with a maximum of 500
        // becomes 500.
        bar->setValue(std::clamp(int(std::round(*offset)), 0, bar->maximum()));
    }
}

void StreamLibraryView::placeWidgets()
{
    // The pieces are kept in content coordinates while child widgets live in the viewport, so each
    // placement subtracts the scroll offset. It has to run after any change of layout or offset.
    const int offset = verticalScrollBar()->value();
    for (const Piece& p : pieces_) {
        if (p.kind == PieceKind::widget && p.widget) {
            // The widget is 8 pixels shorter than its piece, which leaves a gap before the next
            // one.
            p.widget->setGeometry(0, int(p.top) - offset, viewport()->width(), int(p.height) - 8);
        }
        if (p.kind == PieceKind::loading && cancelButton_) {
            const QSize size = cancelButton_->sizeHint();
            // Centred, with its lower edge 24 pixels above the end of the piece. A piece at 100
            // with height 300 and a button 30 high, unscrolled, puts the button at 346.
            cancelButton_->setGeometry((viewport()->width() - size.width()) / 2,
                                       int(p.top + p.height) - offset - size.height() - 24, size.width(), size.height());
            cancelButton_->show();
        }
        if (p.kind == PieceKind::error && retryButton_) {
            const QSize size = retryButton_->sizeHint();
            retryButton_->setGeometry((viewport()->width() - size.width()) / 2,
                                      int(p.top + p.height) - offset - size.height() - 24, size.width(), size.height());
        }
    }
}

void StreamLibraryView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The number of columns and the grid height follow from the width, and the scroll range from
    // the height, so both kinds of resize need the full pass.
    rebuild();
}

void StreamLibraryView::scrollContentsBy(int, int)
{
    // The distances passed in are not needed: widgets and tiles are positioned from the scroll
    // bar's absolute value, and the whole viewport is drawn again.
    placeWidgets();
    viewport()->update();
    if (!rebuilding_) {
        scrollReport_->report(scrollOffset());
    }
    updateVisibleLoads();
}

StreamLibraryView::~StreamLibraryView()
{
    // The cache is shared and can outlive the view, so requests registered under this address are
    // withdrawn before the address becomes invalid.
    covers_->dropUnwanted(this);
    delete scrollReport_; // ends a scroll under way before the loads go
    loads_->releaseAll(QStringLiteral("page_closed"));
}

void StreamLibraryView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    // A hidden page keeps no loads. The unfinished tile images go too, so cells compose themselves
    // and look up their covers again when the page is back.
    loads_->releaseAll();
    pendingTiles_.clear();
}

void StreamLibraryView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The load pass collects no tiles while the view is hidden, so what hideEvent released has to
    // be asked for again here.
    updateVisibleLoads();
}

void StreamLibraryView::updateVisibleLoads()
{
    if (updatingLoads_) {
        loadsAgain_ = true; // a request that notified at once: look again when this pass ends
        return;
    }
    updatingLoads_ = true;
    // Runs once more when a nested call came in during the pass. The nested call only leaves a
    // flag, which avoids recursion and still ends with a pass that saw the latest state.
    do {
        loadsAgain_ = false;
        QList<StreamLoadScope::Item> shown;
        const Piece* grid = findPiece(QStringLiteral("home-books"));
        const std::optional<CloudMount>& mount = stream_.mount();
        if (grid && mount && isVisible()) {
            const QRect view = viewport()->rect();
            const double offset = scrollOffset();
            // The visible band is turned into the grid's own coordinates: with an offset of 500, a
            // grid at 120 and a viewport 600 high, it runs from 380 to 980. The end index is
            // exclusive.
            const auto [first, end] = grid->grid->cellsInBand(offset - grid->top, offset + view.height() - grid->top);
            for (int index = first; index < std::min<int>(end, int(tiles_.size())); ++index) {
                const Tile& tile = tileAt(index);
                // Touching the viewport's edge is not being on screen.
                if (tile.kind == Tile::Kind::goBack || !cellRect(index).intersects(view)) {
                    continue;
                }
                StreamLoadScope::Item item;
                item.key = tile.bookKey;
                item.file = tile.entry;
                // A comic folder loads like a book since it opens as one. Other folders load as
                // series on a Komga mount and as plain folders elsewhere, so the order of these
                // tests matters.
                item.kind = tile.kind == Tile::Kind::book || tile.comicFolder ? StreamLoadScope::Kind::book
                            : stream_.isKomgaMount()                           ? StreamLoadScope::Kind::series
                                                                               : StreamLoadScope::Kind::folder;
                shown.append(item);
            }
        }
        // Passes the complete set each time, not a difference. With no grid, no mount or a hidden
        // view the list is empty, so no tile is reported as visible.
        loads_->setVisible(shown, mount.value_or(CloudMount()));
        if (homeSections_) {
            homeSections_->updateVisibleLoads();
        }
    } while (loadsAgain_);
    updatingLoads_ = false;
}

QRect StreamLibraryView::cellRect(int index) const
{
    const Piece* grid = findPiece(QStringLiteral("home-books"));
    if (!grid || index < 0 || index >= grid->grid->itemCount()) {
        return {};
    }
    // From grid to viewport coordinates: a cell at 200 in a grid at 120, scrolled by 250, lies at
    // 70.
    return grid->grid->cellRect(index).translated(0, grid->top - scrollOffset()).toRect();
}

int StreamLibraryView::cellAt(QPoint viewportPoint) const
{
    const Piece* grid = findPiece(QStringLiteral("home-books"));
    if (!grid) {
        return -1;
    }
    // The reverse of cellRect: a point at 70, scrolled by 250 over a grid at 120, is looked up at
    // 200 in the grid.
    return grid->grid->indexAt(QPointF(viewportPoint.x(), viewportPoint.y() + scrollOffset() - grid->top));
}

namespace {

// Taps run under the page's one-action guard, begun before the first wait and ended on
// every way out.
QCoro::Task<> openFolder(QPointer<StreamLibraryView> view, QPointer<StreamBookController> stream,
                         StreamLibraryView::Tile tile, double offset)
{
    // Mount id and path digest together name the action, so equal paths on two mounts do not share
    // a key. The tile is a copy and stays valid if the grid is rebuilt during the waits.
    const QString key = QStringLiteral("stream_folder_open_") + stream->mount().value_or(CloudMount{}).id +
                        QLatin1Char('_') + tile.bookKey;
    const StreamActionGuard::Held held(view->guard(), key, tile.entry.name);
    if (!held) {
        co_return;
    }
    std::optional<QString> failure;
    const bool missing = co_await stream->checkAndHandleMissingFolder(tile.entry.path);
    // The page or the controller may have gone during the wait, so the pointers are tested again
    // before use.
    if (missing && view) {
        failure = S::texts().bookNotExist();
    } else if (view && stream) {
        const bool entered = co_await stream->enterFolder(tile.entry.path, offset);
        if (!entered) {
            failure = S::texts().bookNotExist();
        }
    }
    // Both failures, a folder already missing and one that could not be entered, meet here and
    // give one message; with the page gone there is nobody to tell.
    if (view && failure) {
        showDefaultToast(*failure);
    }
}

QCoro::Task<> goBack(QPointer<StreamLibraryView> view, QPointer<StreamBookController> stream, double offset)
{
    // The path is read before the wait, as going back changes it.
    const QString key = QStringLiteral("stream_back_") + stream->browsing().currentPath();
    const StreamActionGuard::Held held(view->guard(), key, std::nullopt);
    if (!held) {
        co_return;
    }
    co_await stream->goBack(offset);
}

} // namespace

void StreamLibraryView::activate(int index)
{
    if (index < 0 || index >= tiles_.size()) {
        return;
    }
    // A copy, because the callbacks and the selection change below can lead to a rebuild that
    // replaces the tiles.
    const Tile tile = tileAt(index);
    QPointer<StreamLibraryView> self(this);
    switch (tile.kind) {
    case Tile::Kind::goBack:
        launchDetached(goBack(self, QPointer<StreamBookController>(&stream_), scrollOffset()),
                       QStringLiteral("stream back"));
        return;
    case Tile::Kind::folder:
        // Without a series callback, or for a folder that is no series, control goes on to the
        // ordinary folder cases.
        if (openSeries_ && stream_.isKomgaMount() && StreamBookController::isKomgaSeriesPath(tile.entry.path)) {
            openSeries_(tile.entry);
            return;
        }
        if (tile.comicFolder && !stream_.flat().isSelecting()) {
            // A folder of images is one comic: it opens as its book, not as a folder.
            const bool direct = stream_.shouldDirectReadStreamFile(
                tile.entry, setting(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) == QLatin1String("true"));
            if (openBook_) {
                openBook_(tile.entry, tile.row, direct);
            }
            return;
        }
        // The offset is read at the tap, before the task waits, so it belongs to the folder being
        // left even if the view scrolls meanwhile.
        launchDetached(openFolder(self, QPointer<StreamBookController>(&stream_), tile, scrollOffset()),
                       QStringLiteral("stream folder"));
        return;
    case Tile::Kind::book: {
        // While selecting, a tap only flips the mark and returns before the guard is used, so
        // several books can be marked in quick succession.
        if (stream_.flat().isSelecting()) {
            stream_.flat().toggleSelection(tile.bookKey);
            return;
        }
        const QString key = QStringLiteral("stream_file_open_") + stream_.mount().value_or(CloudMount{}).id +
                            QLatin1Char('_') + tile.bookKey;
        if (!guard_.begin(key, tile.entry.name)) {
            return;
        }
        const bool direct = stream_.shouldDirectReadStreamFile(
            tile.entry, setting(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) == QLatin1String("true"));
        // Ended before the callback, so an action that the owner starts for this book does not
        // find the guard still taken by the tap.
        guard_.end(key);
        if (openBook_) {
            openBook_(tile.entry, tile.row, direct);
        }
        return;
    }
    }
}

QList<BookMenuEntry> StreamLibraryView::menuEntries(int index)
{
    // The kind is set when the tile is built, so this test does not need a read of the row or
    // covers.
    if (index < 0 || index >= tiles_.size() || tiles_[index].kind == Tile::Kind::goBack) {
        return {};
    }
    return menuEntriesFor(tileAt(index));
}

StreamLibraryView::Tile StreamLibraryView::tileOf(const CloudFileInfo& entry)
{
    // Also serves entries without a cell in the grid, such as the home's books. The result is a
    // separate copy that later notices do not refresh, so it is made anew for each menu.
    Tile tile = tileFor(stream_, entry, shownBookKey(entry));
    tile.readAt = notices_;
    return tile;
}

StreamLibraryView::Tile StreamLibraryView::tileFor(StreamBookController& stream, const CloudFileInfo& entry, const QString& key)
{
    Tile tile;
    tile.entry = entry;
    tile.kind = entry.isFolder ? Tile::Kind::folder : Tile::Kind::book;
    tile.bookKey = key;
    fillTile(stream, tile);
    return tile;
}

QList<LongPressMenuItem> StreamLibraryView::menuItemsFor(const CloudFileInfo& entry)
{
    return BookMenu::longPressItems(menuEntriesFor(tileOf(entry)),
                                    DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error")));
}

void StreamLibraryView::setHomeSections(StreamHomeSections* sections)
{
    // Nothing is laid out here: the sections take part from the next rebuild on. Null is accepted
    // and leaves the body as rebuild makes it.
    homeSections_ = sections;
    if (sections) {
        // The home's books take the grid's own tile menu.
        QPointer<StreamLibraryView> self(this);
        sections->setBookMenu([self](const CloudFileInfo& entry) {
            return self ? self->menuItemsFor(entry) : QList<LongPressMenuItem>();
        });
    }
}

void StreamLibraryView::setTags(TagBookPageController* tags)
{
    tags_ = tags;
}

QList<BookMenuEntry> StreamLibraryView::menuEntriesFor(const Tile& tile)
{
    return StreamTileMenu::entriesFor(stream_, tile, {this, &guard_, openBook_, allowBookSelection_, tags_});
}

void StreamLibraryView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Points outside the grid's cells give -1 and do nothing.
        const int index = cellAt(event->position().toPoint());
        if (index >= 0) {
            activate(index);
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void StreamLibraryView::mouseMoveEvent(QMouseEvent* event)
{
    const int over = cellAt(event->position().toPoint());
    // Repaints only when the pointer crosses into another cell or a gap, not on every mouse move.
    if (over != hovered_) {
        hovered_ = over;
        viewport()->setCursor(over >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void StreamLibraryView::paintTile(QPainter& painter, int cell, const QRectF& rect, const Tile& tile, bool hovered,
                                  const CoverCellSettings& settings, const StreamCoverMarks& marks)
{
    const ColorScheme scheme = DesktopTheme::of(this);
    // The tile is inset by 3 pixels on each side, while the hover ring is drawn on the full cell.
    const QRectF inner = rect.adjusted(3, 3, -3, -3);
    if (tile.kind == Tile::Kind::goBack) {
        StreamGoBackCover::paint(painter, inner, settings, scheme);
    } else {
        const StreamBookCover cover = coverOf(stream_, tile, settings.reduceVisualEffects);
        // The tile with its shadow, from a device pixel, so a copy is never resampled; the
        // cell's offset within that pixel is part of its key.
        const double ratio = devicePixelRatioF();
        const QRectF area = inner.adjusted(-kStreamTileOverflow, -kStreamTileOverflow, kStreamTileOverflow, kStreamTileOverflow);
        const QPointF device(area.left() * ratio, area.top() * ratio);
        // Rounds down to a whole device pixel. At a ratio of 1.5, a left edge of 10.5 is device
        // pixel 15.75; the image starts at 15, which is 10 in logical units, and the remaining
        // 0.75 enters the key as 48 sixty-fourths.
        const QPointF origin(std::floor(device.x()) / ratio, std::floor(device.y()) / ratio);
        const QChar bar(u'|');
        // A value that changes the pixels must be part of this key, or an outdated copy would be
        // drawn. The selection state counts as 0 for no box, 1 for unselected and 2 for selected.
        // The style prefix is set by paintEvent before any tile is painted.
        const QString key = tileStyle_ + bar + tile.key + bar + (tile.row ? tile.row->name : QString()) + bar +
                            (tile.row ? tile.row->readStatus + bar + QString::number(tile.row->readPercent) : QString()) +
                            bar + QString::number(cover.selectionCheckBox ? 1 + int(*cover.selectionCheckBox) : 0) + bar +
                            QString::number(inner.width(), 'f', 2) + u'x' + QString::number(inner.height(), 'f', 2) + bar +
                            QString::number(int(std::round((device.x() - std::floor(device.x())) * 64))) + u',' +
                            QString::number(int(std::round((device.y() - std::floor(device.y())) * 64)));
        const auto pending = pendingTiles_.constFind(cell);
        if (const QImage* kept = tileImages_.object(key)) {
            painter.drawImage(origin, *kept);
        } else if (pending != pendingTiles_.cend() && pending->key == key) {
            painter.drawImage(origin, pending->image);
        } else {
            // The extra pixel makes up for the rounded origin: an area 100.4 device pixels wide
            // that starts 0.75 into its pixel reaches 101.15, which the rounded width of 101 would
            // cut off.
            QImage image(int(std::ceil(area.width() * ratio)) + 1, int(std::ceil(area.height() * ratio)) + 1,
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            bool ready = false;
            {
                QPainter tilePainter(&image);
                // A new painter starts with default hints and font, so both are taken from the
                // viewport's painter. The enclosing block ends this painter before the image is
                // drawn or copied.
                tilePainter.setRenderHints(painter.renderHints());
                tilePainter.setFont(painter.font());
                // Lets the cover paint at its viewport position and still land inside the small
                // image.
                tilePainter.translate(-origin);
                cover.paint(tilePainter, inner, settings, marks, scheme, ratio, *covers_, &ready);
            }
            painter.drawImage(origin, image);
            // Kept only once final: a cover still decoding is drawn again when it comes.
            if (ready) {
                pendingTiles_.remove(cell);
                // The cache owns the copy and counts its cost in KiB: 400 by 600 pixels of 4 bytes
                // are 960000 bytes and cost 937. The minimum of 1 keeps a tiny image from counting
                // as free.
                tileImages_.insert(key, new QImage(image), int(std::max<qint64>(1, image.sizeInBytes() / 1024)));
            } else {
                pendingTiles_.insert(cell, PendingTile{key, image});
            }
        }
    }
    // Drawn over the finished tile and not into it, so moving the mouse does not need a second
    // stored image.
    if (hovered) {
        LibraryCoverPainter::paintRing(painter, rect, scheme.primary());
    }
}

void StreamLibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double offset = scrollOffset();
    const double top = offset;
    const double bottom = offset + viewport()->height();
    const ColorScheme scheme = DesktopTheme::of(this);
    // Stays an empty range when the grid is out of view, and the cleanup at the end then drops
    // every pending cell.
    std::pair<int, int> shownCells{0, 0};
    const CoverCellSettings cellSettings = CoverCellSettings::current();
    const StreamCoverMarks marks = StreamCoverMarks::current();
    // Collects once per paint what the tiles have in common: display settings, pixel ratio,
    // colours and font. When one of these changes, the keys no longer match the stored images and
    // the tiles are composed anew.
    tileStyle_ = QStringLiteral("%1%2%3%4%5%6%7%8|%9").arg(int(cellSettings.realistic))
                     .arg(int(cellSettings.cropWideOnly))
                     .arg(int(cellSettings.showProgress))
                     .arg(int(cellSettings.progressBar))
                     .arg(int(cellSettings.showTitle))
                     .arg(int(cellSettings.reduceVisualEffects))
                     .arg(int(marks.folderTitle))
                     .arg(int(marks.fileType))
                     .arg(cellSettings.fixedRatio.value_or(0.0)) +
                 QStringLiteral("|%1|%2|%3|%4|%5|")
                     .arg(int(cellSettings.alignment))
                     .arg(devicePixelRatioF())
                     .arg(scheme.primary().rgba())
                     .arg(scheme.onSurface().rgba())
                     .arg(scheme.role(QStringLiteral("surfaceContainerHighest")).rgba()) +
                 painter.font().key();
    for (const Piece& p : pieces_) {
        // Skips pieces wholly above or below the viewport; a piece that just touches an edge still
        // passes.
        if (p.top + p.height < top || p.top > bottom) {
            continue;
        }
        const double y = p.top - offset;
        const QRectF box(0, y, viewport()->width(), p.height);
        switch (p.kind) {
        case PieceKind::loading:
            painter.save();
            painter.setPen(scheme.onSurface());
            painter.drawText(box, Qt::AlignCenter, QStringLiteral("⏳\n") + p.title);
            painter.restore();
            break;
        case PieceKind::error: {
            painter.save();
            QFont icon = painter.font();
            icon.setPixelSize(40);
            painter.setFont(icon);
            painter.setPen(Qt::red);
            painter.drawText(QRectF(box.left(), box.top() + 24, box.width(), 48), Qt::AlignCenter, QStringLiteral("!"));
            painter.setFont(font());
            painter.setPen(scheme.onSurface());
            painter.drawText(QRectF(box.left() + 24, box.top() + 80, box.width() - 48, 48),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, p.title);
            painter.restore();
            break;
        }
        case PieceKind::grid: {
            const auto [first, end] = p.grid->cellsInBand(top - p.top, bottom - p.top);
            // The end is exclusive and also capped by the number of tiles, so a grid with more
            // cells cannot index past the list.
            for (int index = first; index < std::min<int>(end, int(tiles_.size())); ++index) {
                // The cover is asked for by this cell, so a decode it no longer needs can be dropped.
                const CoverImageCache::Interest interest(*covers_, this, index);
                paintTile(painter, index, p.grid->cellRect(index).translated(0, y), tileAt(index), hovered_ == index, cellSettings,
                          marks);
            }
            shownCells = {first, end};
            break;
        }
        case PieceKind::emptyState:
            EmptyListState::paint(painter, box.toRect(), folderIcon_, p.title, this);
            break;
        // Markers and spaces have nothing to draw, and widgets paint themselves as children of the
        // viewport.
        case PieceKind::marker:
        case PieceKind::widget:
        case PieceKind::space:
            break;
        }
    }
    // Covers of cells scrolled out of view are not decoded after all, so those cells look
    // them up again when they come back.
    covers_->dropUnwanted(this, [shownCells](qint64 tag) { return tag >= shownCells.first && tag < shownCells.second; });
    // The range is half open: with cells 6 to 18 shown, entries 6 to 17 stay. Erasing yields the
    // next iterator, so the loop header must not advance it as well.
    for (auto it = pendingTiles_.begin(); it != pendingTiles_.end();) {
        it = it.key() >= shownCells.first && it.key() < shownCells.second ? std::next(it) : pendingTiles_.erase(it);
    }
}
