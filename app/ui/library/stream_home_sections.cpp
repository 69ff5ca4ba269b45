/*
 * Turns the pieces of a flat library's body into either the customised home or the page of one
 * section. arrange() drives it: it splits the incoming body at the "home-start" piece, has
 * headerFor(), coversFor() and readingListPieces() supply the widgets, and returns the pieces in
 * their final order. Widgets are children of the viewport and are kept between passes in hashes
 * keyed by section, so a pass reuses what still fits, replaces what changed and hides what it did
 * not place. updateVisibleLoads() then passes the covers' visible items to the load scope, which
 * is released when this object goes.
 */
#include "app/ui/library/stream_home_sections.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/page_controller/stream_library/stream_load_scope.h"
#include "app/service/shown_task.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/reading_list_card.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/stream_home_covers.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/marked_as_label.h"
#include "platform/background_task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// Shared by the headers, the reading lists' row, the cut books grid and the column count, so that
// the sections line up on the same left edge.
constexpr double kHomeSectionSide = 12;
constexpr double kHomeSectionVertical = 7;
// A widget piece of the stream body is placed 8 px shorter than the piece.
constexpr int kHomePieceGap = 8;

// The number is the key of headers_, headerTexts_, covers_ and rows_, and of the groups in
// arrange(), so one section finds its widgets in all of them.
int sectionIndex(HomeLibrarySection section)
{
    return static_cast<int>(section);
}

// Names the section's content piece; with "-row" added it is also the object name of its sideways
// list, and with "-header" the key of its title row.
QString homeContentKey(HomeLibrarySection section)
{
    return QStringLiteral("home-") + homeLibrarySectionName(section);
}

QString homeHeaderKey(HomeLibrarySection section)
{
    return homeContentKey(section) + QStringLiteral("-header");
}

// Wraps a ready list as a task, since the menu holder's builder returns one. The list is taken by
// value so that it lives in the coroutine's own frame.
QCoro::Task<QList<LongPressMenuItem>> homeSectionMenuItems(QList<LongPressMenuItem> items)
{
    co_return items;
}

} // namespace

namespace detail {

// A section's title row: an accent bar, the title and its count; the series' and the
// books' open their own page, the random recommendations carry "Shuffle".
class StreamHomeHeader : public QWidget {
public:
    // Without a count the number is left out, and without an open action there is neither chevron
    // nor hand cursor, so a header that leads nowhere does not look clickable.
    StreamHomeHeader(const QString& title, std::optional<int> count, std::function<void()> open, QWidget* parent)
        : QWidget(parent), open_(std::move(open))
    {
        const ColorScheme scheme = DesktopTheme::of(parent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(int(kHomeSectionSide), 12, int(kHomeSectionSide), 4);
        row->setSpacing(8);
        auto* bar = new QWidget;
        bar->setFixedSize(4, 20);
        bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(DesktopTheme::css(scheme.primary())));
        row->addWidget(bar);
        auto* label = new QLabel(title);
        label->setObjectName(QStringLiteral("homeSectionTitle"));
        QFont font = label->font();
        font.setPixelSize(18);
        font.setWeight(QFont::Bold);
        label->setFont(font);
        row->addWidget(label);
        if (count) {
            auto* number = new QLabel(QString::number(*count));
            number->setObjectName(QStringLiteral("homeSectionCount"));
            number->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::roleOr(scheme, QStringLiteral("onSurfaceVariant"), QStringLiteral("onSurface")))));
            row->addWidget(number);
        }
        if (open_) {
            auto* chevron = new QLabel(QStringLiteral("›"));
            QFont big = chevron->font();
            big.setPixelSize(20);
            chevron->setFont(big);
            row->addWidget(chevron);
            setCursor(Qt::PointingHandCursor);
        }
        row->addStretch(1);
        // widgetPiece() adds the gap back: 58 - 8 gives a widget of 50 px, and 50 + 8 gives a
        // piece of 58 px again.
        setFixedHeight(int(StreamHomeSections::headerHeight) - kHomePieceGap);
    }

    // The cast holds because the constructor installs a QHBoxLayout; replacing the layout by
    // another kind would break it. A widget added here comes after the stretch and so sits at the
    // right edge.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && open_) {
            open_();
        }
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> open_;
};

} // namespace detail

