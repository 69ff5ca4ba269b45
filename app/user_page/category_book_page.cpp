/*
 * Shows the books of one tag or one author and handles the routes that lead to tag, author and
 * series pages. The controller's changed signal drives CategoryBookPage::refresh(), which updates
 * the command bar, picks a body from the controller's state and puts it in place of the old one.
 * In the list state, items_ is the page's copy of what the grid shows, and clicks and menus come
 * back as indexes into it. Actions that alter the books query the tag again, which leads back to
 * refresh(). AuthorBookPage wraps the same page around a controller of its own.
 */
#include "app/user_page/category_book_page.h"

#include "app/service/main_controller.h"

#include "app/model/book.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/stream_scroll_reporter.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/series_page.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/detail_bottom_sheet.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/sort_menu_widget.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace detail {

// Settings are compared as text, and only the exact word "true" means on: "True" or "1" is off.
// The fallback is text too, hence "false" rather than a bool.
bool categorySettingOn(const QString& key, const char* fallback)
{
    return LibraryPageSettings::text(key, QString::fromLatin1(fallback)) == QLatin1String("true");
}

// The button has no parent yet, so the caller must put it in a bar or layout. It is also the
// context of its own click connection, which ends with it; other objects that onClick touches need
// a guard of their own, such as the QPointer captured for the series toggle.
QToolButton* categoryGlyphButton(const QString& name, const QString& glyph, const QString& tooltip, std::function<void()> onClick)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(button, &QToolButton::clicked, button, std::move(onClick));
    return button;
}

// The tag's description beside a thin rule in the primary colour.
QWidget* categoryDescriptionBlock(const QString& text, const ColorScheme& scheme)
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("categoryDescription"));
    auto* row = new QHBoxLayout(block);
    row->setContentsMargins(28, 12, 28, 0);
    row->setSpacing(10);
    auto* rule = new QWidget;
    rule->setFixedWidth(3);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, DesktopTheme::roleOr(scheme, QStringLiteral("primary"), QStringLiteral("primary")));
    rule->setPalette(palette);
    row->addWidget(rule);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("categoryDescriptionText"));
    // Plain text keeps markup in a description literal; the label's default would guess the format
    // and could render it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(
        DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface")))));
    row->addWidget(label, 1);
    return block;
}

// Returns the scroll area and, through column, the layout inside it, so the caller can go on
// adding widgets below the description. The layout belongs to the inner widget and goes with the
// area. column must point to a variable, as it is written on every call.
QScrollArea* categoryBooksArea(const QString& description, const ColorScheme& scheme, QVBoxLayout** column)
{
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("categoryBooksArea"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    *column = new QVBoxLayout(inner);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(0);
    if (!description.isEmpty()) {
        (*column)->addWidget(categoryDescriptionBlock(description, scheme));
    }
    // QScrollArea wants the inner widget's layout in place before setWidget(); widgets added to
    // that layout later still show.
    area->setWidget(inner);
    return area;
}

// A null grid means there are no books. The trailing stretch keeps a short grid at the top, while
// the empty state takes a stretch of 1 to fill the room under the description.
void categoryPutGrid(QVBoxLayout* column, CoverCellGrid* grid)
{
    if (grid) {
        column->addWidget(grid);
        column->addStretch();
        return;
    }
    auto* empty = new EmptyListState(QIcon(), S::texts().noBook(), false);
    empty->setObjectName(QStringLiteral("categoryEmpty"));
    column->addWidget(empty, 1);
}

} // namespace detail

