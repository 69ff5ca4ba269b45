#pragma once

#include <QWidget>

// The sync status: what the sync controller reports. No sync backend can be set up yet,
// so it says there is no sync information.
class SyncMonitorPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncMonitorPage(QWidget* parent = nullptr);
};
