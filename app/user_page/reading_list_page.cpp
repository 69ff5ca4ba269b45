/*
 * Two pages draw what ReadingListsController holds: a grid of reading lists, and the books of the
 * selected list. Both rebuild their body in refresh, which runs once in the constructor and then
 * on each changed signal; the command bar is replaced only when its key differs. Clicks and menu
 * entries start coroutines that work on settings, lists or books, several of which end by asking
 * the controller to reload. Since page and controller can go away during a wait, callbacks and
 * coroutines hold guarded pointers and check them before going on.
 */
#include "app/user_page/reading_list_page.h"

#include "app/service/user_error_text.h"
#include "app/user_widget/menu_glyph_button.h"

#include "app/database_controller/reading_list_table_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/reading_lists_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/page_controller/stream_book_opening.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/ui/library/book_cover.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/library_command_bar.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/reading_list_card.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keys the values by column name, the form StreamBook::fromMap takes. If two columns have the same
// name, the later one wins.
QVariantMap readingListRowMap(const SqlTable& table, qsizetype row)
{
    QVariantMap map;
    for (int c = 0; c < table.columns.size(); ++c) {
        map.insert(table.columns[c], table.value(row, c));
    }
    return map;
}

// One line of a sort menu. The label is a member function of S, not a text, so it is looked up
// when the menu is built.
struct ReadingListSortChoice {
    QString (S::*label)() const;
    // Written to the settings as it stands and compared with them later; after a change here, a
    // stored choice would match no entry.
    const char* value;
    const char* icon;
};

const ReadingListSortChoice kListSortChoices[] = {
    {&S::sortByCreateTime, "createTime", "🕒"},
    {&S::sortByName, "initial", "Aa"},
};

const ReadingListSortChoice kBookSortChoices[] = {
    {&S::sortByTime, "time", "🕒"},
    {&S::sortByName, "sort", "Aa"},
    {&S::sortByAuthor, "author", "👤"},
    {&S::sortByLastRead, "readTime", "↻"},
};

// All parameters are taken by value, because the coroutine still uses them after its waits, when
// the caller's variables are gone.
QCoro::Task<> storeReadingListSort(QPointer<ReadingListsController> lists, QString methodKey, QString method, QString ascendingKey,
                            bool ascending)
{
    // Without a main controller nothing is stored, but the lists are still reloaded.
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        co_await main->putData(methodKey, method);
        // The order is kept as the text "true" or "false", which is what the sort button compares
        // with.
        co_await main->putData(ascendingKey, ascending ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (lists) {
        co_await lists->reload();
    }
}

// The lists' own menus stay toolkit menus: a card's menu and the sort button.
QMenu* readingListMenu(const QList<BookMenuEntry>& entries, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const BookMenuEntry& e : entries) {
        const QString text = e.icon.isEmpty() ? e.label : e.icon + QStringLiteral("  ") + e.label;
        if (!e.children.isEmpty()) {
            // A submenu is built by the same function and belongs to its parent menu. An entry
            // with children gives only its label, icon and key; its own action is not connected.
            QMenu* sub = readingListMenu(e.children, menu);
            sub->setTitle(text);
            sub->menuAction()->setObjectName(e.key);
            menu->addMenu(sub);
            continue;
        }
        QAction* action = menu->addAction(text);
        action->setObjectName(e.key);
        action->setEnabled(e.enabled);
        if (e.destructive) {
            action->setData(QStringLiteral("destructive"));
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
        }
        if (e.action) {
            // The menu is the context object, so the connection ends with it.
            QObject::connect(action, &QAction::triggered, menu, e.action);
        }
    }
    return menu;
}

QToolButton* readingListMenuButton(const QString& objectName, const QString& glyph, const QString& tooltip, QMenu* menu)
{
    auto* button = new MenuGlyphButton;
    button->setObjectName(objectName);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMenu(menu);
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent here.
    // The window flags are passed along because setParent would otherwise reset them and the menu
    // would no longer be a popup window.
    menu->setParent(button, menu->windowFlags());
    return button;
}

