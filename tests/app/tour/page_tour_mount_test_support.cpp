// Tour rows under the Mount page: each server kind's sheet, a drive's sheet, the sign-ins,
// the credential key dialog, a stored mount's sheet and the local folder's picker.
#include "tests/app/tour/page_tour_test_support.h"

#include "app/page_controller/cloud_mount_controller.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/user_page/main_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/local_folder_edit_form.h"
#include "app/user_page/setting_pages/sync_credential_key_dialog.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/cloud_mount_library_editor.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace tour;

namespace {

// The folder picker over the local folder sheet, looked at once its folders are listed.
QWidget* openFolderPicker(TourApp& app)
{
    auto* form = topOverlay(app)->findChild<LocalFolderEditForm*>();
    form->applyFolder(app.documents, QStringLiteral("Documents"));
    QWidget* sheet = overlayAfter(
        app, [form]() { launchDetached(form->libraryEditor()->addLibrary(), QStringLiteral("tour")); },
        QStringLiteral("folder picker"));
    processEventsUntil([sheet]() {
        auto* picker = sheet ? sheet->findChild<BaiduFolderPicker*>() : nullptr;
        return picker && !picker->isLoading();
    });
    return sheet;
}

} // namespace

void addMountSettingsTourRoutes(const std::function<void(TourRoute)>& add)
{
    // The mount editors over the Mount page, opened from its add menu: the server sheet of
    // each kind, a library's settings, and the folder picker over the local folder sheet
    // (listing the documents); and a stored mount's sheet, opened by a tap on its row.
    // Depth first: each row right after its parent.
    const auto serverSheet = [&add](const QString& type) {
        add({QStringLiteral("settings/mount/server-sheet-") + type, "settings/mount", [type](TourApp& app) {
                 return moreItem(app, app.mainPage->topPage(3), QStringLiteral("addCloudMount"),
                                 QStringLiteral("addCloudMount-") + type);
             }});
    };
    serverSheet(QStringLiteral("webdav"));
    add({"settings/mount/server-sheet-webdav/library-settings", "settings/mount/server-sheet-webdav", [](TourApp& app) {
             auto* editor = topOverlay(app)->findChild<CloudMountLibraryEditor*>();
             return overlayAfter(app, [editor]() { editor->openSettings(0); }, QStringLiteral("library settings"));
         }});
    for (const QString& type : {QStringLiteral("smb"), QStringLiteral("ftp"), QStringLiteral("cloudreve"),
                                QStringLiteral("opds"), QStringLiteral("komga"), QStringLiteral("kavita")}) {
        serverSheet(type);
    }
    // A drive mount's sheet, as a sign-in opens it: the account card and the drive folder.
    add({"settings/mount/drive-sheet", "settings/mount", [](TourApp& app) {
             CloudMount drive;
             drive.id = QStringLiteral("99");
             drive.alias = QStringLiteral("Tour Dropbox");
             drive.type = QStringLiteral("dropbox");
             drive.providerUid = QStringLiteral("dbid:tour");
             drive.mountPath = QStringLiteral("/Books");
             auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
             if (!mounts) {
                 ADD_FAILURE() << "no mount controller";
                 return static_cast<QWidget*>(nullptr);
             }
             return overlayAfter(
                 app, [&app, mounts, drive]() { BaiduNetdiskEditPage::show(app.mainPage->topPage(3), *mounts, drive); },
                 QStringLiteral("drive sheet"));
         }});
    // The OneDrive sign-in while no sign-in service is set up: its address field.
    add({"settings/mount/onedrive-sign-in", "settings/mount", [](TourApp& app) {
             return moreItem(app, app.mainPage->topPage(3), QStringLiteral("addCloudMount"),
                             QStringLiteral("addCloudMount-onedrive"));
         }});
    add({"settings/mount/baidu-sign-in", "settings/mount", [](TourApp& app) {
             return pageAfter(app, [&app]() { BaiduNetdiskAuthPage::open(app.mainPage, std::nullopt, false); },
                              QStringLiteral("Baidu Netdisk sign-in"));
         }});
    // The credential sync key dialog: setting a first key, and changing a stored one.
    const auto keyDialog = [&add](const char* route, bool stored) {
        add({QString::fromUtf8(route), "settings/mount",
             [stored](TourApp& app) {
                 if (stored) {
                     // Without a keychain the dialog shows its first-key form instead.
                     try {
                         runTask(SyncCredentialCrypto::saveSyncKey(QStringLiteral("tour key")));
                     } catch (const std::exception&) {
                     }
                 }
                 return overlayAfter(
                     app,
                     [&app]() {
                         launchDetached([](QPointer<QWidget> context) -> QCoro::Task<> {
                             co_await SyncCredentialKeyDialog::showSetKeyDialog(context);
                         }(app.mainPage->topPage(3)),
                                        QStringLiteral("tour key dialog"));
                     },
                     QStringLiteral("key dialog"));
             },
             TourLeave::escape, QString(), QString(), [stored](TourApp&) {
                 if (stored) {
                     try {
                         runTask(SecureStorageService::instance().removeSecureData(SyncCredentialCrypto::syncKeyKey));
                     } catch (const std::exception&) {
                     }
                 }
             }});
    };
    keyDialog("settings/mount/key-dialog-set", false);
    keyDialog("settings/mount/key-dialog-change", true);
    add({"settings/mount/edit-webdav", "settings/mount", [](TourApp& app) -> QWidget* {
             QWidget* list = child(app.mainPage->topPage(3), QStringLiteral("cloudMountList"));
             QWidget* row = list ? list->findChild<QWidget*>(QStringLiteral("cloudMountItem-1")) : nullptr;
             if (!row) {
                 ADD_FAILURE() << "no first mount row";
                 return nullptr;
             }
             return overlayAfter(app, [row]() { click(row); }, QStringLiteral("edit mount sheet"));
         }});
    add({"settings/mount/local-folder-sheet", "settings/mount", [](TourApp& app) {
             return moreItem(app, app.mainPage->topPage(3), QStringLiteral("addCloudMount"),
                             QStringLiteral("addCloudMount-local_folder"));
         }});
    add({"settings/mount/local-folder-sheet/folder-picker", "settings/mount/local-folder-sheet", [](TourApp& app) {
             QWidget* sheet = openFolderPicker(app);
             drainEvents();
             return sheet;
         }});
    add({"settings/mount/local-folder-sheet/folder-picker-files", "settings/mount/local-folder-sheet", [](TourApp& app) {
             QWidget* sheet = openFolderPicker(app);
             // The documents' cover folder: pictures and no folder.
             auto* picker = sheet ? sheet->findChild<BaiduFolderPicker*>() : nullptr;
             for (const CloudFileInfo& folder : picker ? picker->folders() : QList<CloudFileInfo>()) {
                 if (folder.name == QLatin1String("image")) {
                     picker->enterFolder(folder);
                 }
             }
             processEventsUntil([picker]() { return picker && !picker->isLoading(); });
             drainEvents();
             return sheet;
         }});
}
