#pragma once

#include "platform/turn_end_call.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class StreamBookController;

// The body of the "Full Scan" sheet: the running scan of the stream library (its phase,
// counts and active files), the fill of a flat library's metadata, the last scan's time
// and error, and Change Scan, Full Scan and Cancel Scan. Rebuilt once at the end of each
// turn in which the controller said its scan or its rows moved on.
class FullScanMonitorPage : public QWidget {
    Q_OBJECT
public:
    // The scan of `stream`'s selected mount; a page without one shows no scan.
    explicit FullScanMonitorPage(QPointer<StreamBookController> stream, QWidget* parent = nullptr);

    // Reads the last scan time, then opens the sheet over `context`.
    static QCoro::Task<> show(QPointer<QWidget> context, QPointer<StreamBookController> stream);
    static QString phaseText(const QString& phase);

private:
    void rebuild();

    QPointer<StreamBookController> stream_;
    TurnEndCall rebuildSoon_{this, [this]() { rebuild(); }};
    QLabel* phase_ = nullptr;
    QLabel* count_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* partial_ = nullptr;
    QLabel* failures_ = nullptr;
    QPushButton* retryBackfill_ = nullptr;
    QPushButton* retryScan_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* active_ = nullptr;
    QVBoxLayout* activeLayout_ = nullptr;
    QCheckBox* metadataSwitch_ = nullptr;
    QLabel* lastTime_ = nullptr;
    QPushButton* changeScan_ = nullptr;
    QPushButton* fullRescan_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
