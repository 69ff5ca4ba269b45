#include "app/page_controller/stream_book_controller.h"

QCoro::Task<bool> StreamBookController::connectToMount(CloudMount mount)
{
    Q_UNUSED(mount);
    // No stream storage can be reached yet.
    co_return false;
}

void StreamBookController::disconnect()
{
    emit changed();
}

QCoro::Task<> StreamBookController::requestFlatAutoScan(bool force)
{
    Q_UNUSED(force);
    ++flatScans_;
    co_return;
}
