/*
 * Starts library actions such as joining a series, tagging, rating, changing a cover, searching or
 * filtering, works the bottom sheets they open through their widgets, then compares database rows
 * and the controller's lists with what was done. In the usual path an action is held as a
 * QCoro::Task, sheetContent waits for the sheet, the test acts on it, and runTask finishes the
 * task before the outcome is read. That order matters because an action stays suspended while its
 * sheet or dialog is open. The fixture shares one visible page that most sheets open over; tests
 * that build their own BookRoomPage pass it as the anchor instead. Two small tests need no library
 * and run without the fixture.
 */
#include "app/generated/l10n.h"
#include "platform/controller_registry.h"
#include "app/ui/library/empty_list_state.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/database_controller/database_controller.h"
#include "platform/controller_registry.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/ui/library/book_filter_sheet.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/user_page/change_book_cover_page.h"
#include "app/user_page/edit_book_info_page.h"
#include "app/ui/library/join_series_sheet.h"
#include "app/ui/library/join_tag_sheet.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/reading_list_picker.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/database_controller/reading_list_table_operations.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_page/search_page.h"
#include "app/user_widget/sub_series_selection_sheet.h"
#include "app/user_page/sync_monitor_page.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/book_room_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/toast_recorder.h"
#include "tests/support/test_paths.h"
#include "tests/support/toast_recorder.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/more_menu_widget.h"
#include "tests/support/morphing_menu_test.h"
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include "tests/support/fake_stream_cloud.h"
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The real sheets over a real library: each test starts an action, drives the sheet it
// opens as a user would, and reads the database and the library afterwards.
class LibraryPageSheetsTest : public LibraryTest {
protected:
    // The base class goes first, since everything below runs against the library environment it
    // prepares. The texts are loaded before any sheet is built because several assertions compare
    // with literal English such as "Empty Not Allowed".
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        LibraryPageSheets::setInstance(nullptr);
        // The page has to be shown and have a size: Qt reports a child as not visible while its
        // parent is hidden, and the tests wait on isVisible() and click at positions taken from
        // the layout.
        page = std::make_unique<QWidget>();
        page->resize(900, 700);
        page->show();
    }
    void TearDown() override
    {
        // The page goes before the base class tears its environment down, the reverse of the order
        // in SetUp.
        page.reset();
        LibraryTest::TearDown();
    }

    // A fatal assertion leaves just the function it stands in, and that function must return void.
    // After a timeout the failure is recorded here and the calling test goes on with its next
    // line. Helpers that return a value call processEventsUntil themselves for the same reason.
    static void waitUntil(const std::function<bool()>& condition) { ASSERT_TRUE(processEventsUntil(condition)); }

    // Taps a filter chip as a person does; the sheet rebuilds its chips after the tap.
    static void tapChip(BookFilterSheet* sheet, const QString& name)
    {
        // The chip is looked up by object name at each tap, because a pointer kept from before an
        // earlier tap may belong to a chip the rebuild has replaced.
        auto* chip = sheet->findChild<DesktopSelectionChip*>(name);
        ASSERT_NE(chip, nullptr) << name.toStdString();
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
        // Carries out pending deleteLater calls now, so that the next findChild with the same name
        // cannot return a chip that is already on its way out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The content of type T of the sheet open over `over`, once it shows.
    template <typename T>
    T* sheetContent(QWidget* over = nullptr)
    {
        // No argument means the fixture's page. Tests that show a BookRoomPage pass that page, as
        // its sheets are found over it and not over the fixture's.
        QWidget* anchor = over ? over : page.get();
        T* content = nullptr;
        waitUntil([&]() {
            // The sheet is looked up again in each round, as it may not exist yet when the wait
            // begins. The isClosed() test keeps content of a sheet that has just been closed from
            // being taken for that of the next one. If the wait times out, the result is null.
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(anchor);
            content = sheet && !sheet->isClosed() ? sheet->findChild<T*>() : nullptr;
            return content != nullptr;
        });
        return content;
    }

    // Looks over the fixture's page alone, so it says nothing about sheets opened over a
    // BookRoomPage. A sheet that is closed but still found counts as not open.
    bool sheetOpen() const
    {
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
        return sheet && !sheet->isClosed();
    }

    // Closes the sheet without choosing anything, as a user who changes their mind. A sheet must
    // be open over the page, so tests call sheetContent first; running the action's task
    // afterwards lets it finish with no choice made.
    void dismissSheet()
    {
        DefaultModalBottomSheet::openOver(page.get())->close();
    }

    // Answers the confirmation dialog the action opens next.
    void confirmDialog()
    {
        // Waits for the dialog, then presses its first action, which is the confirming one: the
        // joins started before it are stored afterwards. The action under test must already have
        // reached the point where it asks.
        waitUntil([&]() { return DesktopDialog::topmostOver(page.get()) != nullptr; });
        QTest::mouseClick(DesktopDialog::topmostOver(page.get())->actions().at(0), Qt::LeftButton);
    }

    // Reads the row anew on each call, so a sheet is handed the state stored at that moment and
    // not a copy from the start of the test. The id must exist, since front() needs at least one
    // row.
    Book book(qint64 id) { return Book::fromMap(rows("SELECT * FROM Books WHERE book_id = ?", {id}).front()); }
    // A guarded pointer turns null when its object is destroyed, which matters to actions that
    // stay suspended while a sheet is open.
    QPointer<BookRoomPageController> lib() { return QPointer<BookRoomPageController>(&library()); }
    // A column name cannot be a bound parameter, so it is put into the statement as text and must
    // be a plain column name from the test itself; the id is bound. The row has to exist.
    QVariant column(qint64 id, const char* name)
    {
        return rows(QStringLiteral("SELECT %1 FROM Books WHERE book_id = ?").arg(QLatin1String(name)), {id}).front().value(
            QLatin1String(name));
    }

    // Owns the widget that the sheets and dialogs are opened over; made in SetUp and reset in
    // TearDown for each test.
    std::unique_ptr<QWidget> page;
};

} // namespace

TEST_F(LibraryPageSheetsTest, SeriesSheetJoinsAnExistingSeriesOrMakesANewOne)
{
    // The first book is for the new series, the other two join an existing one together, and
    // "Meadow" is there so that the search has something to leave out.
    const qint64 first = addBook({{"name", "First"}});
    const qint64 second = addBook({{"name", "Second"}});
    const qint64 third = addBook({{"name", "Third"}});
    const qint64 forest = addSeries("Forest");
    addSeries("Meadow");
    library();

    // Dismissed: nothing joins.
    QCoro::Task<> dismissed = LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{first});
    // Called for its waiting; the content is not needed. Without it there might be no sheet yet
    // for dismissSheet to close.
    sheetContent<JoinSeriesSheet>();
    dismissSheet();
    runTask(std::move(dismissed));
    // The column holds text, and the word "null" marks a book in no series. Joined books hold the
    // series id as a string, which is why the comparisons below use toString().
    EXPECT_EQ(column(first, "seriesId").toString(), "null");

    // A new series takes the book once the prompt has a name; blanks are refused and the
    // prompt stays. The library lists the series and no longer the book.
    QCoro::Task<> created = LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{first});
    auto* sheet = sheetContent<JoinSeriesSheet>();
    sheet->findChild<QPushButton*>("joinSeriesCreate")->click();
    // The prompt is a dialog of its own over the page, not part of the sheet, and appears some
    // time after the click, so it has to be waited for.
    waitUntil([&]() { return DesktopDialog::topmostOver(page.get()) != nullptr; });
    DesktopDialog* prompt = DesktopDialog::topmostOver(page.get());
    auto* nameField = prompt->findChild<OutlinedTextField*>("joinSeriesNameField")->lineEdit();
    {
        // Created before the click so that it is in place when the toast comes, and limited to
        // this block so that it covers the refused name alone.
        ToastRecorder toasts;
        nameField->setText("   ");
        prompt->findChild<QPushButton*>("joinSeriesNameConfirm")->click();
        waitUntil([&]() { return toasts.saw(S::texts().emptyToast()); });
        EXPECT_FALSE(prompt->isClosed());
    }
    // The blanks around the name are dropped before storing: "  Saga " is found below by an exact
    // match on 'Saga'.
    nameField->setText("  Saga ");
    prompt->findChild<QPushButton*>("joinSeriesNameConfirm")->click();
    // Making a new series asks for no further confirmation, so the task can be finished straight
    // after the prompt. Joining an existing series, further down, needs confirmDialog first.
    runTask(std::move(created));
    const SqlRows saga = rows("SELECT series_id FROM Series WHERE series_name = 'Saga'");
    // Exactly one row shows that the refused blank name left no series behind under this name and
    // that the accepted one was stored once; front() below relies on it too.
    ASSERT_EQ(saga.size(), 1);
    EXPECT_EQ(column(first, "seriesId").toString(), saga.front().value("series_id").toString());
    EXPECT_FALSE(ids(library().bookList()).contains(first));
    QStringList listed;
    for (const QVariantMap& row : library().seriesList()) {
        listed << row.value("series_name").toString();
    }
    EXPECT_TRUE(listed.contains("Saga"));

    // An existing series, found through the search box and tapped in the grid, after the
    // confirmation.
    QCoro::Task<> joined = LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{second, third});
    sheet = sheetContent<JoinSeriesSheet>();
    auto* search = sheet->findChild<CapsuleSearchBox*>("joinSeriesSearch");
    // Real key presses into the field, in capitals. Of "Forest", "Meadow" and "Saga" just "Forest"
    // contains "for" when case is ignored, so one cell stays and cell 0 can be tapped without
    // looking for it.
    QTest::keyClicks(search->field(), "FOR");
    CoverCellGrid* grid = sheet->findChild<CoverCellGrid*>("joinSeriesGrid");
    ASSERT_EQ(grid->count(), 1);
    EXPECT_EQ(grid->cell(0).book.name, "Forest");
    EXPECT_TRUE(grid->cell(0).series);
    // cellCenter is worked out from the grid's geometry, so the click waits until the grid is
    // visible and has a width.
    waitUntil([&]() { return grid->isVisible() && grid->width() > 0; });
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellCenter(0));
    confirmDialog();
    runTask(std::move(joined));
    // One tap and one confirmation move both books handed to the action, so each is checked.
    EXPECT_EQ(column(second, "seriesId").toString(), QString::number(forest));
    EXPECT_EQ(column(third, "seriesId").toString(), QString::number(forest));

    // A series split into sub-series asks which one; dismissing that step joins nothing.
    const qint64 epic = addSeries("Epic");
    // Two sub-series of "Epic": 40 is the default one and 41 the other. Choosing 41 later proves
    // that the choice is stored and not simply the default.
    sql("INSERT INTO SubSeries (sub_series_id, series_id, name, is_default) VALUES (40, ?, 'Main', 1), (41, ?, 'Part two', 0)",
        {epic, epic});
    const qint64 fourth = addBook({{"name", "Fourth"}});
    auto pickEpic = [&]() {
        auto* content = sheetContent<JoinSeriesSheet>();
        // choose() takes an index into the rows shown at the moment, so the row is found by name
        // first and does not depend on the order of the series. If "Epic" were not listed, nothing
        // would be chosen and the wait below would time out.
        for (int i = 0; i < content->shownRows().size(); ++i) {
            if (content->shownRows()[i].value("series_name") == "Epic") {
                content->choose(i);
                break;
            }
        }
        // Returns once the sheet over the page holds the second step, the list of sub-series;
        // until then the lookup finds no such child.
        return sheetContent<SubSeriesSelectionSheet>();
    };
    QCoro::Task<> undecided = LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{fourth});
    auto* subSheet = pickEpic();
    EXPECT_EQ(subSheet->shownIds(), (QList<qint64>{40, 41}));
    // Leaving the second step ends the whole action: the task finishes with no confirmation asked,
    // although a series had been tapped.
    dismissSheet();
    runTask(std::move(undecided));
    EXPECT_EQ(column(fourth, "seriesId").toString(), "null");

    // The book is still in no series after the dismissed attempt, so it can be used again to go
    // through to the end.
    QCoro::Task<> intoPart = LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{fourth});
    pickEpic()->choose(41);
    confirmDialog();
    runTask(std::move(intoPart));
    // Both columns are checked, because a book in a sub-series keeps the id of the series as well
    // as that of the part.
    EXPECT_EQ(column(fourth, "seriesId").toString(), QString::number(epic));
    EXPECT_EQ(column(fourth, "sub_series_id").toLongLong(), 41);
}