// The viewport is the QObject parent, so this object is destroyed with it at the latest.
StreamHomeSections::StreamHomeSections(StreamBookController& stream, ReadingListsController* readingLists,
                                       std::optional<HomeLibrarySection> section, QWidget* viewport)
    : QObject(viewport), stream_(stream), section_(section), viewport_(viewport), readingLists_(readingLists),
      loads_(std::make_unique<StreamLoadScope>(stream))
{
    if (readingLists_) {
        // Queued, so that a change raised during arrange(), where readingListPieces() calls into
        // the lists controller, is passed on only after that pass has returned instead of starting
        // another one inside it.
        connect(readingLists_, &ReadingListsController::changed, this, &StreamHomeSections::changed, Qt::QueuedConnection);
    }
}

StreamHomeSections::~StreamHomeSections()
{
    // Done by hand before the members are destroyed, so that the loads are given up with a reason.
    loads_->releaseAll(QStringLiteral("page_closed"));
}

bool StreamHomeSections::supportsCustomHome() const
{
    return stream_.isFlatMode();
}

// Null until coversFor() has made the section's covers, and null again once the widget is deleted,
// because the hash holds guarded pointers.
StreamHomeCovers* StreamHomeSections::covers(HomeLibrarySection section) const
{
    return covers_.value(sectionIndex(section)).data();
}

QWidget* StreamHomeSections::header(HomeLibrarySection section) const
{
    return headers_.value(sectionIndex(section)).data();
}

// Reads the widget's current height, so the widget must have its final size before this is called:
// headers and the edit band have a fixed height, and covers must have been through layOut().
StreamHomeSections::Piece StreamHomeSections::widgetPiece(const QString& key, QWidget* widget) const
{
    Piece piece;
    piece.key = key;
    piece.kind = StreamLibraryView::PieceKind::widget;
    piece.height = widget->height() + kHomePieceGap;
    piece.widget = widget;
    return piece;
}

// Returns the kept header while its title and count are the same. The text compared is title, bar
// and count, so a count going from 12 to 13 makes a new header, as does a title in another
// language; a header without a count ends at the bar.
QWidget* StreamHomeSections::headerFor(HomeLibrarySection section, std::optional<int> count)
{
    const int at = sectionIndex(section);
    const QString text = homeSectionTitle(section) + QLatin1Char('|') + (count ? QString::number(*count) : QString());
    if (headers_.value(at) && headerTexts_.value(at) == text) {
        return headers_.value(at);
    }
    // Hidden at once so that it does not show beside its successor, but deleted later, because
    // this can run while a mouse handler of the old header is still on the stack.
    if (QWidget* old = headers_.value(at)) {
        old->hide();
        old->deleteLater();
    }
    std::function<void()> open;
    // Series and books lead to their page only from the home; on a section's own page no action is
    // set. openSection_ is looked up at the click, so a callback set after the header was made
    // still works.
    if (section == HomeLibrarySection::readingLists) {
        open = [this]() { LocalLibraryView::showReadingListsOf(readingLists_); };
    } else if (!section_ && (section == HomeLibrarySection::series || section == HomeLibrarySection::books)) {
        open = [this, section]() {
            if (openSection_) {
                openSection_(section);
            }
        };
    }
    const bool lists = section == HomeLibrarySection::readingLists;
    auto* header = new detail::StreamHomeHeader(lists ? S::texts().readingLists() : homeSectionTitle(section), count,
                                                std::move(open), viewport_);
    header->setObjectName(lists ? QStringLiteral("home-reading-lists-title") : homeHeaderKey(section));
    if (section == HomeLibrarySection::randomRecommendations) {
        auto* shuffle = new QPushButton(QStringLiteral("⟳ ") + S::texts().homeRefreshRecommendations());
        shuffle->setObjectName(QStringLiteral("home-refresh-recommendations"));
        shuffle->setFlat(true);
        shuffle->setCursor(Qt::PointingHandCursor);
        // The button may be clicked after the controller is gone; the guarded pointer then makes
        // the click do nothing.
        QPointer<StreamBookController> stream(&stream_);
        connect(shuffle, &QPushButton::clicked, this, [stream]() {
            if (stream) {
                stream->home().shuffleRecommendations();
            }
        });
        header->row()->addWidget(shuffle);
    }
    headers_.insert(at, header);
    headerTexts_.insert(at, text);
    return header;
}

