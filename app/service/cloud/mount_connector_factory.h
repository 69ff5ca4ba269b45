#pragma once

#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/cloud_drive_endpoints.h"
#include "app/service/cloud/cloud_http_client.h"
#include "app/service/cloud/cloud_interface.h"

#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CloudDriveSession;

// Where every mount kind's connector is built: one place, so a new kind is one edit here.

// What every connector is built with. The app passes the defaults; tests pass their
// servers' authority and hosts through the same path.
struct MountConnectorOptions {
    // The HTTP kinds' client options (a TLS configuration trusting a given authority).
    CloudHttpClientOptions http;
    // Baidu Netdisk's hosts; none: the settings "baiduNetdiskApiHost" and
    // "baiduNetdiskUploadHost", else Baidu's own.
    std::optional<BaiduNetdiskEndpoints> baiduEndpoints;
    // How long the FTP and OPDS connectors wait for a server that took the connection and
    // says nothing; none: their own limits.
    std::optional<std::chrono::milliseconds> serverWait;
    // Where a Cloudreve connector hands a refresh token the server renewed, to be kept.
    std::function<QCoro::Task<>(QString refreshToken)> onCloudreveRefreshTokenRenewed;
};

// The connector of an address-and-password kind ("webdav", "smb", "ftp", "cloudreve",
// "opds", "komga", "kavita", "local_folder"), built empty: the caller connects it. None for
// the drives, Baidu Netdisk and unknown types.
std::shared_ptr<CloudInterface> createMountConnector(const QString& type, const MountConnectorOptions& options = {});

// A OneDrive ("onedrive") or Dropbox (any other) connector over the account's session.
std::shared_ptr<CloudInterface> createDriveConnector(const QString& type, const QString& rootPath,
                                                     std::shared_ptr<CloudDriveSession> session,
                                                     CloudHttpClientOptions options = {});

// What connecting a Baidu Netdisk mount takes: its stored tokens and where to store new ones.
struct BaiduConnectRequest {
    QString accessToken;
    QString backendUrl;
    QString bindingId;
    QString clientInstanceId;
    qint64 expiresAt = 0;
    QString providerUid;
    qint64 refreshGeneration = 0;
    QString refreshToken;
    QString rootPath;
    std::function<QCoro::Task<>(BaiduOAuthResult)> onTokenUpdated;
};
// The connected service, or none when it cannot connect; the token conflicts
// (BaiduTokenOutOfSync, BaiduTokenBindingRequired) are raised.
QCoro::Task<std::shared_ptr<CloudInterface>> connectBaiduNetdisk(BaiduConnectRequest request,
                                                                 MountConnectorOptions options = {});