TEST_F(LibraryPageSheetsTest, SeriesSheetFiltersIgnoringCaseAndSaysWhyNothingShows)
{
    // The fourth row has neither a name nor a usable book count. It must still be listed, with an
    // empty name, and being last it is the one looked at after the loop.
    const QList<QVariantMap> offered = {{{"series_id", 1}, {"series_name", "Abc"}, {"cover_id", 0}, {"book_count", 2}},
                                        {{"series_id", 2}, {"series_name", "xAB"}, {"cover_id", 0}, {"book_count", 1}},
                                        {{"series_id", 3}, {"series_name", "Other"}, {"cover_id", 0}, {"book_count", 3}},
                                        {{"series_id", 4}, {"cover_id", 0}, {"book_count", QVariant()}}};
    struct Case {
        const char* filter;
        QStringList shown;
    };
    // The filter is trimmed and compared without case: "  AB " becomes "ab" and finds "Abc" and
    // "xAB", the second in the middle of the word. "   " trims to nothing and so lists all four
    // rows, while "zzz" leaves none.
    const Case cases[] = {{"", {"Abc", "xAB", "Other", ""}},
                          {"ab", {"Abc", "xAB"}},
                          {"  AB ", {"Abc", "xAB"}},
                          {"   ", {"Abc", "xAB", "Other", ""}},
                          {"zzz", {}}};
    // Built directly, without a page or an action, as the filter needs neither. The second
    // argument says whether there are books to put in a new series; the last part of the test
    // passes false.
    JoinSeriesSheet sheet(offered, true, documents());
    for (const Case& c : cases) {
        sheet.setFilter(c.filter);
        QStringList shown;
        for (const QVariantMap& row : sheet.shownRows()) {
            shown << row.value("series_name").toString();
        }
        EXPECT_EQ(shown, c.shown) << c.filter;
        EXPECT_EQ(sheet.grid()->count(), c.shown.size()) << c.filter;
        auto* empty = sheet.findChild<EmptyListState*>("joinSeriesEmpty");
        // The empty state may not exist or may exist hidden, and both count as not shown. It must
        // be visible exactly when no row is left.
        EXPECT_EQ(empty != nullptr && !empty->isHidden(), c.shown.isEmpty()) << c.filter;
        if (empty && c.shown.isEmpty()) {
            EXPECT_EQ(empty->message(), S::texts().noSearchResult());
        }
    }
    // A count that is not known draws no count mark but is still a series tile.
    sheet.setFilter("");
    EXPECT_TRUE(sheet.grid()->cell(sheet.grid()->count() - 1).series);
    EXPECT_FALSE(sheet.grid()->cell(sheet.grid()->count() - 1).seriesBookCount.has_value());

    // Nothing offered at all gives another message than a filter without a match.
    JoinSeriesSheet none({}, true, documents());
    ASSERT_NE(none.findChild<EmptyListState*>("joinSeriesEmpty"), nullptr);
    EXPECT_EQ(none.findChild<EmptyListState*>("joinSeriesEmpty")->message(), S::texts().noAvailableSeries());

    // Without books there is nothing to put in a new series: the toast, no prompt.
    ToastRecorder toasts;
    // Running create() straight through also proves that no prompt waits for an answer, since the
    // task could not finish if one did.
    JoinSeriesSheet withoutBooks(offered, false, documents());
    runTask(withoutBooks.create());
    EXPECT_TRUE(toasts.saw(S::texts().emptyBookToast()));
    EXPECT_EQ(DesktopDialog::topmostOver(page.get()), nullptr);
}

