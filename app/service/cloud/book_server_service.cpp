/*
 * Gives catalogue connectors their common ground: the generic write calls end in a refusal, and
 * the generic search goes on to the library search with no library named. The rest are pure
 * helpers for page names, read states, mount paths, query text, credentials and metadata text.
 * They share no state, so a connector may call them in any order. The refusals take the server's
 * name from connectorName().
 */
#include "app/service/cloud/book_server_service.h"

#include "platform/tarvo_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QCoro::Task<QList<CloudFileInfo>> BookServerService::searchFiles(QString query, CancelToken token)
{
    QList<CloudFileInfo> found = co_await searchFilesInLibrary(std::move(query), std::nullopt);
    co_return found;
}

QCoro::Task<> BookServerService::createFolder(QString, CancelToken token)
{
    // The co_return below is not reached, but it makes this function a coroutine: the error is
    // kept in the task and comes out where the caller awaits it, not at the call.
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support folder creation"));
    co_return;
}

QCoro::Task<> BookServerService::uploadFile(QString, QString, CancelToken, Progress)
{
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support file upload"));
    co_return;
}

QCoro::Task<> BookServerService::deleteFile(QString, CancelToken token)
{
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support file deletion"));
    co_return;
}

QCoro::Task<> BookServerService::renameFile(QString, QString, CancelToken token)
{
    throw UnsupportedError(connectorName() + QStringLiteral(" does not support file renaming"));
    co_return;
}

bool BookServerService::supportsPageImages(const QString& extension)
{
    static const QStringList served = {QStringLiteral("cbz"), QStringLiteral("zip"), QStringLiteral("7z"),
                                       QStringLiteral("rar"), QStringLiteral("cbr"), QStringLiteral("epub"),
                                       QStringLiteral("pdf")};
    // The comparison is exact: "cbz" is found, "CBZ" and ".cbz" are not, so the caller brings the
    // extension into that form first.
    return served.contains(extension);
}

QString BookServerService::defaultPageName(int index)
{
    // Names count from 1 and five digits is a minimum width: index 11 gives "00012.jpg", index
    // 100000 gives "100001.jpg".
    return QStringLiteral("%1.jpg").arg(index + 1, 5, 10, QLatin1Char('0'));
}

QStringList BookServerService::defaultPageNames(int count)
{
    QStringList names;
    // A server's page count is only a number in its answer: a list is never longer than
    // a comic could be.
    const int bounded = std::clamp(count, 0, 100000);
    // A negative count has become 0 here and gives an empty list; 250000 has become 100000.
    names.reserve(bounded);
    for (int i = 0; i < bounded; ++i) {
        names.append(defaultPageName(i));
    }
    return names;
}

QString BookServerService::readStatus(qint64 pagesRead, qint64 pages)
{
    // With a page count of 0 a book can't become "read": 5 pages read of 0 gives "reading", 0 of 0
    // gives "unread".
    if (pages >= 1 && pagesRead >= pages) {
        return QStringLiteral("read");
    }
    return pagesRead < 1 ? QStringLiteral("unread") : QStringLiteral("reading");
}

std::optional<QString> BookServerService::libraryIdOfPath(const QString& path)
{
    const QString prefix = QStringLiteral("/libraries/");
    QString trimmed = path.trimmed();
    if (!trimmed.startsWith(QLatin1Char('/'))) {
        trimmed.prepend(QLatin1Char('/'));
    }
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) {
        trimmed.chop(1);
    }
    // The slashes at the end are gone by now, so "/libraries/" has become "/libraries" and fails
    // the prefix test, while "libraries/7/" has become "/libraries/7" and gives "7".
    if (!trimmed.startsWith(prefix) || trimmed.size() == prefix.size()) {
        return std::nullopt;
    }
    return trimmed.mid(prefix.size());
}

QString BookServerService::encodeQuery(const QueryItems& items)
{
    QString query;
    for (const auto& [key, value] : items) {
        if (!query.isEmpty()) {
            query += QLatin1Char('&');
        }
        // Encoding turns "a&b" into "a%26b", so a separator inside a value can't split the query.
        query += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    return query;
}

HttpRedirectRule::Headers BookServerService::credentialsFor(const QUrl& url, const QUrl& base,
                                                            const HttpRedirectRule::Headers& credentials)
{
    return HttpRedirectRule::sameOrigin(url, base) ? credentials : HttpRedirectRule::Headers();
}

QString BookServerService::metadataJson(const QList<std::pair<QString, QJsonValue>>& members)
{
    // QJsonObject sorts its keys; the stored text keeps the documented order.
    QString text = QStringLiteral("{");
    for (const auto& [key, value] : members) {
        if (text.size() > 1) {
            text += QLatin1Char(',');
        }
        // QJsonDocument writes arrays and objects, not a bare value. The value is therefore
        // wrapped in an array of one and the brackets are cut off: 12 becomes [12], then 12. The
        // key goes the same way, which also gives it its quotes and escapes.
        QJsonArray holder{value};
        QString encoded = QString::fromUtf8(QJsonDocument(holder).toJson(QJsonDocument::Compact));
        encoded = encoded.mid(1, encoded.size() - 2);
        text += QString::fromUtf8(QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact)).mid(1).chopped(1) +
                QLatin1Char(':') + encoded;
    }
    return text + QLatin1Char('}');
}
