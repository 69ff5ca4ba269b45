#pragma once

#include <functional>
#include <utility>

#include <qcoro/qcorotask.h>

// What the stream library does once a merge from the backend has replaced the stream
// rows and their custom covers: drop its cover caches and queue the visible tiles again.
// The stream library registers its operation here; the sync run only calls it, so the
// sync controller needs nothing of the stream controller's cover state.
class MountedCoverCacheRefresh {
public:
    using Handler = std::function<QCoro::Task<>()>;

    static void setHandler(Handler handler) { handler_() = std::move(handler); }
    // Nothing while no stream library has registered.
    static QCoro::Task<> run()
    {
        const Handler handler = handler_();
        if (handler) {
            co_await handler();
        }
    }

private:
    static Handler& handler_()
    {
        static Handler handler;
        return handler;
    }
};
