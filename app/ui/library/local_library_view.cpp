/*
 * Draws the book library as one scrolled column of pieces: headers, cover grids, embedded widgets
 * and spacers stacked by height. A change marks the arrangement stale, and build() remakes pieces_
 * from the controller's lists, either from a posted call or when piece(), cellAt(), cellRect() or
 * a paint needs them first. Painting, hit testing and keyboard focus address a cover as a Cell, a
 * piece index plus an index in that piece's grid, which is good until the next build. In select
 * mode a sideways drag toggles a range of books and scrolls the view near its edges.
 */
#include "app/ui/library/local_library_view.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/shown_task.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/home_cover_strip.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/ui/library/book_cover.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/recent_read_book.h"
#include "app/ui/library/library_reading_top.h"
#include "app/ui/library/continue_recent_book.h"
#include "app/page_controller/timer_controller.h"
#include "app/ui/navigation_icons.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTimer>

#include <cmath>
#include <map>

namespace {

// The items of a cover's menu are known at once; the holder awaits a builder.
QCoro::Task<QList<LongPressMenuItem>> libraryMenuItems(QList<LongPressMenuItem> items)
{
    co_return items;
}

constexpr double kLargePadding = 28;
constexpr double kSmallPadding = 12;

QColor coverFill(const Book& book)
{
    const QColor colour = QColor::fromRgba(book.themeColorValue);
    return colour.alpha() == 0 ? QColor(0x88, 0x88, 0x88) : colour;
}

} // namespace

LocalLibraryView::LocalLibraryView(BookRoomPageController& library, std::optional<HomeLibrarySection> section,
                                   QWidget* parent)
    : QAbstractScrollArea(parent), library_(library), section_(section), covers_(&CoverImageCache::shared()),
      emptyIcon_(navigationIcon(NavigationIcon::book, EmptyListState::iconSize)), autoScrollTimer_(new QTimer(this))
{
    // About sixty steps a second; autoScrollSpeed_ is therefore a distance per step, not per
    // second.
    autoScrollTimer_->setInterval(16);
    connect(autoScrollTimer_, &QTimer::timeout, this, &LocalLibraryView::stepAutoScroll);
    setObjectName(QStringLiteral("localLibraryView"));
    LibraryPageSettings::setUpScrollView(*this);
    connect(&library_, &BookRoomPageController::changed, this, &LocalLibraryView::requestRebuild);
    if (auto* timer = ControllerRegistry::instance().tryFind<TimerController>()) {
        launchDetached(timer->refresh(), QStringLiteral("today's reading time"));
    }
    // Only the cell whose cover arrived is drawn again.
    connect(covers_, &CoverImageCache::readyFor, this, [this](const void* owner, qint64 tag) {
        // A pending build draws every cell again; the tag may name a cell it no longer has.
        if (owner == this && !rebuildPending_) {
            if (const auto cell = cellOfTag(tag)) {
                // Widened by kCellOverflow because a tile's shadow is painted past the edge of its
                // cell.
                viewport()->update(cellRect(*cell).adjusted(-kCellOverflow, -kCellOverflow, kCellOverflow, kCellOverflow));
            }
        }
    });
    readingLists_ = ControllerRegistry::instance().tryFind<ReadingListsController>();
    // The lookup may find no controller; the view then works without following its changes.
    if (readingLists_) {
        connect(readingLists_, &ReadingListsController::changed, this, &LocalLibraryView::requestRebuild);
    }
    // How a tapped book opens: straight into reading or into its details. The folder and the
    // setting are read at the tap, so a change to either applies without a rebuild.
    openBook_ = [this](const Book& book) {
        const QString documents = library_.appPath();
        if (BookOpenService::shouldDirectRead(book, setting(QStringLiteral("singleClickDirectRead"),
                                                            QStringLiteral("false")) == QLatin1String("true"))) {
            launchShown(BookOpenService::openBook(QPointer<QWidget>(this), documents, book), QStringLiteral("open book"));
        } else {
            launchShown(BookOpenService::showBookInfo(QPointer<QWidget>(this), documents, book, true),
                           QStringLiteral("book details"));
        }
    };
    // A widget under construction is not visible, so this marks the pieces stale without posting a
    // build; showEvent() or the first read makes them.
    requestRebuild();
}

LocalLibraryView::~LocalLibraryView()
{
    // Requests in the shared cache carry this view's address as their owner, so they are withdrawn
    // before that address stops meaning this view.
    covers_->dropUnwanted(this);
}

// Splits a tag into the piece in its upper 32 bits and the index in its lower 32: 8589934597 is 2
// * 4294967296 + 5, so piece 2, cell 5. A tag can outlive the build it was made in, so both halves
// are checked against the present pieces, and a piece without a grid gives nothing.
std::optional<LocalLibraryView::Cell> LocalLibraryView::cellOfTag(qint64 tag) const
{
    const Cell cell{int(tag >> 32), int(tag & 0xffffffff)};
    if (cell.piece < 0 || cell.piece >= pieces_.size() || !pieces_[cell.piece].grid
        || cell.index >= pieces_[cell.piece].grid->itemCount()) {
        return std::nullopt;
    }
    return cell;
}

bool LocalLibraryView::cellShown(qint64 tag) const
{
    const auto cell = cellOfTag(tag);
    if (!cell) {
        return false;
    }
    const Piece& p = pieces_[cell->piece];
    const double top = verticalScrollBar()->value();
    // The band is given in the grid's own coordinates. With the view scrolled to 500, a viewport
    // 600 high and a piece whose top is 300, it runs from 200 to 800. The range is half open:
    // `end` is the first cell past it.
    const auto [first, end] = p.grid->cellsInBand(top - p.top, top + viewport()->height() - p.top);
    return cell->index >= first && cell->index < end;
}

void LocalLibraryView::setHomeLayout(HomeLibraryLayout layout)
{
    homeLayout_ = std::move(layout);
    requestRebuild();
}

// With no section set, turning this on makes the view the home, so the request below also asks for
// the reading lists.
void LocalLibraryView::setSupportsCustomHome(bool supports)
{
    supportsCustomHome_ = supports;
    requestRebuild();
}

QString LocalLibraryView::setting(const QString& key, const QString& fallback) const
{
    return LibraryPageSettings::text(key, fallback);
}

bool LocalLibraryView::isLarge() const
{
    return LibraryPageSettings::isLarge();
}

// The pointer leads into pieces_, so it must not be kept past the next build. Null means the
// present arrangement has no piece with that key.
const LocalLibraryView::Piece* LocalLibraryView::piece(const QString& key) const
{
    ensureBuilt();
    for (const Piece& p : pieces_) {
        if (p.key == key) {
            return &p;
        }
    }
    return nullptr;
}

// The count comes apart from the books because a series grid passes an empty list: its cells index
// series_ instead. Code that goes from a cell to a book therefore has to allow for an index past
// the end of p.books.
LocalLibraryView::Piece LocalLibraryView::makeGrid(const QString& key, PieceKind kind,
                                                   std::optional<HomeLibrarySection> section, QList<Book> books,
                                                   int count, double width, QMarginsF padding, double coverWidth) const
{
    Piece p;
    p.key = key;
    p.kind = kind;
    p.section = section;
    p.books = std::move(books);
    p.grid.emplace(count, width, padding, coverWidth, CoverStyleSettings::gridChildAspectRatio());
    p.height = p.grid->height();
    return p;
}

