/*
 * Fills a settings page from the controllers' current values and builds all its rows anew when
 * those may have changed. Row handlers start detached coroutines or open other pages; the
 * coroutines write through a controller and, where a row could otherwise show a stale value, end
 * in rebuild(). Page and controllers are held through QPointer, since either can be destroyed
 * while a dialog or a task is awaited, and are tested again after the wait. Two flags live in the
 * page itself and so outlast a rebuild: whether a key is stored and whether a deletion is running.
 */
#include "app/user_page/setting_pages/sync_settings.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_page/setting_pages/sync_baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/sync_cloud_drive_edit_page.h"
#include "app/user_page/setting_pages/sync_credential_key_dialog.h"
#include "app/user_page/setting_pages/sync_webdav_edit_page.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Turning sync on with a target that answers starts the first run at once.
QCoro::Task<> syncSettingsSwitchSync(QPointer<SettingsPageController> settings, QPointer<SyncServiceController> sync,
                                     bool on)
{
    // The caller has tested `settings` before this starts, so it is used here directly. After the
    // wait nothing is certain any more, hence the new tests of both pointers below.
    co_await settings->setSyncState(on);
    // The state is read back instead of relying on `on`: when the controller refuses the change,
    // syncState() stays false and no run starts. Without a connected target the switch stays on
    // but nothing is started.
    if (on && settings && settings->syncState() && sync && sync->isConnected()) {
        co_await sync->startSync();
    }
}

// One entry of a selection menu: `value` is what the controller stores and gets back, `title` is
// what the user reads, and `imagePath` may be empty for an entry without a picture.
struct SyncSettingsChoice {
    QString value;
    QString title;
    QString imagePath;
};

QList<SelectMenuItem<QString>> syncSettingsMenuItems(const QList<SyncSettingsChoice>& entries)
{
    QList<SelectMenuItem<QString>> items;
    for (const SyncSettingsChoice& entry : entries) {
        SelectMenuItem<QString> item;
        item.title = entry.title;
        item.value = entry.value;
        item.imagePath = entry.imagePath;
        items.append(item);
    }
    return items;
}

// WebDAV is the fallback, not a tested case, so an unknown type is also shown under its name.
QString syncSettingsBackendTitle(const QString& type)
{
    const S& s = S::current();
    if (type == QLatin1String("smb")) {
        return s.addCloudMountSmb();
    }
    if (type == QLatin1String("ftp")) {
        return s.addCloudMountFtp();
    }
    if (type == QLatin1String("baidu_netdisk")) {
        return s.addCloudMountBaiduNetdisk();
    }
    if (type == QLatin1String("onedrive")) {
        return s.oneDriveProviderName();
    }
    if (type == QLatin1String("dropbox")) {
        return s.dropboxProviderName();
    }
    return s.webdavProviderName();
}

// The backend identifiers, in the order in which the method menu and the configuration rows show
// them. They are also what the controller, backendSubtitle() and openBackend() compare against. A
// new entry needs its own branch in those places; without one it would be titled WebDAV, take its
// subtitle from syncAddress() and be opened as a cloud drive.
const QStringList& syncSettingsBackends()
{
    static const QStringList types = {"webdav", "smb", "ftp", "baidu_netdisk", "onedrive", "dropbox"};
    return types;
}

} // namespace

SyncSettings::SyncSettings(SettingsPageController* settings, SyncServiceController* sync, QWidget* parent)
    : QWidget(parent), settings_(settings), sync_(sync)
{
    auto* body = new QWidget;
    // Must come before frameSettingsPage() is handed the rebuild callback, because rebuild()
    // writes into `rows_`, which has no initial value of its own.
    rows_ = settingsRowsColumn(body);
    frameSettingsPage(this, QStringLiteral("SyncSettings"), settings_, S::current().sync(), body, [this] { rebuild(); });
    // The key is read asynchronously, so the key row may first say "Click to Set" and lose that
    // line once the answer is in.
    launchDetached(readKeyStored(QPointer<SyncSettings>(this)), QStringLiteral("sync key state"));
}

