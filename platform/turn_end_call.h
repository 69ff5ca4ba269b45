#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

// Many notices in one turn of the event loop become one call at its end: `request` posts
// the call once, and the call reads the state as it is by then. A context object that
// dies drops the posted call.
class TurnEndCall {
public:
    TurnEndCall(QObject* context, std::function<void()> run);

    void request();
    bool isPending() const { return pending_; }
    // Runs a pending call now (a caller that must see the state at once).
    void flush();
    // Drops a pending call (the caller did its work another way meanwhile).
    void cancel() { pending_ = false; }

private:
    void fire();

    QPointer<QObject> context_;
    std::function<void()> run_;
    bool pending_ = false;
};