// Makes the covers once, gives them a new list only when it differs, lays them out, and then
// decides whether the sideways row around them can stay. With oneRow false no row is made and the
// covers themselves are the section's content.
StreamHomeCovers* StreamHomeSections::coversFor(HomeLibrarySection section, bool oneRow, double width, double coverWidth,
                                                int limit)
{
    const int at = sectionIndex(section);
    QPointer<StreamHomeCovers> covers = covers_.value(at);
    if (!covers) {
        covers = new StreamHomeCovers(stream_, section, viewport_);
        covers->setActivate([this, section](int index) { openEntry(section, index); });
        auto* holder = new LongPressMenuHolder(covers);
        QPointer<StreamHomeCovers> shown(covers);
        // Finds the cell under a point for the long press. A point between the covers gives index
        // -1 and so an empty rectangle, and the items builder below answers the same point with an
        // empty menu.
        holder->setCellFinder([shown](QPoint point) {
            const int index = shown ? shown->indexAt(point) : -1;
            return index >= 0 ? shown->cellRect(index).toAlignedRect() : QRect();
        });
        holder->setItemsBuilder([this, shown, section](QPoint point) {
            const int index = shown ? shown->indexAt(point) : -1;
            if (index < 0) {
                return homeSectionMenuItems({});
            }
            return homeSectionMenuItems(section == HomeLibrarySection::series ? seriesMenu(shown->series().at(index))
                                                                             : bookMenu(section, index));
        });
        covers_.insert(at, covers);
    }
    if (section == HomeLibrarySection::series) {
        // mid() stops at the end of the list, so a limit of 6 over 4 rows gives those 4.
        const QList<QVariantMap> rows = stream_.flat().seriesRows().mid(0, limit);
        if (rows != covers->series()) {
            covers->setSeries(rows);
        }
    } else {
        const QList<CloudFileInfo> entries = stream_.home().filesFor(section).mid(0, limit);
        // The sizes are compared first because std::equal with three iterators reads as many
        // elements from the second list as the first one has. Entries match by path, so a book
        // added, removed or moved to another place replaces the list.
        const bool same = entries.size() == covers->entries().size() &&
                          std::equal(entries.cbegin(), entries.cend(), covers->entries().cbegin(),
                                     [](const CloudFileInfo& a, const CloudFileInfo& b) { return a.path == b.path; });
        if (!same) {
            covers->setEntries(entries);
        }
    }
    // The signature is taken on both sides of layOut(). If it did not change and a row exists, the
    // row is kept, and with it how far the user has scrolled it.
    const QString before = covers->layoutSignature();
    covers->layOut(oneRow, width, coverWidth);
    if (covers->layoutSignature() == before && rows_.value(at)) {
        return covers;
    }
    // The covers are children of the old row and would be deleted with it, so they go back to the
    // viewport first. Changing a widget's parent also hides it, which is why arrange() shows the
    // covers again.
    if (QWidget* old = rows_.take(at)) {
        covers->setParent(viewport_);
        old->hide();
        old->deleteLater();
    }
    if (oneRow) {
        // The row scrolls sideways inside the body; its covers ask as they come into view.
        auto* row = new DesktopHorizontalList({covers}, covers->height(), 0, {}, viewport_);
        row->setObjectName(homeContentKey(section) + QStringLiteral("-row"));
        // Scrolling sideways brings other covers into view while the body itself stays still, so
        // the row has to trigger the load update on its own.
        connect(row->list()->horizontalScrollBar(), &QScrollBar::valueChanged, this, &StreamHomeSections::updateVisibleLoads);
        rows_.insert(at, row);
    }
    return covers;
}

