#pragma once

#include "platform/shared_future.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

// A controller's first load, started on the next turn of the event loop so that the
// loader of a subclass is the one that runs; the future completes (or fails) with it.
SharedFuture<void> startInitialLoad(QObject* owner, std::function<QCoro::Task<>()> load);
