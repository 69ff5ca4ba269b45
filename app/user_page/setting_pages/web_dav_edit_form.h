#pragma once

#include "app/model/cloud_mount.h"
#include "app/service/mount_url_fields.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/cloud_mount_library_editor.h"
#include "app/user_widget/settings/mount_advanced_settings.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class CloudMountController;
class QLineEdit;
class SwitchSettingsItem;
class TextFieldItem;
class UrlInputRow;

// The content of the server mount sheet (WebDAV, SMB, FTP, Cloudreve, and the book
// servers Komga and Kavita and OPDS catalogues): alias, main and backup address with their
// credentials, libraries (none for OPDS; server libraries for Komga and Kavita) and
// advanced settings, "Click to Test" and "Confirm". Nothing is stored until "Confirm" has passed its checks; the save
// then runs after the sheet has closed.
class WebDavEditForm : public QWidget {
    Q_OBJECT
public:
    WebDavEditForm(CloudMountController& controller, std::optional<CloudMount> mount, const QString& sourceType,
                   QWidget* parent = nullptr);
    ~WebDavEditForm() override;

    static QString typeLabel(const QString& type);
    static QStringList protocolsFor(const QString& type);
    QString title() const;
    // The sheet's title names the server kind, as the catalogue sheets do.
    static QString titleFor(const QString& type, bool editing);
    const QString& type() const { return type_; }

    // The form's parts, for the tests and the tour.
    QLineEdit* aliasField() const;
    UrlInputRow* mainRow() const { return mainRow_; }
    UrlInputRow* backupRow() const { return backupRow_; }
    QLineEdit* pathField() const;
    QLineEdit* backupPathField() const;
    QLineEdit* accountField() const;
    QLineEdit* passwordField() const;
    QLineEdit* backupAccountField() const;
    QLineEdit* backupPasswordField() const;
    SwitchSettingsItem* backupSwitch() const { return backupSwitch_; }
    CloudMountLibraryList* libraries() const { return libraries_; }
    CloudMountLibraryEditor* libraryEditor() const { return libraryEditor_; }
    MountAdvancedSettings* advanced() const { return advanced_; }
    bool isBusy() const { return busy_; }

    void setUseBackup(bool on);
    bool useBackup() const { return useBackup_; }

    // The stored forms of the two addresses (the stored text itself when untouched).
    QString buildMainUrl() const;
    QString buildBackupUrl() const;
    // The SMB and FTP parsers' judgement, with their toast when they refuse.
    bool validateServerUrls() const;
    // A mount made from the form, never stored, to test or browse with.
    CloudMount transientMount() const;

    QCoro::Task<> testConnection();
    QCoro::Task<std::optional<CloudMountLibraryPickResult>> pickLibraryPath(QString initialPath);
    QCoro::Task<> confirm();

private:
    struct SaveRequest;
    static QCoro::Task<> runSave(QPointer<CloudMountController> controller, SaveRequest request);
    static QCoro::Task<> saveSteps(QPointer<CloudMountController> controller, SaveRequest request);
    QCoro::Task<bool> confirmCleartext();
    void autoDetect(UrlInputRow* row, QLineEdit* path);
    void rebuildBackup();
    MountUrlFields mainFields() const;
    MountUrlFields backupFields() const;

    QPointer<CloudMountController> controller_;
    std::optional<CloudMount> mount_;
    QString type_;
    QStringList protocols_;
    TextFieldItem* alias_ = nullptr;
    UrlInputRow* mainRow_ = nullptr;
    TextFieldItem* path_ = nullptr;
    TextFieldItem* account_ = nullptr;
    TextFieldItem* password_ = nullptr;
    SwitchSettingsItem* backupSwitch_ = nullptr;
    QWidget* backupGroups_ = nullptr;
    UrlInputRow* backupRow_ = nullptr;
    TextFieldItem* backupPath_ = nullptr;
    TextFieldItem* backupAccount_ = nullptr;
    TextFieldItem* backupPassword_ = nullptr;
    CloudMountLibraryList* libraries_ = nullptr;
    CloudMountLibraryEditor* libraryEditor_ = nullptr;
    MountAdvancedSettings* advanced_ = nullptr;
    bool useBackup_ = false;
    bool busy_ = false;
    bool detecting_ = false;
    // The plain-http hosts the user agreed to send a password to; another host asks again.
    QStringList cleartextConfirmed_;
};