// A null tags pointer selects the shared controller from the registry, as the tag routes do;
// AuthorBookPage passes its own. If there is no controller at all, refresh() shows the empty body.
// The closing refresh() gives the page a bar and a body before the first changed signal.
CategoryBookPage::CategoryBookPage(TagBookPageController* tags, StreamBookController* stream, QWidget* parent)
    : QWidget(parent), tags_(tags ? tags : ControllerRegistry::instance().tryFind<TagBookPageController>()),
      stream_(stream), guard_(ControllerRegistry::instance().tryFind<MainController>())
{
    setObjectName(QStringLiteral("categoryBookPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (tags_) {
        connect(tags_, &TagBookPageController::changed, this, &CategoryBookPage::refresh);
    }
    refresh();
}

void CategoryBookPage::attachStream(StreamBookController* stream)
{
    if (stream_ == stream) {
        return;
    }
    stream_ = stream;
    // Only a stream body on show is rebuilt at once; another body stays as it is, with the new
    // pointer kept for later.
    if (bodyState_ == QLatin1String("stream")) {
        refresh();
    }
}

bool CategoryBookPage::isAuthorMode() const
{
    return tags_ && tags_->authorFilter.has_value();
}

QString CategoryBookPage::title() const
{
    return titleLabel_ ? titleLabel_->text() : QString();
}

// Builds the command bar, or only changes its title while the sort key and the series switch stay
// the same. refresh() comes here on each changed signal, and a rebuild each time would throw away
// the sort and series buttons for no reason.
void CategoryBookPage::rebuildBar()
{
    const S& s = S::texts();
    QString name = tags_ && tags_->currentTag.contains(QStringLiteral("tag_name"))
                       ? tags_->currentTag.value(QStringLiteral("tag_name")).toString()
                       : s.noLabel();
    if (tags_ && tags_->authorFilter) {
        name = Book::shownAuthor(name);
    }
    // With a sort key of "k" and series shown, the bar's key is "k|1". Hiding the series makes it
    // "k|0", which no longer matches barKey_, so a new bar is built with the other toggle glyph.
    const QString key = tags_ ? tags_->bookSortMethodKey() + QLatin1Char('|') + QString::number(int(tags_->showsSeriesInTag()))
                              : QString();
    if (bar_ && key == barKey_) {
        titleLabel_->setText(name);
        return;
    }
    barKey_ = key;
    titleLabel_ = new QLabel(name);
    titleLabel_->setObjectName(QStringLiteral("categoryTitle"));
    titleLabel_->setTextFormat(Qt::PlainText);
    // Ignored drops the label's width hint, so a long name can't force the bar wider; the label
    // takes the room that is left.
    titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = titleLabel_->font();
    font.setPixelSize(30);
    font.setBold(true);
    titleLabel_->setFont(font);
    QList<QWidget*> actions;
    QWidget* leading = nullptr;
    if (tags_) {
        QPointer<TagBookPageController> tags = tags_;
        SortMenuWidget::Options sort;
        sort.items = {{QStringLiteral("time"), s.sortByTime(), QStringLiteral("🕒")},
                      {QStringLiteral("sort"), s.sortByName(), QStringLiteral("Aa")},
                      {QStringLiteral("author"), s.sortByAuthor(), QStringLiteral("👤")},
                      {QStringLiteral("readTime"), s.sortByLastRead(), QStringLiteral("↻")}};
        sort.methodKey = tags_->bookSortMethodKey();
        sort.ascendingKey = tags_->bookSortAscendingKey();
        sort.defaultMethod = QStringLiteral("time");
        sort.localOnly = true;
        // A new sort order is applied by querying the same tag again. The map is copied into the
        // coroutine first, so the argument stays alive and unchanged if currentTag is replaced
        // while the query is suspended. With no tag chosen there is nothing to reload.
        sort.onChanged = [tags]() -> QCoro::Task<> {
            if (tags && !tags->currentTag.isEmpty()) {
                const QVariantMap tag = tags->currentTag;
                co_await tags->queryTags(tag);
            }
        };
        auto* sortButton = new SortMenuWidget(std::move(sort));
        sortButton->setObjectName(QStringLiteral("categorySort"));
        actions.append(sortButton);
        QPointer<CategoryBookPage> self(this);
        actions.append(detail::categoryGlyphButton(QStringLiteral("categorySeriesToggle"),
                                                   tags_->showsSeriesInTag() ? QStringLiteral("▣") : QStringLiteral("▢"), s.seriesBook(),
                                                   [self]() {
                                                       if (self) {
                                                           self->toggleSeries();
                                                       }
                                                   }));
        if (tags_->authorFilter) {
            leading = detail::categoryGlyphButton(QStringLiteral("categoryBack"), QStringLiteral("←"), QString(), []() {
                if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
                    navigator->pop();
                }
            });
        }
    }
    auto* bar = new DesktopPageCommandBar(titleLabel_, leading, actions);
    bar->setObjectName(QStringLiteral("desktop-tag-content-command-bar"));
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // The new bar takes the old one's slot, and the delete frees just the layout item that
    // replaceWidget() hands back. The old bar is hidden at once but destroyed later, since a click
    // on one of its own buttons may have led here.
    if (bar_) {
        delete layout->replaceWidget(bar_, bar);
        bar_->hide();
        bar_->deleteLater();
    } else {
        layout->insertWidget(0, bar);
    }
    bar_ = bar;
}

