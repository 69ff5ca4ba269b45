#pragma once

#include "app/model/cloud_mount.h"
#include "platform/shared_future.h"

#include <QList>
#include <QObject>

#include <optional>

// The mount controller, registered once at start-up. Until mounts land no mount is
// configured: the list is empty and the local library is the only source besides privacy.
class CloudMountController : public QObject {
    Q_OBJECT
public:
    static inline const QString selectedStreamMountKey = QStringLiteral("selectedStreamMountId");

    // Starts loading the mounts and their libraries.
    explicit CloudMountController(QObject* parent = nullptr);

    SharedFuture<void> initialDataReady() const { return initialDataReady_; }
    virtual QList<CloudMount> activatedMounts() const { return mounts_; }
    const std::optional<CloudMount>& selectedStreamMount() const { return selectedStreamMount_; }
    // Stores the mount's key under "selectedStreamMountId" (removes it for none).
    bool selectStreamMount(std::optional<CloudMount> mount);

signals:
    void changed();

protected:
    // Tests and the real mounts: what the sources list shows.
    void setMounts(QList<CloudMount> mounts);
    virtual QCoro::Task<> loadMounts();

private:
    QList<CloudMount> mounts_;
    std::optional<CloudMount> selectedStreamMount_;
    SharedFuture<void> initialDataReady_;
};
