/*
 * Writes to the import log and falls back to the debug log on any exception.
 */
#include "app/page_controller/sync/sync_log.h"

#include "app/service/import_log_service.h"
#include "platform/diagnostics.h"

QCoro::Task<> syncLog(QString tag, QString text)
{
    try {
        co_await ImportLogService::instance().addLog(tag, text);
    } catch (...) {
        debugLog(tag, text);
    }
}