TEST_F(LibraryPageSheetsTest, TagSheetLinksChosenTagsAndFollowsTheTagList)
{
    // The tag added next has no books and is called "tag 7", the name the sheet is later asked to
    // make a second time.
    const qint64 a = addBook({{"name", "A"}});
    addTag(7, {});
    library();
    // The registry takes ownership of the controller; the raw pointer it returns stays usable as
    // long as the controller is registered.
    TagBookPageController* tags = ControllerRegistry::instance().put(std::make_unique<TagBookPageController>());
    // Reads the links from the database and not from the sheet, sorted by name so that the order
    // of tapping does not matter.
    auto linked = [&]() {
        QStringList names;
        for (const SqlRow& row : rows("SELECT t.tag_name FROM Book_Tags bt JOIN Tags t ON t.tag_id = bt.tag_id "
                                      "WHERE bt.book_id = ? ORDER BY t.tag_name",
                                      {a})) {
            names << row.value("tag_name").toString();
        }
        return names;
    };
    // The chip is asked for by tag id on each tap, because the list is rebuilt when tags are added
    // and an older pointer might be gone. The assertion leaves just the lambda.
    auto tap = [](JoinTagSheet* sheet, qint64 id) {
        DesktopSelectionChip* chip = sheet->chip(id);
        ASSERT_NE(chip, nullptr) << id;
        QTest::mouseClick(chip, Qt::LeftButton, {}, chip->rect().center());
    };
    // Sorted by label, which makes the comparisons independent of where a chip is placed. Capitals
    // sort before small letters, so "Fresh" comes before "tag 7".
    auto shownChips = [](JoinTagSheet* sheet) {
        QStringList labels;
        for (DesktopSelectionChip* chip : sheet->findChildren<DesktopSelectionChip*>()) {
            labels << chip->label();
        }
        labels.sort();
        return labels;
    };
    // Names the tag in the prompt "Create Label" opens.
    auto createNamed = [&](JoinTagSheet* sheet, const QString& name) {
        // Returns right after the confirming click, before the answer is in. Callers wait for the
        // toast or for the new chip themselves.
        sheet->findChild<QPushButton*>("joinTagCreate")->click();
        waitUntil([&]() { return DesktopDialog::topmostOver(page.get()) != nullptr; });
        DesktopDialog* prompt = DesktopDialog::topmostOver(page.get());
        prompt->findChild<OutlinedTextField*>("joinTagNameField")->lineEdit()->setText(name);
        prompt->findChild<QPushButton*>("joinTagNameConfirm")->click();
    };

    QCoro::Task<> dismissed = LibraryBookActions::addBookToTag(page.get(), lib(), tags, QList<qint64>{a});
    // A chip is tapped before the sheet is dismissed, to show that a choice made on the sheet is
    // not stored until it is confirmed.
    tap(sheetContent<JoinTagSheet>(), 7);
    dismissSheet();
    runTask(std::move(dismissed));
    EXPECT_TRUE(linked().isEmpty());

    QCoro::Task<> tagged = LibraryBookActions::addBookToTag(page.get(), lib(), tags, QList<qint64>{a});
    auto* sheet = sheetContent<JoinTagSheet>();
    auto* add = sheet->findChild<QPushButton*>("joinTagConfirm");
    EXPECT_FALSE(add->isEnabled());
    {
        // A name in use is refused and lists nothing new.
        ToastRecorder toasts;
        // The name equals that of an existing tag, so the prompt's answer is a toast and the list
        // keeps its single chip.
        createNamed(sheet, "tag 7");
        waitUntil([&]() { return toasts.saw(S::texts().labelToast()); });
        EXPECT_EQ(shownChips(sheet), QStringList({"tag 7"}));
    }
    {
        // A new tag is listed at once, not chosen, and the search is emptied.
        ToastRecorder toasts;
        // "TAG" would hide a tag called "Fresh", so the new chip can be listed only if creating it
        // also empties the search. This is checked again on the field below.
        QTest::keyClicks(sheet->findChild<CapsuleSearchBox*>("joinTagSearch")->field(), "TAG");
        createNamed(sheet, "  Fresh ");
        // The toast and the relisting may arrive in either order, so the wait ends when both have
        // happened.
        waitUntil([&]() { return toasts.saw(S::texts().createSuccess()) && shownChips(sheet).size() == 2; });
        EXPECT_EQ(shownChips(sheet), QStringList({"Fresh", "tag 7"}));
        EXPECT_TRUE(sheet->findChild<CapsuleSearchBox*>("joinTagSearch")->field()->text().isEmpty());
    }
    // The id is given out by the database, so it is looked up by the trimmed name.
    const qint64 fresh = rows("SELECT tag_id FROM Tags WHERE tag_name = 'Fresh'").front().value("tag_id").toLongLong();
    EXPECT_FALSE(sheet->isSelected(fresh));
    // "Add Tag" waits for a chosen chip and goes off again without one.
    tap(sheet, fresh);
    EXPECT_TRUE(add->isEnabled());
    // The second tap takes the choice back, which leaves no chip chosen.
    tap(sheet, fresh);
    EXPECT_FALSE(add->isEnabled());
    // A tag made elsewhere while the sheet is open shows up too.
    sql("INSERT INTO Tags (tag_id, tag_name) VALUES (30, 'Elsewhere')");
    // The row was inserted behind the controller's back, so the change has to be announced before
    // the open sheet can list it.
    TagBookPageController::tagsChanged();
    waitUntil([&]() { return sheet->chip(30) != nullptr; });
    // Chosen after the list was rebuilt. Tag 30 is listed but not tapped, so it must be missing
    // from the links checked at the end.
    tap(sheet, fresh);
    tap(sheet, 7);
    add->click();
    // Adding tags to a stored book asks for a confirmation after the sheet. The joinTags calls
    // further down hand the choice back to the caller and ask for none.
    confirmDialog();
    runTask(std::move(tagged));
    EXPECT_EQ(linked(), QStringList({"Fresh", "tag 7"}));

    // Chosen before (the import sheet opened again): marked and given back, unless the
    // tag is gone.
    QCoro::Task<std::optional<SelectedTagsResult>> again = LibraryPageSheets::instance().joinTags(page.get(), tags, {7, 999});
    sheet = sheetContent<JoinTagSheet>();
    // Tag 7 exists and opens selected; 999 has no row. Confirming without a further tap therefore
    // gives back 7 alone, with its name at the same position in tagNames.
    EXPECT_TRUE(sheet->chip(7)->isSelected());
    sheet->findChild<QPushButton*>("joinTagConfirm")->click();
    const std::optional<SelectedTagsResult> kept = runTask(std::move(again));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->tagIds, QList<qint64>({7}));
    EXPECT_EQ(kept->tagNames, QStringList({"tag 7"}));

    // The filter ignores case; no match and no tags at all say so.
    QCoro::Task<std::optional<SelectedTagsResult>> filtering = LibraryPageSheets::instance().joinTags(page.get(), tags);
    sheet = sheetContent<JoinTagSheet>();
    sheet->setFilter("FRE");
    EXPECT_EQ(shownChips(sheet), QStringList({"Fresh"}));
    sheet->setFilter("nothing like it");
    EXPECT_TRUE(shownChips(sheet).isEmpty());
    EXPECT_EQ(sheet->findChild<EmptyListState*>("joinTagEmpty")->message(), S::texts().noSearchResult());
    // Removing the rows changes nothing on the sheet by itself; the controller reloads once told.
    // Its list must be empty before the filter is cleared, or the sheet could still be showing the
    // old tags.
    sql("DELETE FROM Tags");
    TagBookPageController::tagsChanged();
    waitUntil([&]() { return tags->tags.isEmpty(); });
    // With the filter empty, the missing chips can no longer be put down to the search, so the
    // message changes from "no result" to "no label".
    sheet->setFilter("");
    waitUntil([&]() { return sheet->findChild<EmptyListState*>("joinTagEmpty") != nullptr; });
    EXPECT_EQ(sheet->findChild<EmptyListState*>("joinTagEmpty")->message(), S::texts().noLabel());
    dismissSheet();
    // A dismissed sheet gives no value at all, which callers can tell apart from a confirmed
    // result that holds tags.
    EXPECT_FALSE(runTask(std::move(filtering)).has_value());
}

