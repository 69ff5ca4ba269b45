#pragma once

#include "app/model/cloud_mount.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QVBoxLayout;
class SettingsPageController;

// The sheet of the OneDrive or Dropbox account that sync uses: the account, the drive
// folder the synced files live in, "Delete Sync Config" and "Confirm". The folder is
// stored only by "Confirm"; a save or a delete runs one at a time.
class SyncCloudDriveEditPage : public QWidget {
    Q_OBJECT
public:
    // Opens the sheet over `context`'s window for "onedrive" or "dropbox"; completes when
    // it has closed.
    static QCoro::Task<> show(QWidget* context, QString provider);

    SyncCloudDriveEditPage(SettingsPageController& settings, QString provider, QWidget* parent = nullptr);

    static QString titleFor(const QString& provider);
    const QString& path() const { return path_; }
    bool isBusy() const { return busy_; }
    const QString& errorText() const { return error_; }
    // The account as the card shows it: a mount record that is never stored.
    static CloudMount transientMount(const SettingsPageController& settings, const QString& provider);

    QCoro::Task<> pickPath();
    QCoro::Task<> confirm();
    QCoro::Task<> deleteConfig();
    // "Authorize again": the sheet closes and the sign-in for sync opens.
    void reauthorize();
    // The sign-in page of a drive ("onedrive", "dropbox", "baidu_netdisk") for sync, over
    // `context`'s window; after the sign-in it opens the drive's sync sheet.
    static void openSyncSignIn(QWidget* context, const QString& provider);

private:
    QCoro::Task<> run(std::function<QCoro::Task<bool>()> operation);
    void rebuild();
    void setBusy(bool busy);

    QPointer<SettingsPageController> settings_;
    QString provider_;
    QString path_;
    QString error_;
    bool busy_ = false;
    QVBoxLayout* column_ = nullptr;
};
