#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// The automatic page-turn controller, registered once at start-up; the text reader
// drives it.
class AutoPageTurnController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Reads "autoPageTurnIntervalSeconds" (default "60"; 30 when not a whole number),
    // held to 5..990 s.
    virtual QCoro::Task<> initData();
    int intervalSeconds() const { return intervalSeconds_; }

signals:
    void changed();

private:
    int intervalSeconds_ = 60;
};
