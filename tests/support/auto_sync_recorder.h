#pragma once

#include "app/page_controller/sync/sync_service_controller.h"

#include <QStringList>

#include <functional>

// A sync that starts no run: it records each automatic run asked of it by its reason, and
// awaits `onAsked` as the run would start (a test reads there what the run would find).
class AutoSyncRecorder : public SyncServiceController {
public:
    QStringList reasons;
    std::function<QCoro::Task<>()> onAsked;

    QCoro::Task<> tryAutoSync(QString reason, bool) override
    {
        reasons.append(reason);
        if (onAsked) {
            co_await onAsked();
        }
    }
};
