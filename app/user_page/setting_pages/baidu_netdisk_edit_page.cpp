/*
 * Edits a cloud drive mount in a bottom sheet: its alias, folder, libraries and advanced settings,
 * with ways to sign in again or delete it. The form keeps the edits in its widgets and in
 * mountFolder_, while mount_ stays as the sheet received it. confirm copies everything into a
 * SaveRequest, closes the sheet and hands the request to static coroutines, so the save does not
 * depend on the form. Signing in again and deleting likewise copy what they need before they close
 * the sheet.
 */
#include "app/user_page/setting_pages/baidu_netdisk_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/connection_form_icons.h"
#include "app/user_page/cloud_drive_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/user_page/setting_pages/mount_save_runner.h"
#include "app/user_widget/baidu_account_card.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/mount_advanced_settings.h"
#include "app/user_widget/settings/mount_form_layout.h"
#include "app/user_widget/settings/mount_form_questions.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/text_field_item.h"
#include "platform/background_task.h"

#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget* driveSheetGroup(const QString& title, const QList<QWidget*>& rows)
{
    GroupSettings::Options options;
    options.title = title;
    options.rows = rows;
    return new GroupSettings(options);
}

DefaultSettingsItem* driveFolderRow(const QString& folder, std::function<void()> onTap)
{
    DefaultSettingsItem::Options options;
    options.icon = connectionIcon(ConnectionIcon::folder);
    options.title = folder;
    options.onTap = std::move(onTap);
    auto* row = new DefaultSettingsItem(options);
    row->setObjectName(QStringLiteral("driveMountFolder"));
    return row;
}

} // namespace

// All that a save needs, copied out of the form because the sheet is closed before the save runs.
// keep and probe are filled only when folderChanged is true.
struct BaiduNetdiskEditForm::SaveRequest {
    qint64 mountId = 0;
    QString title;
    QString alias;
    QString mountFolder;
    MountAdvancedSettings::Values advanced;
    QList<CloudMountLibrary> libraries;
    bool folderChanged = false;
    bool keep = false;
    CloudMount probe;
};

DefaultModalBottomSheet* BaiduNetdiskEditPage::show(QWidget* context, CloudMountController& controller, CloudMount mount)
{
    QPointer<CloudMountController> owner(&controller);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::current().editCloudMount();
    options.heightFactor = 0.78;
    options.keyboardInset = true;
    options.builder = [owner, mount]() -> QWidget* {
        // The builder holds the controller weakly; if it is gone, an empty widget fills the sheet
        // instead of a form.
        return owner ? new BaiduNetdiskEditForm(*owner, mount) : new QWidget;
    };
    // The task of the sheet runs detached, so this returns at once with the sheet now open over
    // the context, not with the outcome of the edit.
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("drive mount sheet"));
    return DefaultModalBottomSheet::openOver(context);
}

void BaiduNetdiskEditPage::reauthorize(QWidget* context, const CloudMount& mount)
{
    // Baidu Netdisk has a sign-in page of its own; every other type goes to the shared page, which
    // is told the type.
    if (mount.type == QLatin1String("baidu_netdisk")) {
        BaiduNetdiskAuthPage::open(context, mount, false);
    } else {
        CloudDriveAuthPage::open(context, mount.type, mount, false);
    }
}