// A flat library's books take only the tags of its own table: without a tag list that
// follows the library (none handed, or one over the local library) no sheet opens.
TEST_F(LibraryPageSheetsTest, AFlatLibraryTagSheetOpensOnlyOverAListFollowingIt)
{
    // The local library has a tag to offer, so the refusal below cannot come from an empty list.
    addTag(7, {});
    library();
    TagBookPageController* local = ControllerRegistry::instance().put(std::make_unique<TagBookPageController>());
    // Both cases must be refused: a null pointer, and a list that exists but follows the local
    // library.
    const struct Case {
        const char* name;
        QPointer<TagBookPageController> tags;
    } cases[] = {
        {"no tag list", nullptr},
        {"the local library's tag list", local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The task is run to its end with no user input. That it finishes shows that no sheet is
        // waiting, and the checks below confirm it.
        const std::optional<SelectedTagsResult> answer =
            runTask(LibraryPageSheets::instance().joinStreamTags(page.get(), c.tags, 5));
        EXPECT_FALSE(answer.has_value());
        EXPECT_FALSE(sheetOpen());
    }
}

TEST_F(LibraryPageSheetsTest, RatingAndInformationEditorsStoreWhatTheLibraryShows)
{
    const qint64 id = addBook({{"name", "Old name"}, {"author", "Old author"}, {"describe", "Old text"}});
    library();
    LibraryPageSheets& sheets = LibraryPageSheets::instance();

    // Dismissed editors change nothing and answer so.
    QCoro::Task<bool> rating = sheets.rateBook(page.get(), book(id));
    // A value that would be visible if it were stored: the rating must still be 0 after the sheet
    // is dismissed.
    sheetContent<BookRatingEditor>()->setStars(5);
    dismissSheet();
    EXPECT_FALSE(runTask(std::move(rating)));
    QCoro::Task<bool> info = sheets.editBookInfo(page.get(), book(id));
    sheetContent<EditBookInfoPage>()->findChild<QLineEdit*>("editBookName")->setText("Dropped");
    dismissSheet();
    // The bool result tells the caller whether something was saved; dismissing gives false for
    // both editors.
    EXPECT_FALSE(runTask(std::move(info)));
    EXPECT_EQ(column(id, "rating").toDouble(), 0.0);
    EXPECT_EQ(column(id, "name").toString(), "Old name");

    rating = sheets.rateBook(page.get(), book(id));
    auto* editor = sheetContent<BookRatingEditor>();
    // click() gives the whole star, here 4. Half stars depend on where in the star the mouse lands
    // and are covered by the editor's own test.
    editor->findChild<QToolButton*>("ratingStar4")->click();
    editor->findChild<QPlainTextEdit*>("ratingReview")->setPlainText("Worth a reread");
    editor->findChild<QPushButton*>("ratingSave")->click();
    EXPECT_TRUE(runTask(std::move(rating)));
    EXPECT_FALSE(sheetOpen());
    // The controller's list is loaded again, so the checks see what the library would show and not
    // what the editor still holds. There is one book, so front() is the edited one.
    runTask(library().getBookList());
    EXPECT_EQ(library().bookList().front().rating, 4.0);
    EXPECT_EQ(library().bookList().front().review, "Worth a reread");

    // The editor opens on the stored rating; clearing it stores 0.
    rating = sheets.rateBook(page.get(), book(id));
    editor = sheetContent<BookRatingEditor>();
    // The book is read again for this sheet, which is why the editor opens with the 4 stored
    // above.
    EXPECT_EQ(editor->stars(), 4);
    // Clearing changes just the editor; the 0 reaches the database with the save that follows.
    editor->findChild<QPushButton*>("ratingClear")->click();
    editor->findChild<QPushButton*>("ratingSave")->click();
    EXPECT_TRUE(runTask(std::move(rating)));
    EXPECT_EQ(column(id, "rating").toDouble(), 0.0);

    info = sheets.editBookInfo(page.get(), book(id));
    auto* fields = sheetContent<EditBookInfoPage>();
    EXPECT_EQ(fields->findChild<QLineEdit*>("editBookAuthor")->text(), "Old author");
    // save() is awaited directly, so the refusal is complete when the label is read. A blank name
    // leaves the stored row as it was and keeps the sheet open for another try.
    fields->findChild<QLineEdit*>("editBookName")->setText("   ");
    runTask(fields->save());
    EXPECT_EQ(fields->findChild<QLabel*>("editBookError")->text(), "Empty Not Allowed");
    EXPECT_EQ(column(id, "name").toString(), "Old name");
    EXPECT_TRUE(sheetOpen());
    fields->findChild<QLineEdit*>("editBookName")->setText("New name");
    fields->findChild<QLineEdit*>("editBookAuthor")->setText("New author");
    // The line break has to survive saving and reloading, as the description may span several
    // lines.
    fields->findChild<QPlainTextEdit*>("editBookDescribe")->setPlainText("Two\nlines");
    fields->findChild<QPushButton*>("editBookSave")->click();
    EXPECT_TRUE(runTask(std::move(info)));
    runTask(library().getBookList());
    EXPECT_EQ(library().bookList().front().name, "New name");
    EXPECT_EQ(library().bookList().front().author, "New author");
    EXPECT_EQ(library().bookList().front().describe, "Two\nlines");
}

TEST_F(LibraryPageSheetsTest, CoverSheetStoresACopyAndRefusesABrokenImage)
{
    // setCover is a text column, and "false" stands for a book without a chosen cover. A
    // successful change must turn it into something else.
    const qint64 id = addBook({{"name", "Covered"}, {"setCover", "false"}});
    library();
    // The cover of a book is kept under its id: for id 12 the path ends in /image/12.jpg.
    const QString cover = documents() + "/image/" + QString::number(id) + ".jpg";
    // The picked image lies in a directory outside the library's documents, so that it can be
    // deleted later to prove that the cover does not depend on it.
    QTemporaryDir picked;
    ASSERT_TRUE(picked.isValid());
    const QString source = picked.filePath("picked.jpg");
    ASSERT_TRUE(QFile::copy(fixturePath("pdf_images/page1.jpg"), source));

    QCoro::Task<> changing = LibraryPageSheets::instance().changeCover(page.get(), lib(), book(id), documents());
    auto* changer = sheetContent<ChangeBookCoverPage>();
    // Both refusals run against the same open sheet, which shows that a failed image leaves it
    // usable for the next one.
    struct Refused {
        const char* name;
        QString path;
    };
    const Refused refused[] = {
        {"broken image", fixturePath("library_sheets/broken.png")},
        {"missing file", picked.filePath("missing.png")},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        // A refusal must leave no trace: no cover file, the row unchanged and the sheet still
        // open. Just the start of the message is compared, as the rest depends on the reason.
        EXPECT_FALSE(runTask(changer->applyImage(r.path)));
        EXPECT_TRUE(changer->errorText().startsWith("Load Failed: ")) << changer->errorText().toStdString();
        EXPECT_FALSE(QFile::exists(cover));
        EXPECT_EQ(column(id, "setCover").toString(), "false");
        EXPECT_TRUE(sheetOpen());
    }

    // Success closes the sheet by itself, so the action's task finishes without dismissSheet.
    EXPECT_TRUE(runTask(changer->applyImage(source)));
    runTask(std::move(changing));
    EXPECT_FALSE(sheetOpen());
    EXPECT_TRUE(QFile::exists(cover));
    EXPECT_NE(column(id, "setCover").toString(), "false");
    // The cover is the app's own copy: the picked file may go.
    ASSERT_TRUE(QFile::remove(source));
    // Loading the image proves that the copy can be decoded, not merely that a file of that name
    // exists.
    EXPECT_FALSE(QImage(cover).isNull());
}

TEST_F(LibraryPageSheetsTest, ClearBringsBackTheFirstCoverAfterEachRoundOfChanges)
{
    const QString images = documents() + "/image";
    // QFile::copy does not create missing folders, so the image folder must exist before the first
    // cover is put there.
    QDir().mkpath(images);
    // The colour and the setCover flag are part of the first state: restoring has to bring back
    // the row as well as the picture.
    const qint64 id = addBook({{"name", "Covered"}, {"setCover", "false"}, {"themeColor", "0xff112233"}});
    const QString cover = images + "/" + QString::number(id) + ".jpg";
    // The first cover is set aside next to the current one, under the same id with the ending
    // .bak.
    const QString backup = images + "/" + QString::number(id) + ".bak";
    ASSERT_TRUE(QFile::copy(fixturePath("pdf_images/page1.jpg"), cover));
    // A file that cannot be opened gives an empty array, which cannot equal the bytes of the first
    // cover; a missing file therefore fails the comparison.
    const auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Taken before any change, as the reference for each later comparison.
    const QByteArray first = bytesOf(cover);
    const auto picked = [&](const char* fixture) {
        QFile file(fixturePath(fixture));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    BookRoomPageController& books = library();

    // Two changes in each round show that the second does not overwrite the backup with the
    // picture set by the first. The second round shows that a restore, which uses up the backup,
    // lets a new one be made from the first cover again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        runTask(books.setBookCover(book(id), picked("pdf_images/rgb.png")));
        runTask(books.setBookCover(book(id), picked("pdf_images/palette.png")));
        ASSERT_EQ(bytesOf(backup), first);
        ChangeBookCoverPage sheet(book(id), documents(), &books);
        // The sheet finds out after it is built whether there is something to restore, so the
        // button cannot be checked at once.
        waitUntil([&]() { return sheet.isRestorable(); });
        EXPECT_FALSE(sheet.findChild<QPushButton*>("coverClear")->isHidden());
        EXPECT_TRUE(runTask(sheet.restoreCover()));
        EXPECT_EQ(bytesOf(cover), first);
        // The backup must go with the restore; with no backup left the sheet has nothing to
        // restore and hides its button.
        EXPECT_FALSE(QFile::exists(backup));
        EXPECT_EQ(column(id, "themeColor").toString(), "0xff112233");
        EXPECT_EQ(column(id, "setCover").toString(), "false");
        EXPECT_FALSE(sheet.isRestorable());
        EXPECT_TRUE(sheet.findChild<QPushButton*>("coverClear")->isHidden());
        EXPECT_FALSE(sheet.isBusy());
    }

    // A cover that cannot be replaced (here a folder in its place) keeps the backup and the
    // row, says why, and leaves the sheet usable.
    runTask(books.setBookCover(book(id), picked("pdf_images/rgb.png")));
    // Remembered after the change, so that the failed restore can be shown to have left the row as
    // it stood just before.
    const QString changedColour = column(id, "themeColor").toString();
    ASSERT_TRUE(QFile::remove(cover));
    // The folder holds another folder, so it is not empty: neither a file replacement nor a plain
    // directory removal can clear the path.
    ASSERT_TRUE(QDir().mkpath(cover + "/blocked"));
    ChangeBookCoverPage blocked(book(id), documents(), &books);
    waitUntil([&]() { return blocked.isRestorable(); });
    EXPECT_FALSE(runTask(blocked.restoreCover()));
    EXPECT_TRUE(blocked.errorText().startsWith("Load Failed: ")) << blocked.errorText().toStdString();
    // The backup is the sole copy of the first cover now, so a failed restore must leave it in
    // place. The enabled button below means the user can try again.
    EXPECT_EQ(bytesOf(backup), first);
    EXPECT_EQ(column(id, "themeColor").toString(), changedColour);
    EXPECT_NE(column(id, "setCover").toString(), "false");
    EXPECT_FALSE(blocked.isBusy());
    EXPECT_TRUE(blocked.isRestorable());
    EXPECT_TRUE(blocked.findChild<QPushButton*>("coverClear")->isEnabled());
}

TEST(BookRatingEditorAlone, HalfStarTapsClearingAndTheReviewLimit)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    // The list and the flag are captured by reference by the editor's save callback, so they are
    // declared before the editor and outlive it.
    QList<std::pair<double, QString>> stored;
    bool fail = false;
    BookRatingEditor editor(7, "  kept  ", [&](double rating, QString review) -> QCoro::Task<> {
        // Throwing before the append means that a failed save leaves no entry in the list. The
        // exception travels through the coroutine to whoever awaits the save.
        if (fail) {
            throw StateError(QStringLiteral("disk full"));
        }
        stored.append({rating, review});
        co_return;
    });
    // The taps below use each star's width, so the editor needs a size and must be laid out first.
    editor.resize(600, 400);
    editor.show();
    EXPECT_EQ(editor.stars(), 5.0); // out of range opens clamped
    // One row per tap: the star, the half that is hit, the rating it gives, and how it is written
    // and drawn.
    const struct {
        int star;
        bool rightHalf;
        double rating;
        const char* value;
        const char* glyphs;
    } taps[] = {
        {1, false, 0.5, "0.5 / 5.0", "⯪☆☆☆☆"},
        {3, false, 2.5, "2.5 / 5.0", "★★⯪☆☆"},
        {3, true, 3.0, "3.0 / 5.0", "★★★☆☆"},
        {5, true, 5.0, "5.0 / 5.0", "★★★★★"},
    };
    auto* value = editor.findChild<QLabel*>("ratingValue");
    for (const auto& t : taps) {
        SCOPED_TRACE(t.rating);
        auto* star = editor.findChild<QToolButton*>(QStringLiteral("ratingStar%1").arg(t.star));
        // A quarter of the width lands in the left half and gives the star's number less one half:
        // star 3 gives 2.5. Three quarters lands in the right half and gives the whole number,
        // 3.0.
        const int x = t.rightHalf ? star->width() * 3 / 4 : star->width() / 4;
        QTest::mouseClick(star, Qt::LeftButton, {}, QPoint(x, star->height() / 2));
        EXPECT_EQ(editor.stars(), t.rating);
        EXPECT_EQ(value->text(), t.value);
        EXPECT_EQ(BookRatingStars::glyphs(editor.stars()), QString::fromUtf8(t.glyphs));
    }
    // A remainder below one half draws no half star: 3.4 shows three full stars and not three and
    // a half.
    EXPECT_EQ(BookRatingStars::glyphs(3.4), "★★★☆☆");
    auto* clear = editor.findChild<QPushButton*>("ratingClear");
    EXPECT_TRUE(clear->isEnabled());
    clear->click();
    EXPECT_EQ(value->text(), S::texts().noRating());
    // With no rating left there is nothing more to clear, so the button goes off.
    EXPECT_FALSE(clear->isEnabled());

    auto* review = editor.findChild<QPlainTextEdit*>("ratingReview");
    // Exactly at the limit: the next key press must add nothing, and the counter shows 1000 of
    // 1000.
    review->setPlainText(QString(1000, u'a'));
    QTest::keyClick(review, Qt::Key_B);
    EXPECT_EQ(review->toPlainText(), QString(1000, u'a'));
    EXPECT_EQ(editor.findChild<QLabel*>("ratingReviewCounter")->text(), "1000/1000");

    // A failed save leaves "Save" usable; the next one stores the trimmed review.
    fail = true;
    review->setPlainText("   ");
    // save() passes the callback's exception on and resets its saving state on the way; otherwise
    // the button would stay off and the retry below would be impossible.
    EXPECT_THROW(runTask(editor.save()), StateError);
    EXPECT_FALSE(editor.isSaving());
    EXPECT_TRUE(editor.findChild<QPushButton*>("ratingSave")->isEnabled());
    fail = false;
    // The spy is attached after the failed attempt and so counts the signals of the successful
    // save alone.
    QSignalSpy saved(&editor, &BookRatingEditor::saved);
    runTask(editor.save());
    // One entry, from the second attempt. Its rating is 0 because the stars were cleared above,
    // and the three blanks of the review trim to an empty string.
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front(), std::make_pair(0.0, QString()));
    EXPECT_EQ(saved.count(), 1);
}

