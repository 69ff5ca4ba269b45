// "Import from Mount": the library's More menu entry with no mount (an offer to add one),
// one and several mounts, the import sheet naming the mount, and the remote file picker
// over a store in memory.
#include "app/database_controller/database_controller_cloud_mount_operations.h"
#include "app/generated/l10n.h"
#include "app/service/mount_credential_crypto.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/smb_service.h"
#include "app/ui/library/cloud_file_browser.h"
#include "app/ui/library/desktop_book_import_content.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_page/book_room_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/morphing_menu_test.h"
#include "tests/support/recording_user_notice.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// The name is the part after the last slash, so "/Comics/one.cbz" gives "one.cbz". Size 0 stands
// for files whose size plays no part in a test.
CloudFileInfo cisFile(const QString& path, qint64 size = 0)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size, {}};
}

// The path must end in a slash. The text after that slash is empty, so the name is the section
// before it: "/Comics/" gives "Comics".
CloudFileInfo cisFolder(const QString& path)
{
    return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
}

// Keeps the order of the list, so a comparison with an expected list checks sorting or picking
// order as well as content.
QStringList cisNames(const QList<CloudFileInfo>& entries)
{
    QStringList names;
    for (const CloudFileInfo& entry : entries) {
        names << entry.name;
    }
    return names;
}

// The mounts are stored rows (addresses in their scrambled copies), read by the real
// loadMounts; the connect hands over the store in memory.
class CisMounts : public FakeStreamMounts {};

// Ties three fakes together: rows in the database decide how many mounts the menu sees, mounts
// counts the connects and hands over the store, and notice records toasts and questions in place
// of showing them.
class CloudImportSheetTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // The controller already registered is taken out first, so that code asking the registry
        // for CloudMountController gets the fake one.
        ControllerRegistry::instance().remove<CloudMountController>();
        // The registry owns the object; mounts is a borrowed pointer. The downcast holds because
        // the object put in is a CisMounts.
        mounts = static_cast<CisMounts*>(
            ControllerRegistry::instance().put<CloudMountController>(std::make_unique<CisMounts>()));
        mounts->anyMount = cloud;
        notice = RecordingUserNotice::install();
        // The entries are deliberately unsorted and mix folders, an upper-case extension, a dot
        // file and an .azw file, so sorting and filtering both have something to do.
        cloud->putFolder("/", {cisFile("/b.epub", 1536), cisFolder("/Comics/"), cisFile("/A.EPUB", 1023), cisFile("/old.azw"),
                               cisFile("/.hidden.epub"), cisFolder("/Hidden/"), cisFile("/notes.txt")});
        cloud->putFolder("/Comics/", {cisFile("/Comics/one.cbz"), cisFile("/Comics/two.cbz")});
        // The only file here starts with a dot, so the folder exists in the listing above but
        // shows as empty once opened.
        cloud->putFolder("/Hidden/", {cisFile("/Hidden/.a.epub")});
    }
    void TearDown() override
    {
        // The recorder is taken out before the base class tears down what the test ran on.
        notice->uninstall();
        notice.reset();
        LibraryTest::TearDown();
    }
    // ASSERT_TRUE needs a function returning void, and on a timeout it leaves just this helper.
    // The calling test runs on, so a caller that needs the awaited object has to check it for
    // null.
    static void waitUntil(const std::function<bool()>& condition) { ASSERT_TRUE(processEventsUntil(condition)); }
    // Stores the mounts as rows; answers their ids.
    QStringList storeMounts(const QStringList& aliases)
    {
        // Old rows go first, so each call replaces the whole set: {"Shelf"} followed by {"Shelf",
        // "Attic"} leaves two mounts, not three.
        sql("DELETE FROM CloudMounts");
        QStringList ids;
        for (const QString& alias : aliases) {
            // The address is stored encrypted under enc_url, since the rows are read back by the
            // real loading code. It is never dialled here, because the fake hands over its own
            // store.
            const QVariantMap row = {{QStringLiteral("alias"), alias},
                                     {QStringLiteral("type"), QStringLiteral("webdav")},
                                     {QStringLiteral("libraryMode"), 1},
                                     {QStringLiteral("enc_url"), MountCredentialCrypto::encrypt(QStringLiteral("https://dav.example/"))}};
            const std::optional<qint64> id = runTask(DatabaseControllerCloudMountOperations::insertCloudMountFull(row));
            // A failed insert still adds an empty string, so ids[i] keeps matching aliases[i].
            ids << (id ? QString::number(*id) : QString());
        }
        return ids;
    }
    std::unique_ptr<BookRoomPage> showPage()
    {
        library();
        auto page = std::make_unique<BookRoomPage>();
        page->resize(1000, 700);
        page->show();
        // The main controller gets a plain pointer while the caller owns the page, so the caller
        // has to hold the returned pointer for as long as the test drives the interface.
        main().setContext(page.get());
        QApplication::processEvents();
        return page;
    }
    // Looks the sheet up afresh on each turn, because it appears some events after the click.
    // Waiting for the listing too lets callers index entries() straight away. The browser belongs
    // to its sheet and goes with it.
    static CloudFileBrowser* openBrowser(QWidget* over)
    {
        CloudFileBrowser* browser = nullptr;
        waitUntil([&]() {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(over);
            browser = sheet ? sheet->findChild<CloudFileBrowser*>() : nullptr;
            return browser && !browser->isLoading();
        });
        return browser;
    }

    CisMounts* mounts = nullptr;
    // Shared with the mounts and with the pickers, so a test can change a folder's content or make
    // it fail while a picker is open.
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    std::shared_ptr<RecordingUserNotice> notice;
};

