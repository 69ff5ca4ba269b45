/*
 * Folds repeated requests into one queued run, guarded by a pending flag that request sets and
 * fire clears.
 */
#include "platform/turn_end_call.h"

#include <QMetaObject>

TurnEndCall::TurnEndCall(QObject* context, std::function<void()> run) : context_(context), run_(std::move(run)) {}

void TurnEndCall::request()
{
    if (pending_ || !context_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(context_, [this]() { fire(); }, Qt::QueuedConnection);
}

void TurnEndCall::flush()
{
    if (pending_) {
        fire();
    }
}

void TurnEndCall::fire()
{
    if (!pending_) {
        return; // flushed meanwhile
    }
    // Cleared before the run, so run_ may itself request another call.
    pending_ = false;
    run_();
}
