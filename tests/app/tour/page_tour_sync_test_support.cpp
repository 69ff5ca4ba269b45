// Tour rows of sync: the Sync page's sheets and questions, the copies a merge kept, and
// the Sync Status sheet in each state a run leaves it in.
#include "tests/app/tour/page_tour_test_support.h"

#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_questions.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/secure_storage_service.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/main_page.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QScrollArea>

#include <memory>

using namespace tour;

namespace {

// A sync backend that holds every call until the tour lets it go; the run then ends as
// cancelled, which an automatic run keeps to its log.
class TourHeldSyncBackend : public CloudInterface {
public:
    void release()
    {
        if (!gate_.isCompleted()) {
            gate_.complete();
        }
    }
    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString, CancelToken token = {}) override
    {
        co_await held();
        co_return QList<CloudFileInfo>();
    }
    QCoro::Task<CloudFileInfo> getFileInfo(QString, CancelToken token = {}) override
    {
        co_await held();
        throw DownloadNotFound();
    }
    QCoro::Task<bool> checkFileExist(QString, CancelToken token = {}) override
    {
        co_await held();
        co_return false;
    }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { co_await held(); }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_await held(); }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { co_await held(); }
    QCoro::Task<QByteArray> downloadFileToBytes(QString, CancelToken token = {}) override
    {
        co_await held();
        co_return QByteArray();
    }
    QCoro::Task<QByteArray> readFileRange(QString, qint64, qint64, CancelToken = {}) override
    {
        co_await held();
        co_return QByteArray();
    }
    QCoro::Task<> deleteFile(QString, CancelToken token = {}) override { co_await held(); }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { co_await held(); }

private:
    QCoro::Task<> held()
    {
        co_await gate_.future();
        throw CancelledError();
    }
    Completer<void> gate_;
};

std::shared_ptr<TourHeldSyncBackend> tourHeldSync;

// The library while an automatic sync runs: its bar shows the sync status button.
QWidget* syncingLibrary(TourApp& app)
{
    auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
    tourHeldSync = std::make_shared<TourHeldSyncBackend>();
    sync->setBackendForTesting(tourHeldSync, QStringLiteral("webdav"));
    launchDetached(sync->startSync(true, QStringLiteral("launch")), QStringLiteral("tour sync run"));
    BookRoomPage* page = library(app);
    return waitFor(QStringLiteral("the sync status button"), [page]() { return child(page, QStringLiteral("librarySyncStatus")); })
               ? page
               : nullptr;
}

void endSyncingLibrary(TourApp&)
{
    auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
    sync->stopSync();
    if (tourHeldSync) {
        tourHeldSync->release();
    }
    processEventsUntil([sync]() { return !sync->isSyncing(); });
    sync->forgetBackend();
    tourHeldSync.reset();
}

// What sync kept of what it replaced, as a merge keeps it: two libraries and a day of
// book files moved aside. The page lists them once it is made again.
QWidget* tourKeptCopiesPage(TourApp& app)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (SyncKeptCopies::libraries().size() < 2) {
        runTask(SyncKeptCopies::keepLibrary(now.addDays(-3)));
        runTask(SyncKeptCopies::keepLibrary(now.addSecs(-3600)));
    }
    if (SyncKeptCopies::bookFiles().isEmpty()) {
        for (const QString name : {QStringLiteral("removed-one.epub"), QStringLiteral("removed-two.pdf")}) {
            const QString path = AppPaths::documentsDir() + QLatin1Char('/') + name;
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("kept");
                file.close();
            }
            SyncKeptCopies::moveBookFileAside(path, now.addDays(-1));
        }
    }
    runTask(ControllerRegistry::instance().find<SettingsPageController>()->loadData());
    drainEvents();
    QWidget* page = app.mainPage->topPage(3);
    QWidget* row = waitFor(QStringLiteral("a kept library row"), [page]() { return child(page, QStringLiteral("syncKeptLibrary")); });
    auto* scroll = qobject_cast<QScrollArea*>(child(page, QStringLiteral("SettingsPageScroll")));
    if (scroll && row) {
        scroll->ensureWidgetVisible(child(page, QStringLiteral("syncKeptBookFiles")));
        scroll->ensureWidgetVisible(child(page, QStringLiteral("syncKeptCopiesHint")));
        drainEvents();
    }
    return page;
}

