#pragma once

#include <QObject>

// The categories controller, registered once at start-up; the categories page brings
// its data behind this interface.
class TagBookPageController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts loading the current mode's data in a microtask unless it is loaded or loading.
    virtual void ensureDataForCurrentMode();
    int loadCount() const { return loads_; }

private:
    bool loadingOrLoaded_ = false;
    int loads_ = 0;
};
