#pragma once

#include "app/model/cloud_mount.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/cloud_mount_library_editor.h"
#include "app/user_widget/settings/mount_advanced_settings.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class CloudMountController;
class DefaultSettingsItem;
class QLineEdit;
class TextFieldItem;

// The content of the local folder mount sheet: alias, the folder (picked through the
// desktop's folder dialog), libraries and advanced settings, "Click to Test" and
// "Confirm". The save runs after the sheet has closed.
class LocalFolderEditForm : public QWidget {
    Q_OBJECT
public:
    LocalFolderEditForm(CloudMountController& controller, std::optional<CloudMount> mount, QWidget* parent = nullptr);
    ~LocalFolderEditForm() override;

    // "Local Mount Folder" and "Local Select Folder".
    static QString defaultAliasText();
    static QString missingFolderText();
    QString title() const;

    QLineEdit* aliasField() const;
    const QString& location() const { return location_; }
    const QString& folderName() const { return folderName_; }
    // What the folder row shows: the name, else the location, else the missing-folder text.
    QString folderRowText() const;
    CloudMountLibraryList* libraries() const { return libraries_; }
    CloudMountLibraryEditor* libraryEditor() const { return libraryEditor_; }
    MountAdvancedSettings* advanced() const { return advanced_; }
    bool isSaving() const { return saving_; }

    // A folder was picked: location and name, and the alias unless the user typed one.
    void applyFolder(const QString& rootUri, const QString& name);
    QCoro::Task<> pickFolder();
    QCoro::Task<> testConnection();
    QCoro::Task<std::optional<CloudMountLibraryPickResult>> pickLibraryPath(QString initialPath);
    QCoro::Task<> confirm();

private:
    struct SaveRequest;
    static QCoro::Task<> runSave(QPointer<CloudMountController> controller, SaveRequest request);
    static QCoro::Task<> saveSteps(QPointer<CloudMountController> controller, SaveRequest request);
    void rebuildFolderRow();
    static BaiduFolderPicker::Loader folderLoader(QString location);

    QPointer<CloudMountController> controller_;
    std::optional<CloudMount> mount_;
    TextFieldItem* alias_ = nullptr;
    QWidget* folderGroup_ = nullptr;
    DefaultSettingsItem* folderRow_ = nullptr;
    QString location_;
    QString folderName_;
    CloudMountLibraryList* libraries_ = nullptr;
    CloudMountLibraryEditor* libraryEditor_ = nullptr;
    MountAdvancedSettings* advanced_ = nullptr;
    bool saving_ = false;
};