void tourKeptCopiesRoutes(const std::function<void(TourRoute)>& add)
{
    // The longest conflict rule chosen: its name shows whole in the closed control.
    add({"settings/sync/conflict-rule", "settings/sync",
         [](TourApp& app) -> QWidget* {
             auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
             runTask(settings->setSyncConflictResolution(QStringLiteral("fromLocal")));
             drainEvents();
             return app.mainPage->topPage(3);
         },
         TourLeave::stays, {}, {},
         [](TourApp&) {
             runTask(ControllerRegistry::instance().find<SettingsPageController>()->setSyncConflictResolution(QStringLiteral("ask")));
         }});
    add({"settings/sync/kept-copies", "settings/sync", &tourKeptCopiesPage, TourLeave::stays});
    // A tap on a kept library asks before it replaces this one; Escape keeps it.
    add({"settings/sync/kept-copies/restore", "settings/sync/kept-copies", [](TourApp& app) -> QWidget* {
             QWidget* row = child(app.mainPage->topPage(3), QStringLiteral("syncKeptLibrary"));
             if (!row) {
                 ADD_FAILURE() << "no kept library row";
                 return nullptr;
             }
             return overlayAfter(app, [row]() { click(row); }, QStringLiteral("restore a kept library"));
         }});
}

// The words a failed transfer is told in, as the run says them: the server full, a
// method the server refuses, an account it refuses, its own trouble, a connection it
// closed.
QString tourServerFailure(int status)
{
    const CloudHttpError error = status == 0
        ? CloudHttpError(CloudHttpError::Transport::ConnectionError,
                         QStringLiteral("Connection to 127.0.0.1:8080/tarvo_reader/book.db failed: Connection closed"), std::nullopt,
                         {}, QStringLiteral("Connection closed"))
        : CloudHttpError(CloudHttpError::Transport::BadResponse,
                         QStringLiteral("HTTP %1 from 127.0.0.1:8080/tarvo_reader/book/0123.epub").arg(status), status);
    return userErrorText(error, QStringLiteral("tour"));
}

// A question of the sync run, asked as the run asks it (over the main page).
QCoro::Task<> tourAskAsARunDoes(QPointer<SyncServiceController> held)
{
    if (held) {
        // A run asks under its own token: an earlier row's failed run left its one cancelled.
        held->setTransferCancelToken(CancelToken());
        SyncQuestions questions(*held);
        const QStringList titles{QStringLiteral("Solaris"), QStringLiteral("Kindred")};
        co_await questions.removeBooksNotOnServer(titles);
    }
}

// The "Sync Status" sheet over the library, following the app's sync.
void tourShowSyncMonitor(TourApp& app)
{
    launchShown(LibraryPageSheets::instance().showSyncMonitor(library(app),
                                                              ControllerRegistry::instance().tryFind<SyncServiceController>()),
                QStringLiteral("tour"));
}

} // namespace