// The stages run in one page and build on each other: the connect counter is not reset, so it
// reads 0, then 1, then 2.
TEST_F(CloudImportSheetTest, TheMoreMenuEntryGoesByTheNumberOfMounts)
{
    auto page = showPage();

    // None: the question offers to add one. Cancel stays on the library; "Add Mount" opens
    // the settings on the mount list. Nothing is connected.
    auto* settings = ControllerRegistry::instance().put<SettingsPageController>(std::make_unique<SettingsPageController>());
    // Waits for the object name and not for just any dialog, so another dialog on top is not taken
    // for the question.
    const auto noMountQuestion = [&page]() {
        DesktopDialog* dialog = nullptr;
        waitUntil([&]() {
            dialog = DesktopDialog::topmostOver(page.get());
            return dialog && dialog->objectName() == QLatin1String("cloudImportNoMount");
        });
        return dialog;
    };
    tapMenuRow(openMenuRow(*page, "libraryMore", "importFromCloud"));
    DesktopDialog* question = noMountQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->title(), "Import from Mount");
    const auto* said = question->findChild<QLabel*>("dialogContent");
    ASSERT_NE(said, nullptr);
    EXPECT_TRUE(said->text().contains("No mount has been added yet. Add one to import its books.")) << said->text().toStdString();
    ASSERT_EQ(question->actions().size(), 2);
    QTest::mouseClick(question->actions().first(), Qt::LeftButton);
    waitUntil([&page]() { return DesktopDialog::topmostOver(page.get()) == nullptr; });
    // Gives a page change that was still queued the chance to run; otherwise the index check could
    // pass too early.
    QApplication::processEvents();
    EXPECT_EQ(main().pageIndex(), 0);
    tapMenuRow(openMenuRow(*page, "libraryMore", "importFromCloud"));
    question = noMountQuestion();
    ASSERT_NE(question, nullptr);
    QTest::mouseClick(question->findChild<QPushButton*>("cloudImportAddMount"), Qt::LeftButton);
    // Both conditions are needed: page 3 alone would also hold for the settings opened on a
    // different section.
    waitUntil([this, settings]() { return main().pageIndex() == 3 && settings->currentPage() == QLatin1String("mount"); });
    EXPECT_TRUE(notice->toasts.isEmpty());
    EXPECT_EQ(mounts->connects, 0);
    // Back to the library page, where the remaining stages open the menu again.
    main().changePage(0);

    const auto importContent = [&page]() {
        DesktopBookImportContent* content = nullptr;
        waitUntil([&]() {
            DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(page.get());
            content = open ? open->findChild<DesktopBookImportContent*>() : nullptr;
            return content != nullptr;
        });
        return content;
    };
    // The search goes through all nested labels, so the checks don't depend on where in the sheet
    // a text is placed.
    const auto shownTexts = [](QWidget* content) {
        QStringList texts;
        for (const QLabel* label : content->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts;
    };

    // One: connected at once, the import sheet names it.
    storeMounts({"Shelf"});
    tapMenuRow(openMenuRow(*page, "libraryMore", "importFromCloud"));
    DesktopBookImportContent* content = importContent();
    // The import sheet came up without a row being tapped, and exactly one connect was made for
    // it.
    EXPECT_EQ(mounts->connects, 1);
    EXPECT_TRUE(shownTexts(content).contains("Import from Mount"));
    EXPECT_TRUE(shownTexts(content).contains("Shelf"));
    DefaultModalBottomSheet::openOver(page.get())->close();
    // The old sheet must be gone before the next menu tap, or the next lookup could find this one
    // instead of the new one.
    waitUntil([&page]() { return DefaultModalBottomSheet::openOver(page.get()) == nullptr; });

    // Several: a choice of rows; the tapped one is connected and named.
    const QStringList ids = storeMounts({"Shelf", "Attic"});
    tapMenuRow(openMenuRow(*page, "libraryMore", "importFromCloud"));
    DesktopCloudMountListItem* attic = nullptr;
    waitUntil([&]() {
        DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(page.get());
        // Each row's object name ends in the id of its mount, and ids[1] belongs to "Attic", the
        // second alias stored.
        attic = open ? open->findChild<DesktopCloudMountListItem*>("cloudImportMount_" + ids[1]) : nullptr;
        return attic != nullptr;
    });
    EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get())->title(), "Select Cloud");
    EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get())->findChildren<DesktopCloudMountListItem*>().size(), 2);
    QTest::mouseClick(attic, Qt::LeftButton);
    content = importContent();
    // The count runs on from the stage before: one connect for "Shelf", one for "Attic". Showing
    // the two rows connected nothing.
    EXPECT_EQ(mounts->connects, 2);
    EXPECT_TRUE(shownTexts(content).contains("Attic"));

    // The novel entry opens the picker on the connected store; closing it imports nothing.
    content->findChild<QPushButton*>("importNovelBook")->click();
    CloudFileBrowser* browser = openBrowser(page.get());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get())->title(), "Cloud Files");
    DefaultModalBottomSheet::openOver(page.get())->close();
    QApplication::processEvents();
    EXPECT_TRUE(library().bookList().isEmpty());
    EXPECT_TRUE(notice->questions.isEmpty()) << "no result dialog";

    // A mount that cannot connect ends with a toast.
    storeMounts({"Shelf"});
    // From here the fake's connect fails. The earlier toasts are cleared so that the wait below
    // ends on the new one.
    mounts->failure = QStringLiteral("Host unreachable");
    notice->toasts.clear();
    tapMenuRow(openMenuRow(*page, "libraryMore", "importFromCloud"));
    waitUntil([this]() { return !notice->toasts.isEmpty(); });
    EXPECT_EQ(notice->toasts, QStringList{"Connection Failed"});
    // The loading state has to end on the failing path as well, or the page would stay blocked
    // behind it.
    EXPECT_FALSE(main().isLoading());
}

