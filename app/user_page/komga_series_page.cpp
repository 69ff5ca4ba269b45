/*
 * Shows the books of one book-server series as a tile grid under a header with a read button, a
 * sort menu and the total reading time. loadBooks opens a new generation and runLoad fetches the
 * answers, stores them in the page and calls rebuild, which picks the loading, error, empty or
 * grid body. Later row and cover changes only go through rebuildGrid. Taps and menu actions find
 * their book by its index in books_, and opening or marking one ends in a fresh load. The page can
 * close while a coroutine waits, so the loading code checks a QPointer, the generation and the
 * token before it touches the page again.
 */
#include "app/user_page/komga_series_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/library_sort_choice.h"
#include "app/ui/library/mounted_book_menu.h"
#include "app/ui/library/stream_scroll_reporter.h"
#include "app/ui/library/stream_tile_delegate.h"
#include "app/user_page/stream_series_page_parts.h"
#include "app/user_widget/series_widget/series_tool_button.h"
#include "app/user_widget/marked_as_label.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/series_widget/series_header.h"
#include "app/user_widget/series_widget/series_read_button.h"
#include "app/user_widget/sort_menu_widget.h"
#include "platform/background_task.h"
#include "platform/preferences_store.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The second entry is the method name that sortBooks compares. "number" has no branch of its own
// there: it is what remains when no other name matches.
const LibrarySortChoice kKomgaSeriesSortChoices[] = {
    {&S::sortByNumber, "number", "#"},
    {&S::sortByName, "name", "🔤"},
    {&S::sortByFileSize, "size", "▤"},
    {&S::sortByModifiedTime, "modifiedTime", "🕒"},
};

QString komgaPagePreference(const QString& key, const QString& fallback)
{
    return MainController::cachedPrefs().getString(key).value_or(fallback);
}

QDateTime komgaPageTimeOf(const CloudFileInfo& entry)
{
    // A book without a valid time counts as 1970, so it sorts as the oldest instead of comparing
    // an invalid date.
    return entry.modifiedTime.isValid() ? entry.modifiedTime : QDateTime(QDate(1970, 1, 1), QTime(0, 0));
}

} // namespace