// Handles a tap on a cover. For a series an index out of range yields an empty map and thus id 0,
// which opens nothing, and neither does a tap while a selection is going on. For the other
// sections the index is checked against the entries explicitly.
void StreamHomeSections::openEntry(HomeLibrarySection section, int index)
{
    StreamHomeCovers* shown = covers(section);
    if (!shown) {
        return;
    }
    if (section == HomeLibrarySection::series) {
        const qint64 id = shown->series().value(index).value(QStringLiteral("series_id")).toLongLong();
        if (openSeries_ && id > 0 && !stream_.flat().isSelecting()) {
            openSeries_(id);
        }
        return;
    }
    if (index < 0 || index >= shown->entries().size() || !openBook_) {
        return;
    }
    // Copied, since the callback may lead to a new arrangement that replaces the list the entry
    // came from.
    const CloudFileInfo entry = shown->entries().at(index);
    // The setting is stored as text, and only the exact word "true" turns direct reading on; an
    // unset value falls back to "false".
    const bool direct = stream_.shouldDirectReadStreamFile(
        entry, LibraryPageSettings::text(QStringLiteral("singleClickDirectRead"), QStringLiteral("false")) ==
                   QLatin1String("true"));
    openBook_(entry, stream_.getCachedMetadata(stream_.bookKey(entry.path)), direct);
}

// An empty list means no menu: for covers not made yet, for the series section, for an index the
// list no longer has, or while the body has set no menu.
QList<LongPressMenuItem> StreamHomeSections::bookMenu(HomeLibrarySection section, int index) const
{
    StreamHomeCovers* shown = covers(section);
    if (!shown || shown->isSeries() || index < 0 || index >= shown->entries().size() || !bookMenu_) {
        return {};
    }
    return bookMenu_(shown->entries().at(index));
}

// Gives no menu for a row without a positive id or during a selection. The actions hold the id and
// a guarded controller pointer by value, because they run long after this call and the row it was
// given.
QList<LongPressMenuItem> StreamHomeSections::seriesMenu(const QVariantMap& row)
{
    const qint64 id = row.value(QStringLiteral("series_id")).toLongLong();
    if (id <= 0 || stream_.flat().isSelecting()) {
        return {};
    }
    const S& s = S::texts();
    QPointer<StreamBookController> stream(&stream_);
    const auto mark = [stream, id](bool read) {
        if (stream) {
            launchShown(stream->setSeriesReadStatus(id, read), QStringLiteral("mark series"));
        }
    };
    LongPressMenuItem read;
    read.key = QStringLiteral("seriesMarkRead");
    read.label = markedAsLabel(s, s.read());
    read.icon = QStringLiteral("✓");
    read.onTap = [mark]() { mark(true); };
    LongPressMenuItem unread;
    unread.key = QStringLiteral("seriesMarkUnread");
    unread.label = markedAsLabel(s, s.unread());
    unread.icon = QStringLiteral("✕");
    unread.onTap = [mark]() { mark(false); };
    return {read, unread};
}

