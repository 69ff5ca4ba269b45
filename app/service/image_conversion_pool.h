#pragma once

#include "platform/worker_thread.h"

#include <qcoro/qcorotask.h>

// Image decoding and conversion jobs on one-off workers, at most a few at a time: a comic
// that asks for fifty pages at once queues them instead of starting fifty threads that
// each hold a full-size picture.
class ImageConversionPool {
public:
    static QCoro::Task<QVariant> run(WorkerEntry entry, QString debugName, WorkerMessage firstMessage = {});
    static int limit();
    // Jobs running now (for tests).
    static int running();
};
