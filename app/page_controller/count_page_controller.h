#pragma once

#include <QObject>

// The statistics controller, registered once at start-up; the statistics page brings its data.
class CountPageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