void CategoryBookPage::toggleSeries()
{
    if (!tags_) {
        return;
    }
    // Two flags stand behind the one button: komgaShowSeries in Komga tag mode, mergeSeriesInTag
    // otherwise. The opposite of the flag in force is passed on, so a Komga tag with
    // komgaShowSeries false asks for true, whatever mergeSeriesInTag holds.
    const bool show = tags_->isKomgaTagMode() ? !tags_->komgaShowSeries : !tags_->mergeSeriesInTag;
    launchShown(tags_->setShowsSeriesInTag(show), QStringLiteral("series in tag"));
}

// Rebuilds the body from the controller's present state. The order of the branches is a priority:
// loading hides an older error, an error hides stream or list content, and stream mode is tested
// before displayItems. Each branch must set both state and body, because the code after them
// relies on both.
void CategoryBookPage::refresh()
{
    rebuildBar();
    const S& s = S::texts();
    QWidget* body = nullptr;
    QString state;
    // These fields describe the old body, so they are reset before a branch is chosen, and only
    // the list branch fills them again. In the other states items_ stays empty, and openItem()
    // turns down any index that still arrives.
    grid_ = nullptr;
    description_.clear();
    items_.clear();
    if (streamArea_) {
        // The old body goes later: it reports no more scrolling.
        streamArea_->verticalScrollBar()->disconnect(this);
        streamArea_->viewport()->removeEventFilter(this);
        streamArea_ = nullptr;
        if (scrollReport_) {
            scrollReport_->watch(nullptr);
        }
    }
    const bool author = isAuthorMode();
    if (!tags_) {
        state = QStringLiteral("empty");
        body = new EmptyListState(QIcon(), s.noBook(), false);
    } else if (tags_->isLoadingBooks) {
        state = QStringLiteral("loading");
        body = EmptyListState::loadingBody(s.loading());
    } else if (tags_->booksError) {
        state = QStringLiteral("error");
        body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->addStretch();
        auto* icon = new QLabel(QStringLiteral("!"));
        QFont iconFont = icon->font();
        iconFont.setPixelSize(48);
        iconFont.setBold(true);
        icon->setFont(iconFont);
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(
            DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error")))));
        column->addWidget(icon);
        auto* text = new QLabel(*tags_->booksError);
        text->setObjectName(QStringLiteral("categoryError"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto* retry = new QPushButton(s.retry());
        retry->setObjectName(QStringLiteral("categoryRetry"));
        QPointer<TagBookPageController> tags = tags_;
        // The tag is read at the click, not when the button is made, so a retry follows whatever
        // is selected by then.
        connect(retry, &QPushButton::clicked, retry, [tags]() {
            if (tags) {
                launchShown(tags->queryTags(tags->currentTag), QStringLiteral("category books"));
            }
        });
        column->addWidget(retry, 0, Qt::AlignCenter);
        column->addStretch();
    } else if (tags_->isStreamTagMode()) {
        state = QStringLiteral("stream");
        body = buildStreamBody();
    } else if (author && tags_->displayItems.isEmpty()) {
        // Only an author without books gets this plain empty body. An empty tag goes on to the
        // list branch, where its description can still stand above the empty message.
        state = QStringLiteral("empty");
        body = new EmptyListState(QIcon(), s.noBook(), false);
    } else {
        state = QStringLiteral("list");
        // The grid reports a cell by its index, and openItem() and menuItems() look that index up
        // in items_. Working on this copy keeps the two in step even if the controller's
        // displayItems changes before the next refresh.
        items_ = tags_->displayItems;
        description_ = DetailBottomSheet::cleanDescription(tags_->currentTag.value(QStringLiteral("description")).toString());
        QVBoxLayout* column = nullptr;
        QScrollArea* area = detail::categoryBooksArea(description_, DesktopTheme::of(this), &column);
        if (!items_.isEmpty()) {
            grid_ = new CoverCellGrid();
            grid_->setObjectName(QStringLiteral("categoryBooksGrid"));
            QList<CoverCellGrid::Cell> cells;
            for (const TagBookDisplayItem& item : items_) {
                if (item.book) {
                    cells.append(CoverCellGrid::Cell::forBook(*item.book, QStringLiteral("category")));
                } else if (item.series && !item.series->books.isEmpty()) {
                    const TagSeriesCoverData& series = *item.series;
                    // The first book stands in for the series unless one matches coverId. With
                    // books 4, 7 and 9, a coverId of 7 shows book 7, while a coverId of 5 matches
                    // none and leaves book 4.
                    Book shown = series.books.front();
                    for (const Book& book : series.books) {
                        if (book.bookId == series.coverId) {
                            shown = book;
                        }
                    }
                    cells.append(CoverCellGrid::Cell::forSeries(series.seriesId, series.seriesName, shown, series.bookCount()));
                } else {
                    // An item without a book or a filled series still takes a cell. If item 1 of
                    // three were skipped, the third cell would have index 1 and open the wrong
                    // item.
                    cells.append(CoverCellGrid::Cell{});
                }
            }
            grid_->setCells(std::move(cells), tags_->documentsPath);
            QPointer<CategoryBookPage> self(this);
            grid_->setOpenAction([self](int index) {
                if (self) {
                    launchShown(self->openItem(index), QStringLiteral("category book"));
                }
            });
            // The menu is built when the grid asks for it, so it follows the settings of that
            // moment. If the page is gone, the list is empty.
            grid_->setMenuBuilder([self](int index) -> QCoro::Task<QList<LongPressMenuItem>> {
                QList<LongPressMenuItem> items;
                if (self) {
                    items = self->menuItems(index);
                }
                co_return items;
            });
        }
        detail::categoryPutGrid(column, grid_);
        body = area;
    }
    // A refresh that ends in another state drops the stream cells and releases their loads as not
    // visible. One that ends in the stream state skips this, so the cells belonging to the new
    // body survive.
    if (state != QLatin1String("stream")) {
        streamCells_.clear();
        releaseStreamLoads(QStringLiteral("not_visible"));
    }
    // A body that was named when it was built, such as categoryBooksArea, keeps that name; the
    // general one is for the rest.
    if (body->objectName().isEmpty()) {
        body->setObjectName(QStringLiteral("categoryBody"));
    }
    // Set only once the body exists: from here on menuItems() and attachStream() treat the new
    // body as the one on show.
    bodyState_ = state;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // replaceWidget() reuses the old body's slot along with its stretch of 1, so the stretch is
    // given only on the first pass. The old body goes later, as its retry button or grid may still
    // be handling the event that led here.
    if (body_) {
        delete layout->replaceWidget(body_, body);
        body_->hide();
        body_->deleteLater();
    } else {
        layout->addWidget(body, 1);
    }
    body_ = body;
}

// Builds the long-press entries for one cell. Stream cells are handed on first, because items_ is
// empty in that state and the check below would refuse every index. An index out of range, a
// series or an empty cell gives no entries.
QList<LongPressMenuItem> CategoryBookPage::menuItems(int index)
{
    QList<LongPressMenuItem> out;
    if (bodyState_ == QLatin1String("stream")) {
        return streamMenuItems(index);
    }
    if (!tags_ || index < 0 || index >= items_.size() || !items_[index].book) {
        return out; // a series has no menu
    }
    const S& s = S::texts();
    const Book book = *items_[index].book;
    const bool author = isAuthorMode();
    QPointer<CategoryBookPage> self(this);
    QList<BookMenuEntry> entries;
    // With direct reading on, a click may go straight to the text, so the details need an entry of
    // their own. A remote book doesn't get one.
    if (detail::categorySettingOn(QStringLiteral("singleClickDirectRead"), "false") && book.syncStatus != QLatin1String("remote")) {
        const QString documents = tags_->documentsPath;
        entries.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"),
                                           [self, documents, book, author]() {
                                               if (self) {
                                                   launchShown(BookOpenService::showBookInfo(QPointer<QWidget>(self.data()), documents,
                                                                                             book, false, !author),
                                                               QStringLiteral("book details"));
                                               }
                                           }));
    }
    entries.append(ReadingListActions::forBook(QPointer<QWidget>(this), book));
    if (detail::categorySettingOn(QStringLiteral("enableBookRating"), "false")) {
        QPointer<TagBookPageController> tags = tags_;
        // Passed along with the rating entry to load the tag's books again, so that the grid can
        // pick up the changed book.
        entries.append(BookRatingEditor::menuItemForBook(QPointer<QWidget>(this), book, [tags]() -> QCoro::Task<> {
            if (tags) {
                const QVariantMap tag = tags->currentTag;
                co_await tags->queryTags(tag);
            }
        }));
    }
    // An author's page gathers books by author, not by a tag they were put under, so there is
    // nothing to remove them from. removeFromTag() refuses author mode as well.
    if (!author) {
        entries.append(BookMenuEntry::make(QStringLiteral("removeFromTag"), s.remove(), QStringLiteral("⇱"),
                                           [self, index]() {
                                               if (self) {
                                                   launchShown(self->removeFromTag(index), QStringLiteral("remove from tag"));
                                               }
                                           },
                                           true));
    }
    return BookMenu::longPressItems(entries, DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error")));
}

// Builds the whole menu and keeps only the keys; no action runs. The cast is needed because
// menuItems() is not const, as its entries hold a pointer to the page for later use.
QStringList CategoryBookPage::menuKeys(int index) const
{
    QStringList keys;
    for (const LongPressMenuItem& item : const_cast<CategoryBookPage*>(this)->menuItems(index)) {
        keys << item.key;
    }
    return keys;
}

QCoro::Task<> CategoryBookPage::removeFromTag(int index)
{
    QPointer<TagBookPageController> tags = tags_;
    if (!tags || isAuthorMode() || index < 0 || index >= items_.size() || !items_[index].book) {
        co_return;
    }
    // Both ids are read before the first co_await. While the deletion is suspended, a refresh may
    // empty items_ or the page may close, so the code after it uses only locals and the guarded
    // controller pointer.
    const qint64 bookId = items_[index].book->bookId;
    const qint64 tagId = tags->currentTag.value(QStringLiteral("tag_id")).toLongLong();
    co_await DatabaseControllerLocalLibraryOperations::deleteBookTag(tagId, bookId);
    // The order counts: the link is deleted first, then the change is announced, and last the tag
    // is queried again. A query made before the deletion would bring the book back into the grid.
    TagBookPageController::tagsChanged();
    if (tags) {
        const QVariantMap tag = tags->currentTag;
        co_await tags->queryTags(tag);
    }
}

QCoro::Task<> CategoryBookPage::openItem(int index)
{
    QPointer<CategoryBookPage> self(this);
    QPointer<TagBookPageController> tags = tags_;
    if (!tags || index < 0 || index >= items_.size()) {
        co_return;
    }
    // Taken as copies, since items_ may be replaced by a refresh while one of the awaited calls
    // below is suspended.
    const TagBookDisplayItem item = items_[index];
    const bool author = isAuthorMode();
    const QString documents = tags->documentsPath;
    if (item.series) {
        // The series page is reached by its route, like the details page's series link.
        QVariantList bookIds;
        for (const qint64 id : item.series->bookIds()) {
            bookIds.append(id);
        }
        // The keys must match those read by the series branch in registerRoutes(). fromTag tells
        // that branch to limit the series to bookIds, the books of it that this tag or author
        // holds.
        QVariantMap arguments{{QStringLiteral("seriesId"), item.series->seriesId},
                              {QStringLiteral("appPath"), documents},
                              {QStringLiteral("bookIds"), bookIds},
                              {QStringLiteral("fromTag"), true}};
        // On an author's page the series opens at the sub-series of its first listed book, if that
        // book has one. A tag's page leaves the choice out.
        if (author && !item.series->books.isEmpty() && item.series->books.front().subSeriesId) {
            arguments.insert(QStringLiteral("initialSubSeriesId"), *item.series->books.front().subSeriesId);
        }
        // Left out when the current tag has no id, so the route handler can tell a missing tag
        // from a real one.
        if (tags->currentTag.contains(QStringLiteral("tag_id"))) {
            arguments.insert(QStringLiteral("tagId"), tags->currentTag.value(QStringLiteral("tag_id")));
        }
        // A change on the series page reloads the tag's books here.
        const SeriesPageChanged reload = [tags]() {
            if (tags) {
                launchShown(tags->queryTags(tags->currentTag), QStringLiteral("reload tag"));
            }
        };
        // The callback travels inside a QVariant, so it must be stored as exactly
        // SeriesPageChanged for the handler's canConvert() test to find it. It holds only a
        // guarded controller pointer and does nothing once the controller is gone.
        arguments.insert(QStringLiteral("onChanged"), QVariant::fromValue(reload));
        // Series 12 becomes "/series/12", which the handler recognises by its prefix; it takes the
        // id itself from the arguments, not from the path.
        BookInfoPage::openLink(this, QStringLiteral("/series/%1").arg(item.series->seriesId), arguments);
        co_return;
    }
    if (!item.book) {
        co_return;
    }
    const Book book = *item.book;
    if (BookOpenService::shouldDirectRead(book, detail::categorySettingOn(QStringLiteral("singleClickDirectRead"), "false"))) {
        co_await BookOpenService::openBook(QPointer<QWidget>(this), documents, book);
    } else {
        co_await BookOpenService::showBookInfo(QPointer<QWidget>(this), documents, book, true, !author);
    }
    // The page or its controller may have been destroyed during the wait, so both are tested
    // before the reload. Only an author's page queries again here.
    if (self && tags && author) {
        const QVariantMap tag = tags->currentTag;
        co_await tags->queryTags(tag);
    }
}

// --- AuthorBookPage ---

AuthorBookPage::AuthorBookPage(QString author, std::optional<CloudMount> mount, StreamBookController* stream,
                               QWidget* parent)
    : QWidget(parent), controller_(std::make_unique<TagBookPageController>(author.trimmed(), std::move(mount)))
{
    setObjectName(QStringLiteral("authorBookPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page gets a plain pointer to a controller that this object owns, so the controller has
    // to outlive it; the destructor sees to that.
    page_ = new CategoryBookPage(controller_.get(), stream);
    layout->addWidget(page_);
    // Started last, when the page is already connected, so the changes that loading reports reach
    // its refresh().
    launchShown(controller_->initData(), QStringLiteral("author books"));
}

// Members are destroyed before the QWidget base deletes its children. Left to that order,
// controller_ would be gone while page_ still existed.
AuthorBookPage::~AuthorBookPage()
{
    // The page first: it listens to the controller.
    delete page_;
}

void AuthorBookPage::registerRoutes(RouteParts parts)
{
    // Once: each main page asks, and the routes wrap whatever opener came before.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // Read before setLinkOpener() replaces it, so that the new opener can pass on the routes it
    // doesn't handle.
    const BookInfoPage::LinkOpener previous = BookInfoPage::linkOpener();
    // The parts are asked each time a route opens, not at registration, so a controller created
    // later is still found. An unset function gives null.
    const auto stream = [parts]() { return parts.stream ? parts.stream() : nullptr; };
    const auto sync = [parts]() { return parts.sync ? parts.sync() : nullptr; };
    BookInfoPage::setLinkOpener([previous, stream, sync](QWidget* host, const QString& route, const QVariantMap& arguments) {
        PageNavigator* navigator = ReaderBookRoute::navigator();
        // Three prefixes share one page, because the kind of tag is read from the controller
        // rather than from the route. Without a navigator, tag and author routes fall through to
        // the previous opener.
        const bool tagRoute = route.startsWith(QLatin1String("/tag-books/")) || route.startsWith(QLatin1String("/flat-tag-books/")) ||
                              route.startsWith(QLatin1String("/komga-tag-books/"));
        if (tagRoute && navigator) {
            // The details page has selected the tag in the shared controller already.
            if (navigator->topRouteName() != route) {
                // Pushed only if this route is not on top already; a page on top follows the
                // shared controller through its changed signal. The null argument makes the new
                // page use that controller.
                navigator->push(new CategoryBookPage(nullptr, stream()), route);
            }
            return;
        }
        if (route.startsWith(QLatin1String("/author-books/")) && navigator) {
            // Stays empty when no mountId is given or when none of the activated mounts has that
            // id; the author page is then opened without a mount.
            std::optional<CloudMount> mount;
            if (arguments.contains(QStringLiteral("mountId"))) {
                const QString id = arguments.value(QStringLiteral("mountId")).toString();
                if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
                    for (const CloudMount& candidate : mounts->activatedMounts()) {
                        if (candidate.id == id) {
                            mount = candidate;
                        }
                    }
                }
            }
            // A page of the same route may be on the stack already: each author page is its own.
            navigator->push(new AuthorBookPage(arguments.value(QStringLiteral("author")).toString(), mount, stream()), route);
            return;
        }
        // This branch needs a host widget instead of the navigator, since openSeriesPage() is
        // given the host to work from.
        if (route.startsWith(QLatin1String("/series/")) && host) {
            std::optional<qint64> sub;
            if (arguments.contains(QStringLiteral("initialSubSeriesId"))) {
                sub = arguments.value(QStringLiteral("initialSubSeriesId")).toLongLong();
            }
            // From a tag's page: only the tag's books of the series, and the tag reloads after a change.
            std::optional<QList<qint64>> bookIds;
            std::optional<qint64> tagId;
            std::function<void()> reload;
            if (arguments.value(QStringLiteral("fromTag")).toBool()) {
                // Filled even if the list turns out empty: an empty list means that the tag holds
                // no book of the series, whereas an unset optional means no limit was asked for.
                bookIds.emplace();
                for (const QVariant& id : arguments.value(QStringLiteral("bookIds")).toList()) {
                    bookIds->append(id.toLongLong());
                }
                if (arguments.contains(QStringLiteral("tagId"))) {
                    tagId = arguments.value(QStringLiteral("tagId")).toLongLong();
                }
            }
            // Tested by type, as other callers may send no callback; reload then stays an empty
            // function.
            if (arguments.value(QStringLiteral("onChanged")).canConvert<SeriesPageChanged>()) {
                reload = arguments.value(QStringLiteral("onChanged")).value<SeriesPageChanged>();
            }
            BookRoomPage::openSeriesPage(host, sync(), arguments.value(QStringLiteral("seriesId")).toLongLong(), sub,
                                         reload, bookIds, tagId);
            return;
        }
        // Reached by routes that match no prefix above, and by those whose navigator or host is
        // missing. If no opener was set before, the link does nothing.
        if (previous) {
            previous(host, route, arguments);
        }
    });
}