BaiduNetdiskEditForm::BaiduNetdiskEditForm(CloudMountController& controller, CloudMount mount, QWidget* parent)
    : QWidget(parent), controller_(&controller), mount_(std::move(mount)),
      mountFolder_(mount_.mountPath.isEmpty() ? QStringLiteral("/") : mount_.mountPath)
{
    setObjectName(QStringLiteral("BaiduNetdiskEditForm"));
    const S& s = S::current();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    alias_ = new TextFieldItem(connectionIcon(ConnectionIcon::tag), s.cloudMountAlias());
    alias_->setObjectName(QStringLiteral("mountAlias"));
    alias_->setText(mount_.alias);
    column->addWidget(driveSheetGroup(s.cloudMountAlias(), {alias_}));

    // The callbacks below can be called after the form is destroyed, so they capture this guard
    // and test it, never a bare this.
    QPointer<BaiduNetdiskEditForm> self(this);
    card_ = new BaiduAccountCard(mount_, [self]() {
        if (!self) {
            return;
        }
        // The sheet's edits are dropped; the sign-in page opens this sheet again when done.
        QPointer<QWidget> context(self->parentWidget() ? self->window() : nullptr);
        const CloudMount mount = self->mount_;
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
            sheet->close();
        }
        // Opened from the event loop, once the close call has returned, and only if the window
        // still exists.
        QTimer::singleShot(0, qApp, [context, mount]() {
            if (context) {
                BaiduNetdiskEditPage::reauthorize(context, mount);
            }
        });
    });
    column->addWidget(card_);

    folderRow_ = driveFolderRow(mountFolder_, [self]() {
        if (self) {
            launchShown(self->pickMountFolder(), QStringLiteral("drive mount folder"));
        }
    });
    folderGroup_ = driveSheetGroup(s.baiduNetdiskMountFolder(), {folderRow_});
    column->addWidget(folderGroup_);

    const qint64 mountId = mount_.numericId().value_or(0);
    // One list shared by both sides: the editor changes it, and confirm reads it back through
    // value().
    libraries_ = new CloudMountLibraryList(CloudMountLibraryEditor::startingLibraries(controller, mount_, mount_.type), this);
    column->addWidget(new CloudMountLibraryEditor(
        {.libraries = libraries_,
         .mountId = mountId,
         .sourceType = QString(),
         .controller = &controller,
         .pickPath = [self](QString initial) -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> {
             if (!self) {
                 // A coroutine lambda called on the spot gives a finished task with no choice. It
                 // captures nothing, so it does not matter that the lambda object itself is gone
                 // after the call.
                 return []() -> QCoro::Task<std::optional<CloudMountLibraryPickResult>> { co_return std::nullopt; }();
             }
             return self->pickLibraryPath(std::move(initial));
         }}));

    // The first value is on if either field is: a mount with libraryMode false and streamEnabled
    // true opens with it on.
    advanced_ = new MountAdvancedSettings({mount_.libraryMode || mount_.streamEnabled, mount_.streamEnabled,
                                           mount_.streamCacheSize, mount_.multiThreadScan, mount_.scanThreadCount});
    column->addWidget(advanced_);
    column->addStretch(1);

    MountFormLayout::install(
        this, content, {s.baiduNetdiskDeleteMount(), QStringLiteral("driveMountDelete"), true},
        [self]() {
            if (self) {
                self->remove();
            }
        },
        [self]() {
            if (self) {
                launchShown(self->confirm(), QStringLiteral("drive mount save"));
            }
        });
}

QLineEdit* BaiduNetdiskEditForm::aliasField() const
{
    return alias_->field();
}

// Builds a new row for the folder and puts it in the place of the old one, with the same tap
// action. If the old row is in no layout, the new one is added to the group's own.
void BaiduNetdiskEditForm::setMountFolder(const QString& folder)
{
    mountFolder_ = folder;
    auto* layout = folderGroup_->findChild<QVBoxLayout*>();
    QPointer<BaiduNetdiskEditForm> self(this);
    DefaultSettingsItem* row = driveFolderRow(folder, [self]() {
        if (self) {
            launchShown(self->pickMountFolder(), QStringLiteral("drive mount folder"));
        }
    });
    if (QWidget* parent = folderRow_->parentWidget(); parent && parent->layout()) {
        delete parent->layout()->replaceWidget(folderRow_, row); // the old row's item is ours
    } else if (layout) {
        layout->addWidget(row);
    }
    // The old row's tap started the pick that leads here, so it is deleted later from the event
    // loop, not during this call.
    folderRow_->deleteLater();
    folderRow_ = row;
}

// Describes the connection as the form has it now, unsaved edits included: with /a stored and /b
// chosen, it connects to /b. An empty alias falls back to the stored one.
CloudMount BaiduNetdiskEditForm::probe() const
{
    CloudMount probe = mount_;
    const QString alias = alias_->text();
    probe.alias = alias.isEmpty() ? mount_.alias : alias;
    probe.mountPath = mountFolder_;
    // The connection alone: library and scan fields as a new mount has them.
    const CloudMount plain;
    probe.libraryPath = plain.libraryPath;
    probe.libraryType = plain.libraryType;
    probe.streamEnabled = plain.streamEnabled;
    probe.streamCacheSize = plain.streamCacheSize;
    probe.libraryMode = plain.libraryMode;
    probe.multiThreadScan = plain.multiThreadScan;
    probe.scanThreadCount = plain.scanThreadCount;
    probe.scanMetadataEnabled = plain.scanMetadataEnabled;
    return probe;
}

// Browses with mount_, not probe(), so an unsaved folder choice does not change where the picker
// is rooted. A cancelled pick gives nullopt and leaves the row as it is; self is tested because
// the sheet can close while the picker is open.
QCoro::Task<> BaiduNetdiskEditForm::pickMountFolder()
{
    QPointer<BaiduNetdiskEditForm> self(this);
    // The drive's root as the sheet received the mount, whatever its folder.
    const BaiduFolderPicker::Loader loader = mountPickerLoader(controller_, mount_, &CloudMountController::connectBaiduMountRoot);
    const std::optional<QString> chosen =
        co_await BaiduFolderPicker::show(this, mountFolder_, std::shared_ptr<CloudInterface>(), loader);
    if (self && chosen) {
        self->setMountFolder(*chosen);
    }
}

