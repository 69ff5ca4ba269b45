#include "app/user_page/setting_pages/sync_baidu_netdisk_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/user_page/setting_pages/sync_drive_sheet_parts.h"
#include "app/user_widget/baidu_account_card.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QVBoxLayout>

void SyncBaiduNetdiskEditPage::show(QWidget* context)
{
    auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>();
    if (!settings) {
        return;
    }
    QPointer<SettingsPageController> owner(settings);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::current().baiduNetdiskSyncSettings();
    options.fixedHeight = 370;
    options.keyboardInset = true;
    options.builder = [owner]() -> QWidget* { return owner ? new SyncBaiduNetdiskEditPage(*owner) : new QWidget; };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("Baidu sync sheet"));
}

SyncBaiduNetdiskEditPage::SyncBaiduNetdiskEditPage(SettingsPageController& settings, QWidget* parent)
    : QWidget(parent), settings_(&settings), path_(settings.syncBaiduRootPath())
{
    setObjectName(QStringLiteral("SyncBaiduNetdiskEditPage"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

CloudMount SyncBaiduNetdiskEditPage::transientMount(const SettingsPageController& settings)
{
    CloudMount mount;
    mount.alias = S::current().baiduNetdiskProviderName();
    mount.type = QStringLiteral("baidu_netdisk");
    mount.accountDisplay = settings.syncBaiduValue(QStringLiteral("syncBaiduDisplayName"));
    mount.accountAvatarUrl = settings.syncBaiduValue(QStringLiteral("syncBaiduAvatarUrl"));
    mount.providerUid = settings.syncBaiduValue(QStringLiteral("syncBaiduProviderUid"));
    mount.bindingId = settings.syncBaiduValue(QStringLiteral("syncBaiduBindingId"));
    return mount;
}

void SyncBaiduNetdiskEditPage::rebuild()
{
    MountFormLayout::clear(column_);
    if (!settings_) {
        return;
    }
    QPointer<SyncBaiduNetdiskEditPage> self(this);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    rows->addWidget(new BaiduAccountCard(transientMount(*settings_)));
    rows->addWidget(SyncDriveSheetParts::pathGroup(path_, [self]() {
        if (self) {
            launchShown(self->pickPath(), QStringLiteral("Baidu sync folder"));
        }
    }));
    rows->addStretch(1);
    column_->addWidget(SyncDriveSheetParts::sheetLayout(
        content, false,
        [self]() {
            if (self) {
                launchShown(self->deleteConfig(), QStringLiteral("Baidu sync delete"));
            }
        },
        [self]() {
            if (self) {
                launchShown(self->confirm(), QStringLiteral("Baidu sync save"));
            }
        }));
}

QCoro::Task<> SyncBaiduNetdiskEditPage::pickPath()
{
    QPointer<SyncBaiduNetdiskEditPage> self(this);
    QPointer<SettingsPageController> settings = settings_;
    if (!settings) {
        co_return;
    }
    // The whole drive, with the token toast when another device renewed it.
    const std::shared_ptr<CloudInterface> service = co_await settings->connectSyncBaiduRoot();
    if (!service) {
        UserNotice::current().showToast(S::current().connnectFailed());
        co_return;
    }
    if (!self) {
        co_return;
    }
    const std::optional<QString> picked = co_await BaiduFolderPicker::show(self, self->path_, service);
    if (!self || !picked) {
        co_return;
    }
    self->path_ = *picked;
    self->rebuild();
}

void SyncBaiduNetdiskEditPage::closeSheet()
{
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->close();
    }
}

QCoro::Task<> SyncBaiduNetdiskEditPage::confirm()
{
    QPointer<SettingsPageController> settings = settings_;
    if (running_ || !settings) {
        co_return;
    }
    running_ = true;
    QPointer<SyncBaiduNetdiskEditPage> self(this);
    const QString path = path_;
    co_await settings->saveSyncBaiduSettings(path);
    if (self) {
        self->running_ = false;
        self->closeSheet();
    }
}

QCoro::Task<> SyncBaiduNetdiskEditPage::deleteConfig()
{
    QPointer<SettingsPageController> settings = settings_;
    if (running_ || !settings) {
        co_return;
    }
    running_ = true;
    QPointer<SyncBaiduNetdiskEditPage> self(this);
    co_await settings->deleteSyncBaidu();
    if (self) {
        self->running_ = false;
        self->closeSheet();
    }
}