// The sheets of the Sync page: each backend's, the drives' once an account is stored, the
// credential key dialog and the question before the local files go.
void addSyncSettingsTourRoutes(const std::function<void(TourRoute)>& add)
{
    const auto tapRow = [](TourApp& app, const QString& name) -> QWidget* {
        QWidget* row = child(app.mainPage->topPage(3), name);
        if (!row) {
            ADD_FAILURE() << "no row " << name.toStdString();
            return nullptr;
        }
        return overlayAfter(app, [row]() { click(row); }, name);
    };
    for (const QString type : {QStringLiteral("webdav"), QStringLiteral("smb"), QStringLiteral("ftp")}) {
        add({QStringLiteral("settings/sync/sheet-") + type, "settings/sync", [tapRow, type](TourApp& app) {
                 return tapRow(app, QStringLiteral("syncBackend-") + type);
             }});
    }
    add({"settings/sync/sheet-baidu_netdisk", "settings/sync", [tapRow](TourApp& app) -> QWidget* {
             auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
             const std::pair<const char*, const char*> account[] = {
                 {"syncBaiduAccessToken", "tour-access"}, {"syncBaiduRefreshToken", "tour-refresh"},
                 {"syncBaiduProviderUid", "2718281828"},  {"syncBaiduBindingId", "tour-binding"},
                 {"syncBaiduDisplayName", "Reader"},       {"syncBaiduRootPath", "/apps/tarvo/library"}};
             for (const auto& [key, value] : account) {
                 runTask(settings->secureStorage().putSecureData(QString::fromUtf8(key), QString::fromUtf8(value)));
             }
             runTask(settings->loadData());
             drainEvents();
             return tapRow(app, QStringLiteral("syncBackend-baidu_netdisk"));
         }});
    add({"settings/sync/sheet-onedrive", "settings/sync", [tapRow](TourApp& app) -> QWidget* {
             auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
             CloudOAuthResult result;
             result.accessToken = QStringLiteral("tour-access");
             result.refreshToken = QStringLiteral("tour-refresh");
             result.providerUid = QStringLiteral("tour-user@example.com");
             result.bindingId = QStringLiteral("tour-binding");
             result.displayName = QStringLiteral("Tour Reader");
             result.expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
             // A keychain that outlived an earlier run starts empty here.
             runTask(settings->cloudSyncAccounts().remove(QStringLiteral("onedrive")));
             const std::optional<QString> noBinding; // named: not converted at the coroutine call (g++ 12)
             runTask(settings->saveSyncCloudAuthorization(QStringLiteral("onedrive"), result,
                                                          QStringLiteral("https://broker.example.com"), noBinding,
                                                          QStringLiteral("tour-session")));
             drainEvents();
             return tapRow(app, QStringLiteral("syncBackend-onedrive"));
         }});
    add({"settings/sync/credential-key", "settings/sync",
         [tapRow](TourApp& app) { return tapRow(app, QStringLiteral("credentialSyncKey")); }});
    add({"settings/sync/delete-local-files", "settings/sync",
         [tapRow](TourApp& app) { return tapRow(app, QStringLiteral("deleteAllLocalFiles")); }});
    // The question a run asks when both sides changed, as the run builds it.
    add({"settings/sync/data-conflict", "settings/sync", [](TourApp& app) {
             return overlayAfter(
                 app,
                 [&app]() {
                     SyncChangeCounts here;
                     here.added = {QStringLiteral("The Left Hand of Darkness")};
                     here.notes = 2;
                     here.positions = 1;
                     SyncChangeCounts server;
                     server.added = {QStringLiteral("Solaris"), QStringLiteral("Roadside Picnic")};
                     server.removed = {QStringLiteral("Kindred")};
                     server.bookmarks = 3;
                     UserNotice::current().ask(app.mainPage->topPage(3),
                                               SyncQuestions::conflictQuestion(QStringLiteral("2026-12-19 21:40:00"), here, server));
                 },
                 QStringLiteral("data conflict"));
         }});
    // A new server lacks the files of books another server held.
    add({"settings/sync/books-not-on-server", "settings/sync", [](TourApp& app) {
             return overlayAfter(
                 app,
                 [&app]() {
                     UserNotice::current().ask(app.mainPage->topPage(3),
                                               SyncQuestions::booksNotOnServerQuestion(
                                                   {QStringLiteral("Solaris"), QStringLiteral("Roadside Picnic")}));
                 },
                 QStringLiteral("books not on this server"));
         }});
    // The server's library does not read as a database.
    add({"settings/sync/damaged-server-library", "settings/sync", [](TourApp& app) {
             return overlayAfter(
                 app,
                 [&app]() {
                     UserNotice::current().ask(app.mainPage->topPage(3),
                                               SyncQuestions::damagedServerQuestion(QStringLiteral("file is not a database"),
                                                                                    QStringLiteral("book.db.damaged-20261219-214000")));
                 },
                 QStringLiteral("damaged server library"));
         }});
    tourKeptCopiesRoutes(add);
}