TEST_F(CloudImportSheetTest, ThePickerWalksFoldersAndPicksAcrossThem)
{
    QWidget host;
    host.resize(900, 700);
    host.show();
    QList<CloudFileInfo> imported;
    // Declared after host, its parent, so it is destroyed first; a parent that went first would
    // try to delete an object on the stack. For the same reason imported stands above the callback
    // that writes to it.
    CloudFileBrowser browser(cloud, CloudFileBrowser::novelExtensions(),
                             [&imported](QList<CloudFileInfo> files) { imported = std::move(files); }, &host);
    browser.resize(900, 600);
    browser.show();
    waitUntil([&]() { return !browser.isLoading(); });

    // Folders first, then files by name; hidden entries never show.
    EXPECT_EQ(cisNames(browser.entries()), QStringList({"Comics", "Hidden", "A.EPUB", "b.epub", "notes.txt", "old.azw"}));
    // Folders and old.azw drop out, while A.EPUB stays, so the extension is matched without regard
    // to case. A file that can't be picked is still listed among the entries.
    EXPECT_EQ(cisNames(browser.currentAllowedFiles()), QStringList({"A.EPUB", "b.epub", "notes.txt"}));
    EXPECT_FALSE(browser.canGoBack());

    // A tap on a file that cannot be picked does nothing; two picks here, one in a folder.
    browser.activate(browser.entries()[5]);
    // b.epub is picked before A.EPUB, against the name order, so that later checks can tell
    // picking order from sorting.
    browser.activate(browser.entries()[3]);
    browser.activate(browser.entries()[2]);
    EXPECT_EQ(browser.findChild<QLabel*>("cloudBrowserCount")->text(), "Selected 2 items");
    runTask(browser.navigateToFolder(browser.entries()[0]));
    EXPECT_EQ(browser.currentPath(), "/Comics/");
    EXPECT_TRUE(browser.canGoBack());
    EXPECT_TRUE(browser.currentAllowedFiles().isEmpty()) << "no comics among novels";
    // With nothing to pick in the folder the button is hidden. In Qt a widget counts as visible
    // only if its parents are shown too, hence host.show() above.
    EXPECT_FALSE(browser.findChild<QToolButton*>("cloudBrowserSelectFolder")->isVisible());
    runTask(browser.navigateBack());

    // The folder button picks the rest of this folder, then takes back only its own.
    browser.toggleCurrentFolderSelection();
    EXPECT_EQ(cisNames(browser.selection()), QStringList({"b.epub", "A.EPUB", "notes.txt"}));
    browser.toggleCurrentFolderSelection();
    EXPECT_TRUE(browser.selection().isEmpty());
    browser.activate(browser.entries()[3]);
    browser.activate(browser.entries()[2]);

    // A folder of hidden files is empty; a failed listing offers Retry and keeps the picks.
    runTask(browser.navigateToFolder(browser.entries()[1]));
    EXPECT_TRUE(browser.entries().isEmpty());
    EXPECT_TRUE(browser.findChild<EmptyListState*>() != nullptr);
    runTask(browser.navigateBack());
    // The folder listed well before, so the failure has to come from a fresh listing and not from
    // a remembered one.
    cloud->failFolder("/Comics/", 503, "Service Unavailable");
    runTask(browser.navigateToFolder(browser.entries()[0]));
    EXPECT_TRUE(browser.hasFailed());
    EXPECT_TRUE(browser.findChild<QWidget*>("cloudBrowserFailed")->isVisible());
    // Replaces the failing folder with a working one. Retry lists the current folder again, so
    // entry 0 is then story.txt.
    cloud->putFolder("/Comics/", {cisFile("/Comics/story.txt", 10)});
    browser.findChild<QPushButton*>("cloudBrowserRetry")->click();
    waitUntil([&]() { return !browser.isLoading(); });
    EXPECT_FALSE(browser.hasFailed());
    browser.activate(browser.entries()[0]);

    browser.findChild<QPushButton*>("cloudBrowserImport")->click();
    // b.epub and A.EPUB were picked in the root before the failed listing, and story.txt after it,
    // so the picks outlived both the change of folder and the error.
    EXPECT_EQ(cisNames(imported), QStringList({"b.epub", "A.EPUB", "story.txt"})) << "in picking order";
}