QCoro::Task<> SyncSettings::readKeyStored(QPointer<SyncSettings> self)
{
    if (!self || !self->settings_) {
        co_return;
    }
    // The empty default stands for "no key stored". Only the yes or no is kept in the page; the
    // key itself ends with this coroutine.
    const QString key = co_await self->settings_->secureStorage().getSecureData(SyncCredentialCrypto::syncKeyKey, QString());
    // Rebuilds only when the answer differs from what the rows show. With the initial false, a
    // found key gives false != true and a rebuild, while no key gives false != false and leaves
    // the rows alone.
    if (self && self->keyStored_ != !key.isEmpty()) {
        self->keyStored_ = !key.isEmpty();
        self->rebuild();
    }
}

// The task is already under way when it arrives here, as QCoro tasks start when called. It is
// taken by value and moved because a task cannot be copied.
QCoro::Task<> SyncSettings::settle(QPointer<SyncSettings> self, QCoro::Task<> change)
{
    co_await std::move(change);
    if (self) {
        self->rebuild();
    }
}

void SyncSettings::openCredentialKey()
{
    launchDetached(setKey(QPointer<SyncSettings>(this)), QStringLiteral("credential sync key"));
}

QCoro::Task<> SyncSettings::setKey(QPointer<SyncSettings> self)
{
    if (!self) {
        co_return;
    }
    // Of the parameter's own type: g++ 12 destroys a converted argument twice.
    const QPointer<QWidget> context(self.data());
    // The dialog's answer is not needed: reading the storage again covers a stored key, a cancel
    // and a dismissal alike. Replacing one key by another leaves the flag true, so the rows are
    // not rebuilt.
    co_await SyncCredentialKeyDialog::showSetKeyDialog(context);
    co_await readKeyStored(self);
}

// Each kind of backend keeps its identity elsewhere: Baidu in single named values, the other two
// drives in an account record, the servers in an address. A backend that is not set up leaves
// `value` empty, and the last line turns that into the invitation to set it.
QString SyncSettings::backendSubtitle(const SettingsPageController& settings, const QString& type)
{
    QString value;
    if (type == QLatin1String("baidu_netdisk")) {
        if (settings.syncBaiduConfigured()) {
            value = settings.syncBaiduValue(QStringLiteral("syncBaiduDisplayName"));
            // An account may come without a display name; its provider id then still shows that
            // one is connected.
            if (value.isEmpty()) {
                value = settings.syncBaiduValue(QStringLiteral("syncBaiduProviderUid"));
            }
        }
    } else if (type == QLatin1String("onedrive") || type == QLatin1String("dropbox")) {
        if (const std::optional<CloudSyncAccount> account = settings.syncCloudAccount(type)) {
            value = account->result.displayName.isEmpty() ? account->result.providerUid : account->result.displayName;
        }
    } else {
        value = settings.syncAddress(type).value_or(QString());
    }
    return value.isEmpty() ? S::current().clickToSet() : value;
}