QList<StreamHomeSections::Piece> StreamHomeSections::readingListPieces()
{
    if (!readingLists_) {
        return {};
    }
    // Comes before lists(), scope() and selected() are read, so that all three are taken after the
    // scope has been settled.
    readingLists_->ensureScope();
    const QList<ReadingList> lists = readingLists_->lists();
    if (lists.isEmpty()) {
        return {};
    }
    const int count = layout_.settings(HomeLibrarySection::readingLists).visibleCount(int(lists.size()), 1);
    const std::optional<ReadingList> selected = readingLists_->selected();
    // Describes what the row would show: the scope, then for each visible list its id, name, book
    // count, covers and whether it is selected. A count going from 3 to 4 makes a new row, while a
    // change in a list beyond the visible ones leaves the cards as they are.
    QStringList signature{readingLists_->scope().key()};
    for (int i = 0; i < count; ++i) {
        signature.append(QStringLiteral("%1|%2|%3|%4|%5")
                             .arg(lists[i].listId)
                             .arg(lists[i].name)
                             .arg(lists[i].bookCount)
                             .arg(lists[i].coverKeys.join(QLatin1Char(',')))
                             .arg(selected && selected->listId == lists[i].listId));
    }
    if (!readingListsRow_ || signature.join(QLatin1Char('\n')) != readingListsSignature_) {
        if (readingListsRow_) {
            readingListsRow_->hide();
            readingListsRow_->deleteLater();
        }
        QList<QWidget*> cards;
        for (int i = 0; i < count; ++i) {
            const qint64 id = lists[i].listId;
            // The card can be tapped after the controller or the viewport is gone, so both are
            // held as guarded pointers. Whether the page is large is asked at the tap, not when
            // the card is made.
            QPointer<ReadingListsController> controller(readingLists_);
            QPointer<QWidget> view(viewport_);
            cards.append(ReadingListCard::forList(
                stream_.documentsPath(), lists[i],
                [controller, view, id]() {
                    launchDetached(LocalLibraryView::openReadingListOf(view, controller, id, LibraryPageSettings::isLarge()),
                                   QStringLiteral("reading list"));
                },
                readingLists_->scope(), selected && selected->listId == id));
        }
        const QMarginsF padding(kHomeSectionSide, kHomeSectionVertical, kHomeSectionSide, kHomeSectionVertical);
        // The first card sets the height for the whole row, plus 7 px above and 7 px below.
        auto* row = new DesktopHorizontalList(cards, cards.first()->height() + int(padding.top() + padding.bottom()), 5,
                                              padding.toMargins(), viewport_);
        row->setObjectName(QStringLiteral("home-readingLists-row"));
        readingListsRow_ = row;
        readingListsSignature_ = signature.join(QLatin1Char('\n'));
    }
    QWidget* header = headerFor(HomeLibrarySection::readingLists, std::nullopt);
    header->show();
    readingListsRow_->show();
    return {widgetPiece(QStringLiteral("home-reading-lists-title"), header),
            widgetPiece(QStringLiteral("home-readingLists"), readingListsRow_)};
}

