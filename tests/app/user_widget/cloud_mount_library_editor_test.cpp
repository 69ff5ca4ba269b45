/*
 * Tests the editor for the libraries of a cloud mount, first its static rules and then the widget
 * itself. The rules tidy paths and aliases and decide when an alias follows its folder. The widget
 * edits a shared list in place through its rows and a settings sheet, so the tests act on the
 * controls and read the outcome from the list. Folder picking is replaced by a callback that
 * returns a prepared answer.
 */
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_widget/cloud_mount_library_editor.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/recording_user_notice.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

CloudMountLibrary editorLibrary(const QString& alias, const QString& path)
{
    CloudMountLibrary library;
    library.alias = alias;
    library.path = path;
    return library;
}

// What the forms store: trimmed aliases, normalised paths, the position as sort order.
TEST(CloudMountLibraryRules, LibrariesArePreparedAsEveryFormStoresThem)
{
    // A path is trimmed, backslashes become slashes, repeated slashes shrink to one, and a slash
    // stands at both ends: "//a///b//" gives "/a/b/". An empty path is the root.
    const struct {
        const char* alias;
        const char* path;
        const char* preparedAlias;
        const char* preparedPath;
    } cases[] = {
        {" Comics ", " Comics\\Manga ", "Comics", "/Comics/Manga/"},
        {"Root", "", "Root", "/"},
        {"Deep", "//a///b//", "Deep", "/a/b/"},
        {"Plain", "Books", "Plain", "/Books/"},
        {"Top", "/", "Top", "/"},
        {"   ", "/x/", "", "/x/"},
    };
    QList<CloudMountLibrary> libraries;
    for (const auto& c : cases) {
        libraries << editorLibrary(QString::fromUtf8(c.alias), QString::fromUtf8(c.path));
    }
    const QList<CloudMountLibrary> prepared = CloudMountLibraryEditor::prepareLibraries(libraries);
    // A library with a blank alias is kept with an empty one, not dropped; refusing it is left to
    // hasEmptyAlias().
    ASSERT_EQ(prepared.size(), std::size(cases));
    for (int i = 0; i < prepared.size(); ++i) {
        EXPECT_EQ(prepared[i].alias, QString::fromUtf8(cases[i].preparedAlias)) << i;
        EXPECT_EQ(prepared[i].path, QString::fromUtf8(cases[i].preparedPath)) << i;
        EXPECT_EQ(prepared[i].sortOrder, i);
    }
    EXPECT_TRUE(CloudMountLibraryEditor::hasEmptyAlias(prepared)) << "an alias of blanks is refused";
    // The first five only, which leaves out the sixth with its blank alias.
    EXPECT_FALSE(CloudMountLibraryEditor::hasEmptyAlias(prepared.mid(0, 5)));
}

TEST(CloudMountLibraryRules, TheAliasFollowsTheFolderOnlyWhileItIsTheDefault)
{
    // Added from the root: "/" named "/"; another folder then names it.
    CloudMountLibrary root = CloudMountLibraryEditor::newLibrary(7, CloudMountLibraryPickResult::fromPath(u"/"_qs), false);
    EXPECT_EQ(root.alias, u"/"_qs);
    EXPECT_EQ(root.mountId, 7);
    EXPECT_TRUE(root.flatMode);
    EXPECT_FALSE(root.id.has_value());
    // The alias "/" is still the default for the path "/", so it counts as not typed and becomes
    // the last segment of the new path.
    CloudMountLibraryEditor::moveToFolder(root, CloudMountLibraryPickResult::fromPath(u"Comics\\Manga"_qs));
    EXPECT_EQ(root.path, u"/Comics/Manga/"_qs);
    EXPECT_EQ(root.alias, u"Manga"_qs);
    // A typed alias survives a folder change; a picker's own name replaces it.
    root.alias = u"Mine"_qs;
    // "Mine" is not the default "Manga" of the old folder, so it is taken as typed and stays.
    CloudMountLibraryEditor::moveToFolder(root, CloudMountLibraryPickResult::fromPath(u"/Other/"_qs));
    EXPECT_EQ(root.alias, u"Mine"_qs);
    // A pick may carry a name besides its path; that name is trimmed and wins even over a typed
    // alias.
    CloudMountLibraryEditor::moveToFolder(root, {u"/lib/3"_qs, u"  Server Books "_qs});
    EXPECT_EQ(root.alias, u"Server Books"_qs);
    // Book-server libraries are not flat.
    EXPECT_FALSE(CloudMountLibraryEditor::newLibrary(0, CloudMountLibraryPickResult::fromPath(u"/1"_qs), true).flatMode);

    // "server" is shown as such only on a book server; there being no such choice elsewhere, it
    // falls back to "mixed", as does a type the editor does not know.
    const struct {
        const char* stored;
        bool server;
        const char* shown;
    } types[] = {{"comic", false, "comic"}, {"novel", false, "novel"},  {"mixed", false, "mixed"},
                 {"server", false, "mixed"}, {"server", true, "server"}, {"audio", false, "mixed"}};
    for (const auto& t : types) {
        EXPECT_EQ(CloudMountLibraryEditor::shownLibraryType(QString::fromUtf8(t.stored), t.server), QString::fromUtf8(t.shown))
            << t.stored;
    }
}

class CloudMountLibraryEditorTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        // Records the notices, so that a refused action can be checked by its message. It is taken
        // out again before the base fixture is torn down.
        notice = RecordingUserNotice::install();
    }
    void TearDown() override
    {
        notice->uninstall();
        MainPageTest::TearDown();
    }
    std::shared_ptr<RecordingUserNotice> notice;
};

TEST_F(CloudMountLibraryEditorTest, RowsAddRemoveAndKeepTheLastLibrary)
{
    CloudMountLibraryList list({editorLibrary(u"WebDAV"_qs, u"/"_qs)});
    // Captured by reference in the callback below, so a new value here changes what the next pick
    // returns.
    std::optional<CloudMountLibraryPickResult> nextPick = CloudMountLibraryPickResult::fromPath(u"/Books/Comics"_qs);
    QStringList asked;
    auto* editor = new CloudMountLibraryEditor(
        {.libraries = &list,
         .mountId = 0,
         .sourceType = u"webdav"_qs,
         .controller = nullptr,
         .pickPath = [&](QString initial) -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> {
             asked << initial;
             // The answer is passed as a parameter and so lives in the coroutine frame; the inner
             // lambda itself is a temporary that does not last as long.
             return [](std::optional<CloudMountLibraryPickResult> pick) -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> {
                 co_return pick;
             }(nextPick);
         }},
        page.get());
    editor->resize(700, 400);
    editor->show();
    drainEvents();
    ASSERT_EQ(editor->deleteButtons().size(), 1);
    EXPECT_FALSE(editor->deleteButtons().front()->isEnabled()) << "one library cannot be deleted";
    // Called directly, past the disabled button: the method refuses the last library by itself and
    // says why.
    editor->removeLibrary(0);
    EXPECT_EQ(notice->toasts, QStringList{u"Keep at least one library"_qs});
    EXPECT_EQ(list.value().size(), 1);

    runTask(editor->addLibrary());
    drainEvents();
    ASSERT_EQ(list.value().size(), 2);
    EXPECT_EQ(asked, QStringList{u"/"_qs});
    EXPECT_EQ(list.value()[1].path, u"/Books/Comics/"_qs);
    EXPECT_EQ(list.value()[1].alias, u"Comics"_qs);
    // The same folder again is a second library; nothing in the editor prevents it.
    runTask(editor->addLibrary());
    drainEvents();
    EXPECT_EQ(list.value().size(), 3);
    // Fetched again after the additions, as the rows have been rebuilt since the first look.
    const QList<QToolButton*> deletes = editor->deleteButtons();
    ASSERT_EQ(deletes.size(), 3);
    EXPECT_TRUE(std::all_of(deletes.begin(), deletes.end(), [](QToolButton* b) { return b->isEnabled(); }));

    // Typing writes into the record without a rebuild; a closed picker changes nothing.
    QLineEdit* alias = editor->aliasFields().at(1);
    // The keys are added at the end of "Comics", where the cursor stands.
    QTest::keyClicks(alias, u" 2"_qs);
    EXPECT_EQ(list.value()[1].alias, u"Comics 2"_qs);
    // The same widget as before the typing: a rebuild on every key would take focus and cursor
    // from the user.
    EXPECT_EQ(editor->aliasFields().at(1), alias);
    nextPick = std::nullopt;
    // The picker is asked to start at the row's present folder, and an empty answer leaves path
    // and alias alone.
    runTask(editor->changeFolder(1));
    EXPECT_EQ(list.value()[1].path, u"/Books/Comics/"_qs);
    EXPECT_EQ(asked.back(), u"/Books/Comics/"_qs);

    // The higher index goes first; after removing row 0 there would be no row 2 left. The renamed
    // library is the one that remains.
    editor->removeLibrary(2);
    editor->removeLibrary(0);
    drainEvents();
    ASSERT_EQ(list.value().size(), 1);
    EXPECT_EQ(list.value()[0].alias, u"Comics 2"_qs);
    EXPECT_FALSE(editor->deleteButtons().front()->isEnabled());
}

