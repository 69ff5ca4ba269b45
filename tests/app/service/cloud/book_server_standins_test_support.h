/*
 * Builds scripted replies, takes recorded requests apart, and checks that a read-only connector
 * refuses writes. The reply builders feed a ScriptedHttpServer handler; the request readers serve
 * the same handler or the checks made afterwards on what was sent. They are free inline functions
 * with no state of their own, so they can be called in any order.
 */
#pragma once

#include "app/service/cloud/cloud_interface.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

// Helpers of the catalogue servers' stand-ins: each test answers the documented routes
// of Komga, Kavita or an OPDS catalogue from a ScriptedHttpServer with recorded bodies.
namespace standin {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;

inline Reply json(const QJsonValue& value, int status = 200, QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    // QJsonDocument holds only an array or an object at its root, hence the two branches. A value
    // that is neither, such as a number, goes through toObject and is sent as {}.
    const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return {status, headers, body, -1};
}

inline Reply status(int code)
{
    return {code, {}, {}, -1};
}

inline QString pathOf(const Request& request)
{
    // The query is cut off and the path comes back decoded, so a %2F in the target can no longer
    // be told from a real slash.
    return QUrl(QString::fromUtf8(request.target)).path();
}

// The query's items in order, decoded ("a+b" stays as sent: only %XX is decoded).
inline QList<std::pair<QString, QString>> queryOf(const Request& request)
{
    QList<std::pair<QString, QString>> items;
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        items.append({key, value});
    }
    return items;
}

inline QString queryValue(const Request& request, const QString& key)
{
    // The first item of that name wins. A missing key gives a null string, which compares equal to
    // an empty one, so use queryOf where "absent" and "sent empty" must differ.
    for (const auto& [name, value] : queryOf(request)) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

inline QJsonObject bodyOf(const Request& request)
{
    // A body that is not JSON, or is a JSON array, reads as an empty object and not as a failure.
    return QJsonDocument::fromJson(request.body).object();
}

// The four writes fail with "<server> does not support ..." and send nothing.
inline void expectWritesRefused(CloudInterface& connector, const QString& server, ScriptedHttpServer& stand)
{
    // The connector may have signed in through this server already, so the check compares counts
    // and does not expect zero requests.
    const qsizetype before = stand.requests().size();
    const struct {
        std::function<QCoro::Task<>()> write;
        const char* what;
    } cases[] = {
        {[&connector] { return connector.createFolder(QStringLiteral("/x")); }, "folder creation"},
        {[&connector] { return connector.deleteFile(QStringLiteral("/books/3/file.zip")); }, "file deletion"},
        {[&connector] { return connector.uploadFile(QStringLiteral("/x"), QStringLiteral("/tmp/x"), {}); }, "file upload"},
        {[&connector] { return connector.renameFile(QStringLiteral("/x"), QStringLiteral("/y")); }, "file renaming"},
    };
    for (const auto& c : cases) {
        try {
            runTask(c.write());
            // Reached only when the write returned without throwing. An exception of another type
            // is not caught here and leaves the helper at once, skipping the remaining cases.
            ADD_FAILURE() << c.what;
        } catch (const UnsupportedError& error) {
            // For the server "Komga" and the third case the message must read "Komga does not
            // support file upload".
            EXPECT_EQ(error.message(), server + QStringLiteral(" does not support ") + QLatin1String(c.what));
        }
    }
    EXPECT_EQ(stand.requests().size(), before);
}

} // namespace standin
