#pragma once

#include <QObject>

// The reading-time controller, registered once at start-up; the readers bring the timing.
class TimerController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
