#include "app/user_page/cloud_drive_auth_page.h"

#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/service/cloud/cloud_oauth_return_service.h"
#include "app/service/shared_files_channel.h"
#include "platform/background_task.h"

namespace {

QCoro::Task<> resumePendingSignIn()
{
    co_await CloudOAuthSignInFlow::resume(CloudOAuthSignInFlow::Environment::application());
}

} // namespace

QCoro::Task<> CloudDriveAuthPage::initializeReturns()
{
    CloudOAuthReturnService& returns = CloudOAuthReturnService::instance();
    if (returns.isInitialized()) {
        co_return;
    }
    // A later launch by the browser reaches this one over the single-instance channel.
    if (SharedFilesChannel* channel = SharedFilesChannel::instance()) {
        QObject::connect(channel, &SharedFilesChannel::oauthReturned, channel,
                         []() { CloudOAuthReturnService::instance().onOAuthReturn(); });
    }
    // A slow broker must not hold up the start: the first poll runs on its own.
    launchDetached(returns.initialize([]() { return resumePendingSignIn(); }), QStringLiteral("cloud OAuth return"));
    co_return;
}