namespace {

// Leaves the grid unset, which is why cellAt() passes over such a piece and its covers are never
// looked for.
LocalLibraryView::Piece plainPiece(QString key, LocalLibraryView::PieceKind kind, double height, QString title = {},
                                   std::optional<HomeLibrarySection> section = std::nullopt)
{
    LocalLibraryView::Piece p;
    p.key = std::move(key);
    p.kind = kind;
    p.section = section;
    p.title = std::move(title);
    p.height = height;
    return p;
}

// These keys are what arrange() sorts the pieces by. bookIndexAt() spells the key of the book grid
// out in full, so the prefix here cannot change alone.
QString contentKey(HomeLibrarySection section)
{
    return QStringLiteral("home-") + homeLibrarySectionName(section);
}

QString headerKey(HomeLibrarySection section)
{
    return contentKey(section) + QStringLiteral("-header");
}

} // namespace

LocalLibraryView::Piece LocalLibraryView::makeRow(const QString& key, HomeLibrarySection section, QList<Book> books,
                                                  double width, QMarginsF padding, double coverWidth)
{
    // A cover never gets wider than the room between the paddings: 130 asked for in a width of 100
    // with 12 on both sides gives 76. The inner maximum keeps the upper bound at 1 or more when
    // the view is narrower than its paddings, since std::clamp needs its low bound not to exceed
    // its high one.
    const double itemWidth = std::clamp(coverWidth, 1.0, std::max(1.0, width - padding.left() - padding.right()));
    const double itemHeight = itemWidth / CoverStyleSettings::gridChildAspectRatio();
    const QMargins margins = padding.toMargins();
    Piece p;
    // Copied before the list is moved into the strip on the next statement; the callbacks below
    // capture this copy.
    p.books = books;
    auto* strip = new HomeCoverStrip(std::move(books), itemWidth, itemHeight, margins,
                                     [this](QPainter& painter, const QRectF& rect, const Book& book) {
                                         // The strip paints itself outside this view's
                                         // paintEvent(), so the settings are read afresh here.
                                         cellSettings_ = CoverCellSettings::current();
                                         paintBookCell(painter, rect, book, false);
                                     });
    // The callbacks test this pointer because a build discards the rows, and a strip may be gone
    // when one of them runs.
    QPointer<HomeCoverStrip> shown(strip);
    strip->setOpenBook([this, shown, books = p.books](const Book& book) {
        // The strip hands over a book, not a position, so the cell is found again by bookId. A
        // book that is not found still opens, just without a cover marked for the flight.
        const auto at = std::find_if(books.cbegin(), books.cend(), [&book](const Book& b) { return b.bookId == book.bookId; });
        if (shown && at != books.cend()) {
            markLeavingCover(shown, shown->cellRect(int(at - books.cbegin())).toAlignedRect(), book.bookId);
        }
        if (openBook_) {
            openBook_(book);
        }
    });
    auto* holder = new LongPressMenuHolder(strip);
    holder->setCellFinder([this, shown](QPoint at) {
        // In select mode no cell is offered, so a long press brings up no menu there.
        const int index = shown && !library_.isSelectMode ? shown->indexAt(at) : -1;
        return index >= 0 && bookMenu_ ? shown->cellRect(index).toAlignedRect() : QRect();
    });
    holder->setItemsBuilder([this, shown](QPoint at) {
        const int index = shown ? shown->indexAt(at) : -1;
        return libraryMenuItems(index >= 0 && bookMenu_ ? bookMenu_(shown->books().at(index)) : QList<LongPressMenuItem>());
    });
    // The strip is repainted whole, unlike the grids, which repaint one cell by its tag. With the
    // strip as receiver the connection ends when the strip is destroyed.
    connect(covers_, &CoverImageCache::ready, strip, qOverload<>(&QWidget::update));
    auto* row = new DesktopHorizontalList({strip}, strip->height(), 0, {}, viewport());
    row->setObjectName(key + QStringLiteral("-row"));
    // Remembered so the next build can hide and delete this row.
    sectionRows_.append(row);
    p.key = key;
    p.kind = PieceKind::widget;
    p.section = section;
    p.height = row->height();
    p.widget = row;
    return p;
}

// Lists what the recent cards show, so build() can tell by comparison whether they must be made
// again. A book whose readPercent moves from 0.41 to 0.42 changes its entry, and so does a new
// order of the books. Away from the home the list is empty.
QStringList LocalLibraryView::recentSignature()
{
    QStringList signature;
    if (section_ || !supportsCustomHome_) {
        return signature;
    }
    // This switch also decides how many cards there are, since recentLimit() takes it.
    signature.append(LibraryReadingTop::showTodayProgress() ? QStringLiteral("today") : QStringLiteral("no-today"));
    // The cards write their labels once: a switch of language makes them again.
    signature.append(RecentReadBook::actionLabel());
    for (const Book& book : library_.recentEntries()) {
        signature.append(QStringLiteral("%1|%2|%3|%4|%5|%6")
                             .arg(book.bookId)
                             .arg(book.name, book.author)
                             .arg(book.readPercent)
                             .arg(book.themeColorValue)
                             .arg(library_.imageKeyForBook(book.bookId)));
    }
    return signature;
}

void LocalLibraryView::rebuildRecentRow()
{
    const bool onHome = !section_ && supportsCustomHome_;
    const bool showToday = LibraryReadingTop::showTodayProgress();
    const QList<Book> entries =
        onHome ? library_.recentEntries().mid(0, LibraryReadingTop::recentLimit(showToday)) : QList<Book>();
    const bool compact = !isLarge();
    // Done before the early return, so that leaving the home takes the old row away too; no new
    // one follows there.
    recentRow_.drop(recentSignature(), compact);
    if (!onHome) {
        return;
    }
    QList<QWidget*> cards;
    for (const Book& book : entries) {
        cards.append(new RecentReadBook(book, library_.appPath()));
    }
    std::function<void()> onContinue;
    if (!entries.isEmpty()) {
        // Holds its own copy of the first book and a guarded pointer to the view, as the callback
        // may run after the list has changed or the view has gone. With no entries the function
        // stays empty.
        onContinue = [self = QPointer<LocalLibraryView>(this), first = entries.first()]() {
            if (self) {
                launchShown(continueRecentLocalBook(self.data(), first, self->library_),
                               QStringLiteral("continuing the recent book"));
            }
        };
    }
    // Parented to the viewport because placeWidgets() sets positions in viewport coordinates.
    recentRow_.hold(LibraryReadingTop::build(cards, compact, showToday, std::move(onContinue),
                                             LibraryReadingTop::progressPadding(compact), viewport()));
}

// Reading lists always count as without content here: their pieces are kept in readingListPieces_,
// and arrange() adds those on the home alone.
bool LocalLibraryView::sectionHasContent(HomeLibrarySection section) const
{
    if (section == HomeLibrarySection::series) {
        return !library_.seriesList().isEmpty();
    }
    if (section == HomeLibrarySection::readingLists) {
        return false;
    }
    return library_.homeSectionBookCount(section) > 0;
}

