#include "app/user_page/setting_pages/sync_cloud_drive_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/shown_task.h"
#include "app/ui/connection_form_icons.h"
#include "app/user_page/cloud_drive_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/user_page/setting_pages/sync_baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/sync_drive_sheet_parts.h"
#include "app/user_widget/baidu_account_card.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

QCoro::Task<> SyncCloudDriveEditPage::show(QWidget* context, QString provider)
{
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!settings) {
        co_return;
    }
    QPointer<SettingsPageController> owner(settings);
    const QString type = provider; // g++ 12: lambdas must not capture a coroutine's parameters
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = titleFor(type);
    options.fixedHeight = 480;
    options.builder = [owner, type]() -> QWidget* {
        return owner ? new SyncCloudDriveEditPage(*owner, type) : new QWidget;
    };
    co_await DefaultModalBottomSheet::show(std::move(options));
}

QString SyncCloudDriveEditPage::titleFor(const QString& provider)
{
    return CloudMountController::internationalDriveName(provider) + QStringLiteral(" · ") + S::current().sync();
}

SyncCloudDriveEditPage::SyncCloudDriveEditPage(SettingsPageController& settings, QString provider, QWidget* parent)
    : QWidget(parent), settings_(&settings), provider_(std::move(provider))
{
    setObjectName(QStringLiteral("SyncCloudDriveEditPage"));
    const std::optional<CloudSyncAccount> account = settings.syncCloudAccount(provider_);
    path_ = account && !account->rootPath.isEmpty() ? account->rootPath : QStringLiteral("/");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

CloudMount SyncCloudDriveEditPage::transientMount(const SettingsPageController& settings, const QString& provider)
{
    CloudMount mount;
    mount.alias = CloudMountController::internationalDriveName(provider);
    mount.type = provider;
    if (const std::optional<CloudSyncAccount> account = settings.syncCloudAccount(provider)) {
        mount.accountDisplay = account->result.displayName;
        mount.accountAvatarUrl = account->result.avatarUrl;
        mount.providerUid = account->result.providerUid;
        mount.bindingId = account->result.bindingId;
    }
    return mount;
}

void SyncCloudDriveEditPage::rebuild()
{
    MountFormLayout::clear(column_);
    const S& s = S::current();
    if (!settings_ || !settings_->syncCloudAccount(provider_)) {
        auto* none = new QLabel(s.noSyncInfo());
        none->setObjectName(QStringLiteral("syncDriveNoInfo"));
        none->setAlignment(Qt::AlignCenter);
        column_->addWidget(none, 1);
        return;
    }
    QPointer<SyncCloudDriveEditPage> self(this);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(new BaiduAccountCard(transientMount(*settings_, provider_), [self]() {
        if (self) {
            self->reauthorize();
        }
    }));
    rows->addWidget(SyncDriveSheetParts::pathGroup(path_, [self]() {
        if (self && !self->busy_) {
            launchShown(self->pickPath(), QStringLiteral("sync drive folder"));
        }
    }));
    if (!error_.isEmpty()) {
        auto* error = new QLabel(error_);
        error->setObjectName(QStringLiteral("syncDriveError"));
        error->setWordWrap(true);
        error->setStyleSheet(SyncDriveSheetParts::errorStyle(this));
        rows->addWidget(error);
    }
    if (busy_) {
        auto* spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("syncDriveBusy"));
        spinner->setRange(0, 0);
        spinner->setMaximumHeight(4);
        spinner->setTextVisible(false);
        rows->addWidget(spinner);
    }
    rows->addStretch(1);
    content->setEnabled(!busy_);
    column_->addWidget(SyncDriveSheetParts::sheetLayout(
        content, true,
        [self]() {
            if (self) {
                launchShown(self->deleteConfig(), QStringLiteral("sync drive delete"));
            }
        },
        [self]() {
            if (self) {
                launchShown(self->confirm(), QStringLiteral("sync drive save"));
            }
        }));
}

void SyncCloudDriveEditPage::setBusy(bool busy)
{
    busy_ = busy;
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->setHeld(busy); // no closing halfway through a save
    }
    rebuild();
}