// The Sync Status sheet, and the words of a failed run, under "library".
void addSyncStatusTourRoutes(const std::function<void(TourRoute)>& add)
{
    // The Sync Status sheet, idle and during a stage of five uploads (the running items
    // as the file sync reports them).
    add({"library/sync-status", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->clearParallelStage(); // idle, whatever an earlier pass showed
                 sync->changeStatus(S::texts().noTask());
             }
             return overlayAfter(
                 app, [&app]() { tourShowSyncMonitor(app); },
                 QStringLiteral("sync status"));
         }});
    // A question of the run while the Sync Status sheet is open comes above the sheet.
    add({"library/sync-status/question", "library/sync-status", [](TourApp& app) {
             auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
             return overlayAfter(
                 app,
                 [sync]() {
                     launchDetached(tourAskAsARunDoes(QPointer<SyncServiceController>(sync)), QStringLiteral("tour sync question"));
                 },
                 QStringLiteral("sync question over the sync status"));
         }});
    add({"library/sync-status-running", "library", [](TourApp& app) {
             auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>();
             if (sync) {
                 sync->beginParallelStage(S::texts().bookUploading(), 5);
                 const QStringList names = {QStringLiteral("A Very Long Title of a Book That Takes Two Lines in the Monitor"),
                                            QStringLiteral("Paper"), QStringLiteral("Notes"), QStringLiteral("Comic"),
                                            QStringLiteral("Story")};
                 for (qsizetype i = 0; i < names.size(); ++i) {
                     const QString key = QStringLiteral("book_%1").arg(i);
                     sync->beginParallelItem(key, S::texts().bookUploading() + QStringLiteral(" : ") + names[i]);
                     sync->updateParallelItem(key, (i + 1) * 300000, 1600000, std::nullopt, 0.0, 0.85);
                 }
                 sync->finishParallelItem(QStringLiteral("book_4"));
             }
             QWidget* sheet = overlayAfter(
                 app, [&app]() { tourShowSyncMonitor(app); },
                 QStringLiteral("sync status while uploading"));
             return sheet;
         },
         TourLeave::escape, {}, {},
         // The stage was made up for the look; later rows see an idle monitor.
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->clearParallelStage();
             }
         }});
    // The Sync Status sheet after a run that went on without two books.
    add({"library/sync-status-failed-books", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 SyncRunResult result;
                 result.outcome = SyncRunResult::Outcome::completed;
                 result.itemFailures = {
                     {QStringLiteral("book_1"), QStringLiteral("A Very Long Title of a Book That Takes Two Lines in the Monitor"),
                      S::texts().bookNotExist()},
                     {QStringLiteral("book_2"), QStringLiteral("Paper"), S::texts().bookNotExist()}};
                 sync->setLastRunResultForTesting(result);
             }
             return overlayAfter(
                 app, [&app]() { tourShowSyncMonitor(app); },
                 QStringLiteral("sync status after failed books"));
         },
         TourLeave::escape, {}, {},
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->setLastRunResultForTesting(SyncRunResult());
             }
         }});
    // An upload the server broke off, tried again: the item says so instead of standing
    // at the last try's figure.
    add({"library/sync-status-retrying", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->beginParallelStage(S::texts().bookUploading(), 2);
                 const QString retrying = S::texts().bookUploading() + QStringLiteral(" : A Very Long Title of a Book That Takes "
                                                                                       "Two Lines in the Monitor \u00b7 ")
                                          + S::texts().syncRetrying(2, 3);
                 sync->beginParallelItem(QStringLiteral("book_0"), retrying);
                 sync->updateParallelItem(QStringLiteral("book_0"), 120000, 940000, std::nullopt, 0.0, 0.85);
                 sync->beginParallelItem(QStringLiteral("book_1"), S::texts().bookUploading() + QStringLiteral(" : Paper"));
                 sync->updateParallelItem(QStringLiteral("book_1"), 500000, 900000, std::nullopt, 0.0, 0.85);
             }
             return overlayAfter(
                 app, [&app]() { tourShowSyncMonitor(app); },
                 QStringLiteral("sync status while retrying"));
         },
         TourLeave::escape, {}, {},
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->clearParallelStage();
             }
         }});
    // Books the server refused: the reasons in words, not as statuses.
    add({"library/sync-status-server-refused", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 SyncRunResult result;
                 result.outcome = SyncRunResult::Outcome::completed;
                 result.itemFailures = {{QStringLiteral("book_1"), QStringLiteral("Paper"), tourServerFailure(507)},
                                        {QStringLiteral("book_2"), QStringLiteral("Notes"), tourServerFailure(405)},
                                        {QStringLiteral("book_3"), QStringLiteral("Atlas"), tourServerFailure(403)},
                                        {QStringLiteral("book_4"), QStringLiteral("Ledger"), tourServerFailure(503)}};
                 sync->setLastRunResultForTesting(result);
             }
             return overlayAfter(
                 app, [&app]() { tourShowSyncMonitor(app); },
                 QStringLiteral("sync status after refused books"));
         },
         TourLeave::escape, {}, {},
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->setLastRunResultForTesting(SyncRunResult());
             }
         }});
    // A run the server cut off ends with the reason in words.
    add({"library/sync-failed-connection-closed", "library", [](TourApp& app) {
             return overlayAfter(app, []() { UserNotice::current().showError(tourServerFailure(0)); },
                                 QStringLiteral("sync failed, connection closed"));
         }});
}

// A sync run under way, held until its row is left.
void addSyncingLibraryTourRoutes(const std::function<void(TourRoute)>& add)
{
    add({"library/syncing", "library", syncingLibrary, TourLeave::stays, {}, {}, endSyncingLibrary});
    add({"library/syncing/status", "library/syncing",
         [](TourApp& app) { return clickFor(app, library(app), QStringLiteral("librarySyncStatus"), false); }});
}
