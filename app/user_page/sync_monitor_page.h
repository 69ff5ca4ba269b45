#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class SyncServiceController;

// What the sync controller is doing: its status, the running transfers, the last sync
// time, and "Sync Now", "Cancel Sync" and "Download All". It keeps nothing of its own and
// is rebuilt from the controller whenever that notifies; without one it shows no task.
class SyncMonitorPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncMonitorPage(SyncServiceController* sync, QWidget* parent = nullptr);

    // Shown values, from the controller.
    void rebuild();

    // Filled and outlined buttons of the page: compact, at least 34 px high.
    static QString compactFilledButtonStyle(const QWidget* themed);
    static QString compactOutlinedButtonStyle(const QWidget* themed);

private:
    QPointer<SyncServiceController> sync_;
    QLabel* status_ = nullptr;
    QLabel* count_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QWidget* tasks_ = nullptr;
    QVBoxLayout* taskLayout_ = nullptr;
    QLabel* more_ = nullptr;
    QLabel* lastSync_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* failed_ = nullptr; // the books the last run could not upload
    QPushButton* syncNow_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* downloadAll_ = nullptr;
};