// The two formatters differ in one row: for 0 bytes the picker shows nothing, the download shows
// "0 B".
TEST_F(CloudImportSheetTest, SizesAndSafeNamesReadAsTheUserExpects)
{
    const struct {
        qint64 bytes;
        const char* picker;
        const char* download;
    } sizes[] = {
        {0, "", "0 B"},
        {1023, "1023 B", "1023 B"},
        {1024, "1.0 KB", "1.0 KB"},
        {1536, "1.5 KB", "1.5 KB"},
        {1048575, "1024.0 KB", "1024.0 KB"},
        {1073741824, "1.0 GB", "1.0 GB"},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(CloudFileBrowser::formatSize(c.bytes), QString::fromLatin1(c.picker)) << c.bytes;
        EXPECT_EQ(BookRoomPageController::formatCloudBytes(c.bytes), QString::fromLatin1(c.download)) << c.bytes;
    }
    // Each forbidden character becomes one underscore and spaces stay: in the third name the run
    // >|" turns into three. An empty name falls back to the last part of the path, and ".."
    // becomes "_" so that it can't point to a parent folder.
    const struct {
        const char* name;
        const char* path;
        const char* safe;
    } names[] = {
        {"Vol: 1?.txt", "/x/Vol: 1?.txt", "Vol_ 1_.txt"},
        {"", "/books/7/file.cbz", "file.cbz"},
        {"a<b>|\"c\\d*.epub", "/", "a_b___c_d_.epub"},
        {"..", "/..", "_"},
    };
    for (const auto& c : names) {
        CloudFileInfo info{QString::fromUtf8(c.name), QString::fromUtf8(c.path), false, 0, {}};
        EXPECT_EQ(BookRoomPageController::cloudSafeName(info), QString::fromUtf8(c.safe)) << c.name;
    }
}

