#pragma once

#include "app/page_controller/cloud_mount_controller.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

// Backend mount and library ids to this device's (mount and library ids in one map).
using SyncMountIdMapping = QHash<qint64, qint64>;

// What a merge from the backend gathers before its transaction opens: waiting on the
// user or on key derivation inside it would hold every other database request.
struct SyncMergeBefore {
    // The backend's sync-key envelopes that the stored key opened, by envelope text.
    QHash<QString, QJsonObject> openedEnvelopes;
};

// What a merge from the backend leaves for after its commit, so that a rolled-back merge
// leaves the keychain, the mount controller and the views as they were.
struct SyncMergeAfter {
    // Keychain values under local mount ids, in the order written.
    QList<std::pair<QString, QString>> secrets;
    struct DriveTokens {
        qint64 mountId = 0;
        QString provider;
        QJsonObject credentials; // already checked
    };
    QList<DriveTokens> driveTokens;
    CloudMountController::MergeRemovals removals;
    bool readingListsChanged = false;
};
