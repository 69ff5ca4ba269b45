/*
 * Puts the reading lists on the library home as a row of cards, and opens a list when its card is
 * tapped. followReadingLists binds the controller the rest reads from; until it has found one, the
 * home part stays empty and opening does nothing. Once bound, the controller's changed signal asks
 * the view for a rebuild. Opening runs as a coroutine: reload the list, check that it is still
 * wanted, switch the main page, then push a page of its books unless the layout is large.
 */
#include "app/ui/library/local_library_view.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/service/reader_book_route.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/library_pages.h"
#include "app/ui/library/reading_list_card.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"

namespace {

// Without a registered main controller the current page simply stays.
void switchToCategories()
{
    if (MainController* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->changePage(1);
    }
}

} // namespace

QList<LocalLibraryView::Piece> LocalLibraryView::homeReadingLists(double width, QMarginsF padding)
{
    Q_UNUSED(width);
    if (!readingLists_) {
        return {};
    }
    const QList<ReadingList> lists = readingLists_->lists();
    if (lists.isEmpty()) {
        return {};
    }
    Piece header;
    header.key = QStringLiteral("home-reading-lists-title");
    header.kind = PieceKind::header;
    header.section = HomeLibrarySection::readingLists;
    header.title = S::texts().readingLists();
    header.height = headerHeight;

    const ReadingListScope scope = readingLists_->scope();
    // The count must lie between 1 and the number of lists: the loop indexes lists with it, and
    // cards.first() below needs a card. The case of no lists has already returned.
    const int count = homeLayout_.settings(HomeLibrarySection::readingLists).visibleCount(int(lists.size()), 1);
    QList<QWidget*> cards;
    for (int i = 0; i < count; ++i) {
        const qint64 id = lists[i].listId;
        // The callback keeps the id and a guarded pointer, so a tap that arrives after the view is
        // gone does nothing.
        QPointer<LocalLibraryView> self(this);
        cards.append(ReadingListCard::forList(
            library_.appPath(), lists[i],
            [self, id]() {
                if (self) {
                    launchDetached(self->openReadingList(id), QStringLiteral("reading list"));
                }
            },
            scope, readingLists_->selected() && readingLists_->selected()->listId == id));
    }
    const int cardHeight = cards.first()->height();
    // The row is as high as a card plus the vertical padding: a card of 200 with 8 above and 12
    // below gives 220.
    auto* row = new DesktopHorizontalList(cards, cardHeight + int(padding.top() + padding.bottom()), 5,
                                          padding.toMargins(), viewport());
    row->setObjectName(QStringLiteral("home-readingLists-row"));
    sectionRows_.append(row);
    Piece content;
    content.key = QStringLiteral("home-readingLists");
    content.kind = PieceKind::widget;
    content.section = HomeLibrarySection::readingLists;
    content.height = row->height();
    content.widget = row;
    return {header, content};
}

void LocalLibraryView::followReadingLists()
{
    // The library page is made before start-up registers the reading lists controller.
    if (!readingLists_) {
        readingLists_ = ControllerRegistry::instance().tryFind<ReadingListsController>();
        if (!readingLists_) {
            return;
        }
        // Connected only on the call that finds the controller, so repeated calls don't stack up
        // connections and rebuild requests.
        connect(readingLists_, &ReadingListsController::changed, this, &LocalLibraryView::requestRebuild);
    }
    readingLists_->ensureScope();
}

void LocalLibraryView::openReadingLists()
{
    showReadingListsOf(readingLists_);
}

void LocalLibraryView::showReadingListsOf(ReadingListsController* lists)
{
    if (lists) {
        lists->showReadingLists(true);
    }
    switchToCategories();
}

QCoro::Task<> LocalLibraryView::openReadingList(qint64 listId)
{
    // The layout size is read before the reload starts; a resize during loading doesn't change how
    // this list opens.
    co_await openReadingListOf(QPointer<QWidget>(this), readingLists_, listId, isLarge());
}

QCoro::Task<> LocalLibraryView::openReadingListOf(QPointer<QWidget> view, QPointer<ReadingListsController> lists,
                                                  qint64 listId, bool large)
{
    if (!lists) {
        co_return;
    }
    // Taken before the wait, to compare with the scope found after it.
    const QString key = lists->scope().key();
    co_await lists->reload(listId);
    // The scope may have changed while the lists loaded: a card of the old scope opens nothing.
    if (!view || !lists || lists->scope().key() != key) {
        co_return;
    }
    // Another tap can win during the wait. If list 7 was asked for and 9 is selected by now, the
    // call for 7 ends here without moving the user.
    const std::optional<ReadingList> selected = lists->selected();
    if (!selected || selected->listId != listId) {
        co_return;
    }
    // The list is the selection already: showing the lists needs no second reload.
    lists->chooseReadingListsQuietly();
    switchToCategories();
    if (large) {
        co_return;
    }
    if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
        // Built only once a navigator is found, so that no page is left without one to show it.
        QWidget* page = LibraryPages::readingListBooks(*lists);
        navigator->push(page, QStringLiteral("/reading-list/%1/%2").arg(key).arg(listId));
    }
}