// Only a flat library whose body holds a "home-start" piece is rearranged; any other body comes
// back as it was, with this object's own widgets hidden. Otherwise the pieces are sorted by key,
// the sections' groups are built, and the result is put together for the home or for the single
// section.
QList<StreamHomeSections::Piece> StreamHomeSections::arrange(QList<Piece> body, double width, double coverWidth,
                                                             bool settled)
{
    // Collects the widgets placed in this pass. hideUnused() hides the kept ones that are not in
    // it, so a widget that is placed but not recorded here would vanish from the page.
    QList<QWidget*> used;
    const auto hideUnused = [&]() {
        for (const auto& group : {headers_.values(), rows_.values()}) {
            for (const QPointer<QWidget>& widget : group) {
                if (widget && !used.contains(widget.data())) {
                    widget->hide();
                }
            }
        }
        // A row's covers go with their row; the others by themselves.
        for (auto it = covers_.cbegin(); it != covers_.cend(); ++it) {
            if (it.value() && !used.contains(it.value().data()) && !rows_.value(it.key())) {
                it.value()->hide();
            }
        }
        if (editHomeBand_ && !used.contains(editHomeBand_.data())) {
            editHomeBand_->hide();
        }
        if (readingListsRow_ && !used.contains(readingListsRow_.data())) {
            readingListsRow_->hide();
        }
    };
    const auto start = std::find_if(body.cbegin(), body.cend(), [](const Piece& p) { return p.key == QLatin1String("home-start"); });
    if (!supportsCustomHome() || start == body.cend()) {
        hideUnused();
        updateVisibleLoads();
        return body;
    }
    QList<Piece> before(body.cbegin(), start);
    QList<Piece> status;
    std::optional<Piece> books;
    std::optional<Piece> empty;
    std::optional<Piece> bottom;
    // After the start piece only these five keys are known; a piece with another key does not
    // reach the result. A new kind of piece in the body therefore needs a branch here and a place
    // in the order below.
    for (auto it = start + 1; it != body.cend(); ++it) {
        if (it->key == QLatin1String("home-status-loading") || it->key == QLatin1String("home-status-error")) {
            status.append(*it);
        } else if (it->key == QLatin1String("home-books")) {
            books = *it;
        } else if (it->key == QLatin1String("home-empty")) {
            empty = *it;
        } else if (it->key == QLatin1String("home-bottom")) {
            bottom = *it;
        }
    }
    const bool onHome = !section_;
    // The first argument is the padding of both sides together, 2 * 12 = 24 px.
    const int columns = LibraryCoverGrid::calculateCrossAxisCount(2 * kHomeSectionSide, coverWidth, width);
    const auto show = [&](QWidget* widget) {
        used.append(widget);
        widget->show();
        return widget;
    };
    // The covers and, for a row, the sideways list that holds them.
    const auto contentPiece = [&](HomeLibrarySection s, int available) {
        const HomeSectionSettings settings = layout_.settings(s);
        const bool oneRow = onHome && settings.rows == 1;
        const int limit = onHome ? settings.visibleCount(available, columns) : available;
        StreamHomeCovers* covers = coversFor(s, oneRow, width, coverWidth, limit);
        // Must follow coversFor(), which may just have replaced the row in rows_.
        QWidget* holder = oneRow ? rows_.value(sectionIndex(s)).data() : covers;
        used.append(covers);
        covers->show();
        return widgetPiece(homeContentKey(s), show(holder));
    };

    // Filled in a fixed order but read in the layout's order further down. While the library is
    // loading or has failed it stays empty, so the status pieces show without stale sections.
    QHash<int, QList<Piece>> groups;
    if (settled) {
        const int seriesCount = int(stream_.flat().seriesRows().size());
        if (seriesCount > 0 && (onHome || section_ == HomeLibrarySection::series)) {
            if (onHome) {
                groups[sectionIndex(HomeLibrarySection::series)].append(
                    widgetPiece(homeHeaderKey(HomeLibrarySection::series), show(headerFor(HomeLibrarySection::series, seriesCount))));
            }
            groups[sectionIndex(HomeLibrarySection::series)].append(contentPiece(HomeLibrarySection::series, seriesCount));
        }
        const int bookCount = int(stream_.listing().entries().size());
        // Needs the body's own grid piece as well as a count. On the home the header states the
        // number of all books even though the grid under it is cut.
        if (books && bookCount > 0 && (onHome || section_ == HomeLibrarySection::books)) {
            QList<Piece>& group = groups[sectionIndex(HomeLibrarySection::books)];
            if (onHome) {
                group.append(widgetPiece(homeHeaderKey(HomeLibrarySection::books), show(headerFor(HomeLibrarySection::books, bookCount))));
                // Worked out before emplace(), which destroys the full grid that the item and
                // column counts are read from. The piece's height still belongs to the full grid
                // until it is set anew below.
                const int limit = layout_.settings(HomeLibrarySection::books).visibleCount(books->grid->itemCount(),
                                                                                           books->grid->crossAxisCount());
                books->grid.emplace(limit, width,
                                    QMarginsF(kHomeSectionSide, kHomeSectionVertical, kHomeSectionSide, kHomeSectionVertical),
                                    coverWidth, CoverStyleSettings::gridChildAspectRatio());
                books->height = books->grid->height();
            }
            group.append(*books);
        }
        for (HomeLibrarySection s : {HomeLibrarySection::randomRecommendations, HomeLibrarySection::recentlyAdded}) {
            const int available = int(stream_.home().filesFor(s).size());
            // A section with nothing in it gets no header either, so no title stands alone on the
            // home.
            if (available == 0 || !(onHome || section_ == s)) {
                continue;
            }
            if (onHome) {
                groups[sectionIndex(s)].append(widgetPiece(homeHeaderKey(s), show(headerFor(s, std::nullopt))));
            }
            groups[sectionIndex(s)].append(contentPiece(s, available));
        }
    }

    QList<Piece> result;
    if (onHome) {
        // The home's order is fixed around the sections: what stood before the start piece, the
        // start piece, the status, the sections in layout order, the empty notice, the edit button
        // and the bottom.
        result.append(before);
        result.append(*start);
        result.append(status);
        for (const HomeSectionSettings& settings : layout_.sections()) {
            if (!settings.visible) {
                continue;
            }
            // Built only when its turn comes, so lists that the layout hides cost nothing and a
            // row left from an earlier pass is hidden at the end. The widgets were shown by
            // readingListPieces() but must still be recorded as used.
            if (settings.section == HomeLibrarySection::readingLists) {
                const QList<Piece> lists = readingListPieces();
                for (const Piece& p : lists) {
                    used.append(p.widget.data());
                }
                result.append(lists);
                continue;
            }
            result.append(groups.value(sectionIndex(settings.section)));
        }
        // With series shown, a library without loose books says nothing of being empty.
        if (empty && stream_.flat().seriesRows().isEmpty()) {
            result.append(*empty);
        }
        if (editHome_) {
            // Made once and kept; when no edit action is set the band is not placed and
            // hideUnused() hides it. Its 64 - 8 = 56 px become a piece of 64 px.
            if (!editHomeBand_) {
                auto* band = new QWidget(viewport_);
                band->setObjectName(QStringLiteral("edit-library-home"));
                band->setFixedHeight(int(editHomeHeight) - kHomePieceGap);
                auto* row = new QHBoxLayout(band);
                auto* button = new QPushButton(QStringLiteral("⚙ ") + S::texts().editLibraryHome());
                button->setObjectName(QStringLiteral("editLibraryHome"));
                button->setFlat(true);
                button->setCursor(Qt::PointingHandCursor);
                connect(button, &QPushButton::clicked, this, [this]() {
                    if (editHome_) {
                        editHome_();
                    }
                });
                row->addStretch(1);
                row->addWidget(button);
                row->addStretch(1);
                editHomeBand_ = band;
            }
            result.append(widgetPiece(QStringLiteral("edit-library-home"), show(editHomeBand_)));
        }
        if (bottom) {
            result.append(*bottom);
        }
    } else {
        // The top of the home (the recent books) stays on the home.
        for (const Piece& p : before) {
            // These widgets belong to the body, not to this object, so hideUnused() does not know
            // them and they have to be hidden here.
            if (p.widget) {
                p.widget->hide();
            }
        }
        result.append(status);
        const QList<Piece> content = groups.value(sectionIndex(*section_));
        // The notice appears only when there is neither content nor a status: a page that is still
        // loading shows its status alone, and a settled section without books shows the notice.
        if (content.isEmpty() && status.isEmpty()) {
            Piece none;
            none.key = QStringLiteral("empty");
            none.kind = StreamLibraryView::PieceKind::emptyState;
            none.height = StreamLibraryView::statusHeight;
            none.title = S::texts().noBook();
            result.append(none);
        }
        result.append(content);
        // Takes the place of the body's own bottom piece, which is used on the home only.
        Piece spacer;
        spacer.key = QStringLiteral("bottom");
        spacer.kind = StreamLibraryView::PieceKind::space;
        spacer.height = sectionPageSpacer;
        result.append(spacer);
    }
    // Has to be last, when every widget of the pass has been recorded.
    hideUnused();
    return result;
}

// Gathers the items of all sections into one list for a single call, because books left out of it
// let go of their loads; a call for each section would drop the others' books. Without a mount an
// empty one is passed.
void StreamHomeSections::updateVisibleLoads()
{
    QList<StreamLoadScope::Item> shown;
    for (const QPointer<StreamHomeCovers>& covers : std::as_const(covers_)) {
        if (covers) {
            shown.append(covers->visibleLoadItems());
        }
    }
    const std::optional<CloudMount>& mount = stream_.mount();
    loads_->setVisible(shown, mount.value_or(CloudMount()));
}