// A sort menu over two settings: choosing the method in force (or the arrow) turns the order.
template <size_t N>
QToolButton* readingListSortButton(const QString& name, const ReadingListSortChoice (&choices)[N], QPointer<ReadingListsController> lists,
                            const QString& methodKey, const QString& ascendingKey, const QString& defaultMethod)
{
    const S& s = S::texts();
    const QString method = LibraryPageSettings::text(methodKey, defaultMethod);
    const bool ascending = LibraryPageSettings::text(ascendingKey, QStringLiteral("true")) == QLatin1String("true");
    // Has no parent yet; readingListMenuButton hands it to the button at the end.
    auto* menu = new QMenu;
    auto choose = [lists, methodKey, ascendingKey, method, ascending](const QString& value) {
        // An empty value comes from the arrow entry and keeps the method. Another method keeps the
        // order: with "time" ascending, choosing "author" stores "author" and "true".
        const bool turn = value.isEmpty() || value == method;
        launchShown(storeReadingListSort(lists, methodKey, value.isEmpty() ? method : value, ascendingKey, turn ? !ascending : ascending),
                    QStringLiteral("reading list sort"));
    };
    for (const ReadingListSortChoice& choice : choices) {
        const QString value = QString::fromLatin1(choice.value);
        QAction* action = menu->addAction(QString::fromUtf8(choice.icon) + QStringLiteral("  ") + (s.*choice.label)());
        // The name joins the button's name and the value, such as "readingListSort-createTime".
        action->setObjectName(name + QLatin1Char('-') + value);
        action->setCheckable(true);
        action->setChecked(value == method);
        QObject::connect(action, &QAction::triggered, menu, [choose, value]() { choose(value); });
    }
    QAction* direction = menu->addAction(ascending ? QStringLiteral("↑") : QStringLiteral("↓"));
    direction->setObjectName(name + QStringLiteral("-direction"));
    QObject::connect(direction, &QAction::triggered, menu, [choose]() { choose(QString()); });
    return readingListMenuButton(name, QStringLiteral("⇅"), s.sortOrder(), menu);
}