void SyncSettings::rebuild()
{
    // Clearing comes before the test of the controller, so a page whose controller is gone ends up
    // without rows instead of keeping ones that no longer work.
    clearSettingsRows(rows_);
    deleteRow_ = nullptr;
    if (!settings_) {
        return;
    }
    const S& texts = S::current();
    // A language switch reloads the settings: the title follows with the rows.
    if (auto* title = findChild<QLabel*>(QStringLiteral("SettingsPageTitle"))) {
        title->setText(texts.sync());
    }
    // The handlers capture these guarded copies and not `this`, so a handler or the coroutine it
    // starts can tell that the page or a controller has been destroyed.
    QPointer<SettingsPageController> settings = settings_;
    const QIcon icon = settingsIcon(SettingsIcon::syncArrows);
    QPointer<SyncSettings> self(this);
    QPointer<SyncServiceController> runs = sync_;
    // Goes through settle(), so the switch falls back to the real state if the controller turned
    // the change down. The wait includes a first run started by switching on, so that rebuild
    // comes after the run.
    auto* sync = new SwitchSettingsItem(icon, texts.openSync(), settings->syncState(), [self, settings, runs](bool on) {
        if (settings) {
            launchDetached(settle(self, syncSettingsSwitchSync(settings, runs, on)), QStringLiteral("sync switch"));
        }
    });
    sync->setObjectName(QStringLiteral("syncSwitch"));
    auto* autoSync = new SwitchSettingsItem(settingsIcon(SettingsIcon::refresh), texts.autoSync(), settings->autoSyncState(),
                                            [settings](bool on) {
                                                if (settings) {
                                                    launchDetached(settings->setAutoSyncState(on),
                                                                   QStringLiteral("auto sync switch"));
                                                }
                                            });
    autoSync->setObjectName(QStringLiteral("autoSyncSwitch"));
    QList<SyncSettingsChoice> backends;
    // The menu uses short names for two of the types, while the configuration rows further down
    // take every title from syncSettingsBackendTitle().
    for (const QString& type : syncSettingsBackends()) {
        // "WebDAV" and "SMB" are names, the same in every language.
        const QString title = type == QLatin1String("webdav") ? QStringLiteral("WebDAV")
                              : type == QLatin1String("smb")  ? QStringLiteral("SMB")
                                                              : syncSettingsBackendTitle(type);
        backends.append({type, title, DesktopCloudMountListItem::brandImagePath(type)});
    }
    auto* method = new SelectionSettingsItem(icon, texts.syncMethod(), settings->effectiveSyncType(),
                                             syncSettingsMenuItems(backends), [self, settings](QString chosen) {
                                                 if (settings) {
                                                     launchDetached(settle(self, settings->setSyncType(chosen)),
                                                                    QStringLiteral("sync type"));
                                                 }
                                             });
    method->setObjectName(QStringLiteral("syncMethod"));
    method->menu()->setMinimumWidth(200); // room for the chosen value's name
    // The stored words name the side that wins: "fromCloud" overwrites the local copy, "fromLocal"
    // the one in the cloud, and "ask" leaves the choice to the user each time.
    auto* conflicts = new SelectionSettingsItem(
        settingsIcon(SettingsIcon::documentSearch), texts.syncConflictResolution(), settings->syncConflictResolution(),
        syncSettingsMenuItems({{"ask", texts.syncConflictAskEveryTime(), {}},
                               {"fromCloud", texts.syncConflictAlwaysCoverLocal(), {}},
                               {"fromLocal", texts.syncConflictAlwaysCoverCloud(), {}}}),
        [settings](QString chosen) {
            if (settings) {
                launchDetached(settings->setSyncConflictResolution(chosen), QStringLiteral("sync conflicts"));
            }
        });
    conflicts->setObjectName(QStringLiteral("syncConflictResolution"));
    conflicts->menu()->setMinimumWidth(240);
    const bool multi = settings->multiThreadSync();
    auto* threads = new SwitchSettingsItem(settingsIcon(SettingsIcon::speedometer), texts.multiThreadSync(), multi,
                                           [settings](bool on) {
                                               if (settings) {
                                                   launchDetached(settings->setMultiThreadSync(on),
                                                                  QStringLiteral("multi-thread sync"));
                                               }
                                           });
    threads->setObjectName(QStringLiteral("multiThreadSync"));
    const int count = settings->syncThreadCount();
    // Takes the new total, not a step. The buttons work from the `count` read in this build: at 3
    // they store 4 or 2, and a second click before the next rebuild stores the same number again.
    const auto store = [settings](int value) {
        if (settings) {
            launchDetached(settings->setSyncThreadCount(value), QStringLiteral("sync threads"));
        }
    };
    // Each button only while several workers are on and the count can move its way.
    std::function<void()> increase;
    std::function<void()> decrease;
    // Keeps the count within 1 to 5. At 5 only `decrease` is set, at 1 only `increase`, and with
    // multi-threading off neither is, whatever the count.
    if (multi && count < 5) {
        increase = [store, count]() { store(count + 1); };
    }
    if (multi && count > 1) {
        decrease = [store, count]() { store(count - 1); };
    }
    auto* threadCount = new NumberSettingsItem(settingsIcon(SettingsIcon::wrench), texts.threadCount(),
                                               QString::number(count), increase, decrease);
    threadCount->setObjectName(QStringLiteral("syncThreadCount"));
    // An empty std::function converts to false, so a button without a handler is disabled as well.
    threadCount->increaseButton()->setEnabled(bool(increase));
    threadCount->decreaseButton()->setEnabled(bool(decrease));
    DefaultSettingsItem::Options keyOptions;
    keyOptions.icon = settingsIcon(SettingsIcon::padlock);
    keyOptions.title = texts.credentialSyncKey();
    // Says what is missing only: the key itself is never shown.
    if (!keyStored_) {
        keyOptions.subtitle = texts.clickToSet();
    }
    keyOptions.onTap = [self]() {
        if (self) {
            self->openCredentialKey();
        }
    };
    auto* key = new DefaultSettingsItem(keyOptions);
    key->setObjectName(QStringLiteral("credentialSyncKey"));
    rows_->addWidget(settingsGroup(QString(), {sync, autoSync, method, conflicts, threads, threadCount, key}));

    QList<QWidget*> backendRows;
    // `type` is copied into the handler and used in the object name, giving for example
    // "syncBackend-onedrive", which tells the six rows apart.
    for (const QString& type : syncSettingsBackends()) {
        DefaultSettingsItem::Options options;
        options.icon = settingsIcon(SettingsIcon::cloud);
        options.imagePath = DesktopCloudMountListItem::brandImagePath(type);
        options.title = syncSettingsBackendTitle(type);
        options.subtitle = backendSubtitle(*settings, type);
        options.onTap = [self, type]() {
            if (self) {
                self->openBackend(type);
            }
        };
        auto* row = new DefaultSettingsItem(options);
        row->setObjectName(QStringLiteral("syncBackend-") + type);
        backendRows.append(row);
    }
    rows_->addWidget(settingsGroup(texts.serviceConfig(), backendRows));
    rows_->addWidget(settingsGroup(texts.syncKeptCopies(), buildKeptRows()));
    rows_->addWidget(settingsGroup(QString(), {buildDeleteRow()}));
    // The stretch takes up the spare height, so the groups stay together at the top.
    rows_->addStretch(1);
}