// Turns the flat list from build() into the order on screen. On the home, what precedes the
// "home-start" marker stays on top, the visible sections follow in the order of homeLayout_, and
// the edit button goes just above the last loose piece. A body of recent row, marker, book header,
// book grid and bottom space comes out as recent row, book header, book grid, edit button and
// bottom space. Without a custom home, or without the marker, the body is returned as it came.
QList<LocalLibraryView::Piece> LocalLibraryView::arrange(QList<Piece> body) const
{
    const auto startAt = std::find_if(body.begin(), body.end(),
                                      [](const Piece& p) { return p.key == QLatin1String("home-start"); });
    if (!supportsCustomHome_ || startAt == body.end()) {
        return body;
    }
    const int start = int(startAt - body.begin());
    std::map<HomeLibrarySection, QList<Piece>> groups;
    QList<Piece> status;
    QList<Piece> others;
    for (int i = start + 1; i < body.size(); ++i) {
        const Piece& p = body[i];
        if (p.key == QLatin1String("home-status-loading") || p.key == QLatin1String("home-status-error")) {
            status.append(p);
            continue;
        }
        bool grouped = false;
        for (HomeLibrarySection s : allHomeLibrarySections) {
            // Reading lists are left out of the match because they do not travel in the body;
            // build() stores them separately.
            if (s != HomeLibrarySection::readingLists && (p.key == contentKey(s) || p.key == headerKey(s))) {
                groups[s].append(p);
                grouped = true;
                break;
            }
        }
        if (!grouped) {
            others.append(p);
        }
    }
    // build() adds the covers of these two sections without a heading, so the heading is put in
    // front here, and only when there is something under it.
    for (HomeLibrarySection s : {HomeLibrarySection::randomRecommendations, HomeLibrarySection::recentlyAdded}) {
        if (!groups[s].isEmpty()) {
            groups[s].prepend(plainPiece(headerKey(s), PieceKind::header, headerHeight, homeSectionTitle(s), s));
        }
    }

    QList<Piece> result;
    if (!section_) {
        result.append(body.mid(0, start));
        result.append(status);
        for (const HomeSectionSettings& settings : homeLayout_.sections()) {
            if (settings.visible) {
                result.append(settings.section == HomeLibrarySection::readingLists ? readingListPieces_
                                                                                   : groups[settings.section]);
            }
        }
        // The last loose piece is the bottom space and has to stay below the edit button. In an
        // empty library the loose pieces are the "no book" notice and that space, so the notice
        // lands above the button. A piece with an empty key means there was none to take.
        const Piece last = others.isEmpty() ? Piece() : others.takeLast();
        result.append(others);
        result.append(plainPiece(QStringLiteral("edit-library-home"), PieceKind::editHome, editHomeHeight,
                                 S::texts().editLibraryHome()));
        if (!last.key.isEmpty()) {
            result.append(last);
        }
        return result;
    }
    // A section's own page ignores the loose pieces: the home's notice and bottom space give way
    // to the ones added below.
    result.append(status);
    const bool content = sectionHasContent(*section_);
    if (!content && status.isEmpty()) {
        result.append(plainPiece(QStringLiteral("empty"), PieceKind::emptyState, emptyStateHeight, S::texts().noBook()));
    }
    if (content) {
        for (const Piece& p : groups[*section_]) {
            // Takes the covers and leaves the heading out; on its own page the section needs none.
            if (p.key == contentKey(*section_)) {
                result.append(p);
            }
        }
    }
    result.append(plainPiece(QStringLiteral("bottom"), PieceKind::space, sectionPageSpacer));
    return result;
}

// Cheap to call for every change: it marks the pieces stale and leaves at most one build waiting
// in the event loop. A hidden view posts nothing and catches up in showEvent().
void LocalLibraryView::requestRebuild()
{
    rebuildPending_ = true;
    askForReadingLists();
    postRebuild();
}

void LocalLibraryView::askForReadingLists()
{
    // The home's lists are loaded for the scope in force when the home is asked for, not
    // when it is built.
    if (!section_ && supportsCustomHome_) {
        followReadingLists();
    }
}

void LocalLibraryView::postRebuild()
{
    if (rebuildPosted_ || !isVisible()) {
        return;
    }
    rebuildPosted_ = true;
    // Every ask until the event loop comes back shares this one build; a paint or a read
    // that comes first makes it itself.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Cleared before the build, so a request that comes in while it runs can post another.
            // If the view has been hidden meanwhile, rebuildPending_ stays set and the work waits
            // until it is shown or read.
            rebuildPosted_ = false;
            if (isVisible()) {
                ensureBuilt();
            }
        },
        Qt::QueuedConnection);
}

void LocalLibraryView::ensureBuilt() const
{
    // building_ stops a second build from starting inside the first, which itself reads pieces
    // through piece() and moves the scroll bar and child widgets.
    if (rebuildPending_ && !building_) {
        // The pieces are a cache of the controller's lists; reading them brings them up to date.
        const_cast<LocalLibraryView*>(this)->build();
    }
}

void LocalLibraryView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // What changed while hidden is made once, now, for the size it is shown at.
    ensureBuilt();
}

// Builds whether or not anything is pending, since a new size changes the layout even when the
// lists are the same.
void LocalLibraryView::rebuild()
{
    askForReadingLists();
    build();
}