// Uses probe(), so library folders are browsed under the mount folder now chosen in the form, even
// before it is saved. No member is read after the wait, so no guard is needed.
QCoro::Task<std::optional<CloudMountLibraryPickResult>> BaiduNetdiskEditForm::pickLibraryPath(QString initialPath)
{
    const BaiduFolderPicker::Loader loader = mountPickerLoader(controller_, probe(), &CloudMountController::connectMount);
    const std::optional<QString> chosen =
        co_await BaiduFolderPicker::show(this, initialPath, std::shared_ptr<CloudInterface>(), loader);
    if (!chosen) {
        co_return std::nullopt;
    }
    co_return CloudMountLibraryPickResult::fromPath(*chosen);
}

// Checks the input, asks about the libraries if the folder changed, then closes the sheet and
// starts the save. saving_ blocks a second press; it is released where the user stays in the form,
// and left set once the sheet closes.
QCoro::Task<> BaiduNetdiskEditForm::confirm()
{
    const S& s = S::current();
    if (saving_) {
        co_return;
    }
    if (alias_->text().isEmpty()) {
        UserNotice::current().showToast(s.aliasRequired());
        co_return;
    }
    saving_ = true;
    SaveRequest request;
    request.mountId = mount_.numericId().value_or(0);
    request.title = s.editCloudMount();
    request.alias = alias_->text();
    request.mountFolder = mountFolder_;
    request.advanced = advanced_->values();
    request.libraries = CloudMountLibraryEditor::prepareLibraries(libraries_->value());
    // Checked on the prepared list, the same one that would be saved.
    if (CloudMountLibraryEditor::hasEmptyAlias(request.libraries)) {
        UserNotice::current().showToast(s.aliasRequired());
        saving_ = false;
        co_return;
    }
    QPointer<BaiduNetdiskEditForm> self(this);
    if (request.mountFolder != mount_.mountPath) {
        // Three answers: nullopt is a cancel and returns to the form, true keeps the libraries,
        // and false goes on without them.
        const std::optional<bool> keep = co_await MountFormQuestions::askPreserveLibraries(this);
        if (!self) {
            co_return;
        }
        if (!keep) {
            self->saving_ = false;
            co_return;
        }
        request.folderChanged = true;
        request.keep = *keep;
        // Taken while the form still exists; saveSteps uses it to look up the libraries under the
        // new folder.
        request.probe = self->probe();
        request.probe.alias = request.alias;
    }
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(self)) {
        sheet->close();
    }
    launchShown(runSave(controller_, std::move(request)), QStringLiteral("drive mount save"));
}

QCoro::Task<> BaiduNetdiskEditForm::runSave(QPointer<CloudMountController> controller, SaveRequest request)
{
    return runMountSave(std::move(controller), std::move(request), &saveSteps);
}

// Chooses the library list, then writes all settings in one call. An unchanged folder passes the
// edited list; a changed one passes what existingLibrariesForServer returns if they are kept, and
// nullopt if not. So with two libraries in the form, a changed folder and "do not keep", neither
// is passed on.
QCoro::Task<> BaiduNetdiskEditForm::saveSteps(QPointer<CloudMountController> c, SaveRequest r)
{
    if (!c) {
        co_return;
    }
    std::optional<QList<CloudMountLibrary>> libraries = r.libraries;
    if (r.folderChanged) {
        if (r.keep) {
            libraries = co_await c->existingLibrariesForServer(r.probe, r.libraries);
            // The controller can be destroyed during the lookup, so it is tested again before the
            // update.
            if (!c) {
                co_return;
            }
        } else {
            libraries = std::nullopt;
        }
    }
    co_await c->updateBaiduMountSettings(r.mountId, r.alias, r.advanced.libraryMode, libraries, r.mountFolder,
                                         r.advanced.multiThreadScan, r.folderChanged && r.keep,
                                         r.advanced.threadCount, r.advanced.cacheSize, r.advanced.streamReading);
}

// deleting_ is never cleared, as the sheet closes with the first press. The id and the controller
// are copied before that; a mount without a numeric id only closes the sheet.
void BaiduNetdiskEditForm::remove()
{
    if (deleting_) {
        return;
    }
    deleting_ = true;
    const std::optional<qint64> id = mount_.numericId();
    QPointer<CloudMountController> controller = controller_;
    if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::holding(this)) {
        sheet->close();
    }
    if (!controller || !id) {
        return;
    }
    const qint64 mountId = *id;
    const std::function<QCoro::Task<>()> run = [controller, mountId]() -> QCoro::Task<> {
        // Tested again when the callback runs, which can be later than the check above. A
        // controller that is gone gives a finished task and nothing is deleted.
        if (!controller) {
            return []() -> QCoro::Task<> { co_return; }();
        }
        return controller->deleteMount(mountId);
    };
    launchShown(controller->runWithMountLoading(S::current().deleteCloudMount(), run), QStringLiteral("drive mount delete"));
}
