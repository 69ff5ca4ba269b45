// Any bytes as an answer of Baidu Netdisk or of a Cloudreve server: Baidu's response and
// errno checks, its listing entries and thumbnails, Cloudreve's file objects, paths and
// pasted tokens, and the range answer check both connectors share.
#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/cloud/cloudreve_service.h"
#include "fuzz/fuzz_support.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    CloudHttpResponse response;
    response.status = size > 0 && data[0] % 2 ? 206 : 200;
    response.body = bytes;
    response.headers.append({QByteArray("Content-Range"), bytes.left(48)});
    fuzz::refusedOrRead([&]() {
        const QByteArray part = sliceRangeAnswer(response, 10, 19, QStringLiteral("Fuzz"));
        if (part.size() > 10) {
            std::abort(); // never more than was asked
        }
    });
    fuzz::refusedOrRead([&]() {
        const QJsonObject object = BaiduNetdiskService::responseData(response);
        BaiduNetdiskService::ensureBaiduOk(object, QStringLiteral("delete"));
        for (const QJsonValue& entry : object.value(QStringLiteral("list")).toArray()) {
            detail::BaiduFileMeta::fromJson(entry.toObject()).toCloudFileInfo();
            BaiduNetdiskService::pickBestThumb(entry.toObject().value(QStringLiteral("thumbs")));
        }
        for (const QJsonValue& file : object.value(QStringLiteral("files")).toArray()) {
            fuzz::refusedOrRead([&]() { CloudreveService::infoOf(file); });
        }
    });
    const QString text = QString::fromUtf8(bytes.left(4096));
    fuzz::refusedOrRead([&]() {
        const QString path = CloudreveService::pathOf(text);
        if (CloudreveService::pathOf(CloudreveService::uriOf(path)) != path) {
            std::abort(); // a path survives its URI
        }
    });
    fuzz::refusedOrRead([&]() { CloudreveService::apiBaseOf(text); });
    CloudreveService::tokenClaims(text);
    BaiduNetdiskService::normalizeVirtualPath(text, size % 2 == 0);
    BaiduNetdiskService::normalizeRootPath(text);
    BaiduNetdiskService::parentPath(text);
    return 0;
}
