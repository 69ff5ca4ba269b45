#pragma once

#include "app/model/cloud_mount.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// The stream library controller, registered once at start-up; the stream library brings
// the listings behind this interface.
class StreamBookController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when connected; false when it failed or a newer connect or disconnect overtook it.
    virtual QCoro::Task<bool> connectToMount(CloudMount mount);
    virtual void disconnect();
    virtual QCoro::Task<> requestFlatAutoScan(bool force = false);

    int flatScanRequests() const { return flatScans_; }

signals:
    void changed();

private:
    int flatScans_ = 0;
};