// Asks for both lists at each build, so copies made while the page is open appear with the next
// rebuild. The hint always comes first, then libraries, then book files.
QList<QWidget*> SyncSettings::buildKeptRows()
{
    const S& texts = S::current();
    QList<QWidget*> rows;
    auto* hint = new QLabel(texts.syncKeptCopiesHint());
    hint->setObjectName(QStringLiteral("syncKeptCopiesHint"));
    hint->setWordWrap(true);
    // Plain text keeps a translation with angle brackets or ampersands from being read as markup.
    hint->setTextFormat(Qt::PlainText);
    hint->setContentsMargins(16, 12, 16, 12);
    hint->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                            .arg(DesktopTheme::css(DesktopTheme::of(this).role(QStringLiteral("onSurfaceVariant")))));
    rows.append(new FullWidthSettingsItem(hint, true));
    QPointer<SyncSettings> self(this);
    const QList<SyncKeptCopies::KeptLibrary> libraries = SyncKeptCopies::libraries();
    for (const SyncKeptCopies::KeptLibrary& kept : libraries) {
        // Local time, since the user has to recognise the moment: 22:30 UTC reads as 00:30 of the
        // next day at UTC+2. The same text is reused in the question before a restore.
        const QString shown = kept.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        DefaultSettingsItem::Options options;
        options.icon = settingsIcon(SettingsIcon::archiveBox);
        options.title = texts.syncKeptLibrary(shown);
        options.subtitle = texts.syncRestoreKeptCopy();
        // Path and time are captured by value, because `kept` refers into a local list that is
        // gone by the time the row is tapped.
        options.onTap = [self, path = kept.path, shown]() {
            launchDetached(restoreKeptLibrary(self, path, shown), QStringLiteral("restore kept library"));
        };
        auto* row = new DefaultSettingsItem(options);
        row->setObjectName(QStringLiteral("syncKeptLibrary"));
        rows.append(row);
    }
    const QList<SyncKeptCopies::KeptBookFiles> books = SyncKeptCopies::bookFiles();
    for (const SyncKeptCopies::KeptBookFiles& kept : books) {
        // These rows get no onTap: they tell how many files were kept, on which day and in which
        // folder. A folder "kept/a" inside the documents folder is shown as just that, with the
        // platform's own separators.
        DefaultSettingsItem::Options options;
        options.icon = settingsIcon(SettingsIcon::archiveBox);
        options.title = texts.syncKeptBookFiles(kept.files, kept.day.toString(QStringLiteral("yyyy-MM-dd")));
        // Where to find them, from the documents folder, on a line of its own: beside the
        // count it cut the date off.
        options.subtitle = QDir::toNativeSeparators(QDir(AppPaths::documentsDir()).relativeFilePath(kept.folder));
        options.twoLine = true;
        auto* row = new DefaultSettingsItem(options);
        row->setObjectName(QStringLiteral("syncKeptBookFiles"));
        rows.append(row);
    }
    // The placeholder appears only when both lists are empty; a single kept library or book folder
    // suppresses it.
    if (libraries.isEmpty() && books.isEmpty()) {
        DefaultSettingsItem::Options options;
        options.icon = settingsIcon(SettingsIcon::archiveBox);
        options.title = texts.syncNoKeptCopies();
        auto* row = new DefaultSettingsItem(options);
        row->setObjectName(QStringLiteral("syncNoKeptCopies"));
        rows.append(row);
    }
    return rows;
}

