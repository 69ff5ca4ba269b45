/*
 * Checks a WebDAV address by sending one PROPFIND request and judging the answer by its status
 * code.
 */
#include "app/service/webdav_service.h"

#include "app/service/network_tools.h"

#include <chrono>

QCoro::Task<bool> WebdavService::connect(QString address, QString account, QString password)
{
    // Anything but http or https is turned down before a request is sent, so a mistyped scheme
    // gives false and not an exception.
    const QUrl url(address.trimmed());
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        co_return false;
    }
    QList<std::pair<QByteArray, QByteArray>> headers = {
        {"Depth", "0"},
        {"Content-Type", "application/xml; charset=utf-8"},
    };
    // With both fields empty no Authorization header goes out, so a server that allows anonymous
    // access can still answer.
    if (!account.isEmpty() || !password.isEmpty()) {
        headers.append({"Authorization", "Basic " + (account + QLatin1Char(':') + password).toUtf8().toBase64()});
    }
    HttpRequestPolicy policy;
    policy.timeout = std::chrono::seconds(30);
    policy.maxBodyBytes = 1 << 20; // a depth-0 answer is one entry
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><propfind xmlns=\"DAV:\"><prop><resourcetype/></prop></propfind>";
    const HttpResponse response = co_await NetworkTools::sendRequest("PROPFIND", url.toString(), body, headers, policy);
    co_return response.statusCode == 207 || (response.statusCode >= 200 && response.statusCode < 300);
}
