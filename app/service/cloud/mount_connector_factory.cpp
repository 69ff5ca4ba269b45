#include "app/service/cloud/mount_connector_factory.h"

#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/local_folder_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "platform/tarvo_error.h"

std::shared_ptr<CloudInterface> createMountConnector(const QString& type,
                                                     std::optional<QSslConfiguration> tlsConfiguration)
{
    if (type == QLatin1String("webdav")) {
        return std::make_shared<WebdavService>(std::move(tlsConfiguration));
    }
    if (type == QLatin1String("ftp")) {
        return std::make_shared<FtpService>(std::chrono::seconds(30));
    }
    if (type == QLatin1String("smb")) {
        return std::make_shared<SmbService>();
    }
    if (type == QLatin1String("local_folder")) {
        return std::make_shared<LocalFolderService>();
    }
    if (type == QLatin1String("cloudreve")) {
        throw StateError(QStringLiteral("Cloudreve mounts are not available yet"));
    }
    return createCatalogueConnector(type, std::move(tlsConfiguration));
}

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

QCoro::Task<std::shared_ptr<CloudInterface>> connectBaiduNetdisk(BaiduConnectRequest request)
{
    Q_UNUSED(request);
    throw StateError(QStringLiteral("Baidu Netdisk mounts are not available yet"));
    co_return std::shared_ptr<CloudInterface>();
}
