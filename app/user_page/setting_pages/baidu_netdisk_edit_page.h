#pragma once

#include "app/model/cloud_mount.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/cloud_mount_library_editor.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class BaiduAccountCard;
class CloudMountController;
class DefaultModalBottomSheet;
class DefaultSettingsItem;
class MountAdvancedSettings;
class QLineEdit;
class TextFieldItem;

// The edit sheet of a drive mount ("baidu_netdisk", "onedrive", "dropbox"): the account,
// the alias, the drive folder the mount shows, its libraries and advanced settings,
// "Delete Cloud Drive" and "Confirm". A new sign-in opens it by itself.
class BaiduNetdiskEditPage {
public:
    // Opens the sheet over `context`'s window and returns at once with it.
    static DefaultModalBottomSheet* show(QWidget* context, CloudMountController& controller, CloudMount mount);
    // Where "Authorize again" leads: the Baidu Netdisk page or the OneDrive and Dropbox one.
    static void reauthorize(QWidget* context, const CloudMount& mount);
};

class BaiduNetdiskEditForm : public QWidget {
    Q_OBJECT
public:
    BaiduNetdiskEditForm(CloudMountController& controller, CloudMount mount, QWidget* parent = nullptr);

    QLineEdit* aliasField() const;
    BaiduAccountCard* accountCard() const { return card_; }
    const QString& mountFolder() const { return mountFolder_; }
    void setMountFolder(const QString& folder);
    CloudMountLibraryList* libraries() const { return libraries_; }
    MountAdvancedSettings* advanced() const { return advanced_; }
    bool isSaving() const { return saving_; }
    bool isDeleting() const { return deleting_; }

    // A copy of the mount with the alias and folder of the form and the stored tokens; the
    // library and scan fields at their defaults.
    CloudMount probe() const;

    QCoro::Task<> pickMountFolder();
    QCoro::Task<std::optional<CloudMountLibraryPickResult>> pickLibraryPath(QString initialPath);
    QCoro::Task<> confirm();
    void remove();

private:
    struct SaveRequest;
    static QCoro::Task<> runSave(QPointer<CloudMountController> controller, SaveRequest request);
    static QCoro::Task<> saveSteps(QPointer<CloudMountController> controller, SaveRequest request);

    QPointer<CloudMountController> controller_;
    CloudMount mount_;
    QString mountFolder_;
    TextFieldItem* alias_ = nullptr;
    BaiduAccountCard* card_ = nullptr;
    DefaultSettingsItem* folderRow_ = nullptr;
    QWidget* folderGroup_ = nullptr;
    CloudMountLibraryList* libraries_ = nullptr;
    MountAdvancedSettings* advanced_ = nullptr;
    bool saving_ = false;
    bool deleting_ = false;
};
