#include "app/user_page/cloud_drive_auth_page.h"

QCoro::Task<> CloudDriveAuthPage::initializeReturns()
{
    // No cloud drive signs in yet, so no return can be pending.
    co_return;
}