void LocalLibraryView::build()
{
    building_ = true;
    // Cleared at the start, not the end: a change announced while the build runs sets it again and
    // so gets a build of its own.
    rebuildPending_ = false;
    ++rebuildCount_;
    // Resets the flag however the function is left; if it stayed set, ensureBuilt() would never
    // build again.
    const auto built = qScopeGuard([this]() { building_ = false; });
    covers_->nextBuild();
    const double width = viewport()->width();
    const bool large = isLarge();
    const double side = large ? kLargePadding : kSmallPadding;
    const QMarginsF padding(side, verticalPadding, side, verticalPadding);
    const double coverWidth = LibraryCoverGrid::coverWidthFromSetting(setting(QStringLiteral("coverWidth"), "130"));

    series_ = library_.seriesList();
    const QList<Book>& books = library_.bookList();
    const bool onHome = !section_ && supportsCustomHome_;
    // The cards are made again only when what they show changed, not on every layout.
    if (recentRow_.isStale(recentSignature(), !large)) {
        rebuildRecentRow();
    }

    // On the home a section shows what its settings allow; its own page shows it all.
    auto homeCount = [&](HomeLibrarySection s, int available) {
        if (!onHome) {
            return available;
        }
        // The number of columns follows from the width, so the count a section may show is worked
        // out again on each build. The side padding is passed doubled, for left and right
        // together.
        const int columns = LibraryCoverGrid::calculateCrossAxisCount(2 * side, coverWidth, width);
        return homeLayout_.settings(s).visibleCount(available, columns);
    };
    // A home section set to one row becomes a strip that scrolls sideways instead of a grid.
    auto oneRow = [&](HomeLibrarySection s) { return onHome && homeLayout_.settings(s).rows == 1; };
    // The rows of the last arrangement go; hidden first, as one may hold the pointer now.
    for (const QPointer<QWidget>& row : std::exchange(sectionRows_, {})) {
        if (row) {
            row->hide();
            // Deleted later from the event loop, as a row may still be handling the event that led
            // to this build.
            row->deleteLater();
        }
    }
    QList<Piece> body;
    recentRow_.appendPiece(body, PieceKind::widget);
    // Has no height and draws nothing; arrange() needs it to tell the recent row above from the
    // sections below.
    body.append(plainPiece(QStringLiteral("home-start"), PieceKind::marker, 0));
    if (!series_.isEmpty()) {
        const HomeLibrarySection s = HomeLibrarySection::series;
        // The heading gives the full number of series, while on the home the grid under it may
        // show fewer.
        body.append(plainPiece(headerKey(s), PieceKind::header, headerHeight,
                               homeSectionTitle(s) + QStringLiteral(" (%1)").arg(series_.size()), s));
        body.append(makeGrid(contentKey(s), PieceKind::seriesGrid, s, {}, homeCount(s, int(series_.size())), width,
                             padding, coverWidth));
    }
    if (!books.isEmpty()) {
        const HomeLibrarySection s = HomeLibrarySection::books;
        body.append(plainPiece(headerKey(s), PieceKind::header, headerHeight,
                               homeSectionTitle(s) + QStringLiteral(" (%1)").arg(books.size()), s));
        const int count = homeCount(s, int(books.size()));
        if (oneRow(s)) {
            body.append(makeRow(contentKey(s), s, books.mid(0, count), width, padding, coverWidth));
        } else {
            body.append(makeGrid(contentKey(s), PieceKind::bookGrid, s, books.mid(0, count), count, width, padding,
                                 coverWidth));
            // The reference leads into the body's last piece, so the values are copied out before
            // anything more is appended. When the books are laid out as a single row, the three
            // members keep what they had.
            const LibraryCoverGrid& grid = *body.last().grid;
            gridCrossAxisCount_ = grid.crossAxisCount();
            gridItemWidth_ = grid.itemWidth();
            gridItemHeight_ = grid.itemHeight();
        }
    }
    // The home gets both sections, a section page just its own. The number is asked for first, so
    // an empty section adds no piece and its books are not requested.
    for (HomeLibrarySection s : {HomeLibrarySection::randomRecommendations, HomeLibrarySection::recentlyAdded}) {
        if (!(onHome || section_ == s)) {
            continue;
        }
        const qsizetype available = library_.homeSectionBookCount(s);
        if (available == 0) {
            continue;
        }
        const int count = homeCount(s, int(available));
        const QList<Book> sectionBooks = library_.booksForHomeSection(s, count);
        if (oneRow(s)) {
            body.append(makeRow(contentKey(s), s, sectionBooks, width, padding, coverWidth));
        } else {
            body.append(makeGrid(contentKey(s), PieceKind::bookGrid, s, sectionBooks, count, width, padding,
                                 coverWidth));
        }
    }
    if (series_.isEmpty() && books.isEmpty()) {
        body.append(plainPiece(QStringLiteral("empty"), PieceKind::emptyState, emptyStateHeight, S::texts().noBook()));
    }
    body.append(plainPiece(QStringLiteral("bottom"), PieceKind::space, large ? 96 : 100));

    // Must come before arrange(), which puts these pieces in their place among the sections.
    readingListPieces_ = onHome ? homeReadingLists(width, padding) : QList<Piece>();
    pieces_ = arrange(std::move(body));
    contentHeight_ = 0;
    // Stacks the pieces: heights of 200, 0 and 48 give tops of 0, 200 and 200 and a content height
    // of 248. Scrolling, painting and hit testing all start from these tops.
    for (Piece& p : pieces_) {
        p.top = contentHeight_;
        contentHeight_ += p.height;
    }
    // A child widget that the arrangement left out would stay where it last stood, on top of the
    // painted covers, so it is hidden. The loop below does the same for section rows, such as one
    // whose section is switched off.
    if (recentRow_.widget() && !piece(QStringLiteral("home-recent"))) {
        recentRow_.widget()->hide();
    }
    for (const QPointer<QWidget>& row : sectionRows_) {
        const bool shown = std::any_of(pieces_.cbegin(), pieces_.cend(), [&row](const Piece& p) { return p.widget == row; });
        if (row && !shown) {
            row->hide();
        }
    }

    // Focus is kept by position, not by book, so after a change of the lists it may rest on
    // another cover. It is dropped when its piece has no grid now or the grid has become too
    // short.
    if (focused_ && (focused_->piece >= pieces_.size() || !pieces_[focused_->piece].grid ||
                     focused_->index >= pieces_[focused_->piece].grid->itemCount())) {
        focused_.reset();
    }
    // Positions from the old arrangement may mean other covers now. With pressed_ empty, a release
    // after the build cannot activate a cover that was not pressed.
    hovered_.reset();
    pressed_.reset();
    // Comes before placeWidgets(): a shorter range can pull the scroll value down, and the widgets
    // are placed by that value.
    updateScrollRange();
    placeWidgets();
    viewport()->update();
}

// Embedded rows are real child widgets among painted pieces, so they are moved by hand to follow
// the scrolling. A row whose top is 300 stands at 180 when the view is scrolled by 120.
void LocalLibraryView::placeWidgets()
{
    const int offset = verticalScrollBar()->value();
    for (const Piece& p : pieces_) {
        if (p.widget) {
            p.widget->setGeometry(0, int(p.top) - offset, viewport()->width(), p.widget->height());
            p.widget->show();
        }
    }
}

// Gives viewport coordinates, so the result is good until the next scroll. An unknown key gives an
// empty rectangle, which the callers test for.
QRect LocalLibraryView::pieceRect(const QString& key) const
{
    const Piece* p = piece(key);
    if (!p) {
        return {};
    }
    return QRectF(0, p->top - verticalScrollBar()->value(), viewport()->width(), p->height).toAlignedRect();
}

// Used both to draw the label and to test the tap, so the two cannot drift apart. It is empty when
// the arrangement has no heading for the recommendations.
QRect LocalLibraryView::shuffleRect() const
{
    const QRect header = pieceRect(headerKey(HomeLibrarySection::randomRecommendations));
    if (header.isEmpty()) {
        return {};
    }
    const int side = int(isLarge() ? kLargePadding : kSmallPadding);
    return QRect(header.right() - side - 110, header.top() + 10, 110, int(headerHeight) - 12);
}

QRect LocalLibraryView::editHomeRect() const
{
    const QRect band = pieceRect(QStringLiteral("edit-library-home"));
    if (band.isEmpty()) {
        return {};
    }
    return QRect(band.center().x() - 80, band.center().y() - 18, 160, 36);
}

// Decides both the arrow drawn after the title and whether a tap opens the section. On a section's
// own page no heading opens anything, and on the home the recommendations and the recently added
// books do not.
bool LocalLibraryView::headerOpens(const Piece& p) const
{
    return p.kind == PieceKind::header && !section_ &&
           (p.section == HomeLibrarySection::series || p.section == HomeLibrarySection::books ||
            p.section == HomeLibrarySection::readingLists);
}

void LocalLibraryView::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Rounded up so the last part of a pixel can be reached: content of 1000.3 in a viewport of
    // 600 gives a range of 0 to 401. Content shorter than the viewport gives no range at all.
    bar->setRange(0, std::max(0, int(std::ceil(contentHeight_)) - viewport()->height()));
}

void LocalLibraryView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A shown view is laid out for its new size at once: the scroll bar that size asks for
    // settles before the next paint.
    if (isVisible() && !building_) {
        // Not done from inside a build: setting the scroll range there can show or hide the scroll
        // bar, which resizes the viewport and leads back here. That case falls to the branch below
        // and is built afterwards.
        rebuild();
    } else {
        requestRebuild();
    }
}

