#pragma once

#include <QObject>

// The speech controller, registered once at start-up; read-aloud brings its engines.
class TtsServiceController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
