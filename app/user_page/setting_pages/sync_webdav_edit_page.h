#pragma once

#include "app/service/mount_url_fields.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class DefaultModalBottomSheet;
class QLineEdit;
class SettingsPageController;
class TextFieldItem;
class UrlInputRow;

// The sheet of the WebDAV, SMB or FTP server that sync uses: address, account and
// password, tested with a connector of its own and saved through the settings controller.
// It closes only once the controller has taken the save.
class SyncWebDavEditPage : public QWidget {
    Q_OBJECT
public:
    // Opens the sheet over `context`'s window with the stored values of `sourceType`
    // ("webdav", "smb" or "ftp") and returns at once with it.
    static DefaultModalBottomSheet* show(QWidget* context, SettingsPageController& settings,
                                         std::optional<QString> account, std::optional<QString> password,
                                         std::optional<QString> address,
                                         const QString& sourceType = QStringLiteral("webdav"));

    SyncWebDavEditPage(SettingsPageController& settings, std::optional<QString> account,
                       std::optional<QString> password, std::optional<QString> address, const QString& sourceType,
                       QWidget* parent = nullptr);

    static QString titleFor(const QString& type);
    static QStringList protocolsFor(const QString& type);
    // How this sheet splits and joins: pasted addresses of another scheme still split.
    static MountUrlPolicy urlPolicy();
    const QString& type() const { return type_; }

    UrlInputRow* urlRow() const { return urlRow_; }
    QLineEdit* pathField() const;
    QLineEdit* accountField() const;
    QLineEdit* passwordField() const;

    // The address from the fields; the stored text itself while they still show it.
    QString buildUrl() const;
    // False, with its toast, for an empty address or one the SMB or FTP parser refuses.
    bool validateUrl(const QString& address) const;

    QCoro::Task<> testConnection();
    QCoro::Task<> confirm();

private:
    QCoro::Task<bool> confirmCleartext();
    void autoDetect();

    QPointer<SettingsPageController> settings_;
    QString type_;
    QStringList protocols_;
    QString storedAddress_;
    UrlInputRow* urlRow_ = nullptr;
    TextFieldItem* path_ = nullptr;
    TextFieldItem* account_ = nullptr;
    TextFieldItem* password_ = nullptr;
    bool detecting_ = false;
    bool saving_ = false;
    // The plain-http hosts the user agreed to send a password to; another host asks again.
    QStringList cleartextConfirmed_;
};
