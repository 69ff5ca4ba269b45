#pragma once

#include "app/model/cloud_mount.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QVBoxLayout;
class SettingsPageController;

// The sheet of the Baidu Netdisk account that sync uses: the account, the drive folder the
// synced files live in, "Delete Sync Config" and "Confirm". The folder is stored only by
// "Confirm"; neither button waits for a running sync.
class SyncBaiduNetdiskEditPage : public QWidget {
    Q_OBJECT
public:
    // Opens the sheet over `context`'s window and returns at once.
    static void show(QWidget* context);

    explicit SyncBaiduNetdiskEditPage(SettingsPageController& settings, QWidget* parent = nullptr);

    const QString& path() const { return path_; }
    // The account as the card shows it: a mount record that is never stored.
    static CloudMount transientMount(const SettingsPageController& settings);

    QCoro::Task<> pickPath();
    QCoro::Task<> confirm();
    QCoro::Task<> deleteConfig();

private:
    void rebuild();
    void closeSheet();

    QPointer<SettingsPageController> settings_;
    QString path_;
    bool running_ = false;
    QVBoxLayout* column_ = nullptr;
};