TEST_F(CloudImportSheetTest, ClosingThePickerGivesNoFilesAndStartImportGivesThePicks)
{
    QWidget host;
    host.resize(900, 700);
    host.show();
    // Each argument of its parameter's own type (g++ 12 and conversions at coroutine calls).
    const QStringList comics = CloudFileBrowser::comicExtensions();
    const std::shared_ptr<CloudInterface> store = cloud;
    const QPointer<QWidget> over(&host);
    // A QCoro task starts running when it is called, so the sheet opens before anyone awaits it.
    // The test can then drive the picker and collect the result afterwards.
    QCoro::Task<std::optional<QList<CloudFileInfo>>> closed = CloudFileBrowser::showCloudFileBrowser(comics, store, over);
    CloudFileBrowser* browser = openBrowser(&host);
    ASSERT_NE(browser, nullptr);
    browser->activate(browser->entries()[2]); // A.EPUB
    DefaultModalBottomSheet::openOver(&host)->close();
    // Closing gives no value at all, which a caller can tell apart from an empty list, and the tap
    // made before it has no effect on the result.
    EXPECT_FALSE(runTask(std::move(closed)).has_value());

    QCoro::Task<std::optional<QList<CloudFileInfo>>> picked = CloudFileBrowser::showCloudFileBrowser(comics, store, over);
    browser = openBrowser(&host);
    ASSERT_NE(browser, nullptr);
    runTask(browser->navigateToFolder(browser->entries()[0]));
    browser->toggleCurrentFolderSelection();
    browser->startImport();
    // Awaited only after startImport(), since the task can't finish until the picker is closed or
    // confirmed.
    const std::optional<QList<CloudFileInfo>> files = runTask(std::move(picked));
    ASSERT_TRUE(files);
    EXPECT_EQ(cisNames(*files), QStringList({"one.cbz", "two.cbz"}));
}