// Keeps a reference to the controller and does not own it, so the controller must outlive the
// page.
KomgaSeriesPage::KomgaSeriesPage(StreamBookController& stream, Options options, QWidget* parent)
    : QWidget(parent), stream_(stream), options_(std::move(options))
{
    setObjectName(QStringLiteral("komgaSeriesPage"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    scrollReport_ = new StreamScrollReporter(stream_, this);
    // New covers and rows redraw the tiles; nothing is loaded again.
    const auto redraw = [this]() {
        // While loading, or with no books, there is no grid to redraw, and the load's own rebuild
        // will use the new rows.
        if (!loading_ && !books_.isEmpty()) {
            rebuildGrid();
        }
    };
    connect(&stream_.listing(), &StreamListing::rowsChanged, this, redraw);
    connect(&stream_.listing(), &StreamListing::coversChanged, this, redraw);
    rebuild();
    launchDetached(loadBooks(), QStringLiteral("book-server series"));
}

KomgaSeriesPage::~KomgaSeriesPage()
{
    // Set before the cancel: a QPointer to this page is not yet null here, so a load that resumes
    // now is stopped by closed_ and the generation in isCurrentLoad.
    closed_ = true;
    ++generation_;
    if (token_) {
        token_->cancel();
    }
    stream_.cancelTransientLoads();
    // The list below is on top again: its tiles ask as they show, not once some other page
    // closes.
    stream_.metadataLoads().endHold();
}

QString KomgaSeriesPage::seriesKey() const
{
    return stream_.bookKey(options_.series.path);
}

// The series key is part of the preference name, so each series remembers its own sort method and
// direction.
QString KomgaSeriesPage::sortMethodKey() const
{
    return QStringLiteral("komgaSeriesSortMethod_") + seriesKey();
}

QString KomgaSeriesPage::sortAscendingKey() const
{
    return QStringLiteral("komgaSeriesSortAscending_") + seriesKey();
}

QString KomgaSeriesPage::seriesTitle() const
{
    // value_or returns a temporary, which this const reference keeps alive to the end of the
    // method. Until the server's info has arrived, or when it failed, the listed entry gives the
    // title.
    const CloudFileInfo& series = info_.value_or(options_.series);
    return !series.serverTitle.isEmpty() ? series.serverTitle : series.name;
}

// Compares by the chosen method, then by title, then by path, so that books with equal values
// still get a definite order. Descending turns the whole comparison round, ties included.
void KomgaSeriesPage::sortBooks(QList<CloudFileInfo>& books, const QString& method, bool ascending)
{
    const auto compare = [&method](const CloudFileInfo& a, const CloudFileInfo& b) {
        int order = 0;
        if (method == QLatin1String("size")) {
            order = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
        } else if (method == QLatin1String("modifiedTime")) {
            const QDateTime ta = komgaPageTimeOf(a);
            const QDateTime tb = komgaPageTimeOf(b);
            order = ta < tb ? -1 : (ta > tb ? 1 : 0);
        } else if (method == QLatin1String("name")) {
            order = NaturalSort::comparePinyin(StreamBookController::komgaEntryTitle(a),
                                               StreamBookController::komgaEntryTitle(b));
        } else if (a.numberSort && b.numberSort) {
            order = *a.numberSort < *b.numberSort ? -1 : (*a.numberSort > *b.numberSort ? 1 : 0);
        } else if (a.numberSort != b.numberSort) {
            order = a.numberSort ? -1 : 1; // a book without a number after those with one
        }
        // The name method has already compared the titles, so its ties go straight to the path.
        if (order == 0 && method != QLatin1String("name")) {
            order = NaturalSort::comparePinyin(StreamBookController::komgaEntryTitle(a),
                                               StreamBookController::komgaEntryTitle(b));
        }
        if (order == 0) {
            order = NaturalSort::compare(a.path, b.path);
        }
        return order;
    };
    std::stable_sort(books.begin(), books.end(), [&](const CloudFileInfo& a, const CloudFileInfo& b) {
        const int order = compare(a, b);
        // Both directions use a strict comparison. Negating order < 0 for descending would call
        // equal books less than each other, which std::stable_sort does not allow.
        return ascending ? order < 0 : order > 0;
    });
}

// Starts a load and makes the earlier one worthless. If load 1 is still waiting when a retry
// starts load 2, its token is cancelled and its generation no longer matches, so a late answer
// from it is dropped.
QCoro::Task<> KomgaSeriesPage::loadBooks()
{
    if (token_) {
        token_->cancel();
    }
    const CancelToken token;
    token_ = token;
    const int generation = ++generation_;
    // A reload from the books keeps them on screen; from the error or empty state it shows progress.
    if (books_.isEmpty() || error_) {
        loading_ = true;
        error_.reset();
        rebuild();
    }
    // runLoad works through this pointer and not through this, and nothing after the await touches
    // a member, so the page may be deleted meanwhile.
    QPointer<KomgaSeriesPage> self(this);
    co_await runLoad(self, generation, token);
}

// Must hold after a wait before the page is written to. The null test comes first, as the other
// tests read the page's members.
bool KomgaSeriesPage::isCurrentLoad(const QPointer<KomgaSeriesPage>& self, int generation, const CancelToken& token)
{
    return self && !self->closed_ && self->generation_ == generation && !token.isCancelled();
}

QCoro::Task<> KomgaSeriesPage::runLoad(QPointer<KomgaSeriesPage> self, int generation, CancelToken token)
{
    StreamBookController& stream = self->stream_;
    // The series, mount and ids are copied before the first wait, because the page that holds them
    // may be gone when the load resumes.
    const CloudFileInfo series = self->options_.series;
    const CloudMount mount = self->options_.mount;
    const std::optional<QStringList> ids = self->options_.bookIds;
    std::optional<QString> failure;
    QList<CloudFileInfo> books;
    std::optional<CloudFileInfo> info;
    std::optional<CloudFileInfo> latest;
    try {
        // The three answers do not depend on each other: asked at once, the page waits for
        // the slowest of them rather than for their sum.
        const SharedFuture<std::optional<CloudFileInfo>> asking = share(stream.bookServer().loadSeriesInfo(series));
        const SharedFuture<std::optional<CloudFileInfo>> latestAsking =
            share(stream.bookServer().loadLatestReadSeriesBook(series, mount, token));
        books = co_await stream.bookServer().loadSeriesBooks(series, mount, !ids.has_value(), token);
        if (!isCurrentLoad(self, generation, token)) {
            co_return;
        }
        // The series' summary: a failure leaves the listed entry.
        try {
            info = co_await asking;
        } catch (...) {
            // A cancellation is swallowed here too; the check that follows sees the cancelled
            // token and ends the load.
            info.reset();
        }
        if (!isCurrentLoad(self, generation, token)) {
            co_return;
        }
        try {
            latest = co_await latestAsking;
        } catch (const CancelledError&) {
            co_return;
        } catch (...) {
            // Without a latest book the page is still usable: the read button then offers the
            // first shown book.
            latest.reset();
        }
    } catch (const CancelledError&) {
        // A cancelled load is not an error to show. It leaves the page's state to whoever
        // cancelled it.
        co_return;
    } catch (...) {
        // The failed info and latest-book answers are handled above, so what arrives here is
        // mainly a failure to load the books themselves.
        failure = userErrorText(std::current_exception());
    }
    // A failure jumps past the checks inside the try, so the page is tested again before self is
    // used.
    if (!isCurrentLoad(self, generation, token)) {
        co_return;
    }
    self->loading_ = false;
    self->info_ = info;
    if (failure) {
        self->error_ = failure;
        // Emptied so that nothing from an earlier load stands beside the error. The empty list
        // also makes the next loadBooks show progress.
        self->books_.clear();
        self->allBooks_.clear();
        self->latestRead_.reset();
        self->rebuild();
        // Emitted for a failed load as well as for a good one, so a listener learns that loading
        // has ended, not that it succeeded.
        emit self->loaded();
        co_return;
    }
    self->allBooks_ = books;
    if (ids) {
        // With a list of ids, the page covers just those books. If the server gives a, b and c and
        // the ids are a and c, then b is missing from the grid and from the reading time, and it
        // cannot be the latest read book either.
        books.removeIf([&ids](const CloudFileInfo& book) { return !ids->contains(book.serverId); });
        self->allBooks_ = books;
        if (latest && !ids->contains(latest->serverId)) {
            latest.reset();
        }
    }
    // Sorts the local list only. allBooks_ was set before this and keeps the server's order, which
    // does not matter for the sum the header makes of it.
    sortBooks(books, komgaPagePreference(self->sortMethodKey(), QStringLiteral("number")),
              komgaPagePreference(self->sortAscendingKey(), QStringLiteral("true")) == QLatin1String("true"));
    self->books_ = books;
    self->latestRead_ = latest;
    // Comes after all the assignments, since the header and the body are built from them.
    self->rebuild();
    emit self->loaded();
}

// Reorders the books already loaded, without asking the server. The method and direction are read
// from the preferences, so the new choice must be stored there before this runs.
QCoro::Task<> KomgaSeriesPage::applySort(QPointer<KomgaSeriesPage> self)
{
    if (!self) {
        co_return;
    }
    sortBooks(self->books_, komgaPagePreference(self->sortMethodKey(), QStringLiteral("number")),
              komgaPagePreference(self->sortAscendingKey(), QStringLiteral("true")) == QLatin1String("true"));
    self->rebuild();
}

QWidget* KomgaSeriesPage::buildHeader()
{
    const S& s = S::texts();
    SeriesHeader::Options header;
    header.seriesName = seriesTitle();
    QStringList covers;
    QList<QColor> colours;
    // At most five books give the covers and colours, in the shown order, so a new sort can change
    // the header's look. mid() returns fewer when there are fewer.
    for (const CloudFileInfo& book : books_.mid(0, 5)) {
        const QString key = stream_.bookKey(book.path);
        covers << stream_.getCoverPath(key).value_or(QStringLiteral(":/assets/book_cover.jpg"));
        const std::optional<StreamBook> row = stream_.getCachedMetadata(key);
        // A row can hold the text "null" as its colour; such a row, like a missing one, gets the
        // neutral grey-blue.
        colours << (row && row->themeColor != QLatin1String("null") ? QColor::fromRgba(row->themeColorValue())
                                                                     : QColor(0x78, 0x90, 0x9c));
    }
    // While the first load runs, and after an error, the series' own folder cover stands in for
    // the books' covers.
    if (books_.isEmpty()) {
        covers << stream_.folderCovers().path(seriesKey()).value_or(QStringLiteral(":/assets/book_cover.jpg"));
    }
    header.coverPaths = covers;
    header.colours = colours;
    // Sums the cached rows of allBooks_. A book without a cached row adds nothing: 600 seconds, no
    // row and 300 seconds give 900.
    qint64 seconds = 0;
    for (const CloudFileInfo& book : allBooks_) {
        if (const std::optional<StreamBook> row = stream_.getCachedMetadata(stream_.bookKey(book.path))) {
            seconds += row->readTime;
        }
    }
    header.readingSeconds = seconds;

    // The read button: the latest read book, else the first shown one.
    auto* row = new QWidget;
    row->setMaximumWidth(SeriesReadButton::maxWidth + 60);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    const std::optional<QString> subtitle =
        latestRead_ ? std::optional<QString>(StreamBookController::komgaEntryTitle(*latestRead_)) : std::nullopt;
    auto* button = new SeriesReadButton(latestRead_ ? s.continueRead() : s.startRead(), subtitle, opening_);
    button->setObjectName(QStringLiteral("komgaSeriesRead"));
    // Disabled when there is neither a latest book nor a shown one, as a tap would have nothing to
    // open.
    button->setEnabled(latestRead_ || !books_.isEmpty());
    connect(button, &QAbstractButton::clicked, this, &KomgaSeriesPage::readButtonTapped);
    rowLayout->addWidget(button, 1);
    const CloudFileInfo& series = info_.value_or(options_.series);
    // The server's summary wins over the listed one. If the chosen text is blank, the details
    // button is left out.
    const QString description = !series.serverSummary.isEmpty() ? series.serverSummary : series.summary;
    if (!description.trimmed().isEmpty()) {
        auto* details = seriesToolButton(QStringLiteral("komgaSeriesDetails"), QStringLiteral("ⓘ"), s.viewDetails());
        details->setFixedSize(50, 50);
        connect(details, &QToolButton::clicked, this, [this, description]() {
            launchShown(UserNotice::current().showNotesSheet(this, seriesTitle(), description, 0.5),
                        QStringLiteral("series description"));
        });
        rowLayout->addSpacing(10);
        rowLayout->addWidget(details);
    }
    header.readRow = row;

    SortMenuWidget::Options sort;
    sort.items = LibrarySortChoice::items(kKomgaSeriesSortChoices);
    sort.methodKey = sortMethodKey();
    sort.ascendingKey = sortAscendingKey();
    sort.defaultMethod = QStringLiteral("number");
    QPointer<KomgaSeriesPage> self(this);
    // Holds a QPointer because the sort menu may call back after the page has gone; applySort then
    // returns at once.
    sort.onChanged = [self]() { return applySort(self); };
    auto* sortButton = new SortMenuWidget(std::move(sort));
    sortButton->setObjectName(QStringLiteral("komgaSeriesSort_") + sortMethodKey());
    auto* close = seriesToolButton(QStringLiteral("komgaSeriesClose"), QStringLiteral("✕"), s.close());
    connect(close, &QToolButton::clicked, this, &KomgaSeriesPage::closeRequested);
    header.actions = {sortButton, close};
    return new SeriesHeader(std::move(header));
}

// Replaces the header and the body with new widgets for the current state. It may be called from a
// click on one of them, such as the read button, so the old ones are hidden and deleted later.
void KomgaSeriesPage::rebuild()
{
    // The books scroll with the header: the view keeps its place across a rebuild.
    const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
    // The header is a direct child of the page only in the loading, error and empty states. Above
    // a grid it sits inside the scroll area and goes away with body_.
    if (header_ && header_->parentWidget() == this) {
        header_->hide();
        header_->deleteLater();
    }
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    // Cleared because the states without a grid do not set them again, and rebuildGrid and the
    // next rebuild test them for null.
    grid_ = nullptr;
    scroll_ = nullptr;
    header_ = buildHeader();
    const S& s = S::texts();
    // The order matters: during a first load or a retry books_ is empty as well, and must show
    // progress and not the empty state.
    if (loading_) {
        body_ = EmptyListState::loadingBody(s.loading());
    } else if (error_) {
        body_ = new QWidget;
        body_->setObjectName(QStringLiteral("komgaSeriesError"));
        auto* layout = new QVBoxLayout(body_);
        auto* icon = new QLabel(QStringLiteral("!"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QStringLiteral("color: #c62828; font-size: 36px; font-weight: 700"));
        auto* text = new QLabel(*error_);
        // The message is shown as written; otherwise QLabel could take angle brackets in it for
        // markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        auto* retry = new QPushButton(s.retry());
        retry->setObjectName(QStringLiteral("komgaSeriesRetry"));
        connect(retry, &QPushButton::clicked, this, [this]() { launchDetached(loadBooks(), QStringLiteral("series retry")); });
        layout->addStretch(1);
        layout->addWidget(icon);
        layout->addWidget(text);
        layout->addWidget(retry, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    } else if (books_.isEmpty()) {
        body_ = new EmptyListState(style()->standardIcon(QStyle::SP_FileIcon), s.noBook(), false);
    } else {
        grid_ = StreamSeriesPageParts::grid(QStringLiteral("komgaSeriesGrid"));
        QPointer<KomgaSeriesPage> tiles(this);
        // The delegate stores no tile data but looks the book up at each paint, so a repaint picks
        // up new covers and rows. The range check covers a paint that comes after books_ has
        // become shorter.
        new StreamTileDelegate(grid_, [tiles](int index) -> std::optional<StreamBookCover> {
            if (!tiles || index < 0 || index >= tiles->books_.size()) {
                return std::nullopt;
            }
            const CloudFileInfo& book = tiles->books_[index];
            return StreamSeriesPageParts::bookTile(tiles->stream_, book, tiles->stream_.bookKey(book.path));
        });
        auto* holder = new LongPressMenuHolder(grid_->viewport());
        QPointer<QListWidget> grid(grid_);
        holder->setCellFinder([grid](QPoint at) {
            QListWidgetItem* item = grid ? grid->itemAt(at) : nullptr;
            return item ? grid->visualItemRect(item) : QRect();
        });
        QPointer<KomgaSeriesPage> self(this);
        holder->setOnTap([self, grid](QPoint at) {
            QListWidgetItem* item = grid ? grid->itemAt(at) : nullptr;
            if (self && item) {
                // The item carries its index in books_, written by rebuildGrid.
                const int index = item->data(Qt::UserRole).toInt();
                // The preference is read at the tap, so a changed setting works without a rebuild.
                // When direct is false, the book is opened without starting to read.
                const bool direct = index >= 0 && index < self->books_.size() &&
                                    self->stream_.shouldDirectReadStreamFile(
                                        self->books_[index],
                                        komgaPagePreference(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) ==
                                            QLatin1String("true"));
                self->openBook(index, direct);
            }
        });
        holder->setItemsBuilder([self, grid](QPoint at) -> QCoro::Task<QList<LongPressMenuItem>> {
            QListWidgetItem* item = grid ? grid->itemAt(at) : nullptr;
            if (!self || !item) {
                // A press between the tiles gives an empty menu.
                co_return QList<LongPressMenuItem>();
            }
            co_return self->bookMenu(item->data(Qt::UserRole).toInt());
        });
        rebuildGrid();
        scroll_ = StreamSeriesPageParts::scrollingWithHeader(header_, grid_, QStringLiteral("komgaSeriesScroll"));
        body_ = scroll_;
        column_->addWidget(body_, 1);
        scrollReport_->watch(scroll_->verticalScrollBar());
        if (scrolled > 0) {
            QPointer<QScrollArea> area(scroll_);
            // The new scroll area has no range until it has been laid out, and a value set now
            // would be clamped to 0. The timer sets it on the next turn of the event loop, and the
            // QPointer covers an area replaced before then.
            QTimer::singleShot(0, scroll_, [area, scrolled]() {
                if (area) {
                    area->verticalScrollBar()->setValue(scrolled);
                }
            });
        }
        // Returns early because the header is already inside the scroll area; adding it to the
        // column below would take it out again.
        return;
    }
    column_->addWidget(header_);
    column_->addWidget(body_, 1);
}

// Refills the items in place, which leaves the header and the scroll area as they are. It is also
// the whole answer to a changed row or cover.
void KomgaSeriesPage::rebuildGrid()
{
    if (!grid_) {
        return;
    }
    const int scroll = grid_->verticalScrollBar()->value();
    grid_->clear();
    for (int i = 0; i < books_.size(); ++i) {
        const CloudFileInfo& book = books_[i];
        const QString key = stream_.bookKey(book.path);
        const std::optional<StreamBook> row = stream_.getCachedMetadata(key);
        const std::optional<QString> cover = stream_.getCoverPath(key);
        // Either one missing is enough to ask, so a book is asked for again at each redraw until
        // both its row and its cover are cached.
        if (!row || !cover) {
            // The tile asks for its cover and row like the library's cells do.
            stream_.requestMetadataLoad(key, book, options_.mount);
        }
        auto* item = new QListWidgetItem(StreamBookController::komgaEntryTitle(book));
        // This index ties a tile to books_, so a change in the order of books_ must be followed by
        // a refill.
        item->setData(Qt::UserRole, i);
        item->setSizeHint(QSize(StreamSeriesPageParts::tileWidth, StreamSeriesPageParts::tileHeight));
        item->setToolTip(StreamBookController::komgaEntryTitle(book));
        grid_->addItem(item);
    }
    // clear() took the scroll position back to the start, so it is restored once the items are
    // there again.
    grid_->verticalScrollBar()->setValue(scroll);
}

// The entries hold the index and a QPointer, and look at the page again when tapped, as it can
// close or reload while the menu is open.
QList<LongPressMenuItem> KomgaSeriesPage::bookMenu(int index)
{
    QList<LongPressMenuItem> items;
    if (index < 0 || index >= books_.size()) {
        return items;
    }
    const S& s = S::texts();
    QPointer<KomgaSeriesPage> self(this);
    const auto item = [](const QString& key, const QString& label, const QString& icon, std::function<void()> onTap) {
        LongPressMenuItem row;
        row.key = key;
        row.label = label;
        row.icon = icon;
        row.onTap = std::move(onTap);
        return row;
    };
    items.append(item(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), [self, index]() {
        if (self) {
            self->openBook(index, false);
        }
    }));
    const auto action = [self, index](BookAction what, const char* name) {
        return [self, index, what, name]() {
            // The list may have become shorter since the menu was built; the lower bound was
            // checked at the start of bookMenu.
            if (self && index < self->books_.size()) {
                // runBookAction takes the file by value, so a reload that replaces books_ during
                // the action does not change which book it works on.
                launchShown(runBookAction(self, self->books_[index], what), QString::fromLatin1(name));
            }
        };
    };
    if (komgaPagePreference(QStringLiteral("enableBookRating"), QStringLiteral("false")) == QLatin1String("true")) {
        items.append(item(QStringLiteral("bookRating"), s.bookRating(), QStringLiteral("★"), action(BookAction::rate, "rate book")));
    }
    items.append(item(QStringLiteral("setCover"), s.setCover(), QStringLiteral("▣"), action(BookAction::seriesCover, "series cover")));
    items.append(item(QStringLiteral("refetchInfo"), s.refetchInfo(), QStringLiteral("⟳"), action(BookAction::refetch, "refetch book")));
    items.append(item(QStringLiteral("editCover"), s.editCover(), QStringLiteral("🖼"), action(BookAction::editCover, "edit cover")));
    items.append(item(QStringLiteral("markRead"), markedAsLabel(s, s.read()), QStringLiteral("✓"), [self, index]() {
        if (self) {
            launchShown(self->markBook(index, true), QStringLiteral("mark read"));
        }
    }));
    items.append(item(QStringLiteral("markUnread"), markedAsLabel(s, s.unread()), QStringLiteral("✕"), [self, index]() {
        if (self) {
            launchShown(self->markBook(index, false), QStringLiteral("mark unread"));
        }
    }));
    return items;
}

// Refetching and setting the series cover need no stored row and return first. Rating and cover
// editing wait for the row, then check the page again because their dialogs open over it.
QCoro::Task<> KomgaSeriesPage::runBookAction(QPointer<KomgaSeriesPage> self, CloudFileInfo file, BookAction action)
{
    if (!self) {
        co_return;
    }
    StreamBookController& stream = self->stream_;
    // The mount and the series key are taken from the page before the first wait; after it the
    // page may be gone.
    const CloudMount mount = self->options_.mount;
    const QString key = stream.bookKey(file.path);
    const QString seriesKey = self->seriesKey();
    const S& s = S::texts();
    if (action == BookAction::refetch) {
        co_await stream.refetchBookMetadata(key, file, mount);
        co_return;
    }
    if (action == BookAction::seriesCover) {
        const bool set = co_await stream.folderCovers().setSeriesCoverFromBook(seriesKey, key, file, mount);
        UserNotice::current().showToast(set ? s.setCoverSuccess() : s.saveFail());
        co_return;
    }
    // The rating and the cover editors work on the stored row.
    const std::optional<StreamBook> row = co_await stream.bookServer().ensureBookRow(file);
    if (!self) {
        co_return;
    }
    if (!row) {
        UserNotice::current().showToast(s.saveFail());
        co_return;
    }
    if (action == BookAction::rate) {
        co_await MountedBookMenu::rate(QPointer<QWidget>(self.data()), stream.library(), key, *row);
    } else {
        co_await MountedBookMenu::editCover(QPointer<QWidget>(self.data()), stream.library(), key, stream.getCoverPath(key),
                                            stream.documentsPath());
    }
}

// Writes the new status to the library first, then to the server, then to the cached row, and
// reloads last. An exception in an earlier step skips the later ones.
QCoro::Task<> KomgaSeriesPage::markBook(int index, bool read)
{
    if (index < 0 || index >= books_.size()) {
        co_return;
    }
    QPointer<KomgaSeriesPage> self(this);
    // The controller and the file are put in locals because the page's members may not be used
    // after the first wait unless self is still set.
    StreamBookController& stream = stream_;
    const CloudFileInfo file = books_[index];
    const std::optional<StreamBook> row = co_await stream.bookServer().ensureBookRow(file);
    // Without a row id there is nothing to update, so neither the library nor the server is
    // touched and the user is told that saving failed.
    if (!row || !row->streamBookId) {
        UserNotice::current().showToast(S::texts().saveFail());
        co_return;
    }
    QVariantMap fields;
    if (read) {
        fields.insert(QStringLiteral("readStatus"), QStringLiteral("read"));
        // A book that already has a finished date keeps it when marked read again; only an empty
        // date is filled with the current time.
        if (row->finishedDate.isEmpty()) {
            fields.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODate));
        }
    } else {
        fields.insert(QStringLiteral("readStatus"), QStringLiteral("unread"));
        // Marking as unread empties the date, so a later mark as read sets a new one.
        fields.insert(QStringLiteral("finishedDate"), QString());
    }
    co_await stream.library().updateStreamBook(*row->streamBookId, fields);
    if (read) {
        co_await stream.bookServer().syncReadPercent(*row, 100, true);
    } else {
        co_await stream.bookServer().deleteReadProgress(*row);
    }
    stream.library().refreshCachedBookField(row->uniqueId, fields);
    // The writes above finish even if the page was closed; just the reload needs it. The reload
    // fetches the latest read book again, which decides what the read button offers.
    if (self) {
        co_await self->loadBooks();
    }
}

// Ignores an index outside the list, so the tap and menu callbacks may pass on one that is out of
// date.
void KomgaSeriesPage::openBook(int index, bool autoStartRead)
{
    if (index >= 0 && index < books_.size()) {
        openEntry(books_[index], autoStartRead);
    }
}

void KomgaSeriesPage::openEntry(const CloudFileInfo& file, bool autoStartRead)
{
    StreamSeriesPageParts::SeriesBookOpening opening;
    opening.page = this;
    opening.stream = &stream_;
    opening.mount = options_.mount;
    opening.file = file;
    opening.direct = autoStartRead;
    // Passes the books in the order shown, so the current sort goes along with the opened book.
    opening.seriesFiles = books_;
    opening.contextKey = readingContextKey();
    QPointer<KomgaSeriesPage> self(this);
    opening.closed = [self]() -> QCoro::Task<> {
        self->opening_ = false;
        return self->loadBooks(); // the new progress
    };
    launchShown(StreamSeriesPageParts::openSeriesBook(std::move(opening)), QStringLiteral("series book"));
}

QString KomgaSeriesPage::readingContextKey() const
{
    return QStringLiteral("komga_series_") + seriesKey();
}

void KomgaSeriesPage::readButtonTapped()
{
    // The latest read book opens also when a filter hides it from the grid.
    if (const std::optional<CloudFileInfo> target = StreamSeriesPageParts::takeReadTarget(opening_, latestRead_, books_)) {
        // Builds the read button anew with the current opening_ before the book opens. The target
        // is a separate copy, so replacing the widgets does not affect it.
        rebuild();
        openEntry(*target, true);
    }
}

// The controller is passed on as a pointer and used when the page is made, so it must live at
// least as long as the sheet.
QCoro::Task<> KomgaSeriesPage::open(QPointer<QWidget> context, StreamBookController& stream, Options options)
{
    // Named, of the parameter's own type: g++ 12 mishandles a lambda converted at a coroutine call.
    std::function<QWidget*()> makePage = StreamSeriesPageParts::pageMaker<KomgaSeriesPage>(&stream, std::move(options));
    co_await StreamSeriesPageParts::openSheet(context, std::move(makePage));
}
