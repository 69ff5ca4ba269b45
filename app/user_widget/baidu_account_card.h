#pragma once

#include "app/model/cloud_mount.h"

#include <QWidget>

#include <functional>

class QLabel;

// The signed-in account of a drive mount or sync account: avatar (a tinted circle with a
// profile mark while there is no picture), display name and "Account ID: uid", and, with
// `onReauthorize`, an "Authorize again" row under a divider. Sync pages build a CloudMount
// from the sync account's stored values (type, account_display, provider_uid,
// account_avatar_url are read).
class BaiduAccountCard : public QWidget {
    Q_OBJECT
public:
    explicit BaiduAccountCard(const CloudMount& mount, std::function<void()> onReauthorize = {},
                              QWidget* parent = nullptr);

    // The account's name, else the drive's: "OneDrive", "Dropbox", else "Baidu Netdisk".
    static QString displayName(const CloudMount& mount);
    QString shownName() const;
    QString shownUid() const;
    // Whether the avatar shows a loaded picture (else the fallback).
    bool showsAvatarPicture() const;
    // The "Authorize again" row; nullptr without `onReauthorize`.
    QWidget* reauthorizeRow() const { return reauthorize_; }

private:
    QLabel* name_ = nullptr;
    QLabel* uid_ = nullptr;
    QWidget* avatar_ = nullptr;
    QWidget* reauthorize_ = nullptr;
};