TEST_F(LibraryPageSheetsTest, ReadingListPickerPutsBooksOnAListOfTheirScope)
{
    // One open and one private book, because reading lists are kept apart by this flag.
    const qint64 open = addBook({{"name", "Open"}});
    const qint64 hidden = addBook({{"name", "Hidden"}, {"isPrivate", 1}});
    library();
    // Collects members by list name alone, so two lists called "Later", one open and one private,
    // are read together. That is why the later checks expect both books.
    auto members = [&](const QString& list) {
        QList<qint64> found;
        for (const SqlRow& row : rows("SELECT m.book_id FROM ReadingListBooks m JOIN ReadingLists l ON l.list_id = m.list_id "
                                      "WHERE l.name = ? ORDER BY m.book_id",
                                      {list})) {
            found << row.value("book_id").toLongLong();
        }
        return found;
    };

    QCoro::Task<> dismissed = LibraryBookActions::pickReadingListFor(page.get(), book(open));
    sheetContent<ReadingListPicker>();
    dismissSheet();
    runTask(std::move(dismissed));
    EXPECT_TRUE(rows("SELECT * FROM ReadingListBooks").isEmpty());

    // The name dialog: a taken name keeps it open with the reason; a new one makes the
    // list and puts the book on it at once.
    auto nameList = [&](ReadingListPicker* picker, const QString& text) {
        DesktopDialog* dialog = nullptr;
        // This dialog is looked up over the picker, not over the page. EXPECT is used because the
        // lambda returns a value, which a fatal assertion does not allow.
        EXPECT_TRUE(processEventsUntil([&]() { return (dialog = DesktopDialog::topmostOver(picker)) != nullptr; }));
        auto* field = dialog->findChild<OutlinedTextField*>("readingListName");
        field->lineEdit()->setText(text);
        dialog->findChild<QPushButton*>("readingListNameConfirm")->click();
        // Guarded pointers, because an accepted name closes the dialog and the caller may look at
        // it afterwards.
        return std::make_pair(QPointer<DesktopDialog>(dialog), QPointer<OutlinedTextField>(field));
    };
    runTask(ReadingListTableOperations::createReadingList(ReadingListScope::local(false), "Taken"));
    QCoro::Task<> picked = LibraryBookActions::pickReadingListFor(page.get(), book(open));
    auto* picker = sheetContent<ReadingListPicker>();
    // The lists are loaded after the sheet shows, so the test waits for "Taken" before going on.
    ASSERT_TRUE(processEventsUntil([&]() { return picker->visibleLists().size() == 1; }));
    {
        QCoro::Task<> creating = picker->create();
        // Trimmed, "  Taken " is the name of the list made above, and is refused. The check takes
        // time, so the error text is waited for.
        auto [dialog, field] = nameList(picker, "  Taken ");
        ASSERT_TRUE(processEventsUntil([&]() { return !field->errorText().isEmpty(); }));
        EXPECT_EQ(field->errorText(), "Enter a name that is unique in this library");
        field->lineEdit()->setText("   ");
        dialog->findChild<QPushButton*>("readingListNameConfirm")->click();
        EXPECT_EQ(field->errorText(), "Enter a name that is unique in this library");
        // Closing the name dialog ends create() without a new list, while the picker under it
        // stays open for another try.
        dialog->close();
        runTask(std::move(creating));
        EXPECT_TRUE(sheetOpen());
    }
    QCoro::Task<> creating = picker->create();
    nameList(picker, "Later");
    // A list made here takes the book and closes the picker, so both tasks finish in turn: first
    // the creation, then the action that opened the picker.
    runTask(std::move(creating));
    runTask(std::move(picked));
    EXPECT_FALSE(sheetOpen());
    EXPECT_EQ(members("Later"), QList<qint64>({open}));

    // A private book sees only private lists, and a list keeps a book once.
    QCoro::Task<> privately = LibraryBookActions::pickReadingListFor(page.get(), book(hidden));
    picker = sheetContent<ReadingListPicker>();
    // An empty list alone would also be true before loading has finished, so the wait asks for the
    // picker to be idle and its search box to exist as well.
    ASSERT_TRUE(processEventsUntil([&]() { return !picker->isBusy() && picker->searchBox() && picker->visibleLists().isEmpty(); }));
    QCoro::Task<> creatingPrivate = picker->create();
    // The same name is accepted here although an open list has it: names must be unique within
    // their own scope, and this one is private.
    nameList(picker, "Later");
    runTask(std::move(creatingPrivate));
    runTask(std::move(privately));
    EXPECT_EQ(members("Later"), QList<qint64>({open, hidden}));
    EXPECT_EQ(rows("SELECT * FROM ReadingLists WHERE is_private = 1").size(), 1);

    // From the selection: the search narrows the cards; success ends selection mode and
    // empties the selection.
    library().isSelectMode = true;
    // The same book twice, and it is already on "Later": the list must still hold it once
    // afterwards.
    library().selectedBooks = {book(open), book(open)};
    QCoro::Task<> selected = LibraryBookActions::addSelectedBooksToReadingList(page.get(), lib());
    picker = sheetContent<ReadingListPicker>();
    // "Taken" and "Later", the two open lists; the private "Later" is not offered for an open
    // book.
    ASSERT_TRUE(processEventsUntil([&]() { return picker->visibleLists().size() == 2; }));
    // Trimmed and compared without case, this matches "Later" alone, so first() below is the right
    // list.
    picker->searchBox()->field()->setText("  LATER ");
    ASSERT_EQ(picker->visibleLists().size(), 1);
    runTask(picker->add(picker->visibleLists().first().listId));
    runTask(std::move(selected));
    EXPECT_FALSE(library().isSelectMode);
    EXPECT_TRUE(library().selectedBooks.isEmpty());
    // Unchanged from before: adding a member again makes no second row. The hidden book comes from
    // the private list of the same name.
    EXPECT_EQ(members("Later"), QList<qint64>({open, hidden}));
}