// The strings are taken by value because the coroutine outlives the tap that started it, and the
// rows may be rebuilt while the question is open.
QCoro::Task<> SyncSettings::restoreKeptLibrary(QPointer<SyncSettings> self, QString keptPath, QString shownTime)
{
    if (!self) {
        co_return;
    }
    // Copied out of the page so that it can still be tested after the wait, when `self` may
    // already be null.
    QPointer<SyncServiceController> sync = self->sync_;
    if (!sync) {
        co_return;
    }
    const S& s = S::current();
    if (sync->isBusy()) {
        UserNotice::current().showToast(s.taskNotFinished());
        co_return;
    }
    const auto shown = UserNotice::current().ask(
        self, {s.syncRestoreKeptCopyTitle(), s.syncRestoreKeptCopyText(shownTime),
               {{s.cancel(), QStringLiteral("cancel")}, {s.syncRestoreKeptCopy(), QStringLiteral("restore")}}});
    // If no question could be shown, the answer is an empty QVariant. Its text is not "restore",
    // so that case ends like a cancel and nothing is replaced.
    const QVariant answer = shown ? co_await awaitShared(shown->result()) : QVariant();
    if (answer.toString() != QLatin1String("restore")) {
        co_return;
    }
    // Nobody awaits this detached coroutine, so a failure has to be turned into a message here.
    try {
        if (sync) {
            co_await sync->restoreKeptLibrary(keptPath);
        }
        UserNotice::current().showToast(s.syncKeptCopyRestored());
    } catch (const std::exception& error) {
        UserNotice::current().showError(userErrorText(error, QStringLiteral("restore kept library")));
    }
    // Runs after success and failure alike, since either may have changed which copies are kept.
    if (self) {
        self->rebuild();
    }
}

// The row has two forms. While a deletion runs it carries the progress text and no tap handler, so
// it cannot start a second one; otherwise it is an ordinary row that can be tapped.
QWidget* SyncSettings::buildDeleteRow()
{
    const S& texts = S::current();
    DefaultSettingsItem::Options options;
    options.icon = settingsIcon(SettingsIcon::archiveBox);
    options.title = texts.deleteAllLocalFiles();
    if (deleting_) {
        options.subtitle = texts.deletingAllLocalFiles();
    }
    if (!deleting_) {
        QPointer<SyncSettings> self(this);
        options.onTap = [self]() { launchDetached(deleteAllLocalFiles(self), QStringLiteral("delete all local files")); };
    }
    auto* row = new DefaultSettingsItem(options);
    row->setObjectName(QStringLiteral("deleteAllLocalFiles"));
    deleteRow_ = new FullWidthSettingsItem(row, true);
    return deleteRow_;
}

