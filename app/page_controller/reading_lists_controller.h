#pragma once

#include <QObject>

// The reading lists controller, registered once at start-up; its lists come with the statistics pages.
class ReadingListsController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