TEST_F(CloudMountLibraryEditorTest, TheSettingsSheetCouplesSeriesOrderToSeries)
{
    CloudMountLibrary library = editorLibrary(u"Books"_qs, u"/Books/"_qs);
    library.flatMode = true;
    library.libraryType = u"server"_qs; // on a WebDAV mount: shown as mixed
    library.importOptions = MountImportOptions(true, true, true, false);
    CloudMountLibraryList list({library});
    auto* editor = new CloudMountLibraryEditor({.libraries = &list, .mountId = 0, .sourceType = u"webdav"_qs}, page.get());
    editor->show();
    drainEvents();
    editor->openSettings(0);
    DefaultModalBottomSheet* sheet = nullptr;
    // The sheet opens through the event loop, so it is awaited and not expected right after
    // openSettings().
    ASSERT_TRUE(processEventsUntil([&]() { return (sheet = DefaultModalBottomSheet::openOver(page.get())) != nullptr; }));
    drainEvents();
    auto* type = sheet->findChild<SelectionSettingsItem*>(u"libraryTypeItem"_qs);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->shownTitle(), u"Mixed"_qs);
    EXPECT_EQ(type->menu()->entries().size(), 3) << "\"Follow Cloud\" only on a book server";
    auto* series = sheet->findChild<SwitchSettingsItem*>(u"seriesItem"_qs);
    ASSERT_NE(series, nullptr);
    series->toggle()->click();
    drainEvents();
    ASSERT_TRUE(list.value()[0].importOptions.has_value());
    EXPECT_FALSE(list.value()[0].importOptions->series());
    // One click changes two options: an order within a series means nothing without the series.
    EXPECT_FALSE(list.value()[0].importOptions->seriesOrder()) << "series order goes off with series";
    auto* order = sheet->findChild<SwitchSettingsItem*>(u"seriesOrderItem"_qs);
    ASSERT_NE(order, nullptr);
    // Locked as well as off, so it cannot be turned on while series is off.
    EXPECT_TRUE(order->toggle()->isLocked());
    // Flat mode off hides the metadata switches and keeps the options.
    sheet->findChild<SwitchSettingsItem*>(u"flatModeItem"_qs)->toggle()->click();
    drainEvents();
    EXPECT_FALSE(list.value()[0].flatMode);
    EXPECT_EQ(sheet->findChild<SwitchSettingsItem*>(u"tagsItem"_qs), nullptr);
    // Hiding a switch does not clear its option, so the choice is still there when flat mode comes
    // back.
    EXPECT_TRUE(list.value()[0].importOptions->tags());
    // "Mixed" was only the way the sheet showed it; opening the sheet and changing other settings
    // must not write that back.
    EXPECT_EQ(list.value()[0].libraryType, u"server"_qs) << "the stored type changes only when one is picked";
    // The sheet edits the local list, so it is closed and its events are run before the list goes
    // out of scope.
    sheet->close();
    drainEvents();
}

} // namespace