QCoro::Task<> SyncCloudDriveEditPage::pickPath()
{
    QPointer<SettingsPageController> settings = settings_;
    const QString provider = provider_;
    // The whole drive, quietly: the gate shows its own failure and Retry.
    const BaiduFolderPicker::Loader loader = [settings, provider]() -> QCoro::Task<std::shared_ptr<CloudInterface>> {
        if (!settings) {
            return []() -> QCoro::Task<std::shared_ptr<CloudInterface>> { co_return std::shared_ptr<CloudInterface>(); }();
        }
        const std::optional<QString> root = QStringLiteral("/"); // not converted at the call (g++ 12)
        return settings->connectSyncCloud(provider, false, root);
    };
    QPointer<SyncCloudDriveEditPage> self(this);
    const std::optional<QString> picked = co_await BaiduFolderPicker::show(this, path_, std::shared_ptr<CloudInterface>(), loader);
    if (!self || !picked) {
        co_return;
    }
    self->path_ = *picked;
    self->rebuild();
}

QCoro::Task<> SyncCloudDriveEditPage::run(std::function<QCoro::Task<bool>()> operation)
{
    if (busy_) {
        co_return;
    }
    QPointer<SyncCloudDriveEditPage> self(this);
    error_.clear();
    setBusy(true);
    bool done = false;
    bool failed = false;
    try {
        done = co_await operation();
    } catch (const std::exception&) {
        failed = true; // the account changed meanwhile, or the store refused
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        self->error_ = S::current().cloudDriveAuthFailed();
    }
    self->setBusy(false);
    if (done) {
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
            sheet->close();
        }
    }
}

QCoro::Task<> SyncCloudDriveEditPage::confirm()
{
    QPointer<SettingsPageController> settings = settings_;
    const QString provider = provider_;
    const QString path = path_;
    // Made as the parameter's own type: g++ 12 destroys a converted argument twice.
    const std::function<QCoro::Task<bool>()> save = [settings, provider, path]() -> QCoro::Task<bool> {
        if (!settings) {
            return []() -> QCoro::Task<bool> { co_return false; }();
        }
        return settings->saveSyncCloudSettings(provider, path);
    };
    co_await run(save);
}

QCoro::Task<> SyncCloudDriveEditPage::deleteConfig()
{
    QPointer<SettingsPageController> settings = settings_;
    const QString provider = provider_;
    const std::function<QCoro::Task<bool>()> remove = [settings, provider]() -> QCoro::Task<bool> {
        if (!settings) {
            return []() -> QCoro::Task<bool> { co_return false; }();
        }
        return settings->deleteSyncCloud(provider);
    };
    co_await run(remove);
}

void SyncCloudDriveEditPage::reauthorize()
{
    if (busy_) {
        return;
    }
    QPointer<QWidget> context = window();
    const QString provider = provider_;
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->close();
    }
    QMetaObject::invokeMethod(
        qApp, [context, provider]() {
            if (context) {
                openSyncSignIn(context, provider);
            }
        },
        Qt::QueuedConnection);
}

void SyncCloudDriveEditPage::openSyncSignIn(QWidget* context, const QString& provider)
{
    // The sign-in page stores the account and leaves; the drive's sheet follows on the next
    // frame, over the page that asked.
    QPointer<QWidget> opener(context);
    const auto openSheet = [opener, provider](bool stored) {
        if (!stored) {
            return;
        }
        QTimer::singleShot(0, qApp, [opener, provider]() {
            if (!opener) {
                return;
            }
            if (provider == QLatin1String("baidu_netdisk")) {
                SyncBaiduNetdiskEditPage::show(opener);
            } else {
                launchDetached(SyncCloudDriveEditPage::show(opener, provider), QStringLiteral("sync drive sheet"));
            }
        });
    };
    if (provider == QLatin1String("baidu_netdisk")) {
        if (BaiduNetdiskAuthPage* page = BaiduNetdiskAuthPage::open(context, std::nullopt, true)) {
            QObject::connect(page, &BaiduNetdiskAuthPage::done, page, openSheet);
        }
        return;
    }
    if (CloudDriveAuthPage* page = CloudDriveAuthPage::open(context, provider, std::nullopt, true)) {
        QObject::connect(page, &CloudDriveAuthPage::done, page, openSheet);
    }
}