// The whole road over a real Samba share (scripts/services/smb.sh): the More menu, the
// import sheet, the picker walking the share's folders, and the books downloaded and imported.
TEST_F(CloudImportSheetTest, BooksPickedOnASambaShareComeIntoTheLibrary)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_SMB");
    if (url.isEmpty()) {
        GTEST_SKIP() << "the SMB test server is not running (scripts/services/smb.sh)";
    }
    const QString account = qEnvironmentVariable("TARVO_TEST_SMB_USER");
    const QString secret = qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD");
    // A fresh folder name for each run keeps leftovers or parallel runs on the same share out of
    // the listings.
    const QString folder = QStringLiteral("import-") + QUuid::createUuid().toString(QUuid::Id128);
    auto root = std::make_shared<SmbService>();
    ASSERT_TRUE(runTask(root->connect(url, account, secret)));
    runTask(root->createFolder(QLatin1Char('/') + folder));
    // A second connection rooted in the new folder: its "/one.txt" lies inside that folder. The
    // first one stays at the top of the share, from where the folder can be removed at the end.
    auto smb = std::make_shared<SmbService>();
    ASSERT_TRUE(runTask(smb->connect(url + QLatin1Char('/') + folder, account, secret)));
    runTask(smb->createFolder(QStringLiteral("/Sub")));
    // Two files to import, one on each level, and two that must not come through: an extension the
    // picker doesn't offer and a dot file.
    const QList<std::pair<QString, QByteArray>> uploads = {
        {QStringLiteral("/one.txt"), "First book.\n\nIt begins here."},
        {QStringLiteral("/Sub/two.txt"), "Second book.\n\nIt goes on."},
        {QStringLiteral("/Sub/old.azw"), "not a book the picker offers"},
        {QStringLiteral("/.hidden.txt"), "never shown"},
    };
    for (const auto& [path, text] : uploads) {
        const QString local = QDir::temp().filePath(QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".txt"));
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closed before the upload, so the buffered text is on disk when the service reads the
        // file by its path.
        file.close();
        runTask(smb->uploadFile(path, local, CancelToken()));
        QFile::remove(local);
    }
    // The next connect hands over the Samba store. The row added below serves just to make one
    // mount exist, so the menu goes straight to the import sheet.
    mounts->anyMount = smb;
    storeMounts({"Share"});
    auto page = showPage();

    tapMenuRow(openMenuRow(*page, "libraryMore", "importFromCloud"));
    DesktopBookImportContent* content = nullptr;
    waitUntil([&]() {
        DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(page.get());
        content = open ? open->findChild<DesktopBookImportContent*>() : nullptr;
        return content != nullptr;
    });
    content->findChild<QPushButton*>("importNovelBook")->click();
    CloudFileBrowser* browser = openBrowser(page.get());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(cisNames(browser->entries()), QStringList({"Sub", "one.txt"}));
    // Entry 1 is one.txt and entry 0 the folder Sub. This pick is made before changing folder, so
    // the import has to fetch files from two folders.
    browser->activate(browser->entries()[1]);
    runTask(browser->navigateToFolder(browser->entries()[0]));
    EXPECT_EQ(cisNames(browser->currentAllowedFiles()), QStringList{"two.txt"});
    browser->toggleCurrentFolderSelection();
    EXPECT_EQ(cisNames(browser->selection()), QStringList({"one.txt", "two.txt"}));
    browser->startImport();

    // Download and import go on after the picker has closed, so the test waits for the books
    // themselves.
    waitUntil([this]() { return library().bookList().size() == 2; });
    QStringList titles = names(library().bookList());
    // Sorted because the order of the titles in the library is not what is checked here.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"one", "two"}));
    // The temporary folder is removed on its own time, possibly after the second book shows up, so
    // it gets its own wait.
    waitUntil([]() { return !QFileInfo::exists(BookRoomPageController::cloudTempDir()); });
    QDirIterator stored(documents(), QDirIterator::Subdirectories);
    while (stored.hasNext()) {
        // A file ending in .part would be a copy that was never finished or renamed.
        EXPECT_FALSE(stored.next().endsWith(".part")) << stored.filePath().toStdString();
    }
    // Cleans up from the inside out: the files first, then Sub, then the run's folder through the
    // connection above it, once the one rooted in it is closed.
    for (const auto& [path, text] : uploads) {
        runTask(smb->deleteFile(path));
    }
    runTask(smb->deleteFile(QStringLiteral("/Sub")));
    runTask(smb->close());
    runTask(root->deleteFile(QLatin1Char('/') + folder));
    runTask(root->close());
}

} // namespace