void SyncSettings::setDeleting(bool deleting)
{
    // The flag has to be set before rebuild(), because buildDeleteRow() reads it to choose the
    // row's form.
    deleting_ = deleting;
    rebuild();
}

void SyncSettings::openBackend(const QString& type)
{
    SettingsPageController* settings = settings_;
    if (!settings) {
        return;
    }
    // The three server types share one edit page, which gets the stored values and the type,
    // whether or not anything has been set up yet.
    if (type == QLatin1String("webdav") || type == QLatin1String("smb") || type == QLatin1String("ftp")) {
        SyncWebDavEditPage::show(this, *settings, settings->syncAccount(type), settings->syncPassword(type),
                                 settings->syncAddress(type), type);
        return;
    }
    // Three outcomes for Baidu: an existing configuration is edited; without one the sign-in
    // opens, but only if a sign-in backend is configured; failing that, a toast says so.
    if (type == QLatin1String("baidu_netdisk")) {
        if (settings->syncBaiduConfigured()) {
            SyncBaiduNetdiskEditPage::show(this);
        } else if (BaiduNetdiskConfig::isBackendConfigured(CloudOAuthSignInFlow::configuredBroker())) {
            SyncCloudDriveEditPage::openSyncSignIn(this, type);
        } else {
            UserNotice::current().showToast(S::current().baiduNetdiskBackendNotConfigured());
        }
        return;
    }
    // What is left are the drives with an account record. A stored account opens its sheet, and
    // without one there is nothing to edit, so the sign-in comes first.
    if (settings->syncCloudAccount(type)) {
        launchDetached(SyncCloudDriveEditPage::show(this, type), QStringLiteral("sync drive sheet"));
    } else {
        SyncCloudDriveEditPage::openSyncSignIn(this, type);
    }
}

QCoro::Task<> SyncSettings::deleteAllLocalFiles(QPointer<SyncSettings> self)
{
    if (!self) {
        co_return;
    }
    QPointer<SyncServiceController> sync = self->sync_;
    // `deleting_` is tested here too, as this method is public and can be called without the row,
    // whose busy form has no handler.
    if (!sync || self->deleting_) {
        co_return;
    }
    const S& s = S::current();
    if (sync->isBusy()) { // a run, a download, or a deletion already under way
        UserNotice::current().showToast(s.taskNotFinished());
        co_return;
    }
    const auto shown = UserNotice::current().ask(
        self, {s.deleteAllLocalFiles(), s.deleteAllLocalFilesHint(),
               {{s.cancel(), QStringLiteral("cancel")}, {s.sure(), QStringLiteral("confirm")}}});
    const QVariant answer = shown ? co_await awaitShared(shown->result()) : QVariant();
    // `self` is tested along with the answer because the page may have closed behind the question,
    // and the next step calls into it.
    if (answer.toString() != QLatin1String("confirm") || !self) {
        co_return;
    }
    // Needs its counterpart at the end, or the row would stay busy. Catching the exception below
    // is what lets control get there after a failed deletion.
    self->setDeleting(true);
    // Stays empty when the deletion threw or the controller had vanished; `failure` then holds the
    // text to show, the initial one in the second case.
    std::optional<LocalFileDeletion> result;
    QString failure = s.taskNotFinished();
    try {
        if (sync) {
            result = co_await sync->deleteAllLocalFiles();
        }
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    // A single failure outweighs any success: 12 deleted and 1 failed shows the error. With none
    // failed, 12 deleted reports completion, and 0 deleted says that there were no synced files.
    if (result && result->failed > 0) {
        UserNotice::current().showError(s.deleteAllLocalFilesFailed());
    } else if (result) {
        UserNotice::current().showToast(result->deleted > 0 ? s.deleteAllLocalFilesDone() : s.noSyncedLocalFiles());
    } else {
        UserNotice::current().showError(failure);
    }
    // The page may have been closed while the files were being deleted. The outcome has been
    // reported by then in any case; only the row's reset depends on the page.
    if (self) {
        self->setDeleting(false);
    }
}
