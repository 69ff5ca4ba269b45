/*
 * Drives the tag, author and stream-library pages as a user would and checks each outcome on the
 * widgets and in the database. The fixture registers the mount and tag controllers over the test
 * library and gives the pages one shared window. Tests insert rows directly with SQL, then run the
 * tag controller's initData so that pages see them, so rows must be stored before that load.
 * Saves, dialogs and reloads finish on later event-loop turns, so tests run tasks to their end or
 * poll with processEventsUntil before they look. The stream tests also replace the clock or the
 * cloud, which keeps timing and connections under their own control.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/category_book_page.h"
#include "app/user_page/tag_book_page.h"
#include "app/user_page/tag_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/tag_edit_sheet.h"
#include "app/user_widget/tag_group_manage_sheet.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/toast_recorder.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

namespace {

// The categories pages over a real library database and the registered tag controller.
class CategoriesPagesTest : public LibraryTest {
protected:
    // The mount controller is registered and its initial data awaited before the tag controller is
    // built, so no test starts while mounts are still loading. The window is shown because
    // isVisible() on a page is true only when its ancestors are shown as well; its 1200 by 800
    // size is what place() hands to each page.
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(ControllerRegistry::instance().put(std::make_unique<CloudMountController>())->initialDataReady());
        tags = ControllerRegistry::instance().put(std::make_unique<TagBookPageController>());
        window.resize(1200, 800);
        window.show();
    }
    // Pages are deleted here, ahead of the base fixture's own teardown, and the drain runs what
    // their destruction posted while the fixture still stands. Only direct children are listed:
    // deleting one also deletes its descendants, so a recursive list would soon hold dangling
    // pointers.
    void TearDown() override
    {
        for (QWidget* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            delete child;
        }
        drainEvents();
        LibraryTest::TearDown();
    }

    // Writes the row behind the controller's back, so a page shows the tag only after the next
    // load. Group 0 means ungrouped, and nothing here checks that a group id exists; one test
    // passes 99 for exactly that reason. The returned id is SQLite's rowid of the insert just
    // made, so no other insert may come between.
    qint64 addTag(const QString& name, qint64 groupId = 0, const QString& color = {}, const QString& description = {})
    {
        sql(QStringLiteral("INSERT INTO Tags (tag_name, tag_color, group_id, description) VALUES (?, ?, ?, ?)"),
            {name, color, groupId, description});
        return value(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    }
    qint64 addGroup(const QString& name)
    {
        sql(QStringLiteral("INSERT INTO TagGroups (group_name) VALUES (?)"), {name});
        return value(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    }
    // Adds one Book_Tags row per book, so counting the rows of a tag gives the number of books it
    // holds.
    void link(qint64 tagId, const QList<qint64>& books)
    {
        for (qint64 book : books) {
            sql(QStringLiteral("INSERT INTO Book_Tags (book_id, tag_id) VALUES (?, ?)"), {book, tagId});
        }
    }
    // Meant for queries that select one column: a QVariantMap is ordered by key, so with several
    // columns the alphabetically first name would win. No row gives an invalid QVariant, which
    // reads as 0 or an empty string, so a missing row and a stored 0 look alike through toInt().
    QVariant value(const QString& query, QVariantList arguments = {})
    {
        const QList<QVariantMap> found = rows(query, std::move(arguments));
        return found.isEmpty() || found.front().isEmpty() ? QVariant() : found.front().first();
    }
    // Keeps the order of the query, so a comparison against a fixed list needs an ORDER BY once
    // more than one row can come back. Each row must have a column, since first() on an empty map
    // is invalid.
    QStringList column(const QString& query)
    {
        QStringList out;
        for (const QVariantMap& row : rows(query)) {
            out << row.first().toString();
        }
        return out;
    }
    // Hands the page to the window, which owns it until TearDown, unless a test deletes it sooner.
    // setParent() hides a widget, so show() has to come after it. The page fills the window, and
    // later pages lie on top of earlier ones.
    template <typename T>
    T* place(T* page)
    {
        page->setParent(&window);
        page->resize(window.size());
        page->show();
        return page;
    }
    // Looks the button up by object name at every call and gives null when there is none. Don't
    // keep the pointer across a change of mode: the page replaces its command bar and the old
    // buttons go with it.
    QToolButton* action(QWidget* page, const char* name) { return page->findChild<QToolButton*>(QString::fromLatin1(name)); }
    DesktopDialog* dialog() { return DesktopDialog::topmostOver(&window); }
    // Waits for the dialog, since it may open some turns after the click that asks for it. A
    // failed ASSERT leaves only this helper, not the test that called it, so a caller goes on to
    // its next check.
    void answerDialog(const char* button)
    {
        ASSERT_TRUE(processEventsUntil([&]() { return dialog() != nullptr; }));
        auto* pressed = dialog()->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr) << button;
        pressed->click();
    }

    // Parent of the placed pages and root for dialog(), which looks for the topmost dialog over
    // this window.
    QWidget window;
    // Not owned: the registry holds the controller, and SetUp fills this pointer before each test
    // body runs.
    TagBookPageController* tags = nullptr;
};

// Sorted, so a comparison says which tiles are there and not in what order the page lays them out.
QStringList tileNames(const QList<TagListTile*>& tiles)
{
    QStringList out;
    for (const TagListTile* tile : tiles) {
        out << tile->text();
    }
    out.sort();
    return out;
}

TEST_F(CategoriesPagesTest, TheTagListGroupsTilesColoursThemAndDeletesASelection)
{
    // Two tags in Genres, none in the second group and one in no group: three tiles, but only one
    // section header.
    const qint64 genres = addGroup(QStringLiteral("Genres"));
    addGroup(QStringLiteral("Empty group"));
    addTag(QStringLiteral("loose"), 0, QStringLiteral("pink"));
    addTag(QStringLiteral("fantasy"), genres, QStringLiteral("grey"));
    addTag(QStringLiteral("a very long tag name that cannot fit on one tile"), genres, QString());
    runTask(tags->initData());
    auto* page = place(new TagPage(*tags));
    ASSERT_EQ(page->bodyState(), "tags");
    EXPECT_EQ(page->sectionTitles(), QStringList{"Genres"}) << "a group without tags shows no header";
    const QList<TagListTile*> tiles = page->tiles();
    ASSERT_EQ(tiles.size(), 3);
    // The test doesn't know the theme's primary colour, so it compares the two tiles that should
    // have it. The first one met that isn't "loose" sets the value, and the second must match it.
    QColor primary;
    for (TagListTile* tile : tiles) {
        // The tag with the very long name is the one that tests this limit; its tile must stop at
        // the maximum width and not grow with its text.
        EXPECT_LE(tile->width(), TagListTile::maxWidth);
        EXPECT_EQ(tile->height(), TagListTile::tileHeight);
        EXPECT_TRUE(tile->canEdit());
        if (tile->text() == QLatin1String("loose")) {
            EXPECT_EQ(tile->barColor(), QColor(0xFF, 0x40, 0x81)) << "pink is the accent A200";
        } else if (primary.isValid()) {
            EXPECT_EQ(tile->barColor(), primary) << "unknown and empty names take the primary colour";
        } else {
            primary = tile->barColor();
        }
    }
    EXPECT_TRUE(primary.isValid());
    EXPECT_NE(primary, QColor(0xFF, 0x40, 0x81));

    // "Select multiple" from the page actions.
    auto* more = page->findChild<MoreMenuWidget*>("tag-page-more-menu");
    ASSERT_NE(more, nullptr);
    QStringList entries;
    for (const MoreMenuItem& item : more->items()) {
        entries << item.key;
    }
    // Must be an ASSERT: the next step taps the first entry by position, and that is the
    // multi-select entry only while this order holds.
    ASSERT_EQ(entries, (QStringList{"tagMultiSelect", "tagGroups"}));
    more->items().front().onTap();
    ASSERT_NE(action(page, "tagDeleteSelected"), nullptr);
    EXPECT_FALSE(action(page, "tagDeleteSelected")->isEnabled()) << "nothing selected";
    for (TagListTile* tile : page->tiles()) {
        EXPECT_FALSE(tile->canEdit()) << "selection mode offers no edit";
    }
    // Nothing was selected a moment ago, so one click selects all three tags. The button then
    // turns into its opposite, which the tooltip shows.
    action(page, "tagSelectAll")->click();
    drainEvents(); // the replaced command bar leaves the page at the next turn
    EXPECT_EQ(action(page, "tagSelectAll")->toolTip(), "Deselect all");
    ASSERT_TRUE(action(page, "tagDeleteSelected")->isEnabled());
    action(page, "tagDeleteSelected")->click();
    answerDialog("confirmation-yes");
    // Deletion starts only once the dialog has been answered and finishes later, so the empty body
    // is the sign that the rows are gone. After that the page must also have left selection mode.
    ASSERT_TRUE(processEventsUntil([&]() { return page->bodyState() == QLatin1String("empty"); }));
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Tags")).toInt(), 0);
    EXPECT_FALSE(tags->isSelectingTags());
}

// The dialog is driven once to show that its field and button reach the create step. The other
// inputs call confirmCreate directly, which also returns whether the name was accepted.
TEST_F(CategoriesPagesTest, CreatingATagTrimsTheNameAndRefusesBlanksAndDuplicates)
{
    ToastRecorder toasts;
    runTask(tags->initData());
    auto* page = place(new TagPage(*tags));
    // Through the dialog once: the typed name with blanks around it.
    action(page, "tagCreate")->click();
    ASSERT_TRUE(processEventsUntil([&]() { return dialog() != nullptr; }));
    dialog()->findChild<OutlinedTextField*>("tagCreateDialogField")->lineEdit()->setText("  Fantasy  ");
    answerDialog("tagCreateDialogConfirm");
    ASSERT_TRUE(processEventsUntil([&]() { return page->tiles().size() == 1; }));
    EXPECT_EQ(column(QStringLiteral("SELECT tag_name FROM Tags")), QStringList{"Fantasy"});
    EXPECT_TRUE(toasts.saw("Creation Successful"));

    struct Case {
        const char* typed;
        bool accepted;
        const char* toast;
    };
    // The order matters: "Fantasy" is already stored by the dialog step, so both spellings of it
    // are duplicates. " Fantasy " shows that trimming comes before the duplicate check, and "   "
    // that it comes before the empty check.
    const Case cases[] = {
        {"   ", false, "Name cannot be empty"},
        {"", false, "Name cannot be empty"},
        {"Fantasy", false, "Duplicate Label Name"},
        {" Fantasy ", false, "Duplicate Label Name"},
        {"Horror", true, "Creation Successful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Cleared for each case, or a toast left by an earlier one would satisfy the check; two
        // neighbouring cases expect the same text.
        toasts.lines.clear();
        EXPECT_EQ(runTask(page->confirmCreate(QString::fromUtf8(c.typed))), c.accepted);
        EXPECT_TRUE(toasts.saw(QString::fromUtf8(c.toast)));
    }
    // Five further attempts add one row, so the refused names have written nothing, and the tiles
    // agree with the table without a reload by the test.
    EXPECT_EQ(column(QStringLiteral("SELECT tag_name FROM Tags ORDER BY tag_id")), (QStringList{"Fantasy", "Horror"}));
    EXPECT_EQ(tileNames(page->tiles()), (QStringList{"Fantasy", "Horror"}));
}

TEST_F(CategoriesPagesTest, TheEditSheetSavesTrimmedFieldsAndKeepsWhatItDoesNotOffer)
{
    ToastRecorder toasts;
    const qint64 shelf = addGroup(QStringLiteral("Shelf"));
    const qint64 other = addTag(QStringLiteral("taken"));
    // Group 99 has no TagGroups row and "grey" is not among the offered colours, so the sheet can
    // show neither as a choice. Both must survive a save that doesn't touch them.
    const qint64 id = addTag(QStringLiteral("old"), 99, QStringLiteral("grey"), QStringLiteral("before"));
    runTask(tags->initData());
    // The sheet takes the controller's own map of the tag, so it is picked out by id from the
    // loaded list. An empty map afterwards would mean that the load missed the row.
    QVariantMap tag;
    for (const QVariantMap& t : tags->tags) {
        if (t.value("tag_id").toLongLong() == id) {
            tag = t;
        }
    }
    ASSERT_FALSE(tag.isEmpty());

    // The offered colours: the shared named colours without grey, "" first.
    QStringList offered;
    for (const DesktopColorOption& option : TagEditSheet::colorOptions()) {
        offered << option.id;
    }
    EXPECT_EQ(offered, (QStringList{"", "blue", "red", "green", "purple", "pink", "teal", "amber", "indigo", "cyan", "orange"}));
    // Index 5 is "pink", counting the empty name as 0. It must be the same accent colour that the
    // tile bar uses in the tag list.
    EXPECT_EQ(TagEditSheet::colorOptions()[5].color, QColor(0xFF, 0x40, 0x81));
    EXPECT_EQ(TagEditSheet::colorLabel("grey"), "grey");

    auto* sheet = place(new TagEditSheet(tag, *tags));
    // Group chips are built only after the groups have been read, so a lookup before this wait
    // could find nothing.
    ASSERT_TRUE(processEventsUntil([&]() { return sheet->groupsLoaded(); }));
    // Chips are named after their group id, and id 0 is the "No Group" chip. For group 99 this
    // lookup gives null.
    const auto chip = [&](qint64 group) {
        return sheet->findChild<DesktopSelectionChip*>(QStringLiteral("tagEditGroup-%1").arg(group));
    };
    ASSERT_NE(chip(shelf), nullptr);
    EXPECT_FALSE(chip(0)->isSelected());
    EXPECT_FALSE(chip(shelf)->isSelected()) << "group 99 matches no chip";

    struct Case {
        QString name;
        QString description;
        bool saved;
        QString toast;
    };
    // The two refused cases run first on the same sheet, so the last one also shows that a refusal
    // leaves the sheet usable. Name and description are both trimmed on saving: "  after  " is
    // stored as "after".
    const Case cases[] = {
        {"   ", "x", false, "Name cannot be empty"},
        {"taken", "x", false, "Duplicate Label Name"},
        {"  renamed  ", "  after  ", true, "Modification Successful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        toasts.lines.clear();
        sheet->nameField()->lineEdit()->setText(c.name);
        sheet->descriptionField()->setPlainText(c.description);
        EXPECT_EQ(runTask(sheet->save()), c.saved);
        EXPECT_TRUE(toasts.saw(c.toast));
    }
    const QVariantMap stored = rows(QStringLiteral("SELECT * FROM Tags WHERE tag_id = ?"), {id}).front();
    EXPECT_EQ(stored.value("tag_name").toString(), "renamed");
    EXPECT_EQ(stored.value("description").toString(), "after");
    EXPECT_EQ(stored.value("tag_color").toString(), "grey") << "a colour never chosen stays";
    EXPECT_EQ(stored.value("group_id").toLongLong(), 99) << "a group never chosen stays";
    // The other tag was named in a refused save, so its own row must be unchanged.
    EXPECT_EQ(value(QStringLiteral("SELECT tag_name FROM Tags WHERE tag_id = ?"), {other}).toString(), "taken");

    // Choosing "No Group" and a colour writes 0 and the colour's name.
    auto* again = place(new TagEditSheet(rows(QStringLiteral("SELECT * FROM Tags WHERE tag_id = ?"), {id}).front(), *tags));
    ASSERT_TRUE(processEventsUntil([&]() { return again->groupsLoaded(); }));
    again->findChild<DesktopSelectionChip*>("tagEditGroup-0")->click();
    ASSERT_TRUE(processEventsUntil([&]() { return again->selectedGroupId() == 0; }));
    again->selectColor("teal");
    // Blanks alone trim to nothing, so the old description "after" is replaced by an empty one and
    // not kept.
    again->descriptionField()->setPlainText("   ");
    // The name field isn't touched here, so this save also shows that a tag's own name doesn't
    // count as a duplicate.
    EXPECT_TRUE(runTask(again->save()));
    const QVariantMap regrouped = rows(QStringLiteral("SELECT * FROM Tags WHERE tag_id = ?"), {id}).front();
    EXPECT_EQ(regrouped.value("group_id").toLongLong(), 0);
    EXPECT_EQ(regrouped.value("tag_color").toString(), "teal");
    EXPECT_EQ(regrouped.value("description").toString(), "");
}

// Unlike tag names, group names are not trimmed. Only the empty string is refused as empty, and
// only an exact match as a duplicate.
TEST_F(CategoriesPagesTest, GroupNamesAreStoredAsTypedAndDuplicatesAreRefused)
{
    ToastRecorder toasts;
    runTask(tags->initData());
    auto* sheet = place(new TagGroupManageSheet(*tags));
    ASSERT_TRUE(processEventsUntil([&]() { return !sheet->isLoading(); }));
    EXPECT_NE(sheet->findChild<QWidget*>("tagGroupList"), nullptr);

    struct Case {
        QString typed;
        bool accepted;
        QString toast;
    };
    // "Shelf" and "Shelf " differ by one blank and so are two groups, and two blanks make a valid
    // name. The second "Shelf" is refused only because the first one was stored, so the cases must
    // keep this order.
    const Case cases[] = {
        {"", false, "Name cannot be empty"},
        {"Shelf", true, "Creation Successful"},
        {"Shelf ", true, "Creation Successful"},
        {"Shelf", false, "Group name already exists"},
        {"  ", true, "Creation Successful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        toasts.lines.clear();
        EXPECT_EQ(runTask(sheet->confirmCreate(c.typed)), c.accepted);
        EXPECT_TRUE(toasts.saw(c.toast));
    }
    EXPECT_EQ(column(QStringLiteral("SELECT group_name FROM TagGroups ORDER BY group_id")), (QStringList{"Shelf", "Shelf ", "  "}));
    ASSERT_EQ(sheet->groups().size(), 3);
    const qint64 shelf = value(QStringLiteral("SELECT group_id FROM TagGroups WHERE group_name = 'Shelf'")).toLongLong();
    EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("tag-group-%1").arg(shelf)), nullptr);
    EXPECT_TRUE(runTask(sheet->confirmRename(shelf, "Shelf"))) << "its own name";
    // The name with the trailing blank belongs to another group, so the rename is refused, whereas
    // renaming a group to its own name passes.
    EXPECT_FALSE(runTask(sheet->confirmRename(shelf, "Shelf ")));

    // Deleting a group keeps its tags, ungrouped.
    const qint64 tag = addTag(QStringLiteral("kept"), shelf);
    runTask(sheet->confirmDelete(shelf));
    EXPECT_EQ(value(QStringLiteral("SELECT group_id FROM Tags WHERE tag_id = ?"), {tag}).toLongLong(), 0);
    EXPECT_EQ(sheet->groups().size(), 2);

    // At 2000 pixels the sheet is made wide so that the content limit takes effect. The drain lets
    // the layout settle before the width is read.
    sheet->resize(2000, 600);
    drainEvents();
    EXPECT_LE(sheet->findChild<QPushButton*>("tagGroupCreate")->parentWidget()->width(), TagGroupManageSheet::maxContentWidth);
}

TEST_F(CategoriesPagesTest, ATagsBookPaneShowsDescriptionMergedSeriesAndRemovesBooks)
{
    // Two books share a series and one stands alone, which gives two items while series are merged
    // and three once they are split.
    const qint64 series = addSeries(QStringLiteral("Saga"));
    const qint64 one = addBook({{"name", "one"}, {"seriesId", QString::number(series)}});
    const qint64 two = addBook({{"name", "two"}, {"seriesId", QString::number(series)}});
    const qint64 loose = addBook({{"name", "loose"}});
    const qint64 tag = addTag(QStringLiteral("mixed"), 0, QString(), QStringLiteral("<p>Read <b>these</b></p><img src=x>"));
    link(tag, {one, two, loose});
    addTag(QStringLiteral("blank"), 0, QString(), QStringLiteral("<img src=x>"));

    // Placed before the tags are loaded, so the title first shows the state with no tag chosen.
    // The page must then follow the controller by itself when initData selects "mixed".
    auto* page = place(new CategoryBookPage());
    EXPECT_EQ(page->title(), "No Labels");
    runTask(tags->initData());
    ASSERT_EQ(page->title(), "mixed");
    ASSERT_EQ(page->bodyState(), "list");
    // The stored text is markup: tags are stripped, their words kept, and the image leaves nothing
    // behind.
    EXPECT_EQ(page->shownDescription(), "Read these");
    ASSERT_EQ(page->shownItems().size(), 2) << "two books of one series merge";
    // The position is searched for, not assumed, so the test doesn't depend on how the pane sorts
    // its items. It stays -1 if no series item is found, and the ASSERT stops before it is used as
    // an index.
    int seriesAt = -1;
    for (int i = 0; i < page->shownItems().size(); ++i) {
        if (page->shownItems()[i].series) {
            seriesAt = i;
            EXPECT_EQ(page->shownItems()[i].series->bookCount(), 2);
        }
    }
    ASSERT_GE(seriesAt, 0);
    EXPECT_TRUE(page->menuKeys(seriesAt).isEmpty());

    // The toggle splits the series at once.
    page->findChild<QToolButton*>("categorySeriesToggle")->click();
    ASSERT_TRUE(processEventsUntil([&]() { return page->shownItems().size() == 3; }));
    int looseAt = -1;
    for (int i = 0; i < page->shownItems().size(); ++i) {
        // An item is either a series or a book, so the book must be checked before its id is read.
        if (page->shownItems()[i].book && page->shownItems()[i].book->bookId == loose) {
            looseAt = i;
        }
    }
    ASSERT_GE(looseAt, 0);
    const QStringList keys = page->menuKeys(looseAt);
    EXPECT_FALSE(keys.contains("viewDetails")) << "a tap shows the details already";
    ASSERT_TRUE(keys.contains("removeFromTag"));
    EXPECT_FALSE(keys.contains("bookRating")) << "ratings are off";

    // With ratings on, the cover's menu rates the book and the pane reads the tag again.
    setting("enableBookRating", "true");
    auto* grid = page->findChild<CoverCellGrid*>("categoryBooksGrid");
    ASSERT_NE(grid, nullptr);
    // The event carries both the position in the grid and the screen position, as a real
    // right-click would. looseAt still fits here because the list hasn't changed since it was
    // found.
    QContextMenuEvent click(QContextMenuEvent::Mouse, grid->cellCenter(looseAt), grid->mapToGlobal(grid->cellCenter(looseAt)));
    QApplication::sendEvent(grid, &click);
    // The overlay can exist before its box is shown, so both are checked before the rows are read
    // and clicked.
    ASSERT_TRUE(processEventsUntil([&]() { return grid->menuHolder()->overlay() && grid->menuHolder()->overlay()->menuBox()->isVisible(); }));
    // Hides the fixture's rows() for the rest of this test; later queries here go through value().
    QStringList rows;
    for (const LongPressMenuItem& item : grid->menuHolder()->overlay()->shownRows()) {
        rows << item.key;
    }
    EXPECT_EQ(rows, (QStringList{"addToReadingList", "bookRating", "removeFromTag"}));
    QWidget* rate = grid->menuHolder()->overlay()->findChild<QWidget*>("bookRating");
    QTest::mouseClick(rate, Qt::LeftButton, {}, rate->rect().center());
    BookRatingEditor* editor = nullptr;
    // The lambda also sets the pointer, so once the wait succeeds the editor just found is ready
    // to use.
    ASSERT_TRUE(processEventsUntil([&]() { return (editor = window.findChild<BookRatingEditor*>()) != nullptr; }));
    editor->setStars(4);
    runTask(editor->save());
    // Waits on the shown item and not on the database: the save has already returned, but the pane
    // reads its tag again afterwards and swaps in new items.
    ASSERT_TRUE(processEventsUntil([&]() {
        for (const TagBookDisplayItem& item : page->shownItems()) {
            if (item.book && item.book->bookId == loose) {
                return item.book->rating == 4;
            }
        }
        return false;
    }));
    EXPECT_EQ(value(QStringLiteral("SELECT rating FROM Books WHERE book_id = ?"), {loose}).toDouble(), 4);
    // The reload may have put the items in another order, so the position is looked up again
    // before removeFromTag uses it. An old index could remove the wrong book.
    for (int i = 0; i < page->shownItems().size(); ++i) {
        if (page->shownItems()[i].book && page->shownItems()[i].book->bookId == loose) {
            looseAt = i;
        }
    }
    runTask(page->removeFromTag(looseAt));
    // Three links were made and one is removed. The books themselves stay; only the row that ties
    // the book to the tag goes.
    EXPECT_EQ(value(QStringLiteral("SELECT COUNT(*) FROM Book_Tags WHERE tag_id = ?"), {tag}).toInt(), 2);
    ASSERT_TRUE(processEventsUntil([&]() { return page->shownItems().size() == 2; }));

    // A tag whose description is markup only and that holds no books: no block, the empty state.
    QVariantMap blank;
    for (const QVariantMap& t : tags->tags) {
        if (t.value("tag_name") == QLatin1String("blank")) {
            blank = t;
        }
    }
    // Switches the controller to the other tag, and the page follows. The body is still "list" for
    // a tag without books; the separate empty widget tells the user so.
    runTask(tags->queryTags(blank));
    EXPECT_EQ(page->bodyState(), "list");
    EXPECT_EQ(page->shownDescription(), "");
    EXPECT_TRUE(page->shownItems().isEmpty());
    EXPECT_NE(page->findChild<QWidget*>("categoryEmpty"), nullptr);
}

TEST_F(CategoriesPagesTest, AuthorPagesKeepTheirOwnListsAndOfferNoRemove)
{
    // The second author is stored with blanks around the name and must still count as Ann Lee, so
    // her page shows two books. "Bo" shows that other authors are left out.
    addBook({{"name", "first"}, {"author", "Ann Lee"}});
    addBook({{"name", "second"}, {"author", " Ann Lee "}});
    addBook({{"name", "other"}, {"author", "Bo"}});
    // A navigator of its own takes the pages in place of the fixture's window. Both stay on its
    // stack at once, which is what lets the test compare their lists.
    PageNavigator navigator;
    navigator.resize(900, 700);
    auto* ann = new AuthorBookPage(QStringLiteral("Ann Lee"), std::nullopt);
    navigator.push(ann, QStringLiteral("/author-books/local/Ann%20Lee"));
    auto* nobody = new AuthorBookPage(QStringLiteral("Nobody"), std::nullopt);
    navigator.push(nobody, QStringLiteral("/author-books/local/Nobody"));
    ASSERT_TRUE(processEventsUntil([&]() { return ann->page()->bodyState() == QLatin1String("list") &&
                                                  nobody->page()->bodyState() == QLatin1String("empty"); }));
    // Each author page has its own controller. With a shared one, the query for "Nobody" would
    // also empty the list of the page beneath it, and the tag controller's selection would change
    // too.
    EXPECT_NE(ann->controller(), nobody->controller());
    EXPECT_NE(ann->controller(), tags);
    EXPECT_EQ(ann->page()->shownItems().size(), 2);
    EXPECT_EQ(ann->page()->title(), "Ann Lee");
    EXPECT_NE(ann->page()->findChild<QToolButton*>("categoryBack"), nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ann->page()->menuKeys(i).contains("removeFromTag"));
    }
    navigator.pop();
    // The popped page may be deleted on a later turn, so the lower list is checked only after that
    // has had a chance to run.
    drainEvents();
    EXPECT_EQ(ann->page()->shownItems().size(), 2) << "closing the upper page leaves the lower list";
}

TEST_F(CategoriesPagesTest, ATapSelectsTheTagAndOnASmallWindowPushesItsBooksOnce)
{
    // Pages opened by a tap are pushed on this object's navigator, so its top route name and depth
    // show what a tap did.
    OpenedReaders opened;
    const qint64 a = addTag(QStringLiteral("a"));
    const qint64 b = addTag(QStringLiteral("b"));
    runTask(tags->initData());
    auto* page = place(new TagPage(*tags));
    // Gives a copy of the controller's map for the id, or an empty map when the id isn't loaded.
    const auto tagOf = [&](qint64 id) {
        for (const QVariantMap& t : tags->tags) {
            if (t.value("tag_id").toLongLong() == id) {
                return t;
            }
        }
        return QVariantMap();
    };
    runTask(page->tapTag(tagOf(b)));
    EXPECT_EQ(tags->currentTag.value("tag_id").toLongLong(), b);
    EXPECT_EQ(opened.navigator.topRouteName(), QStringLiteral("/tag-books/%1").arg(b));
    // The depth is taken after the first push, so an equal depth after the second tap proves that
    // the same tag wasn't pushed again.
    const int depth = opened.navigator.depth();
    runTask(page->tapTag(tagOf(b)));
    EXPECT_EQ(opened.navigator.depth(), depth) << "the tag shown already";

    // The details page's tag link goes the same way.
    AuthorBookPage::registerRoutes();
    runTask(tags->selectTagForNavigation(tagOf(a)));
    BookInfoPage::openLink(page, tags->tagBooksRouteName(tagOf(a)), {{"tag", tagOf(a)}});
    EXPECT_EQ(opened.navigator.topRouteName(), QStringLiteral("/tag-books/%1").arg(a));
    EXPECT_NE(qobject_cast<CategoryBookPage*>(opened.navigator.topPage()), nullptr);
    BookInfoPage::openLink(page, QStringLiteral("/author-books/local/Ann"), {{"author", "Ann"}});
    EXPECT_NE(qobject_cast<AuthorBookPage*>(opened.navigator.topPage()), nullptr);

    // A large window shows the books beside the list: a tap pushes nothing.
    main().switchToLarge();
    const int before = opened.navigator.depth();
    // The layout is the only thing that changed: the tap still makes this tag the current one, but
    // the depth stays as it was.
    runTask(page->tapTag(tagOf(b)));
    EXPECT_EQ(opened.navigator.depth(), before);
    EXPECT_EQ(tags->currentTag.value("tag_id").toLongLong(), b);
}

TEST_F(CategoriesPagesTest, TheSplitWidthIsReadWithinBoundsAndStoredRounded)
{
    struct Case {
        const char* stored;
        double shown;
    };
    const Case reads[] = {{"1000", 500}, {"abc", 320}, {"", 320}, {"412.6", 412.6}, {"100", 320}, {"inf", 320}, {"nan", 320}};
    for (const Case& c : reads) {
        SCOPED_TRACE(c.stored);
        EXPECT_DOUBLE_EQ(TagBookPage::parseSplitWidth(QString::fromLatin1(c.stored)), c.shown);
    }
    EXPECT_EQ(TagBookPage::splitWidthText(412.6), "413");
    // A half rounds up, so 412.5 and 412.6 are both stored as "413".
    EXPECT_EQ(TagBookPage::splitWidthText(412.5), "413");
    EXPECT_EQ(TagBookPage::splitWidthText(320), "320");

    // Must be stored before the page is built, since the page reads its width when it starts. It
    // then shows 500, while the setting keeps "1000" because loading alone writes nothing.
    setting("tagSplitWidth", "1000");
    auto* page = place(new TagBookPage(*tags, true));
    ASSERT_TRUE(processEventsUntil([&]() { return page->isWidthLoaded(); }));
    EXPECT_DOUBLE_EQ(page->listWidth(), 500);
    EXPECT_TRUE(page->splitter()->isVisible());
    EXPECT_EQ(runTask(main().getData("tagSplitWidth", "320")), "1000") << "stored again only after a drag";

    // A drag far to the left stops at 320 and stores "320" when it ends.
    QWidget* handle = page->splitter()->handle(1);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // Built by hand so that the left button counts as held, which a splitter handle needs before
    // it follows a move. From a width of 500, a move of 400 to the left would give 100, so the
    // list stops at its lower bound of 320.
    QMouseEvent move(QEvent::MouseMove, QPointF(start) - QPointF(400, 0), handle->mapToGlobal(QPointF(start) - QPointF(400, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start - QPoint(400, 0));
    // The release starts the save but doesn't wait for it, so the setting is read again until the
    // new value is there.
    ASSERT_TRUE(processEventsUntil([&]() { return runTask(main().getData("tagSplitWidth", "")) == QLatin1String("320"); }));
    EXPECT_EQ(page->splitter()->sizes().front(), 320);

    // Sets and saves without a drag, to show that the fraction is dropped on storing: 412.6 goes
    // in as "413".
    page->setListWidth(412.6);
    runTask(page->saveWidth());
    EXPECT_EQ(runTask(main().getData("tagSplitWidth", "")), "413");

    // A small window: the list alone, whatever the width.
    addTag(QStringLiteral("To read"), 0, QStringLiteral("pink"));
    addTag(QStringLiteral("Fantasy"), addGroup(QStringLiteral("Genres")), QStringLiteral("blue"));
    runTask(tags->initData());
    // The false flag builds the small layout: no splitter and no book pane, only the tag list. The
    // earlier large page still exists, so the lookups below search inside this page and not the
    // whole window.
    auto* small = place(new TagBookPage(*tags, false));
    small->resize(480, 700);
    ASSERT_TRUE(processEventsUntil([&]() { return small->findChild<TagPage*>()->bodyState() == QLatin1String("tags"); }));
    drainEvents(); // the rebuilt command bar shows at the next turn
    keepScreenshot(*small, QStringLiteral("categories-small"));
    EXPECT_EQ(small->splitter(), nullptr);
    EXPECT_EQ(small->findChildren<CategoryBookPage*>().size(), 0);
    EXPECT_EQ(small->findChildren<TagPage*>().size(), 1);
}

// A flat library's tag of many books: the cells in view ask for their metadata; a fast
// wheel asks for none of the cells it passes; once it ends, the cells then in view ask;
// a slow wheel asks as it goes; closing the page cancels what still waits.
TEST_F(CategoriesPagesTest, AStreamTagsCellsAskForMetadataOnlyInViewAndNeverWhileScrollingFast)
{
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    // Milliseconds on a clock that only this test moves. Scroll speed and the wait after a scroll
    // are measured against it, so the result doesn't depend on how fast the machine runs.
    qint64 now = 1000;
    stream->metadataLoads().setClock([&now]() { return now; });
    QStringList sent;
    QList<std::pair<QString, QString>> cancelled;
    QObject::connect(&stream->metadataLoads(), &StreamMetadataLoads::sent, &window, [&sent](QString key) { sent << key; });
    QObject::connect(&stream->metadataLoads(), &StreamMetadataLoads::cancelled, &window,
                     [&cancelled](QString key, QString reason) { cancelled.append({key, reason}); });
    CloudMount mount;
    mount.id = QStringLiteral("3");
    mount.type = QStringLiteral("webdav");
    mount.flatMode = true;
    mount.url = QStringLiteral("http://127.0.0.1:1/dav");
    ControllerRegistry::instance().tryFind<CloudMountController>()->selectStreamMount(mount);
    sql(QStringLiteral("INSERT INTO StreamTags (tag_id, library_id, tag_name) VALUES (11, 3, 'shelf')"));
    // Numbers are padded to three digits so that sorting by name gives the same order as counting:
    // "book 002" comes before "book 010". Each tag link must directly follow its book's insert,
    // since last_insert_rowid() refers to the latest row.
    for (int i = 0; i < 160; ++i) {
        const QString name = QStringLiteral("book %1").arg(i, 3, 10, QLatin1Char('0'));
        sql(QStringLiteral("INSERT INTO StreamBooks (unique_id, mount_id, name, remote_path, joinTime) VALUES (?, 3, ?, ?, '2024-1-1')"),
            {QStringLiteral("row-%1").arg(i), name, QStringLiteral("/books/") + name + QStringLiteral(".epub")});
        sql(QStringLiteral("INSERT INTO StreamBookTags (stream_book_id, tag_id) VALUES (last_insert_rowid(), 11)"));
    }
    runTask(tags->initData());
    ASSERT_TRUE(tags->isFlatTagMode());
    auto* page = place(new CategoryBookPage(nullptr, stream));
    ASSERT_EQ(page->bodyState(), "stream");
    ASSERT_EQ(page->streamCells().size(), 160);
    ASSERT_TRUE(processEventsUntil([&]() { return !sent.isEmpty(); }));
    const QStringList firstScreen = page->visibleStreamKeys();
    // Compares order as well as content: the cells ask in the order in which the page lists its
    // visible keys, and each asks once.
    EXPECT_EQ(sent, firstScreen);
    ASSERT_LT(firstScreen.size(), 80) << "only the cells in view ask";

    auto* area = page->findChild<QScrollArea*>("categoryBooksArea");
    ASSERT_NE(area, nullptr);
    // Moves the clock first and then sends one wheel notch downwards, so a smaller step means a
    // faster scroll: the distance stays the same and the time shrinks.
    const auto wheel = [&](qint64 stepMs) {
        now += stepMs;
        const QPointF at(area->viewport()->rect().center());
        QWheelEvent event(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(area->viewport(), &event);
    };
    // Thirty wheel steps 10 ms apart, more than a screen: far above 1,800 px/s.
    for (int step = 0; step < 30; ++step) {
        wheel(10);
        EXPECT_EQ(sent.size(), firstScreen.size()) << "step " << step;
    }
    // Having scrolled by more than the height of the viewport, the page has left its whole first
    // screen behind, so the cells in view now are new ones.
    ASSERT_GT(area->verticalScrollBar()->value(), area->viewport()->height());
    EXPECT_TRUE(std::any_of(cancelled.begin(), cancelled.end(), [](const auto& c) { return c.second == "not_visible"; }))
        << "cells flown past let go of their requests";
    // Still, then 150 ms after the end: the cells now in view ask, and only they.
    ASSERT_TRUE(processEventsUntil([&]() {
        now += 20;
        return sent.size() > firstScreen.size();
    }));
    // Everything sent since the first screen. The two loops check both directions: no key out of
    // view was sent, and no key in view was left out.
    const QStringList afterEnd = sent.mid(firstScreen.size());
    for (const QString& key : afterEnd) {
        EXPECT_TRUE(page->visibleStreamKeys().contains(key));
    }
    for (const QString& key : page->visibleStreamKeys()) {
        EXPECT_TRUE(sent.contains(key)) << "every cell in view has asked";
    }

    // A slow wheel, a second a step: after its first step no cell in view waits.
    ASSERT_TRUE(processEventsUntil([&]() {
        now += 20;
        return !stream->metadataLoads().isPaused();
    }));
    const int beforeSlow = int(sent.size());
    wheel(1000);
    // Stops at the first new request and gives up after 20 steps; the check below then tells which
    // of the two happened.
    for (int step = 0; step < 20 && sent.size() == beforeSlow; ++step) {
        wheel(1000);
        EXPECT_TRUE(stream->metadataLoads().waitingKeys().isEmpty()) << "step " << step;
    }
    EXPECT_GT(sent.size(), beforeSlow);

    // A fast wheel again, and the page closes while the new cells wait.
    for (int step = 0; step < 20 && stream->metadataLoads().waitingKeys().isEmpty(); ++step) {
        wheel(5);
    }
    // Copied before the page goes, because closing it empties the live list. The ASSERT makes sure
    // that there is something to cancel.
    const QStringList waiting = stream->metadataLoads().waitingKeys();
    ASSERT_FALSE(waiting.isEmpty());
    // Drops the cancellations from scrolling, so that what is recorded next comes only from
    // closing the page. Every waiting key must then appear once, in waiting order, with
    // "page_closed" as its reason.
    cancelled.clear();
    delete page;
    QList<std::pair<QString, QString>> expected;
    for (const QString& key : waiting) {
        expected.append({key, QStringLiteral("page_closed")});
    }
    EXPECT_EQ(cancelled, expected);
    EXPECT_TRUE(stream->metadataLoads().waitingKeys().isEmpty());
    // A page gone mid-scroll has ended its scroll: the loads go on for other grids.
    EXPECT_TRUE(processEventsUntil([&]() {
        now += 20;
        return !stream->metadataLoads().isPaused();
    }));
}

// A cell of the open flat library's tag has the grid's tile menu, and its entries act on
// the cell's own stored row; once the library is closed the cells offer none, since the
// menu acts through the open library. A series cell shows its book's stored cover.
TEST_F(CategoriesPagesTest, AStreamCellHasTheGridsMenuActingOnItsRowAndASeriesItsStoredCover)
{
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    // Stored covers are looked up under this path in "stream_covers", the folder that the test
    // fills below.
    stream->setDocumentsPath(documents());
    FakeStreamMounts& mounts = fakeStreamMounts();
    runAwait(mounts.initialDataReady());
    auto cloud = std::make_shared<FakeStreamCloud>();
    // The cloud has an empty root folder; the books of this test exist only as database rows.
    cloud->putFolder("/", {});
    mounts.anyMount = cloud;
    CloudMount mount{QStringLiteral("3"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
    mount.url = QStringLiteral("https://dav.example/");
    mount.account = QStringLiteral("ann");
    mount.flatMode = true;
    // Scanned a minute ago: connecting runs no scan.
    const QString identity = StreamFlatLibrary::scanIdentity(mount);
    setting(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true"));
    setting(QStringLiteral("flatLastAutoScan_") + identity, QString::number(QDateTime::currentMSecsSinceEpoch()));
    sql(QStringLiteral("INSERT INTO StreamTags (tag_id, library_id, tag_name) VALUES (11, 3, 'shelf')"));
    for (const QString name : {QStringLiteral("Alpha"), QStringLiteral("Beta")}) {
        const QString path = QStringLiteral("/books/") + name + QStringLiteral(".epub");
        // The id is generated from the mount's address, the file's path and the account, just as
        // for the series books below, where it also names the cover file. Every row starts as
        // "unread", so one change stands out.
        sql(QStringLiteral("INSERT INTO StreamBooks (unique_id, mount_id, name, remote_path, type, readStatus, joinTime) "
                           "VALUES (?, 3, ?, ?, 'epub', 'unread', '2024-1-1')"),
            {StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount()), name, path});
        sql(QStringLiteral("INSERT INTO StreamBookTags (stream_book_id, tag_id) VALUES (last_insert_rowid(), 11)"));
    }
    // A series of two books with stored covers, in the tag too.
    QDir().mkpath(documents() + QStringLiteral("/stream_covers"));
    QList<qint64> seriesBooks;
    for (const QString name : {QStringLiteral("Gamma"), QStringLiteral("Delta")}) {
        const QString path = QStringLiteral("/books/") + name + QStringLiteral(".epub");
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), path, mount.identityAccount());
        sql(QStringLiteral("INSERT INTO StreamBooks (unique_id, mount_id, name, remote_path, type, readStatus, joinTime) "
                           "VALUES (?, 3, ?, ?, 'epub', 'unread', '2024-1-1')"),
            {key, name, path});
        // Read right after the book's insert, before the tag link adds a row of its own and moves
        // last_insert_rowid() on.
        seriesBooks << value(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
        sql(QStringLiteral("INSERT INTO StreamBookTags (stream_book_id, tag_id) VALUES (?, 11)"), {seriesBooks.back()});
        // A real image is written, so the stored cover is a file that can be decoded and not
        // merely a path that exists.
        QImage picture(30, 42, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(documents() + QStringLiteral("/stream_covers/") + key + QStringLiteral(".png")));
    }
    const std::optional<qint64> series =
        runTask(DatabaseControllerStreamLibraryOperations::insertStreamSeries(3, QStringLiteral("Gamma Tales"), seriesBooks));
    ASSERT_TRUE(series);
    // Which of the two books lends its cover is read back from the series row, so the test doesn't
    // rely on the rule that picks it. An empty result would mean that cover_id matches no book.
    const QString coverKey = value(QStringLiteral("SELECT b.unique_id FROM StreamSeries s JOIN StreamBooks b "
                                                  "ON b.stream_book_id = s.cover_id WHERE s.series_id = ?"),
                                   {*series})
                                 .toString();
    ASSERT_FALSE(coverKey.isEmpty());
    const QString seriesCover = documents() + QStringLiteral("/stream_covers/") + coverKey + QStringLiteral(".png");
    // Connected once the rows are stored, as a scanned library is.
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    mounts.selectStreamMount(mount);
    runTask(tags->initData());
    auto* page = place(new CategoryBookPage(nullptr, stream));
    ASSERT_EQ(page->bodyState(), "stream");
    // Four books are in the tag, but Gamma and Delta share a series and take one cell, which
    // leaves Alpha, Beta and the series.
    ASSERT_EQ(page->streamCells().size(), 3);
    int beta = -1;
    for (int i = 0; i < page->streamCells().size(); ++i) {
        if (page->streamCells()[i].file.path == QLatin1String("/books/Beta.epub")) {
            beta = i;
        }
    }
    ASSERT_GE(beta, 0);
    // Kept so that the row changed by the menu can be matched with the cell that was clicked.
    const QString betaKey = page->streamCells()[beta].key;

    auto* grid = page->findChild<CoverCellGrid*>("categoryBooksGrid");
    ASSERT_NE(grid, nullptr);
    int seriesCells = 0;
    for (int i = 0; i < page->streamCells().size(); ++i) {
        if (page->streamCells()[i].kind == CategoryBookPage::StreamCell::Kind::flatSeries) {
            ++seriesCells;
            EXPECT_EQ(grid->cell(i).readyCoverPath, seriesCover) << "the series shows its book's stored cover";
        }
    }
    EXPECT_EQ(seriesCells, 1);
    LongPressMenuHolder* holder = grid->menuHolder();
    const QPoint at = grid->cellCenter(beta);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid->mapToGlobal(at));
    QApplication::sendEvent(grid, &click);
    ASSERT_TRUE(processEventsUntil([&]() { return holder->overlay() && holder->overlay()->menuBox()->isVisible(); }));
    QStringList shown;
    for (const LongPressMenuItem& item : holder->overlay()->shownRows()) {
        shown << item.key;
    }
    // Checks only that these entries are present, so the menu may hold others and order them
    // freely.
    for (const char* expected : {"addTo", "editInformation", "refetchInfo", "editCover", "markRead", "delete"}) {
        EXPECT_TRUE(shown.contains(QString::fromLatin1(expected))) << expected << " in " << shown.join(", ").toStdString();
    }
    QWidget* markRead = holder->overlay()->findChild<QWidget*>("markRead");
    ASSERT_NE(markRead, nullptr);
    QTest::mouseClick(markRead, Qt::LeftButton, {}, markRead->rect().center());
    // The entry's work goes on after the menu has closed, so the status is polled separately
    // below.
    processEventsUntil([&]() { return !holder->overlay(); });
    // Reads the status anew at each call, which is what lets the wait below notice the change.
    const auto statusOf = [&](const QString& name) {
        return value(QStringLiteral("SELECT readStatus FROM StreamBooks WHERE name = ?"), {name}).toString();
    };
    EXPECT_TRUE(processEventsUntil([&]() { return statusOf("Beta") == QLatin1String("read"); })) << statusOf("Beta").toStdString();
    EXPECT_EQ(value(QStringLiteral("SELECT unique_id FROM StreamBooks WHERE readStatus = 'read'")).toString(), betaKey);
    EXPECT_EQ(statusOf("Alpha"), "unread") << "only the cell's own row";

    // The page is left open and keeps its cells, so the index is still valid; only the menu keys
    // must be gone.
    stream->disconnect();
    EXPECT_TRUE(page->menuKeys(beta).isEmpty()) << "no menu acts on a library that is not open";
}

} // namespace
