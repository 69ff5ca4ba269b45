// Any bytes as an answer of the token broker or of a drive API: the bounded JSON read,
// the broker's answer check, the token, session and pending sign-in records, Baidu's
// answers, listing entries of both drives and the range answer check.
#include "app/service/cloud/baidu_netdisk_oauth_client.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_oauth_client.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "fuzz/fuzz_support.h"

#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const std::optional<QJsonValue> value = cloud_json::parse(bytes);
    if (value && cloud_json::nestingDepth(bytes) > cloud_json::maxDepth) {
        std::abort(); // too deep never parses
    }
    const int status = size > 0 ? 100 + data[0] % 500 : 200;
    fuzz::refusedOrRead([&]() { CloudOAuthClient::checkAnswer(status, bytes); });
    CloudHttpResponse response;
    response.status = status;
    response.body = bytes;
    response.headers.append({QByteArray("Content-Range"), bytes.left(40)});
    fuzz::refusedOrRead([&]() { BaiduNetdiskOAuthClient::sessionResultOf(response); });
    fuzz::refusedOrRead([&]() { BaiduNetdiskOAuthClient::refreshResultOf(response); });
    fuzz::refusedOrRead([&]() { OAuthDriveService::checkedRange(response, 0, 99); });
    if (value && value->isObject()) {
        const QJsonObject object = value->toObject();
        fuzz::refusedOrRead([&]() { CloudOAuthResult::fromJson(object); });
        fuzz::refusedOrRead([&]() { CloudOAuthSession::fromJson(object); });
        fuzz::refusedOrRead([&]() {
            const PendingCloudOAuth pending = PendingCloudOAuth::fromJson(object);
            if (!(PendingCloudOAuth::fromJson(cloud_json::parse(pending.toJson())->toObject()) == pending)) {
                std::abort(); // what was read writes back the same
            }
        });
        fuzz::refusedOrRead([&]() { BaiduOAuthResult::fromJson(object); });
        fuzz::refusedOrRead([&]() { OneDriveService::entryOf(object, QStringLiteral("/a")); });
        fuzz::refusedOrRead([&]() { DropboxService::entryOf(object, QStringLiteral("/a")); });
    }
    return 0;
}