QLabel* readingListTitleLabel(const QString& text)
{
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(30);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// What both pages show in place of their content while loading or after a failure; none
// when the content (or the placeholder) is to be shown.
QWidget* readingListStatusBody(ReadingListsController& lists, QString& state)
{
    // The busy indicator appears only while there is nothing to show yet; a reload with lists at
    // hand leaves them on screen. The caller's state is set only when a widget is returned.
    if (lists.loading() && lists.lists().isEmpty()) {
        state = QStringLiteral("loading");
        return EmptyListState::busyIndicator();
    }
    // An error takes the place of the content even when lists from an earlier load are still
    // there.
    if (lists.errorText()) {
        state = QStringLiteral("error");
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addStretch();
        auto* text = new QLabel(*lists.errorText());
        text->setObjectName(QStringLiteral("readingListError"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        layout->addWidget(text);
        layout->addSpacing(12);
        auto* retry = new QPushButton(S::texts().retry());
        retry->setObjectName(QStringLiteral("readingListRetry"));
        // The button can outlive the controller, so the click checks a guarded pointer.
        QPointer<ReadingListsController> guard(&lists);
        QObject::connect(retry, &QPushButton::clicked, retry, [guard]() {
            if (guard) {
                launchShown(guard->reload(), QStringLiteral("reading lists"));
            }
        });
        layout->addWidget(retry, 0, Qt::AlignCenter);
        layout->addStretch();
        return holder;
    }
    return nullptr;
}

QToolButton* readingListGlyphButton(const QString& name, const QString& glyph, const QString& tooltip, std::function<void()> onClick)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(glyph);
    button->setToolTip(tooltip);
    // The button shows only a glyph, so the tooltip also serves as the name for screen readers.
    button->setAccessibleName(tooltip);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(button, &QToolButton::clicked, button, std::move(onClick));
    return button;
}

QCoro::Task<> renameReadingListFrom(QPointer<QWidget> context, ReadingListScope scope, ReadingList list)
{
    // Drops the id that edit returns, which gives launchShown a task without a result. The list is
    // a copy, since the menu that started this is deleted when it closes.
    co_await ReadingListActions::edit(context, scope, list);
}

// Puts a page's new command bar where its old one was (at the top the first time).
void placeReadingListBar(QWidget& page, QWidget*& slot, QWidget* bar)
{
    // Both pages set a QVBoxLayout in their constructors, which this cast relies on.
    auto* layout = static_cast<QVBoxLayout*>(page.layout());
    if (slot) {
        // replaceWidget returns the old layout item, which then belongs to the caller, and leaves
        // the old widget alive. That widget is deleted later, not at once, so that a button or
        // menu in the old bar can finish a signal it is still handling.
        delete layout->replaceWidget(slot, bar);
        slot->deleteLater();
    } else {
        layout->insertWidget(0, bar);
    }
    // slot is a reference to the page's own pointer, so the next call finds this bar.
    slot = bar;
}

bool readingListSettingOn(const QString& key)
{
    // A setting that was never stored counts as off.
    return LibraryPageSettings::text(key, QStringLiteral("false")) == QLatin1String("true");
}

} // namespace

// --- ClassificationTitle ---

ClassificationTitle::ClassificationTitle(ReadingListsController& lists, QWidget* parent)
    : QWidget(parent), lists_(&lists), label_(readingListTitleLabel(QString()))
{
    setObjectName(QStringLiteral("classificationTitle"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    label_->setObjectName(QStringLiteral("classificationTitleText"));
    layout->addWidget(label_);
    // The chooser is there only when both lists and tags can be shown; otherwise the title is
    // plain text.
    if (lists.available() && lists.tagsAvailable()) {
        const S& s = S::texts();
        chooser_ = new MenuGlyphButton;
        chooser_->setObjectName(QStringLiteral("classificationChooser"));
        chooser_->setText(QStringLiteral("⌄"));
        chooser_->setAutoRaise(true);
        chooser_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(chooser_);
        QAction* tags = menu->addAction(QStringLiteral("🏷  ") + s.label());
        tags->setObjectName(QStringLiteral("classification-label"));
        QAction* readingLists = menu->addAction(QStringLiteral("☰  ") + s.readingLists());
        readingLists->setObjectName(QStringLiteral("classification-readingLists"));
        QPointer<ReadingListsController> guard(&lists);
        connect(tags, &QAction::triggered, this, [guard]() {
            if (guard) {
                guard->showReadingLists(false);
            }
        });
        connect(readingLists, &QAction::triggered, this, [guard]() {
            if (guard) {
                guard->showReadingLists(true);
            }
        });
        chooser_->setMenu(menu);
        layout->addWidget(chooser_);
    }
    layout->addStretch();
    refresh();
}

QString ClassificationTitle::text() const
{
    return label_->text();
}

void ClassificationTitle::refresh()
{
    // Without a controller the title falls back to the text for labels.
    label_->setText(lists_ && lists_->showLists() ? S::texts().readingLists() : S::texts().label());
}

// --- ReadingListPage ---

ReadingListPage::ReadingListPage(ReadingListsController& lists, QWidget* parent)
    : QWidget(parent), lists_(&lists), area_(new QScrollArea)
{
    setObjectName(QStringLiteral("readingListPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    area_->setObjectName(QStringLiteral("readingListGridArea"));
    area_->setWidgetResizable(true);
    area_->setFrameShape(QFrame::NoFrame);
    // Lets the background of the page show through.
    area_->viewport()->setAutoFillBackground(false);
    layout->addWidget(area_, 1);
    connect(&lists, &ReadingListsController::changed, this, &ReadingListPage::refresh);
    // The signal reports later changes only, so the first content is drawn here.
    refresh();
}

void ReadingListPage::rebuildBar()
{
    if (!lists_) {
        return;
    }
    // The sort menu belongs to the scope: a new scope gets a new one.
    const QString key = lists_->listSortKey() + QLatin1Char('|') + lists_->scope().key() + (lists_->showLists() ? "1" : "0");
    // The last part of the key stands for showLists(), which the title in the bar reads when it is
    // built; switching between tags and lists therefore makes a new bar. With an equal key the old
    // bar stays, and an open menu in it is not torn down.
    if (bar_ && key == barKey_) {
        return;
    }
    barKey_ = key;
    QList<QWidget*> actions;
    actions.append(readingListSortButton(QStringLiteral("readingListSort"), kListSortChoices, lists_, lists_->listSortKey(),
                                  lists_->listAscendingKey(), QStringLiteral("createTime")));
    QPointer<ReadingListPage> self(this);
    actions.append(readingListGlyphButton(QStringLiteral("readingListAdd"), QStringLiteral("+"), S::texts().newReadingList(),
                                                 [self]() {
                                                     if (self) {
                                                         launchShown(self->createList(), QStringLiteral("new reading list"));
                                                     }
                                                 }));
    auto* bar = new DesktopPageCommandBar(new ClassificationTitle(*lists_), nullptr, actions);
    bar->setObjectName(QStringLiteral("readingListCommandBar"));
    placeReadingListBar(*this, bar_, bar);
}

void ReadingListPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The 24 pixels are the grid's left and right margins of 12. Only a different number of
    // columns makes a rebuild worthwhile, so between such changes the cards keep their size while
    // the window is dragged. The other states have no columns.
    if (ReadingListCard::columns(area_->viewport()->width() - 24) != columns_ && bodyState_ == QLatin1String("grid")) {
        refresh();
    }
}

void ReadingListPage::refresh()
{
    if (!lists_) {
        return;
    }
    // Comes first, because the bar's key and the cards' menus are made from the scope.
    lists_->ensureScope();
    rebuildBar();
    QString state;
    QWidget* body = readingListStatusBody(*lists_, state);
    const QList<ReadingList> lists = lists_->lists();
    // Only when neither loading nor an error has supplied a body does an empty result mean that
    // there are no lists.
    if (!body && lists.isEmpty()) {
        state = QStringLiteral("empty");
        body = new EmptyListState(QIcon(), S::texts().noReadingLists(), false);
        body->setObjectName(QStringLiteral("readingListEmpty"));
    }
    if (!body) {
        state = QStringLiteral("grid");
        body = new QWidget;
        body->setObjectName(QStringLiteral("readingListGrid"));
        auto* grid = new QGridLayout(body);
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setSpacing(10);
        // At least 1, as the viewport can still be narrower than the margins before the page is
        // laid out.
        const int width = std::max(1, area_->viewport()->width() - 24);
        columns_ = ReadingListCard::columns(width);
        // The gaps of 10 are taken off before dividing: 600 pixels in 3 columns give (600 - 20) /
        // 3 = 193 per card. Cards do not get narrower than 60.
        const int cardWidth = std::max(60, (width - 10 * (columns_ - 1)) / columns_);
        const std::optional<ReadingList> selected = lists_->selected();
        const ReadingListScope scope = lists_->scope();
        QPointer<ReadingListPage> self(this);
        for (int i = 0; i < lists.size(); ++i) {
            const ReadingList list = lists[i];
            ReadingListCard* card = ReadingListCard::forList(
                lists_->documentsPath(), list,
                [self, id = list.listId]() {
                    if (self) {
                        launchShown(self->openList(id), QStringLiteral("reading list"));
                    }
                },
                scope, selected && selected->listId == list.listId);
            card->setFixedSize(cardWidth, int(cardWidth / ReadingListCard::aspectRatio));
            card->setContextMenuPolicy(Qt::CustomContextMenu);
            // List and scope are captured as copies, so an entry chosen later still acts on the
            // card that was clicked, even if the controller has moved on to another scope.
            connect(card, &QWidget::customContextMenuRequested, card, [self, card, list, scope](QPoint at) {
                const S& s = S::texts();
                QPointer<QWidget> context(self.data());
                QList<BookMenuEntry> entries;
                entries.append(BookMenuEntry::make(QStringLiteral("renameReadingList"), s.renameReadingList(), QStringLiteral("✎"),
                                                   [context, scope, list]() {
                                                       launchShown(renameReadingListFrom(context, scope, list),
                                                                   QStringLiteral("rename reading list"));
                                                   }));
                entries.append(BookMenuEntry::make(QStringLiteral("deleteReadingList"), s.deleteReadingList(), QStringLiteral("🗑"),
                                                   [context, scope, list]() {
                                                       launchShown(ReadingListActions::remove(context, scope, list),
                                                                   QStringLiteral("delete reading list"));
                                                   },
                                                   true));
                QMenu* menu = readingListMenu(entries, card);
                // popup returns at once and nobody keeps the pointer, so the menu has to delete
                // itself on closing.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(card->mapToGlobal(at));
            });
            // Filled row by row: with 3 columns, the fourth list has i = 3 and lands in row 1,
            // column 0.
            grid->addWidget(card, i / columns_, i % columns_, Qt::AlignLeft | Qt::AlignTop);
        }
        // The first row after the cards takes the spare height, and the column after them the
        // spare width, which keeps the cards together at the top left. 7 lists in 3 columns fill
        // rows 0 to 2, and (7 + 2) / 3 = 3 is the row that stretches.
        grid->setRowStretch(int((lists.size() + columns_ - 1) / columns_), 1);
        grid->setColumnStretch(columns_, 1);
    }
    bodyState_ = state;
    body->setAutoFillBackground(false);
    // setWidget would delete the previous body at once. It is taken out first and deleted later,
    // since this refresh may have been set off by one of its own cards.
    QWidget* old = area_->takeWidget();
    area_->setWidget(body);
    if (old) {
        old->deleteLater();
    }
}

QCoro::Task<> ReadingListPage::openList(qint64 listId)
{
    QPointer<ReadingListPage> self(this);
    QPointer<ReadingListsController> lists = lists_;
    if (!lists) {
        co_return;
    }
    // Remembered to notice after the wait whether the scope has changed.
    const QString key = lists->scope().key();
    co_await lists->reload(listId);
    // During the reload the page may have closed, the scope may have changed or another list may
    // have been selected. In each case this click is out of date, and no page is opened for it.
    if (!self || !lists || lists->scope().key() != key || !lists->selected() || lists->selected()->listId != listId) {
        co_return;
    }
    // In the large layout selecting the list is enough; no page is pushed over this one.
    if (LibraryPageSettings::isLarge()) {
        co_return;
    }
    if (PageNavigator* navigator = ReaderBookRoute::navigator()) {
        // The route carries scope and list, so list 12 in a scope with key k becomes
        // "/reading-list/k/12". Without a navigator only the selection has changed.
        navigator->push(new ReadingListBooksPage(*lists), QStringLiteral("/reading-list/%1/%2").arg(key).arg(listId));
    }
}

QCoro::Task<> ReadingListPage::createList()
{
    QPointer<ReadingListsController> lists = lists_;
    if (!lists) {
        co_return;
    }
    const ReadingListScope scope = lists->scope();
    const std::optional<qint64> id = co_await ReadingListActions::edit(QPointer<QWidget>(this), scope);
    // No id means there is no list to go to. If the scope changed while the dialog was open, the
    // new list belongs to the former one and is not loaded here.
    if (id && lists && lists->scope().key() == scope.key()) {
        // The same call that openList uses to select a list, here with the new one.
        co_await lists->reload(*id);
    }
}

// --- ReadingListBooksPage ---

ReadingListBooksPage::ReadingListBooksPage(ReadingListsController& lists, QWidget* parent) : QWidget(parent), lists_(&lists)
{
    setObjectName(QStringLiteral("readingListBooksPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&lists, &ReadingListsController::changed, this, &ReadingListBooksPage::refresh);
    refresh();
}

Book ReadingListBooksPage::asBook(const StreamBook& book)
{
    // A stream book is later opened and removed by its id, so one without an id is refused before
    // it gets into the grid.
    if (!book.streamBookId) {
        throw StateError(QStringLiteral("Stream book has no id"));
    }
    return detailsBookOf(book);
}

QString ReadingListBooksPage::title() const
{
    return titleLabel_ ? titleLabel_->text() : QString();
}

QList<Book> ReadingListBooksPage::shownBooks() const
{
    // Tied to the grid: while a placeholder, the busy indicator or an error is shown, no books are
    // reported.
    return grid_ ? books_ : QList<Book>();
}

void ReadingListBooksPage::rebuildBar()
{
    if (!lists_) {
        return;
    }
    const std::optional<ReadingList> selected = lists_->selected();
    const QString name = selected ? selected->name : S::texts().readingLists();
    // The key is empty without a selection, and then the bar has no sort button. Selecting a first
    // list changes the key and so brings the button in.
    const QString key = selected ? lists_->bookSortKey() : QString();
    if (bar_ && key == barKey_) {
        // With an equal key only the name can differ, after a rename or a change to another list,
        // so the label is updated in place. It belongs to the bar and lives as long as bar_ does.
        titleLabel_->setText(name);
        return;
    }
    barKey_ = key;
    titleLabel_ = readingListTitleLabel(name);
    titleLabel_->setObjectName(QStringLiteral("readingListBooksTitle"));
    QList<QWidget*> actions;
    if (selected) {
        actions.append(readingListSortButton(QStringLiteral("readingListBookSort"), kBookSortChoices, lists_, lists_->bookSortKey(),
                                      lists_->bookAscendingKey(), QStringLiteral("time")));
    }
    QWidget* leading = nullptr;
    if (PageNavigator* navigator = ReaderBookRoute::navigator(); navigator && navigator->topPage() == this) {
        leading = readingListGlyphButton(QStringLiteral("readingListBooksBack"), QStringLiteral("←"), QString(), [navigator]() {
            navigator->pop();
        });
    }
    auto* bar = new DesktopPageCommandBar(titleLabel_, leading, actions);
    bar->setObjectName(QStringLiteral("readingListBooksCommandBar"));
    placeReadingListBar(*this, bar_, bar);
}

void ReadingListBooksPage::refresh()
{
    if (!lists_) {
        return;
    }
    rebuildBar();
    const S& s = S::texts();
    QString state;
    QWidget* body = readingListStatusBody(*lists_, state);
    // Cleared before a body is chosen. The states without a grid then leave grid_ null, and
    // openBook, removeBook and menuItems turn away any index that still comes from the old one.
    grid_ = nullptr;
    books_.clear();
    const std::optional<ReadingList> selected = lists_->selected();
    // The order matters: loading or an error first, then no selection, then an empty list. Without
    // a selection, having no rows says nothing about a list.
    if (!body && !selected) {
        state = QStringLiteral("none");
        body = new EmptyListState(QIcon(), s.selectReadingList(), false);
    }
    const SqlTable rows = lists_->books();
    if (!body && rows.rowCount() == 0) {
        state = QStringLiteral("empty");
        body = new EmptyListState(QIcon(), s.noReadingListBooks(), false);
    }
    if (!body) {
        state = QStringLiteral("grid");
        const bool stream = lists_->scope().isStream();
        QList<Book> books;
        books.reserve(rows.rowCount());
        if (stream) {
            for (qsizetype row = 0; row < rows.rowCount(); ++row) {
                books.append(asBook(StreamBook::fromMap(readingListRowMap(rows, row))));
            }
        } else {
            // Made once from the table and used for all its rows, so that the columns are not
            // looked up again for each book.
            const Book::TableColumns columns(rows);
            for (qsizetype row = 0; row < rows.rowCount(); ++row) {
                books.append(Book::fromTableRow(rows, row, columns));
            }
        }
        auto* area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->viewport()->setAutoFillBackground(false);
        grid_ = new CoverCellGrid(QMarginsF(28, 12, 28, 28));
        grid_->setObjectName(QStringLiteral("readingListBooksGrid"));
        QList<CoverCellGrid::Cell> cells;
        // Cells and books are in the same order, so the index the grid passes to its callbacks is
        // also the index into books_.
        for (const Book& book : books) {
            cells.append(CoverCellGrid::Cell::forBook(book, stream ? QStringLiteral("reading-list-s") : QStringLiteral("reading-list-l")));
        }
        // Stream covers are not in the local image folder: those books show the default cover.
        grid_->setCells(std::move(cells), stream ? QString() : lists_->documentsPath());
        // Moved only now, as the loop above still reads from books.
        books_ = std::move(books);
        QPointer<ReadingListBooksPage> self(this);
        grid_->setOpenAction([self](int index) {
            if (self) {
                launchShown(self->openBook(index, false), QStringLiteral("reading list book"));
            }
        });
        // The entries are put together when the menu is asked for, not with the grid. If the page
        // is gone by then, the menu is empty.
        grid_->setMenuBuilder([self](int index) -> QCoro::Task<QList<LongPressMenuItem>> {
            QList<LongPressMenuItem> items;
            if (self) {
                items = self->menuItems(index);
            }
            co_return items;
        });
        area->setWidget(grid_);
        body = area;
    }
    // Only a body without a name of its own gets the common one, so names set above are kept.
    body->setObjectName(body->objectName().isEmpty() ? QStringLiteral("readingListBooksBody") : body->objectName());
    bodyState_ = state;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (body_) {
        // As with the bar, the returned layout item is deleted here and the old body a little
        // later, because one of its own callbacks may still be running.
        delete layout->replaceWidget(body_, body);
        body_->deleteLater();
    } else {
        layout->addWidget(body, 1);
    }
    body_ = body;
}

QStringList ReadingListBooksPage::menuKeys(int index) const
{
    QStringList keys;
    // The cast is needed because menuItems prepares callbacks that act on the page. Building them
    // changes nothing, and none of them is run here.
    for (const LongPressMenuItem& item : const_cast<ReadingListBooksPage*>(this)->menuItems(index)) {
        keys << item.key;
    }
    return keys;
}

QList<LongPressMenuItem> ReadingListBooksPage::menuItems(int index)
{
    if (!grid_ || !lists_ || index < 0 || index >= books_.size()) {
        return {};
    }
    const S& s = S::texts();
    const Book book = books_[index];
    QPointer<ReadingListBooksPage> self(this);
    QList<BookMenuEntry> entries;
    // The actions keep the index, not the book, and openBook and removeBook test it again: the
    // list may have become shorter while the menu was open.
    entries.append(BookMenuEntry::make(QStringLiteral("viewDetails"), s.viewDetails(), QStringLiteral("ⓘ"), [self, index]() {
        if (self) {
            launchShown(self->openBook(index, true), QStringLiteral("reading list book"));
        }
    }));
    // The entries from ReadingListActions::forBook are offered for local books only; a stream book
    // has just details and removal.
    if (!lists_->scope().isStream()) {
        entries.append(ReadingListActions::forBook(QPointer<QWidget>(this), book));
    }
    entries.append(BookMenuEntry::make(QStringLiteral("removeFromReadingList"), s.removeFromReadingList(), QStringLiteral("⊖"),
                                       [self, index]() {
                                           if (self) {
                                               launchShown(self->removeBook(index), QStringLiteral("reading list book"));
                                           }
                                       }));
    // The role name "error" is also the fallback when the theme does not supply one.
    return BookMenu::longPressItems(entries, DesktopTheme::roleOr(DesktopTheme::of(this), QStringLiteral("error"), QStringLiteral("error")));
}

QCoro::Task<> ReadingListBooksPage::removeBook(int index)
{
    // The selection is tested as well, because its list id is needed below and selected() can be
    // empty.
    if (!grid_ || !lists_ || index < 0 || index >= books_.size() || !lists_->selected()) {
        co_return;
    }
    try {
        co_await ReadingListTableOperations::removeReadingListBook(lists_->scope(), lists_->selected()->listId,
                                                                   books_[index].bookId);
    } catch (const std::exception& error) {
        // Uses no member of the page, so it needs no check that the page still exists after the
        // wait.
        showDefaultToast(ReadingListActions::saveFailText(userErrorText(error)));
    }
}

QCoro::Task<> ReadingListBooksPage::openBook(int index, bool details)
{
    QPointer<ReadingListBooksPage> self(this);
    QPointer<ReadingListsController> lists = lists_;
    if (!grid_ || !lists || index < 0 || index >= books_.size()) {
        co_return;
    }
    // A copy, since a refresh during one of the waits below replaces books_.
    const Book book = books_[index];
    if (lists->scope().isStream()) {
        // A remote book opens at once through its mount, under the loading overlay.
        try {
            // The details flag plays no part here: a click and the menu entry both lead to the
            // same opening.
            co_await StreamBookOpening::openStored(QPointer<QWidget>(this), book.bookId);
        } catch (const std::exception& error) {
            showDefaultToast(userErrorText(error));
        }
        co_return;
    }
    // When openBook_ is set, it takes over the opening of local books entirely, and the reload at
    // the end is left out.
    if (openBook_) {
        openBook_(book, details);
        co_return;
    }
    const QString documents = lists->documentsPath();
    try {
        // Straight to the text only on a plain click and only if shouldDirectRead agrees, which is
        // told whether the setting is on. "View details" goes to the book's information in every
        // case.
        if (!details && BookOpenService::shouldDirectRead(book, readingListSettingOn(QStringLiteral("singleClickDirectRead")))) {
            co_await BookOpenService::openBook(QPointer<QWidget>(this), documents, book);
        } else {
            co_await BookOpenService::showBookInfo(QPointer<QWidget>(this), documents, book, !details);
        }
    } catch (const std::exception& error) {
        showDefaultToast(userErrorText(error));
        // After a failure the message is all that happens; the lists are not reloaded.
        co_return;
    }
    // Opening a book can change what the grid shows or sorts by, such as the time it was last
    // read, so the lists are loaded again if page and controller are both still there.
    if (self && lists) {
        co_await lists->reload();
    }
}
