/*
 * Queues callables on a QObject made at a thread's first call, so delivery needs that thread's
 * event loop to run.
 */
#include "platform/event_loop_context.h"

#include <QMetaObject>
#include <QThread>

#include <memory>

QObject* currentThreadContext()
{
    thread_local std::unique_ptr<QObject> context;
    if (!context) {
        context = std::make_unique<QObject>();
    }
    return context.get();
}

void postToCurrentThread(std::function<void()> callable)
{
    QMetaObject::invokeMethod(currentThreadContext(), std::move(callable), Qt::QueuedConnection);
}
