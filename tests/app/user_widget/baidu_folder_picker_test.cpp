/*
 * Drives the folder picker over a temporary directory that a local connector serves in place of a
 * cloud store. Moving to a folder starts a listing and returns before it ends, so the tests wait
 * on isLoading() before they look at folders(). The connector can hold back the listing of one
 * path, which lets a test answer requests out of order or close the sheet in the middle of one.
 * Two further tests cover the gate that connects before it builds a picker and the sheet that
 * hands back the chosen path.
 */
#include "app/service/cloud/local_folder_service.h"
#include "app/ui/library/empty_list_state.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

// Brings an entry's path to the form of currentPath(), which ends in a slash: "/Books" becomes
// "/Books/", while "/" stays as it is.
QString pickerWithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The local folder connector, whose listing of one folder waits until the test lets it
// answer: a slow store without a clock.
class HeldFolderService : public LocalFolderService {
public:
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override
    {
        // Counted before the wait, so a held listing is in the count as well.
        ++listings;
        if (folderPath == heldPath) {
            const SharedFuture<void> gate = release.future();
            co_await gate;
        }
        // The token is not handed on, so cancelling does not reach the base listing: a superseded
        // request still answers, and the picker has to drop that answer.
        QList<CloudFileInfo> entries = co_await LocalFolderService::listFiles(folderPath);
        co_return entries;
    }
    QString heldPath;
    Completer<void> release;
    int listings = 0;
};

class BaiduFolderPickerTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        const QDir root(folder.path());
        // Made out of order so that sorting shows: plain text order would give 1, 10, 2. The dot
        // folder must stay out of the listing, and mkpath creates Books and Comics on the way to
        // Manga.
        for (const char* path : {"10", "2", "1", ".hidden", "Books/Comics/Manga", "Books/Novels", "OnlyFiles"}) {
            root.mkpath(QString::fromUtf8(path));
        }
        // One file and no folder inside, unlike the folder 2, which holds nothing at all; the
        // picker words the two cases differently.
        QFile file(root.filePath(u"OnlyFiles/a.cbz"_qs));
        file.open(QIODevice::WriteOnly);
        file.write("x");
        file.close();
        QFile top(root.filePath(u"readme.txt"_qs));
        top.open(QIODevice::WriteOnly);
        top.close();
        service = std::make_shared<HeldFolderService>();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // store that did not connect.
        ASSERT_TRUE(runTask(service->connect(folder.path(), QString(), QString())));
    }
    static QStringList names(const BaiduFolderPicker& picker)
    {
        QStringList shown;
        for (const CloudFileInfo& entry : picker.folders()) {
            shown << entry.name;
        }
        return shown;
    }
    static CloudFileInfo folderNamed(const BaiduFolderPicker& picker, const QString& name)
    {
        for (const CloudFileInfo& entry : picker.folders()) {
            if (entry.name == name) {
                return entry;
            }
        }
        ADD_FAILURE() << "no folder " << name.toStdString();
        return {};
    }

    // Declared before the service, so the fixture lets go of the service first and deletes the
    // directory after it.
    QTemporaryDir folder;
    std::shared_ptr<HeldFolderService> service;
};

TEST_F(BaiduFolderPickerTest, FoldersOnlyInNaturalOrderAndTheSelectedPathAsShown)
{
    QStringList selected;
    BaiduFolderPicker picker(service, QString(), [&](QString path) { selected << path; }, page.get());
    // Qualified because the picker's own static show(), which opens the sheet, hides the one of
    // QWidget.
    picker.QWidget::show();
    // The constructor has started the first listing by itself; nothing here calls load().
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_EQ(picker.currentPath(), u"/"_qs) << "an empty initial path starts at the top";
    EXPECT_EQ(names(picker), QStringList({"1", "2", "10", "Books", "OnlyFiles"}));
    EXPECT_FALSE(picker.findChild<QWidget*>(u"folderPickerBack"_qs)->isVisible());
    picker.selectCurrent();

    picker.enterFolder(folderNamed(picker, u"Books"_qs));
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_TRUE(picker.currentPath().endsWith(u"/"_qs));
    EXPECT_EQ(names(picker), QStringList({"Comics", "Novels"}));
    EXPECT_TRUE(picker.findChild<QWidget*>(u"folderPickerBack"_qs)->isVisible());
    picker.selectCurrent();
    picker.goBack();
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_EQ(picker.currentPath(), u"/"_qs);
    picker.enterFolder(folderNamed(picker, u"OnlyFiles"_qs));
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_TRUE(picker.folders().isEmpty());
    // A folder of books is no empty folder: it says it has no folders and how to take it.
    const auto emptyText = [&picker]() {
        // Looked up anew at each call, as navigation may have replaced the widget; without one the
        // text is null and matches neither message.
        auto* empty = picker.findChild<EmptyListState*>(u"folderPickerEmpty"_qs);
        return empty ? empty->message() : QString();
    };
    EXPECT_EQ(emptyText(), u"No folders inside. Select Current Folder to use this one."_qs);
    picker.goBack();
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    picker.enterFolder(folderNamed(picker, u"2"_qs));
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_EQ(emptyText(), u"Empty Folder"_qs) << "a folder with nothing in it";
    // Only the two selectCurrent() calls report; entering a folder and going back do not.
    EXPECT_EQ(selected, QStringList({"/", "/Books/"}));

    // The last segment is dropped with or without a slash after it, the root is its own parent,
    // and a path without a leading slash still ends up at "/".
    const std::pair<const char*, const char*> parents[] = {
        {"/Books/Comics/", "/Books/"}, {"/Books/", "/"}, {"Books/", "/"}, {"/", "/"}, {"/Books", "/"}};
    for (const auto& [path, parent] : parents) {
        EXPECT_EQ(BaiduFolderPicker::parentPath(QString::fromUtf8(path)), QString::fromUtf8(parent)) << path;
    }
}

