/*
 * Turns a mount's type name and options into a connector the caller holds through CloudInterface.
 * createMountConnector compares the type in turn and hands back an unconnected object, leaving the
 * rest to the catalogue factory, while createDriveConnector puts a drive connector over a token
 * session shared with the caller. connectBaiduNetdisk goes one step further and signs in before it
 * returns, so its answer is a connected service or a null pointer.
 */
#include "app/service/cloud/mount_connector_factory.h"

#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/service/cloud/cloudreve_service.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/local_folder_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "platform/tarvo_error.h"

std::shared_ptr<CloudInterface> createMountConnector(const QString& type, const MountConnectorOptions& options)
{
    // Copied because `options` is const. A branch that moves the copy returns at once, so no later
    // branch sees a moved-from value.
    std::optional<QSslConfiguration> tlsConfiguration = options.http.tlsConfiguration;
    if (type == QLatin1String("webdav")) {
        return std::make_shared<WebdavService>(std::move(tlsConfiguration), options.http.connectTimeout);
    }
    if (type == QLatin1String("ftp")) {
        // A wait given by the caller is passed on as it stands; without one FTP gets 30 seconds.
        return std::make_shared<FtpService>(options.serverWait.value_or(std::chrono::seconds(30)));
    }
    if (type == QLatin1String("smb")) {
        return std::make_shared<SmbService>();
    }
    if (type == QLatin1String("local_folder")) {
        return std::make_shared<LocalFolderService>();
    }
    if (type == QLatin1String("cloudreve")) {
        // An "http" site reaches this only through the mount editor, which asks the user
        // before its first test, folder pick or save ("This server is not encrypted").
        CloudreveServiceOptions cloudreve;
        cloudreve.http = options.http;
        cloudreve.cleartextConfirmed = true;
        cloudreve.onRefreshTokenRenewed = options.onCloudreveRefreshTokenRenewed;
        return std::make_shared<CloudreveService>(std::move(cloudreve));
    }
    // OPDS is built here only when a wait is given. Without one it goes to
    // createCatalogueConnector, as do the types not matched above.
    if (type == QLatin1String("opds") && options.serverWait) {
        return std::make_shared<OpdsService>(std::move(tlsConfiguration), *options.serverWait);
    }
    return createCatalogueConnector(type, std::move(tlsConfiguration));
}

// OAuthDriveService's constructor throws ArgumentError for a null session, so the account's
// session has to exist before this call.
std::shared_ptr<CloudInterface> createDriveConnector(const QString& type, const QString& rootPath,
                                                     std::shared_ptr<CloudDriveSession> session,
                                                     CloudHttpClientOptions options)
{
    if (type == QLatin1String("onedrive")) {
        return std::make_shared<OneDriveService>(rootPath, std::move(session), CloudDriveEndpoints::configured(),
                                                 std::move(options));
    }
    return std::make_shared<DropboxService>(rootPath, std::move(session), CloudDriveEndpoints::configured(),
                                            std::move(options));
}

// Both arguments are taken by value: the coroutine suspends while connecting, and a reference
// could dangle by the time it resumes.
QCoro::Task<std::shared_ptr<CloudInterface>> connectBaiduNetdisk(BaiduConnectRequest request,
                                                                 MountConnectorOptions options)
{
    BaiduNetdiskCredentials credentials;
    credentials.accessToken = request.accessToken;
    credentials.backendUrl = request.backendUrl;
    credentials.bindingId = request.bindingId;
    credentials.clientInstanceId = request.clientInstanceId;
    credentials.expiresAt = request.expiresAt;
    credentials.providerUid = request.providerUid;
    credentials.refreshGeneration = request.refreshGeneration;
    credentials.refreshToken = request.refreshToken;
    // An empty root leaves the credentials' own default in place instead of overwriting it.
    if (!request.rootPath.isEmpty()) {
        credentials.rootPath = request.rootPath;
    }
    BaiduNetdiskServiceOptions baidu;
    // Endpoints given in the options win as a whole; the stored preferences are consulted only
    // when there are none.
    baidu.endpoints = options.baiduEndpoints ? *options.baiduEndpoints
                                             : BaiduNetdiskEndpoints::fromSettings([](const QString& key,
                                                                                      const QString& fallback) {
                                                   return MainController::cachedPreference(key, fallback);
                                               });
    baidu.http = options.http;
    // The lambda keeps its own copy of the HTTP options, so it still works after this coroutine
    // has ended.
    baidu.oauthClient = [http = options.http](const QString& backendUrl) {
        return std::make_unique<BaiduNetdiskOAuthClient>(backendUrl, http);
    };
    auto service = std::make_shared<BaiduNetdiskService>(std::move(baidu));
    const bool connected = co_await service->connectWithCredentials(std::move(credentials), std::move(request.onTokenUpdated));
    // A refused connection becomes a null pointer for the caller to test; an exception is not
    // caught here and reaches whoever awaits the task.
    if (!connected) {
        co_return std::shared_ptr<CloudInterface>();
    }
    std::shared_ptr<CloudInterface> result = service;
    co_return result;
}