TEST_F(LibraryPageSheetsTest, SearchSheetFindsByTitleAndAuthorAndOpensTheBook)
{
    const qint64 dune = addBook({{"name", "Dune"}, {"author", "Frank Herbert"}});
    addBook({{"name", "Emma"}, {"author", "Jane Austen"}});
    addBook({{"name", "Duel"}, {"author", "Hubert Frank"}});
    // Leaves results in the controller before the sheet opens, so the checks below can prove that
    // opening it drops them. The assertion makes sure there was something to drop.
    runTask(library().searchItems(QString("emma")));
    ASSERT_FALSE(library().bookResults().isEmpty());
    // A tap reads at once only with single-click reading; otherwise it shows the details.
    setting("singleClickDirectRead", "true");

    // Must exist before the tap, as it collects the ids of the books opened and the route shown.
    OpenedReaders opened;

    QCoro::Task<> searching = LibraryPageSheets::instance().showSearch(page.get(), {&library(), nullptr, nullptr});
    // The local library is the one source here; the two null arguments are the mounts and the
    // stream controller that the mount test hands over.
    auto* search = sheetContent<SearchPage>();
    // The earlier search shows nothing.
    EXPECT_EQ(search->bookResults()->count(), 0);
    EXPECT_TRUE(library().bookResults().isEmpty());
    // Writes a cell as its name, followed by the author when there is one, so one comparison
    // covers both.
    auto texts = [](CoverCellGrid* grid) {
        QStringList out;
        for (int i = 0; i < grid->count(); ++i) {
            const CoverCellGrid::Cell cell = grid->cell(i);
            out << (cell.book.author.isEmpty() ? cell.book.name : cell.book.name + QStringLiteral(" — ") + cell.book.author);
        }
        return out;
    };
    // What is typed, with the books expected in the title section and in the author section.
    struct Case {
        const char* typed;
        QStringList titles;
        QStringList authors;
    };
    // "DU" is found at the start of two titles, whatever the case. "herbert" matches one author,
    // and "frank" matches both, once as a first and once as a last name.
    const Case cases[] = {
        {"DU", {"Dune — Frank Herbert", "Duel — Hubert Frank"}, {}},
        {"herbert", {}, {"Dune — Frank Herbert"}},
        {"frank", {}, {"Dune — Frank Herbert", "Duel — Hubert Frank"}},
        {"zzz", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // New spies for each case, created before the text is set, so that a signal from the query
        // before cannot end the wait early.
        QSignalSpy listed(&library(), &BookRoomPageController::searchResultsChanged);
        QSignalSpy relisted(&library(), &BookRoomPageController::changed);
        search->field()->setText(c.typed);
        waitUntil([&]() { return !listed.isEmpty(); });
        EXPECT_EQ(texts(search->bookResults()), c.titles);
        EXPECT_EQ(texts(search->authorResults()), c.authors);
        // A keystroke leaves the library's own lists alone: at 10,000 books each relisting
        // rebuilt the whole grid.
        EXPECT_TRUE(relisted.isEmpty());
    }
    // The last case, "zzz", matched nothing, so the empty message must be visible at this point.
    EXPECT_FALSE(search->findChild<QLabel*>("librarySearchEmpty")->isHidden());

    search->field()->setText("herbert");
    // The new query has to land first; the grid is still empty from "zzz", and there would be no
    // cell to click.
    waitUntil([&]() { return search->authorResults()->count() == 1; });
    CoverCellGrid* authors = search->authorResults();
    QTest::mouseClick(authors, Qt::LeftButton, {}, authors->cellCenter(0));
    // Tapping a book closes the sheet by itself, so the action finishes without a dismissal. The
    // reader may open a little later, hence the wait that follows.
    runTask(std::move(searching));
    waitUntil([&]() { return !opened.bookIds.isEmpty(); });
    EXPECT_EQ(opened.bookIds, QList<qint64>({dune}));
    EXPECT_EQ(opened.navigator.topRouteName(), "/reader");
}

TEST_F(LibraryPageSheetsTest, SearchSheetTakesTheKeysAndShowsOnlyTheLatestQuery)
{
    addBook({{"name", "Dune"}, {"author", "Frank Herbert"}});
    addBook({{"name", "Duel"}, {"author", "Hubert Frank"}});
    library();
    QCoro::Task<> searching = LibraryPageSheets::instance().showSearch(page.get(), {&library(), nullptr, nullptr});
    auto* search = sheetContent<SearchPage>();
    // Checks the sheet's own focus and the application's: the first alone could hold while the
    // keys still went to another widget.
    EXPECT_EQ(search->focusWidget(), search->field());
    EXPECT_EQ(QApplication::focusWidget(), search->field()) << "the keys go to the field at once";

    struct Case {
        QStringList typed; // one keystroke after another, none awaited
        int titles;        // what the results show once every search has landed
    };
    // The outcome depends on the last text alone: "" shows nothing, "d" matches both "Dune" and
    // "Duel", and "dun" just "Dune". In the second case the narrower query before it must not win.
    const Case cases[] = {
        {{"du", ""}, 0},           // cleared before the search answered
        {{"du", "dun", "d"}, 2},   // the shorter, later query wins
        {{"d", "du", "dun"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.join('|').toStdString());
        // The event loop does not run between the texts, so no answer can be handled before the
        // last one is typed.
        for (const QString& text : c.typed) {
            search->field()->setText(text);
        }
        // The database answers in order: one more round trip answers every search above;
        // their books are made on the thread pool, and once it is idle every search lands.
        rows("SELECT 1");
        // The order of these steps matters: the first processEvents handles the database answers,
        // which hand work to the thread pool; waitForDone lets that work finish; the second
        // processEvents delivers its results to the sheet.
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(search->bookResults()->count(), c.titles);
        // The controller is checked as well as the sheet, so that a late answer is not merely
        // hidden from view.
        EXPECT_EQ(library().bookResults().size(), c.titles);
    }
    LibrarySheetFrame::close(search);
    runTask(std::move(searching));
}

TEST_F(LibraryPageSheetsTest, SearchSheetInAMountShowsItsFoldersAndBooksAndEntersAFolder)
{
    // A fake cloud stands in for the remote storage, and the folders it holds are set below.
    FakeStreamMounts* mounts = &fakeStreamMounts();
    auto cloud = std::make_shared<FakeStreamCloud>();
    mounts->anyMount = cloud;
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    auto* stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    auto db = runTask(DatabaseController::instance().database());
    // Two stored books, from whose paths the folder results come: "/Sci-Fi/" and "/Sci-Fi/Gone/".
    // completeBaseName turns "Dune.epub" into the name "Dune".
    for (const QString& path : {QStringLiteral("/Sci-Fi/Dune.epub"), QStringLiteral("/Sci-Fi/Gone/Old.epub")}) {
        runTask(db->insert("StreamBooks", SqlValues{{"unique_id", path}, {"mount_id", 4}, {"name", QFileInfo(path).completeBaseName()},
                                                    {"remote_path", path}, {"joinTime", "2024-1-1"}}));
    }
    CloudFileInfo sciFi;
    sciFi.name = "Sci-Fi";
    sciFi.path = "/Sci-Fi/";
    sciFi.isFolder = true;
    // The cloud lists "Sci-Fi" under the root and can open it, but knows no "Gone". That folder
    // exists just in the paths of the stored books.
    cloud->putFolder("/", {sciFi});
    cloud->putFolder("/Sci-Fi/", {});
    CloudMount mount;
    // The same number as mount_id in the rows above; this is what ties the stored books to the
    // mount being browsed.
    mount.id = "4";
    mount.type = "webdav";
    // The connection must succeed before the mount is selected, as the search below relies on
    // both.
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    mounts->selectStreamMount(mount);
    library();

    QCoro::Task<> searching = LibraryPageSheets::instance().showSearch(page.get(), {&library(), mounts, stream});
    auto* search = sheetContent<SearchPage>();
    const auto typed = [&](const char* text) {
        // The spy is set up before the text changes, so the wait ends with the signal of this
        // query.
        QSignalSpy listed(&library(), &BookRoomPageController::searchResultsChanged);
        search->field()->setText(text);
        waitUntil([&]() { return !listed.isEmpty(); });
    };
    typed("dune");
    // "dune" is in the book's name and in neither folder name, so there is one book and no folder.
    ASSERT_EQ(search->streamBookResults()->count(), 1);
    EXPECT_EQ(search->streamBookResults()->cell(0).book.name, "Dune");
    EXPECT_EQ(search->folderResults()->count(), 0);
    EXPECT_TRUE(search->bookResults()->isHidden()) << "the local sections belong to the other source";
    typed("i");
    // "i" is found in "Sci-Fi" but not in "Gone", so one folder is left.
    ASSERT_EQ(search->folderResults()->count(), 1) << "the folders above the mount's books";
    EXPECT_EQ(search->findChild<QLabel*>("searchFolderResultsTitle")->text(), " Folder") << "in the language of the screen";
    EXPECT_FALSE(search->findChild<QLabel*>("searchFolderResultsTitle")->isHidden());
    typed("zzz");
    EXPECT_FALSE(search->findChild<QLabel*>("librarySearchEmpty")->isHidden());

    // A folder gone from the mount: "Book Not Exist", its stored books gone, searched again.
    typed("gone");
    ASSERT_EQ(search->folderResults()->count(), 1);
    ToastRecorder toasts;
    // The click tries to enter the folder, and the failure shows itself in two steps, each waited
    // for: the toast, then a repeated search that no longer finds the folder.
    QTest::mouseClick(search->folderResults(), Qt::LeftButton, {}, search->folderResults()->cellCenter(0));
    waitUntil([&]() { return toasts.saw(S::texts().bookNotExist()); });
    waitUntil([&]() { return search->folderResults()->count() == 0; });
    EXPECT_TRUE(rows("SELECT * FROM StreamBooks WHERE remote_path LIKE '/Sci-Fi/Gone/%'").isEmpty());

    // A folder that is there: the library shows it and the sheet closes.
    typed("sci");
    ASSERT_EQ(search->folderResults()->count(), 1);
    QTest::mouseClick(search->folderResults(), Qt::LeftButton, {}, search->folderResults()->cellCenter(0));
    // Entering a folder that exists closes the sheet, so the task finishes by itself.
    runTask(std::move(searching));
    EXPECT_EQ(stream->browsing().currentPath(), "/Sci-Fi/");
    // Closing forgot the text and the mount's results.
    EXPECT_EQ(library().searchKeyword(), QString());
    EXPECT_TRUE(library().streamResults().folders.isEmpty());
}

TEST_F(LibraryPageSheetsTest, SearchSheetOpensSeriesByTheirRouteAndDeletesFromABooksMenu)
{
    // The series and the book in it both contain "Dune", so one query fills the series section and
    // the title section together.
    const qint64 saga = addSeries("Dune saga");
    addBook({{"name", "Dune Messiah"}, {"seriesId", QString::number(saga)}});
    const qint64 dune = addBook({{"name", "Dune"}, {"author", "Frank Herbert"}});
    library();
    QStringList routes;
    // The link opener is static and outlives this test, so the one in place is kept and put back
    // at the end.
    const BookInfoPage::LinkOpener previous = BookInfoPage::linkOpener();
    BookInfoPage::setLinkOpener([&routes](QWidget*, const QString& route, const QVariantMap& arguments) {
        routes << route + QLatin1Char('|') + arguments.value("seriesId").toString();
    });
    QCoro::Task<> searching = LibraryPageSheets::instance().showSearch(page.get(), {&library(), nullptr, nullptr});
    auto* search = sheetContent<SearchPage>();
    search->field()->setText("dune");
    // Both counts are waited for together, because the checks below need the complete result: one
    // series, and the two books "Dune Messiah" and "Dune".
    waitUntil([&]() { return search->seriesResults()->count() == 1 && search->bookResults()->count() == 2; });
    // Series come first, then books by title, then by author.
    auto* sections = static_cast<QVBoxLayout*>(search->seriesResults()->parentWidget()->layout());
    EXPECT_LT(sections->indexOf(search->seriesResults()), sections->indexOf(search->bookResults()));
    EXPECT_LT(sections->indexOf(search->bookResults()), sections->indexOf(search->authorResults()));

    // A book's menu: no "View Details" while a tap shows them; delete asks first.
    const QList<BookMenuEntry> entries = search->bookMenuEntries(book(dune));
    QStringList keys;
    for (const BookMenuEntry& entry : entries) {
        keys << entry.key;
    }
    EXPECT_FALSE(keys.contains("viewDetails"));
    ASSERT_EQ(keys.back(), "searchDeleteBook");
    // Each heading shows with its own results only.
    EXPECT_TRUE(search->findChild<QLabel*>("searchSeriesResultsTitle")->isVisibleTo(search));
    EXPECT_TRUE(search->findChild<QLabel*>("searchBookResultsTitle")->isVisibleTo(search));
    EXPECT_FALSE(search->findChild<QLabel*>("searchAuthorResultsTitle")->isVisibleTo(search));

    // A right click on a cover opens its menu: the series' management, a book's own with
    // its rating while ratings are on.
    setting("enableBookRating", "true");
    // Sends the context menu event a right click would give, waits for the menu, notes the keys of
    // its rows and closes it with Escape. An empty list means that the menu did not show in time.
    const auto menuRows = [](CoverCellGrid* grid, int index) {
        QContextMenuEvent click(QContextMenuEvent::Mouse, grid->cellCenter(index), grid->mapToGlobal(grid->cellCenter(index)));
        QApplication::sendEvent(grid, &click);
        QPointer<LongPressMenuHolder> holder = grid->menuHolder();
        QStringList out;
        if (!processEventsUntil([&]() { return holder->overlay() && holder->overlay()->menuBox()->isVisible(); })) {
            return out;
        }
        for (const LongPressMenuItem& item : holder->overlay()->shownRows()) {
            out << item.key;
        }
        QTest::keyClick(holder->overlay(), Qt::Key_Escape);
        // Waits until the menu is gone, so that the next call does not find the old one. The
        // holder is a guarded pointer and may itself have disappeared by then.
        processEventsUntil([&]() { return !holder || !holder->overlay(); });
        return out;
    };
    QPointer<SearchPage> alive(search);
    EXPECT_TRUE(menuRows(search->seriesResults(), 0).contains("seriesDelete"));
    ASSERT_TRUE(alive) << "Escape closes the menu, not the sheet under it";
    EXPECT_EQ(menuRows(search->bookResults(), 0), (QStringList{"addToReadingList", "bookRating", "searchDeleteBook"}));
    setting("enableBookRating", "false");
    // The entries were taken before the rating setting was changed; the last of them is the delete
    // entry asserted above. It is called directly, and the dialog it opens is answered next.
    entries.back().action();
    waitUntil([&]() { return DesktopDialog::topmostOver(page.get()) != nullptr; });
    DesktopDialog::topmostOver(page.get())->findChild<QPushButton*>("confirmation-yes")->click();
    // "Dune Messiah" remains, so the count falls from two to one while the sheet stays open.
    waitUntil([&]() { return search->bookResults()->count() == 1; });
    EXPECT_TRUE(rows("SELECT book_id FROM Books WHERE book_id = ?", {dune}).isEmpty());

    // Blanks match nothing: the empty state shows.
    search->field()->setText("   ");
    waitUntil([&]() { return search->seriesResults()->count() == 0; });
    EXPECT_FALSE(search->findChild<QLabel*>("librarySearchEmpty")->isHidden());

    search->field()->setText("saga");
    waitUntil([&]() { return search->seriesResults()->count() == 1; });
    CoverCellGrid* series = search->seriesResults();
    QTest::mouseClick(series, Qt::LeftButton, {}, series->cellCenter(0));
    runTask(std::move(searching));
    // The id appears in the route and again as the argument: for a series with id 5 the entry is
    // "/series/5|5". Both places are filled by the one arg() call.
    EXPECT_EQ(routes, QStringList{QStringLiteral("/series/%1|%1").arg(saga)});
    BookInfoPage::setLinkOpener(previous);
}

TEST_F(LibraryPageSheetsTest, FilterSheetNarrowsTheGridAndClears)
{
    // The types differ in case on purpose, "epub" and "EPUB": one format chip has to find both
    // books.
    addBook({{"name", "Epub unread"}, {"type", "epub"}, {"readStatus", "unread"}});
    addBook({{"name", "Epub read"}, {"type", "EPUB"}, {"readStatus", "read"}});
    const qint64 pdf = addBook({{"name", "Pdf read"}, {"type", "pdf"}, {"readStatus", "read"}});
    addTag(3, {pdf});
    library();
    setting("sortMethod", "sort");
    // A real library page, so that the filter is reached through its menu and the result is read
    // from the grid the user sees. Its sheets open over this page, so dismissSheet and sheetOpen
    // do not apply.
    BookRoomPage home;
    home.resize(1000, 700);
    home.show();
    runTask(library().getBookList());
    auto grid = [&]() { return names(home.localView()->piece("home-books")->books); };
    // Goes through the "more" menu each time and returns the content of the newly opened sheet.
    auto openFilter = [&]() {
        tapMenuRow(openMenuRow(home, "libraryMore", "libraryFilter"));
        return sheetContent<BookFilterSheet>(&home);
    };
    ASSERT_EQ(grid().size(), 3);

    // Dismissed: the filters stay empty.
    tapChip(openFilter(), "filterFormat-pdf");
    DefaultModalBottomSheet::openOver(&home)->close();
    QApplication::processEvents();
    EXPECT_FALSE(library().hasActiveFilter());

    struct Case {
        const char* name;
        QStringList ticks;
        QStringList expected;
    };
    // Formats ignore case, and criteria are combined so that a book must meet all of them: "read"
    // with "epub" drops the unread Epub and the read Pdf, leaving "Epub read".
    const Case cases[] = {
        {"format, any case", {"filterFormat-epub"}, {"Epub read", "Epub unread"}},
        {"status", {"filterStatus-read"}, {"Epub read", "Pdf read"}},
        {"status and format", {"filterStatus-read", "filterFormat-epub"}, {"Epub read"}},
        {"tag", {"filterTag-3"}, {"Pdf read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(library().getBookList());
        BookFilterSheet* filter = openFilter();
        // The sheet opens on the filters in force: the "All" chips drop them.
        for (const char* all : {"filterStatus-all", "filterFormat-all", "filterTag-all"}) {
            // The filter of the case before is still in force. Without this, the "status" case
            // would keep the epub format and miss "Pdf read".
            tapChip(filter, all);
        }
        for (const QString& tick : c.ticks) {
            tapChip(filter, tick);
        }
        runTask(filter->apply());
        EXPECT_EQ(grid(), c.expected);
        // The old sheet has to be gone before the next is opened, or its content could be taken
        // for the new one's.
        waitUntil([&]() { return DefaultModalBottomSheet::openOver(&home) == nullptr
                                 || DefaultModalBottomSheet::openOver(&home)->isClosed(); });
        // Opened again, the sheet must show the filter just applied; it is then closed without a
        // change.
        EXPECT_TRUE(openFilter()->findChild<DesktopSelectionChip*>(c.ticks.front())->isSelected());
        DefaultModalBottomSheet::openOver(&home)->close();
        QApplication::processEvents();
    }
    EXPECT_TRUE(openMenuRow(home, "libraryMore", "libraryFilter")->accessibleName().contains("(Filtered)"));

    // Clearing takes effect at once, without a separate confirmation, and brings all three books
    // back.
    openFilter()->findChild<QPushButton*>("filterClear")->click();
    waitUntil([&]() { return grid().size() == 3; });
    EXPECT_FALSE(library().hasActiveFilter());
}

// One chip per format a person knows: TXT has one, and Markdown is one format whether its
// file was named ".md" or ".markdown".
TEST_F(LibraryPageSheetsTest, FilterSheetOffersEachFormatOnceAndItsChipListsItsBooks)
{
    // Two types for Markdown, "md" and "markdown", next to two formats with one type each.
    addBook({{"name", "Plain"}, {"type", "txt"}});
    addBook({{"name", "Short notes"}, {"type", "md"}});
    addBook({{"name", "Long notes"}, {"type", "markdown"}});
    addBook({{"name", "Epub"}, {"type", "epub"}});
    library();
    setting("sortMethod", "sort");
    BookRoomPage home;
    home.resize(1000, 700);
    home.show();
    runTask(library().getBookList());
    auto grid = [&]() { return names(home.localView()->piece("home-books")->books); };
    auto openFilter = [&]() {
        tapMenuRow(openMenuRow(home, "libraryMore", "libraryFilter"));
        return sheetContent<BookFilterSheet>(&home);
    };
    QStringList labels;
    // Hidden chips are passed over, as the test is about what a person can see. The order of the
    // labels counts too.
    for (const DesktopSelectionChip* chip : openFilter()->findChildren<DesktopSelectionChip*>()) {
        if (chip->objectName().startsWith(QLatin1String("filterFormat-")) && chip->isVisible()) {
            labels << chip->label();
        }
    }
    // The formats on offer do not depend on the books present: PDF and MOBI are listed although
    // the library holds neither.
    EXPECT_EQ(labels, (QStringList{S::texts().allFormats(), "EPUB", "PDF", "MOBI", "AZW3", "AZW4", "TXT", "Markdown",
                                   S::texts().comic()}));
    DefaultModalBottomSheet::openOver(&home)->close();
    QApplication::processEvents();

    const struct {
        const char* chip;
        QStringList expected;
    } cases[] = {
        {"filterFormat-txt", {"Plain"}},
        {"filterFormat-markdown", {"Long notes", "Short notes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        BookFilterSheet* filter = openFilter();
        // Drops the format left by the case before, so that the Markdown case does not list
        // "Plain" as well.
        tapChip(filter, "filterFormat-all");
        tapChip(filter, c.chip);
        runTask(filter->apply());
        EXPECT_EQ(grid(), c.expected);
        waitUntil([&]() { return DefaultModalBottomSheet::openOver(&home) == nullptr
                                 || DefaultModalBottomSheet::openOver(&home)->isClosed(); });
    }
    // Ticked again, the Markdown chip takes both of its types off.
    BookFilterSheet* filter = openFilter();
    EXPECT_TRUE(filter->findChild<DesktopSelectionChip*>("filterFormat-markdown")->isSelected());
    tapChip(filter, "filterFormat-markdown");
    // The one chip stands for two types, and an empty set shows that neither of them was left
    // behind.
    EXPECT_TRUE(filter->formats().isEmpty());
    DefaultModalBottomSheet::openOver(&home)->close();
    QApplication::processEvents();
}

TEST_F(LibraryPageSheetsTest, FilterSheetEditsACopyAndAllClearsOneCriterion)
{
    const qint64 pdf = addBook({{"name", "Pdf read"}, {"type", "pdf"}, {"readStatus", "read"}});
    addTag(3, {pdf});
    // The filters are set on the controller before the sheet is built, because the sheet takes its
    // starting state from there.
    library().readStatusFilter = {"read"};
    library().formatFilter = {"pdf", "comic"};
    library().tagIdFilter = {3};
    // The sheet is handed its tags, so they are read from the database here in place of the action
    // that normally opens it.
    const SqlRows tags = runTask(DatabaseControllerLocalLibraryOperations::queryAllTags());
    BookFilterSheet sheet(QPointer<BookRoomPageController>(&library()), tags);
    sheet.resize(600, 500);
    sheet.show();
    // A chip that is not found counts as not selected, so a wrong name makes the positive checks
    // fail.
    auto selected = [&sheet](const char* name) {
        auto* chip = sheet.findChild<DesktopSelectionChip*>(name);
        return chip && chip->isSelected();
    };
    // The filter in force shows, and the "All" chips of filtered criteria are off.
    EXPECT_TRUE(selected("filterStatus-read"));
    EXPECT_TRUE(selected("filterFormat-comic"));
    EXPECT_TRUE(selected("filterTag-3"));
    EXPECT_FALSE(selected("filterFormat-all"));

    // The "All" chip to tap, with the number of values then left in each of the three criteria.
    struct Case {
        const char* all;
        int statuses;
        int formats;
        int tags;
    };
    // The cases build on each other: the formats go first, 1, 0, 1; then the tags, 1, 0, 0; and
    // the status last, 0, 0, 0. Each step must leave the criteria not yet cleared as they were.
    const Case cases[] = {
        {"filterFormat-all", 1, 0, 1},
        {"filterTag-all", 1, 0, 0},
        {"filterStatus-all", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.all);
        tapChip(&sheet, c.all);
        EXPECT_EQ(sheet.readStatuses().size(), c.statuses);
        EXPECT_EQ(sheet.formats().size(), c.formats);
        EXPECT_EQ(sheet.tagIds().size(), c.tags);
        EXPECT_TRUE(selected(c.all));
    }
    // Only the sheet's copy changed: the filter in force is untouched until "Confirm".
    EXPECT_EQ(library().formatFilter, QSet<QString>({"pdf", "comic"}));
    EXPECT_EQ(library().tagIdFilter, QSet<qint64>({3}));
    tapChip(&sheet, "filterFormat-epub");
    // Applying hands over the whole copy, so the criteria cleared above become empty in the
    // library too, next to the one new format.
    runTask(sheet.apply());
    EXPECT_EQ(library().formatFilter, QSet<QString>({"epub"}));
    EXPECT_TRUE(library().readStatusFilter.isEmpty());
    EXPECT_TRUE(library().tagIdFilter.isEmpty());
}

TEST(BookFilterSheetTagColor, FollowsTheTagPaletteElsePrimary)
{
    // An arbitrary colour that is none of the palette's, so a fallback can be recognised.
    const QColor primary(0x12, 0x34, 0x56);
    // Names are matched exactly: "blue" is in the palette, while "Blue", an unknown name and an
    // empty one fall back to the primary colour.
    const std::pair<const char*, QRgb> cases[] = {
        {"blue", 0xFF2196F3}, {"pink", 0xFFFF4081}, {"orange", 0xFFFF9800},
        {"grey", primary.rgba()}, {"", primary.rgba()}, {"Blue", primary.rgba()},
    };
    for (const auto& [name, rgb] : cases) {
        EXPECT_EQ(BookFilterSheet::tagColor(QString::fromLatin1(name), primary).rgba(), rgb) << name;
    }
}

TEST_F(LibraryPageSheetsTest, PageEntriesOpenTheirSheets)
{
    addBook({{"name", "A"}});
    library();
    // The keys are compared as a whole list, which checks the order of the entries along with
    // their presence.
    auto moreKeys = [](const BookRoomPage& home) {
        QStringList keys;
        for (const MoreMenuItem& item : home.findChild<MoreMenuWidget*>("libraryMore")->items()) {
            keys << item.key;
        }
        return keys;
    };
    {
        // This page lives just for the block and is built while sync is not switched on, so the
        // sync entry must be missing.
        BookRoomPage home;
        EXPECT_EQ(moreKeys(home), QStringList({"importFromLocal", "importFromCloud", "importFromLan", "libraryFilter"}));
    }
    // Set before the next page is built, which then has the sync entry at the end of its menu.
    setting("syncState", "true");
    BookRoomPage home;
    home.resize(900, 600);
    home.show();
    EXPECT_EQ(moreKeys(home), QStringList({"importFromLocal", "importFromCloud", "importFromLan", "libraryFilter", "librarySync"}));
    tapMenuRow(openMenuRow(home, "libraryMore", "librarySync"));
    sheetContent<SyncMonitorPage>(&home);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&home)->title(), "Sync Status");
    // Closed, with events processed, before the search is opened, so that the title read at the
    // end belongs to the search sheet.
    DefaultModalBottomSheet::openOver(&home)->close();
    QApplication::processEvents();

    home.searchButton()->click();
    sheetContent<SearchPage>(&home);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(&home)->title(), "Search");
}