TEST_F(BaiduFolderPickerTest, TheNewestListingWinsAndAFailedOneOffersRetry)
{
    BaiduFolderPicker picker(service, u"/"_qs, {}, page.get());
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    // The first folder answers last: its listing must not replace the second's.
    service->heldPath = pickerWithSlash(folderNamed(picker, u"Books"_qs).path);
    // Both entries are copied out before the first move, because the list they come from changes
    // with the next listing.
    const CloudFileInfo books = folderNamed(picker, u"Books"_qs);
    const CloudFileInfo one = folderNamed(picker, u"1"_qs);
    picker.enterFolder(books);
    picker.enterFolder(one);
    // Ends with the answer for folder 1 while Books is still held: loading follows the newest
    // request alone.
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_TRUE(picker.folders().isEmpty());
    service->release.complete();
    // Gives the late answer time to arrive; without it the next check would pass before the stale
    // listing could replace anything.
    drainEvents();
    EXPECT_TRUE(picker.folders().isEmpty()) << "the stale listing of Books was dropped";
    EXPECT_EQ(picker.currentPath(), pickerWithSlash(one.path));

    // A folder that vanished fails to list; Retry lists the same folder again.
    QDir(folder.path()).rmdir(u"1"_qs);
    picker.load();
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_TRUE(picker.hasFailed());
    QDir(folder.path()).mkdir(u"1"_qs);
    const int before = service->listings;
    picker.findChild<QPushButton*>(u"folderPickerRetry"_qs)->click();
    ASSERT_TRUE(processEventsUntil([&]() { return !picker.isLoading(); }));
    EXPECT_FALSE(picker.hasFailed());
    EXPECT_EQ(service->listings, before + 1);
    EXPECT_EQ(picker.currentPath(), pickerWithSlash(one.path));
}

TEST_F(BaiduFolderPickerTest, TheGateConnectsRetriesAndTheSheetNeedsAStore)
{
    int attempts = 0;
    const std::shared_ptr<HeldFolderService> store = service;
    detail::CloudServiceLoadingGate gate(
        [&attempts, store]() -> QCoro::Task<std::shared_ptr<CloudInterface>> {
            ++attempts;
            // The outer lambda has no co_ keyword and is a plain function, so this exception
            // leaves the call itself and not an awaited task; the gate must still end up in its
            // failed state.
            if (attempts == 1) {
                throw StateError(u"refused"_qs);
            }
            // The store goes in as a parameter, which the coroutine frame keeps; a capture would
            // live in the temporary lambda and be gone with it.
            return [](std::shared_ptr<CloudInterface> s) -> QCoro::Task<std::shared_ptr<CloudInterface>> { co_return s; }(store);
        },
        [](std::shared_ptr<CloudInterface> s) -> QWidget* { return new BaiduFolderPicker(std::move(s), u"/Books/"_qs, {}); },
        page.get());
    ASSERT_TRUE(processEventsUntil([&]() { return !gate.isConnecting(); }));
    EXPECT_TRUE(gate.hasFailed());
    EXPECT_NE(gate.findChild<QWidget*>(u"folderPickerConnectFailed"_qs), nullptr) << "\"Connection Failed\"";
    gate.findChild<QPushButton*>(u"folderPickerRetry"_qs)->click();
    BaiduFolderPicker* picker = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        // Null until the second attempt has connected, since the gate builds the picker from the
        // connected store.
        picker = gate.findChild<BaiduFolderPicker*>();
        return picker && !picker->isLoading();
    }));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(names(*picker), QStringList({"Comics", "Novels"})) << "the folders of the initial path";

    EXPECT_THROW(runTask(BaiduFolderPicker::show(page.get(), u"/"_qs)), ArgumentError);
    EXPECT_EQ(DefaultModalBottomSheet::openOver(page.get()), nullptr);
}

TEST_F(BaiduFolderPickerTest, ClosingTheSheetDuringAListingYieldsNothing)
{
    service->heldPath = u"/"_qs;
    // The outer optional says that show() has returned, the inner one holds the chosen path;
    // closing must give a set outer and an empty inner value.
    std::optional<std::optional<QString>> result;
    launchDetached(
        [](std::optional<std::optional<QString>>* out, QWidget* context, std::shared_ptr<CloudInterface> s) -> QCoro::Task<> {
            *out = co_await BaiduFolderPicker::show(context, u"/"_qs, std::move(s));
        }(&result, page.get(), service),
        u"picker"_qs);
    DefaultModalBottomSheet* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() { return (sheet = DefaultModalBottomSheet::openOver(page.get())) != nullptr; }));
    sheet->close();
    ASSERT_TRUE(processEventsUntil([&]() { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
    // The listing ends after its sheet was closed, and its answer must not touch a picker that may
    // be gone.
    service->release.complete();
    drainEvents();
}

} // namespace
