#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;
class SettingsPageController;

// "Sync Settings": sync and automatic sync on and off, the target (WebDAV, SMB or FTP)
// with its address and credentials, tested and saved, and the sync options. The values
// are the settings controller's; the page rebuilds its switches whenever it notifies and
// its form whenever the target type changes.
class SyncSettings : public QWidget {
    Q_OBJECT
public:
    explicit SyncSettings(QWidget* parent = nullptr);

    QLineEdit* addressField() const { return address_; }
    QLineEdit* accountField() const { return account_; }
    QLineEdit* passwordField() const { return password_; }
    static QCoro::Task<> testTarget(QPointer<SyncSettings> self);
    static QCoro::Task<> saveTarget(QPointer<SyncSettings> self);

private:
    void rebuild();
    void rebuildForm();

    QPointer<SettingsPageController> settings_;
    QVBoxLayout* switches_;
    QVBoxLayout* form_;
    QString formType_;
    QLineEdit* address_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLineEdit* password_ = nullptr;
};