void LocalLibraryView::wheelEvent(QWheelEvent* event)
{
    // The view holds still under a drag selection; only the edge scroll moves it.
    if (dragSelecting_) {
        // Accepted, so the wheel does not go on to scroll a parent of this view.
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// The distances are not needed: placing and painting both read the scroll bar's value, the one
// source of the offset.
void LocalLibraryView::scrollContentsBy(int, int)
{
    placeWidgets();
    viewport()->update();
}

std::optional<LocalLibraryView::Cell> LocalLibraryView::cellAt(QPoint viewportPoint) const
{
    ensureBuilt();
    const double y = viewportPoint.y() + verticalScrollBar()->value();
    for (int i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        // The lower edge is not part of a piece, so a point where two pieces meet belongs to the
        // second one alone.
        if (!p.grid || y < p.top || y >= p.top + p.height) {
            continue;
        }
        const int index = p.grid->indexAt(QPointF(viewportPoint.x(), y - p.top));
        if (index >= 0) {
            return Cell{i, index};
        }
        // The point lies in this grid's band but on a gap or the padding; no other piece can hold
        // it, so the search ends.
        return std::nullopt;
    }
    return std::nullopt;
}

// Expects a cell of the present arrangement whose piece has a grid, such as one from cellAt(); it
// does not test for that. The result is in viewport coordinates and rounded outwards to whole
// pixels.
QRect LocalLibraryView::cellRect(Cell cell) const
{
    ensureBuilt();
    const Piece& p = pieces_.at(cell.piece);
    const QRectF rect = p.grid->cellRect(cell.index).translated(0, p.top - verticalScrollBar()->value());
    return rect.toAlignedRect();
}

void LocalLibraryView::activate(Cell cell)
{
    ensureBuilt();
    if (cell.piece < 0 || cell.piece >= pieces_.size() || !pieces_[cell.piece].grid) {
        return;
    }
    const Piece& p = pieces_[cell.piece];
    if (p.kind == PieceKind::seriesGrid) {
        // Series cannot be selected, so in select mode a tap on one does nothing.
        if (!library_.isSelectMode && openSeries_ && cell.index < series_.size()) {
            openSeries_(series_[cell.index]);
        }
        return;
    }
    if (cell.index >= p.books.size()) {
        return;
    }
    // A copy, because cellRect() and the callbacks below can bring on a build that replaces
    // pieces_, after which `p` would refer to nothing.
    const Book book = p.books[cell.index];
    if (library_.isSelectMode) {
        // The selection is held twice, as a list of books and as a map by bookId, and both must
        // change together before changed() is sent. A deselected book stays in the map with the
        // value false.
        if (library_.bookSelection.value(book.bookId, false)) {
            library_.selectedBooks.removeIf([&](const Book& b) { return b.bookId == book.bookId; });
            library_.bookSelection.insert(book.bookId, false);
        } else {
            library_.selectedBooks.append(book);
            library_.bookSelection.insert(book.bookId, true);
        }
        emit library_.changed();
        return;
    }
    // Comes before the opening, while the cover still stands where it was tapped.
    markLeavingCover(viewport(), cellRect(cell), book.bookId);
    if (openBook_) {
        openBook_(book);
    }
}

void LocalLibraryView::markLeavingCover(QWidget* surface, QRect rect, qint64 bookId)
{
    // The tapped cover is where the flight into the details leaves from.
    QPointer<QWidget> alive(surface);
    // The rectangle is the one from the tap, but its place on the screen is worked out when asked
    // for. Both functions test the surface each time, as a strip may have been deleted by then,
    // and give an empty result if so.
    BookCoverTransition::localBook(this, bookId)
        .wrap({alive,
               [alive, rect]() { return alive ? QRect(alive->mapToGlobal(rect.topLeft()), rect.size()) : QRect(); },
               [alive, rect]() { return alive ? alive->grab(rect).toImage() : QImage(); }});
}

void LocalLibraryView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && library_.isSelectMode) {
        // Records where a drag would start but decides nothing yet; dragMoved() settles whether it
        // is a selection or a vertical move.
        dragStart_ = dragCurrent_ = event->position().toPoint();
        dragAxisDecided_ = false;
        dragSelecting_ = false;
        dragStartIndex_ = dragLastIndex_ = -1;
        // Kept so that a selection can begin from the scroll position at the press, even if the
        // view has moved since.
        pointerDownScrollOffset_ = verticalScrollBar()->value();
    }
    if (event->button() == Qt::LeftButton) {
        // Held until the release, which must hit the same cell to count as a tap. A press beside
        // the covers leaves the focus where it is.
        pressed_ = cellAt(event->position().toPoint());
        if (pressed_) {
            focused_ = pressed_;
            viewport()->update();
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void LocalLibraryView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A move that became a drag or a scroll is no tap.
        const bool moved = dragAxisDecided_;
        // Resets dragAxisDecided_, which is why `moved` is read before this call.
        endDragSelect();
        const std::optional<Cell> released = cellAt(event->position().toPoint());
        const std::optional<Cell> pressed = pressed_;
        pressed_.reset();
        if (pressed && released == pressed && !moved) {
            activate(*released);
        } else if (!pressed && !moved) {
            // No cover was pressed, so the painted controls are tried in turn. The shuffle label
            // lies inside its section's heading, but that heading does not open, so the two do not
            // compete.
            const QPoint at = event->position().toPoint();
            if (editHomeRect().contains(at)) {
                if (editHome_) {
                    editHome_();
                }
            } else if (shuffleRect().contains(at)) {
                library_.refreshRandomRecommendations();
            } else {
                for (const Piece& p : pieces_) {
                    if (headerOpens(p) && pieceRect(p.key).contains(at)) {
                        if (p.section == HomeLibrarySection::readingLists) {
                            openReadingLists();
                        } else if (openSection_) {
                            openSection_(*p.section);
                        }
                        // Leaves the loop straight after the callback, since opening something can
                        // lead to a build that replaces the list being walked.
                        break;
                    }
                }
            }
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// The source for the long-press menu. It finds nothing in select mode, and returns the book by
// value so the result outlasts a rebuild of the pieces.
std::optional<std::pair<Book, QRect>> LocalLibraryView::bookCellAt(QPoint viewportPoint) const
{
    const std::optional<Cell> cell = cellAt(viewportPoint);
    if (!cell || library_.isSelectMode) {
        return std::nullopt;
    }
    const Piece& p = pieces_[cell->piece];
    if (p.kind != PieceKind::bookGrid || cell->index >= p.books.size()) {
        return std::nullopt;
    }
    return std::pair<Book, QRect>{p.books[cell->index], cellRect(*cell)};
}

std::optional<std::pair<QVariantMap, QRect>> LocalLibraryView::seriesCellAt(QPoint viewportPoint) const
{
    const std::optional<Cell> cell = cellAt(viewportPoint);
    if (!cell || library_.isSelectMode) {
        return std::nullopt;
    }
    const Piece& p = pieces_[cell->piece];
    if (p.kind != PieceKind::seriesGrid || cell->index >= series_.size()) {
        return std::nullopt;
    }
    return std::pair<QVariantMap, QRect>{series_[cell->index], cellRect(*cell)};
}

void LocalLibraryView::setSeriesMenu(std::function<QCoro::Task<QList<LongPressMenuItem>>(QVariantMap)> menu)
{
    seriesMenu_ = std::move(menu);
    // Passes the present book menu back in so that the holder gets created even when a series menu
    // is the only one set.
    setBookMenu(bookMenu_);
}

void LocalLibraryView::setBookMenu(std::function<QList<LongPressMenuItem>(const Book&)> menu)
{
    bookMenu_ = std::move(menu);
    // One holder serves for good: its callbacks read bookMenu_ and seriesMenu_ when they run, so a
    // menu set later takes effect without a new holder.
    if (menuHolder_) {
        return;
    }
    menuHolder_ = new LongPressMenuHolder(viewport());
    menuHolder_->setCellFinder([this](QPoint at) {
        // The finder and the items builder below must settle on the same cell, so both try the
        // books first and then the series, the latter just when a series menu is set.
        if (const auto found = bookCellAt(at)) {
            return found->second;
        }
        const auto series = seriesMenu_ ? seriesCellAt(at) : std::nullopt;
        return series ? series->second : QRect();
    });
    menuHolder_->setItemsBuilder([this](QPoint at) {
        const auto found = bookCellAt(at);
        if (!found && seriesMenu_) {
            if (const auto series = seriesCellAt(at)) {
                return seriesMenu_(series->first);
            }
        }
        return libraryMenuItems(found && bookMenu_ ? bookMenu_(found->first) : QList<LongPressMenuItem>());
    });
}

void LocalLibraryView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        // Runs before the hover test because it may scroll the view, which changes the cell under
        // the pointer.
        dragMoved(event->position().toPoint());
    }
    const std::optional<Cell> over = cellAt(event->position().toPoint());
    // Repaints when the pointer enters another cell, not on every move.
    if (over != hovered_) {
        hovered_ = over;
        viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void LocalLibraryView::leaveEvent(QEvent* event)
{
    hovered_.reset();
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

// The first key press focuses the first cell of the first grid without applying the step. After
// that the focus stays within its own grid and stops at the ends: from index 10 of 14 covers in 6
// columns, Down asks for 16 and gets 13.
void LocalLibraryView::moveFocus(int step)
{
    ensureBuilt();
    QList<Cell> cells;
    for (int i = 0; i < pieces_.size(); ++i) {
        if (pieces_[i].grid) {
            cells.append(Cell{i, 0});
        }
    }
    if (cells.isEmpty()) {
        return;
    }
    Cell next = focused_.value_or(cells.first());
    if (focused_) {
        const LibraryCoverGrid& grid = *pieces_[next.piece].grid;
        next.index = std::clamp(next.index + step, 0, grid.itemCount() - 1);
    }
    focused_ = next;
    const QRect rect = cellRect(next);
    QScrollBar* bar = verticalScrollBar();
    // Scrolls just far enough to show the cell. A top of -30 lowers the value by 30, and a bottom
    // of 640 in a viewport of 600 raises it by 40.
    if (rect.top() < 0) {
        bar->setValue(bar->value() + rect.top());
    } else if (rect.bottom() > viewport()->height()) {
        bar->setValue(bar->value() + rect.bottom() - viewport()->height());
    }
    viewport()->update();
}

void LocalLibraryView::keyPressEvent(QKeyEvent* event)
{
    ensureBuilt();
    // Read after ensureBuilt(), which drops a focus whose cell has gone, so the grid exists here.
    // Up and Down move by this many cells, a full row.
    const int columns = focused_ ? pieces_[focused_->piece].grid->crossAxisCount() : 1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (focused_) {
            activate(*focused_);
        }
        return;
    case Qt::Key_Left:
        moveFocus(-1);
        return;
    case Qt::Key_Right:
        moveFocus(1);
        return;
    case Qt::Key_Up:
        moveFocus(-columns);
        return;
    case Qt::Key_Down:
        moveFocus(columns);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LocalLibraryView::paintCover(QPainter& painter, const QRectF& rect, const QString& imageKey, qint64 coverId,
                                  const QString& name, QColor fill)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(std::round(rect.width() * ratio)), int(std::round(rect.height() * ratio)));
    const QString path = QDir(library_.appPath()).filePath(QStringLiteral("image/%1.jpg").arg(coverId));
    const QImage image = library_.appPath().isEmpty() ? QImage() : covers_->cover(imageKey, path, pixels);
    LibraryCoverPainter::paintCover(painter, rect, image, name, fill);
}

namespace {

// A dimmed cover under a band that says the book's file must be given again.
void paintMissingFile(QPainter& painter, const QRectF& cover)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRect(cover);
    // A strip 28 high across the middle of the cover; the text below keeps 4 clear of its sides.
    const QRectF band(cover.left(), cover.center().y() - 14, cover.width(), 28);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRect(band);
    painter.setPen(Qt::white);
    painter.drawText(band.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap, S::texts().bookNotExist());
    painter.restore();
}

} // namespace

void LocalLibraryView::paintBookCell(QPainter& painter, const QRectF& rect, const Book& book, bool highlighted)
{
    const ColorScheme scheme = DesktopTheme::of(this);
    const bool selected = library_.isSelectMode && library_.bookSelection.value(book.bookId, false);
    // The tile is drawn 3 inside the cell so that the ring, drawn on the full cell, has room
    // around the cover.
    const QRectF inner = rect.adjusted(3, 3, -3, -3);
    // Filled in here for a caller that paints a cell before any paintEvent() has read the
    // settings.
    if (!cellSettings_) {
        cellSettings_ = CoverCellSettings::current();
    }
    BookCover tile;
    tile.book = book;
    tile.appPath = library_.appPath();
    tile.imageKey = library_.imageKeyForBook(book.bookId);
    tile.selectionMode = library_.isSelectMode;
    // The check box is given in the realistic style alone; elsewhere it stays unset and the ring
    // below shows the selection.
    if (library_.isSelectMode && cellSettings_->realistic) {
        tile.selectionCheckBox = selected;
    }
    const QRectF cover = paintCoverTile(painter, inner, tile, scheme);
    // Drawn over the tile instead of into it, so the cached picture remains good whether or not
    // the file is there.
    if (library_.bookFileMissing(book.bookId)) {
        paintMissingFile(painter, cover);
    }
    if (selected || highlighted) {
        LibraryCoverPainter::paintRing(painter, rect, scheme.primary());
    }
}

QRectF LocalLibraryView::paintCoverTile(QPainter& painter, const QRectF& inner, const BookCover& tile,
                                        const ColorScheme& scheme)
{
    const double ratio = devicePixelRatioF();
    // The tile reaches past the cell by the shadow and starts on a device pixel, so it is
    // copied, never resampled; the cell's own offset within that pixel is part of its key.
    const QRectF area = inner.adjusted(-kCellOverflow, -kCellOverflow, kCellOverflow, kCellOverflow);
    // At a ratio of 1.5 an area starting at 7 begins at device pixel 10.5. The origin then goes
    // back to pixel 10, and the remaining half goes into the key as 32 of 64 steps, so a picture
    // is reused just where it falls on the pixels in the same way.
    const QPointF device(area.left() * ratio, area.top() * ratio);
    const QPointF origin(std::floor(device.x()) / ratio, std::floor(device.y()) / ratio);
    const Book& book = tile.book;
    const QChar bar(u'|');
    // Names the state the picture was drawn for. The selection part is 0 outside select mode, 4 in
    // it without a check box, 6 with an empty box and 7 with a ticked one. A new input to how a
    // tile looks has to join this key or tileStyle_, or the old picture would be drawn for the new
    // state.
    const QString key = tileStyle_ + bar + QString::number(book.bookId) + bar + tile.imageKey + bar + book.name + bar
        + book.readStatus + bar + book.syncStatus + bar + QString::number(book.readPercent) + bar
        + QString::number(inner.width(), 'f', 2) + u'x' + QString::number(inner.height(), 'f', 2) + bar
        + QString::number(int(tile.selectionMode) * 4 + (tile.selectionCheckBox ? 2 + int(*tile.selectionCheckBox) : 0))
        + bar + QString::number(int(std::round((device.x() - std::floor(device.x())) * 64))) + u','
        + QString::number(int(std::round((device.y() - std::floor(device.y())) * 64)));
    if (const CellTile* cached = tiles_.object(key)) {
        painter.drawImage(origin, cached->image);
        // The cover's rectangle is stored relative to the cell it was first drawn in, so it is
        // moved to this one.
        return cached->cover.translated(inner.topLeft());
    }
    // One pixel more than the rounded size, because the origin was moved back to a whole pixel: an
    // area 153 pixels wide that starts at 10.5 ends at 163.5 and so touches 154 of them.
    QImage image(int(std::ceil(area.width() * ratio)) + 1, int(std::ceil(area.height() * ratio)) + 1,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QRectF cover;
    bool ready = false;
    {
        // In a block of its own so this painter has ended before the image is drawn and stored.
        QPainter tilePainter(&image);
        // A painter on a fresh image starts with default hints and font, so those of the view's
        // painter are carried over. The shift by the origin lets the tile be drawn in the view's
        // own coordinates.
        tilePainter.setRenderHints(painter.renderHints());
        tilePainter.setFont(painter.font());
        tilePainter.translate(-origin);
        tile.paint(tilePainter, inner, *cellSettings_, scheme, ratio, *covers_, &cover, &ready);
    }
    painter.drawImage(origin, image);
    // Kept only once the cover is final: a pending one is drawn again when it arrives.
    if (ready) {
        // The cost is counted in units of 1024 bytes and is at least 1: a tile of 200 by 300
        // pixels at 4 bytes takes 240000 bytes and costs 234.
        const int cost = int(std::max<qint64>(1, image.sizeInBytes() / 1024));
        // The cache owns the new tile and may discard it at once if it is too large, so nothing
        // below reads it back.
        tiles_.insert(key, new CellTile{image, cover.translated(-inner.topLeft())}, cost);
    }
    return cover;
}

// Drawn directly at each paint; series do not go through the tile cache that the books use.
void LocalLibraryView::paintSeriesCell(QPainter& painter, const QRectF& rect, const QVariantMap& row,
                                       bool highlighted)
{
    const QRectF inner = rect.adjusted(3, 3, -3, -3);
    if (!cellSettings_) {
        cellSettings_ = CoverCellSettings::current();
    }
    const qint64 seriesId = row.value(QStringLiteral("series_id")).toLongLong();
    SeriesCover tile;
    tile.appPath = library_.appPath();
    tile.name = row.value(QStringLiteral("series_name")).toString();
    tile.coverId = row.value(QStringLiteral("cover_id")).toLongLong();
    const QVariant count = row.value(QStringLiteral("book_count"));
    // A row without a count leaves bookCount unset, which is not the same as a count of zero.
    if (count.isValid() && !count.isNull()) {
        tile.bookCount = count.toLongLong();
    }
    tile.imageKey = library_.imageKeyForSeries(seriesId);
    tile.reduceVisualEffects = cellSettings_->reduceVisualEffects;
    tile.showBookCount = SeriesCover::shouldShowBookCount();
    tile.showTitle = SeriesCover::shouldShowCoverTitle();
    tile.paint(painter, inner, *cellSettings_, DesktopTheme::of(this), devicePixelRatioF(), *covers_);
    if (highlighted) {
        LibraryCoverPainter::paintRing(painter, rect, DesktopTheme::of(this).primary());
    }
}

void LocalLibraryView::paintEvent(QPaintEvent* event)
{
    ensureBuilt();
    // Read once for the whole paint, so the cells drawn in it agree with one another.
    cellSettings_ = CoverCellSettings::current();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    {
        const ColorScheme colours = DesktopTheme::of(this);
        const CoverCellSettings& c = *cellSettings_;
        // The part of the tile key that is the same for all cells, put together once per paint:
        // cover settings, pixel ratio, colours and font. A change in one of them gives new keys,
        // and tiles kept under the old ones are no longer matched. No fixed ratio is written as 0.
        tileStyle_ = QStringLiteral("%1%2%3%4%5%6|%7|%8|%9")
                         .arg(int(c.realistic))
                         .arg(int(c.cropWideOnly))
                         .arg(int(c.showProgress))
                         .arg(int(c.progressBar))
                         .arg(int(c.showTitle))
                         .arg(int(c.reduceVisualEffects))
                         .arg(c.fixedRatio ? *c.fixedRatio : 0.0)
                         .arg(int(c.alignment))
                         .arg(devicePixelRatioF())
            + QStringLiteral("|%1|%2|%3|")
                  .arg(colours.primary().rgba())
                  .arg(colours.onSurface().rgba())
                  .arg(colours.role(QStringLiteral("surfaceContainerHighest")).rgba())
            + painter.font().key();
    }
    const double offset = verticalScrollBar()->value();
    // Only what needs drawing: a cover that arrived repaints its own cell.
    const QRect dirty = event->rect().adjusted(0, -kCellOverflow, 0, kCellOverflow);
    // From here on the band is in content coordinates. The dirty rectangle was widened first
    // because the shadow of a cell just outside it can reach in. The 1 added below makes up for
    // QRect::bottom() naming the last row inside: rows 100 to 199 at an offset of 500 give 600 to
    // 700.
    const double top = offset + std::max(0, dirty.top());
    const double bottom = offset + std::min(viewport()->height(), dirty.bottom() + 1);
    const ColorScheme scheme = DesktopTheme::of(this);
    const bool large = isLarge();
    for (int i = 0; i < pieces_.size(); ++i) {
        const Piece& p = pieces_[i];
        if (p.top + p.height < top || p.top > bottom) {
            continue;
        }
        const double y = p.top - offset;
        switch (p.kind) {
        case PieceKind::header: {
            QFont font = painter.font();
            font.setPixelSize(18);
            font.setWeight(QFont::Bold);
            painter.save();
            painter.setFont(font);
            painter.setPen(scheme.onSurface());
            const double side = large ? kLargePadding : kSmallPadding;
            painter.drawText(QRectF(side, y, viewport()->width() - 2 * side, p.height),
                             Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, p.title);
            if (headerOpens(p)) {
                // The arrow stands 12 after the end of the title. The title sits at the bottom of
                // its band, so the arrow's middle is half a text line above that edge.
                const double x = side + QFontMetricsF(font).horizontalAdvance(p.title) + 12;
                const double cy = y + p.height - QFontMetricsF(font).height() / 2;
                QPen pen(scheme.onSurface(), 2);
                pen.setCapStyle(Qt::RoundCap);
                painter.setPen(pen);
                painter.drawPolyline(QList<QPointF>{{x, cy - 5}, {x + 5, cy}, {x, cy + 5}});
            }
            // The label shares the band of this heading but is placed by shuffleRect(), the same
            // area the tap is tested against.
            if (p.section == HomeLibrarySection::randomRecommendations) {
                QFont button = painter.font();
                button.setPixelSize(14);
                button.setWeight(QFont::DemiBold);
                painter.setFont(button);
                painter.setPen(scheme.primary());
                painter.drawText(shuffleRect(), Qt::AlignRight | Qt::AlignBottom,
                                 QStringLiteral("⟳ ") + S::texts().homeRefreshRecommendations());
            }
            painter.restore();
            break;
        }
        case PieceKind::editHome: {
            painter.save();
            QFont button = painter.font();
            button.setPixelSize(14);
            button.setWeight(QFont::DemiBold);
            painter.setFont(button);
            painter.setPen(scheme.primary());
            painter.drawText(editHomeRect(), Qt::AlignCenter, QStringLiteral("☰ ") + p.title);
            painter.restore();
            break;
        }
        case PieceKind::seriesGrid:
        case PieceKind::bookGrid: {
            const auto [first, end] = p.grid->cellsInBand(top - p.top, bottom - p.top);
            for (int index = first; index < end; ++index) {
                const Cell cell{i, index};
                QRectF rect = p.grid->cellRect(index).translated(0, y);
                // Named so that it lasts until the cell is painted: covers asked for meanwhile are
                // tied to this cell's tag, which readyFor brings back when one arrives.
                const CoverImageCache::Interest interest(*covers_, this, cellTag(cell));
                const bool hovered = hovered_ == cell;
                const bool highlighted = focused_ == cell && hasFocus();
                painter.save();
                if (hovered) {
                    const QPointF centre = rect.center();
                    // Moves the cell's centre to the origin, enlarges, and moves it back, so the
                    // cover grows evenly: one 130 wide becomes 134.55 wide, a little over 2 more
                    // on either side.
                    painter.translate(centre);
                    painter.scale(1.035, 1.035);
                    painter.translate(-centre);
                }
                if (p.kind == PieceKind::seriesGrid) {
                    // value() gives an empty entry for an index past the list, which matters
                    // because the grid's count and the list are set separately.
                    paintSeriesCell(painter, rect, series_.value(index), highlighted);
                } else {
                    paintBookCell(painter, rect, p.books.value(index), highlighted);
                }
                painter.restore();
            }
            break;
        }
        case PieceKind::emptyState:
            EmptyListState::paint(painter, QRect(0, int(y), viewport()->width(), int(p.height)), emptyIcon_, p.title,
                                  this);
            break;
        // These need nothing painted: a widget draws itself, and the other two just take their
        // place in the column.
        case PieceKind::marker:
        case PieceKind::space:
        case PieceKind::widget:
            break;
        }
    }
    // Covers of cells scrolled out of view are not decoded after all.
    covers_->dropUnwanted(this, [this](qint64 tag) { return cellShown(tag); });
}

// Finds a position among the books of the "home-books" grid and gives -1 when there is none, as
// when the books are a single row. That grid shows the start of the controller's bookList() in
// order, so the index is good for that list too, which updateDragSelection() relies on.
int LocalLibraryView::bookIndexAt(QPoint viewportPoint, bool strict) const
{
    const Piece* books = piece(QStringLiteral("home-books"));
    if (!books || !books->grid) {
        return -1;
    }
    const QPointF point(viewportPoint.x(), viewportPoint.y() + verticalScrollBar()->value() - books->top);
    return books->grid->indexNear(point, strict);
}

// Decides once per press what a move means, as soon as it passes dragThreshold in one direction.
// Sideways, with a tie counting as sideways, begins a selection; downwards or upwards does not,
// but still keeps the release from counting as a tap.
void LocalLibraryView::dragMoved(QPoint viewportPoint)
{
    if (!library_.isSelectMode || !dragStart_) {
        return;
    }
    dragCurrent_ = viewportPoint;
    if (!dragAxisDecided_) {
        const int dx = std::abs(viewportPoint.x() - dragStart_->x());
        const int dy = std::abs(viewportPoint.y() - dragStart_->y());
        if (dx >= dragThreshold && dx >= dy) {
            dragAxisDecided_ = true;
            // The press point as it lay when pressed, before any scrolling since.
            const QPoint pressed = *dragStart_ - QPoint(0, verticalScrollBar()->value() - pointerDownScrollOffset_);
            // bookIndexAt() adds the present scroll value, so the press point was corrected for
            // it: pressed at 200 with the view at 100 and now at 140, it becomes 160, and both add
            // up to 300 in the content. The strict test is used for the press and the looser one
            // for the moving pointer.
            dragStartIndex_ = bookIndexAt(pressed, true);
            // The drag did not start on a book, so it selects nothing until the next press.
            if (dragStartIndex_ < 0) {
                dragSelecting_ = false;
                return;
            }
            // The selection before the drag; each update starts from it again, so a range that
            // shrinks gives books back their former state.
            dragBaseSelection_ = library_.bookSelection;
            dragSelecting_ = true;
            // Goes back to the scroll position at the press before the pointer's book is looked
            // up, as that lookup depends on the offset.
            verticalScrollBar()->setValue(pointerDownScrollOffset_);
            autoScrollOffset_ = pointerDownScrollOffset_;
            dragLastIndex_ = bookIndexAt(viewportPoint, false);
            if (dragLastIndex_ >= 0) {
                updateDragSelection(dragLastIndex_);
            }
        } else if (dy >= dragThreshold && dx < dy) {
            dragAxisDecided_ = true;
            dragSelecting_ = false;
        }
        return;
    }
    if (dragSelecting_) {
        const int index = bookIndexAt(viewportPoint, false);
        // The selection is redone when the pointer reaches another book, not on every move, since
        // each update sends changed().
        if (index >= 0 && index != dragLastIndex_) {
            dragLastIndex_ = index;
            updateDragSelection(index);
        }
        handleAutoScroll(viewportPoint);
    }
}

void LocalLibraryView::updateDragSelection(int index)
{
    if (dragStartIndex_ < 0) {
        return;
    }
    const int low = std::min(dragStartIndex_, index);
    const int high = std::max(dragStartIndex_, index);
    const QList<Book> books = library_.bookList();
    library_.selectedBooks.clear();
    for (int k = 0; k < books.size(); ++k) {
        const qint64 id = books[k].bookId;
        const bool base = dragBaseSelection_.value(id, false);
        // Inside the range a book gets the opposite of its state before the drag, outside it keeps
        // that state. With book 2 selected before and a drag from 1 to 3, books 1 and 3 end up
        // selected and 2 not; back at 1, book 2 is selected again.
        const bool selected = k < low || k > high ? base : !base;
        library_.bookSelection.insert(id, selected);
        if (selected) {
            library_.selectedBooks.append(books[k]);
        }
    }
    // Sent once, after the map and the list both hold the new range.
    emit library_.changed();
}

void LocalLibraryView::handleAutoScroll(QPoint viewportPoint)
{
    const double y = viewportPoint.y();
    const double h = viewport()->height();
    double speed = 0;
    // The speed grows with the depth in the edge band: nothing at its inner border, half of
    // autoScrollMaxStep midway and the full step at the viewport's edge. A pointer outside the
    // viewport goes faster still, twice the step at one band's depth beyond. Upwards is negative.
    if (y < autoScrollBand) {
        speed = -autoScrollMaxStep * (1 - y / autoScrollBand);
    } else if (y > h - autoScrollBand) {
        speed = autoScrollMaxStep * (1 - (h - y) / autoScrollBand);
    }
    autoScrollSpeed_ = speed;
    // Less than half a pixel per step counts as standing still. The real offset is taken from the
    // scroll bar just when the timer starts, so that later calls do not throw away the fractions
    // gathered so far.
    if (std::abs(speed) >= 0.5) {
        if (!autoScrollTimer_->isActive()) {
            autoScrollOffset_ = verticalScrollBar()->value();
            autoScrollTimer_->start();
        }
    } else {
        autoScrollTimer_->stop();
    }
}

bool LocalLibraryView::isAutoScrolling() const
{
    return autoScrollTimer_->isActive();
}

void LocalLibraryView::stepAutoScroll()
{
    // The drag may have ended or slowed since the timer was started, so it stops itself here.
    if (!dragSelecting_ || std::abs(autoScrollSpeed_) < 0.5) {
        autoScrollTimer_->stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Kept as a real so steps under a pixel add up.
    autoScrollOffset_ = std::clamp(autoScrollOffset_ + autoScrollSpeed_, 0.0, double(bar->maximum()));
    // At a speed of 0.6 from 100 the offset goes to 100.6, 101.2 and 101.8, and the bar to 101,
    // 101 and 102.
    bar->setValue(int(std::round(autoScrollOffset_)));
    // A pointer held still sends no moves while the books pass under it, so the range is extended
    // from its last known place.
    if (dragCurrent_) {
        const int index = bookIndexAt(*dragCurrent_, false);
        if (index >= 0 && index != dragLastIndex_) {
            dragLastIndex_ = index;
            updateDragSelection(index);
        }
    }
}

// Runs on each release of the left button, whether or not a selection took place. It clears the
// state of the drag and leaves the books as selected; with dragStart_ empty, dragMoved() ignores
// moves until the next press in select mode.
void LocalLibraryView::endDragSelect()
{
    if (dragSelecting_) {
        autoScrollTimer_->stop();
        autoScrollSpeed_ = 0;
        dragSelecting_ = false;
    }
    dragStart_.reset();
    dragCurrent_.reset();
    dragAxisDecided_ = false;
    dragStartIndex_ = dragLastIndex_ = -1;
    dragBaseSelection_.clear();
}
