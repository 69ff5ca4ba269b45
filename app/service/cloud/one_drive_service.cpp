/*
 * Translates paths under the root folder into Microsoft Graph item addresses and lists, looks up,
 * creates, deletes and uploads through them. API calls go through the base class's request(),
 * which adds the token, while the parts of a large upload go straight to a session address without
 * it. Small files travel in one PUT and larger ones in consecutive parts, and in both cases a
 * refused condition surfaces as CloudWriteConflict. Uploads and deletions first forget the known
 * download addresses, so later range reads fetch new ones.
 */
#include "app/service/cloud/one_drive_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/errors/cloud_write_conflict.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

namespace {

// Segments are encoded one by one so that the slashes between them survive: "/A b/50%" becomes
// "/A%20b/50%25". A colon inside a name is encoded too and cannot be taken for the one that closes
// the path in itemUrl.
QString encodedSegments(const QString& path)
{
    QStringList parts;
    for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// A missing port counts as the scheme's default, so an https address without a port matches the
// same host with 443.
bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// Graph refuses a stale "If-Match" with 412, and conflict behaviour "fail" with 409
// "nameAlreadyExists".
void oneDriveThrowConflict(const CloudHttpError& error)
{
    // Returns normally when the error is no conflict, so callers follow the call with a bare
    // `throw` that passes on the original.
    if (error.status() == 412) {
        throw CloudWriteConflict();
    }
    if (error.status() == 409) {
        // A 409 can have other causes, so the body has to name this one. A missing "error" or
        // "code" reads as an empty string and does not match.
        const std::optional<QJsonValue> body = cloud_json::parse(error.responseBody());
        if (body && body->isObject()
            && body->toObject().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString()
                   == QLatin1String("nameAlreadyExists")) {
            throw CloudWriteConflict();
        }
    }
}

} // namespace

OneDriveService::OneDriveService(QString rootPath, std::shared_ptr<CloudDriveSession> session,
                                 CloudDriveEndpoints endpoints, CloudHttpClientOptions options)
    : OAuthDriveService(std::move(rootPath), std::move(session), std::move(options)),
      graphRoot_(endpoints.graphRoot, QUrl::StrictMode)
{
    QString root = endpoints.graphRoot;
    // driveBase_ gets its own leading slash below, so a root ending in "/" or "//" must lose them
    // first.
    while (root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    driveBase_ = root + QStringLiteral("/v1.0/me/drive");
}

QString OneDriveService::itemUrl(const QString& path, const QString& suffix) const
{
    const QString remote = remotePath(path);
    // The drive's root is addressed without a path, so its children are at "/root/children".
    if (remote == QLatin1String("/")) {
        return driveBase_ + QStringLiteral("/root") + suffix;
    }
    // With root "/Books", path "a" and suffix "/children" this ends in "/root:/Books/a:/children".
    // The second colon closes the path and is left out when no suffix follows.
    return driveBase_ + QStringLiteral("/root:") + encodedSegments(remote) + (suffix.isEmpty() ? QString() : QStringLiteral(":") + suffix);
}

CloudFileInfo OneDriveService::entryOf(const QJsonObject& item, const QString& path)
{
    CloudFileInfo info;
    const QJsonValue folder = item.value(QStringLiteral("folder"));
    const QJsonValue package = item.value(QStringLiteral("package"));
    // A package, such as a notebook, has no "folder" member but is shown as a folder too.
    info.isFolder = (!folder.isUndefined() && !folder.isNull()) || (!package.isUndefined() && !package.isNull());
    const QJsonValue name = item.value(QStringLiteral("name"));
    info.name = name.isString() ? name.toString() : QStringLiteral("/");
    const QString normalized = normalizePath(path);
    // Folders carry a trailing slash, "/A/" as against "/A" for a file, while the root stays a
    // single "/".
    info.path = info.isFolder && normalized != QLatin1String("/") ? normalized + QLatin1Char('/') : normalized;
    const QJsonValue size = item.value(QStringLiteral("size"));
    // A missing size counts as 0, and a negative one is raised to 0.
    info.size = size.isDouble() ? std::max<qint64>(0, cloud_json::truncatedInteger(size.toDouble())) : 0;
    const QJsonValue modified = item.value(QStringLiteral("lastModifiedDateTime"));
    if (modified.isString()) {
        info.modifiedTime = QDateTime::fromString(modified.toString(), Qt::ISODateWithMs);
    }
    const QJsonValue etag = item.value(QStringLiteral("eTag"));
    // The eTag is the value that uploads send back as "If-Match" when given as the condition's
    // revision. Folders get none.
    if (etag.isString() && !info.isFolder) {
        info.revision = etag.toString();
    }
    return info;
}

QCoro::Task<QList<CloudFileInfo>> OneDriveService::listFiles(QString folderPath, CancelToken token)
{
    const QString folder = normalizePath(folderPath);
    QList<CloudFileInfo> entries;
    QSet<QString> fetched;
    // The first address is built here; later ones come from the server's answers and pass through
    // the same checks.
    QString next = itemUrl(folderPath, QStringLiteral("/children"));
    while (true) {
        const QUrl url(next, QUrl::StrictMode);
        // request() puts the account's token on the call, so a link is followed only over https
        // and on Graph's own origin. An address already fetched would make the listing go round in
        // circles.
        if (!url.isValid() || url.scheme() != QLatin1String("https") || !sameOrigin(url, graphRoot_) ||
            fetched.contains(url.toString(QUrl::FullyEncoded))) {
            throw StateError(QStringLiteral("Invalid OneDrive pagination URL"));
        }
        fetched.insert(url.toString(QUrl::FullyEncoded));
        // The address was just added, so the count includes the page about to be fetched: with a
        // limit of 2, the third page is refused before its request.
        if (fetched.size() > listingPageLimit()) {
            throw StateError(QStringLiteral("Cloud listing has too many pages"));
        }
        ApiCall call;
        call.cancelToken = token;
        call.url = url;
        call.maxBodyBytes = cloud_json::maxListingBytes;
        const QJsonObject page = objectData(co_await request(std::move(call)));
        const QJsonValue value = page.value(QStringLiteral("value"));
        if (!value.isArray()) {
            throw StateError(QStringLiteral("Invalid cloud drive response"));
        }
        for (const QJsonValue& item : value.toArray()) {
            // One malformed item fails the whole listing, so callers do not take a list with gaps
            // for a complete one.
            if (!item.isObject() || !item.toObject().value(QStringLiteral("name")).isString()) {
                throw StateError(QStringLiteral("Invalid cloud drive response"));
            }
            const QString name = item.toObject().value(QStringLiteral("name")).toString();
            // Paths stay relative to the mount's root folder. In the root itself the join gives
            // "//name", which entryOf normalises to "/name".
            entries.append(entryOf(item.toObject(), folder + QLatin1Char('/') + name));
        }
        const QJsonValue link = page.value(QStringLiteral("@odata.nextLink"));
        // A page without a next link is the last one.
        if (!link.isString()) {
            break;
        }
        next = link.toString();
    }
    co_return entries;
}

QCoro::Task<CloudFileInfo> OneDriveService::getFileInfo(QString path, CancelToken token)
{
    ApiCall call;
    call.cancelToken = token;
    call.url = QUrl(itemUrl(path), QUrl::StrictMode);
    // Graph's 404 is the client's notFound.
    const QJsonObject item = objectData(co_await request(std::move(call)));
    // The path is the caller's, without the root folder, while the name is the one the drive
    // reports.
    co_return entryOf(item, path);
}

QCoro::Task<> OneDriveService::createFolder(QString folderPath, CancelToken token)
{
    const QString remote = normalizePath(folderPath);
    // The mount's own root is not created; asking for it succeeds without a request.
    if (remote == QLatin1String("/")) {
        co_return;
    }
    // "/A/B" splits into parent "/A" and name "B". For "/A" the parent comes out empty and is
    // replaced by "/" below. Only the last segment is created, so the parent has to exist.
    const qsizetype cut = remote.lastIndexOf(QLatin1Char('/'));
    const QString parent = remote.left(cut);
    cloud_json::OrderedObject body;
    body.add(QStringLiteral("name"), remote.mid(cut + 1));
    body.addRaw(QStringLiteral("folder"), "{}");
    // With "fail" a folder that already exists is answered with a 409, which leaves here as the
    // CloudHttpError and not as a CloudWriteConflict.
    body.add(QStringLiteral("@microsoft.graph.conflictBehavior"), QStringLiteral("fail"));
    ApiCall call;
    call.cancelToken = token;
    call.method = "POST";
    call.url = QUrl(itemUrl(parent.isEmpty() ? QStringLiteral("/") : parent, QStringLiteral("/children")), QUrl::StrictMode);
    call.data = body.text();
    call.headers.append({QByteArray("Content-Type"), "application/json"});
    co_await request(std::move(call));
}

QCoro::Task<> OneDriveService::deleteFile(QString path, CancelToken token)
{
    // The whole list goes, because deleting a folder also affects the files below it.
    forgetDownloadUrls();
    ApiCall call;
    call.cancelToken = token;
    call.method = "DELETE";
    call.url = QUrl(itemUrl(path), QUrl::StrictMode);
    co_await request(std::move(call));
}

QCoro::Task<QUrl> OneDriveService::downloadUrl(QString path, CancelToken token)
{
    ApiCall call;
    call.url = QUrl(itemUrl(path), QUrl::StrictMode);
    call.cancelToken = token;
    const QJsonObject item = objectData(co_await request(std::move(call)));
    const QJsonValue link = item.value(QStringLiteral("@microsoft.graph.downloadUrl"));
    // Folders have no such link, so trying to read one ends here.
    if (!link.isString() || link.toString().isEmpty()) {
        throw StateError(QStringLiteral("OneDrive file has no download URL"));
    }
    co_return QUrl(link.toString(), QUrl::StrictMode);
}

QCoro::Task<> OneDriveService::uploadFileIf(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                                            CloudWriteCondition condition)
{
    forgetDownloadUrls();
    checkCloudTransferCancelled(token);
    const qint64 size = uploadSize(localPath);
    // A file of exactly the limit still goes in one PUT. So does an empty one, for which the part
    // loop of uploadSession would send nothing.
    if (size > simpleUploadLimit) {
        co_await uploadSession(remotePath, localPath, size, token, onProgress, condition);
        co_return;
    }
    ApiCall call;
    call.method = "PUT";
    QString url = itemUrl(remotePath, QStringLiteral("/content"));
    // mustBeAbsent takes precedence over a revision. With neither, the upload carries no
    // condition.
    if (condition.mustBeAbsent) {
        url += QStringLiteral("?@microsoft.graph.conflictBehavior=fail");
    } else if (!condition.revision.isEmpty()) {
        call.headers.append({QByteArray("If-Match"), condition.revision.toUtf8()});
    }
    call.url = QUrl(url, QUrl::StrictMode);
    call.data = readSmallUpload(localPath, simpleUploadLimit);
    call.headers.append({QByteArray("Content-Type"), "application/octet-stream"});
    call.cancelToken = token;
    call.onSendProgress = onProgress;
    try {
        co_await request(std::move(call));
    } catch (const CloudHttpError& error) {
        oneDriveThrowConflict(error);
        throw;
    }
}

QCoro::Task<> OneDriveService::uploadSession(QString remotePath, QString localPath, qint64 size, CancelToken token,
                                             Progress onProgress, CloudWriteCondition condition)
{
    ApiCall create;
    create.method = "POST";
    create.url = QUrl(itemUrl(remotePath, QStringLiteral("/createUploadSession")), QUrl::StrictMode);
    create.data = condition.mustBeAbsent ? QByteArray(R"({"item":{"@microsoft.graph.conflictBehavior":"fail"}})")
                                         : QByteArray(R"({"item":{"@microsoft.graph.conflictBehavior":"replace"}})");
    // The revision is checked when the session is opened, so a stale one is refused before any
    // content is sent.
    if (!condition.mustBeAbsent && !condition.revision.isEmpty()) {
        create.headers.append({QByteArray("If-Match"), condition.revision.toUtf8()});
    }
    create.headers.append({QByteArray("Content-Type"), "application/json"});
    create.cancelToken = token;
    QJsonObject session;
    try {
        session = objectData(co_await request(std::move(create)));
    } catch (const CloudHttpError& error) {
        oneDriveThrowConflict(error);
        throw;
    }
    const QJsonValue uploadUrl = session.value(QStringLiteral("uploadUrl"));
    if (!uploadUrl.isString()) {
        throw StateError(QStringLiteral("Invalid cloud drive response"));
    }
    // The session address carries its own authorisation, so the parts are sent without the
    // account's token.
    const QUrl target(uploadUrl.toString(), QUrl::StrictMode);

    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, file.errorString());
    }
    qint64 offset = 0;
    while (offset < size) {
        checkCloudTransferCancelled(token);
        const QByteArray part = file.read(std::min(size - offset, simpleUploadLimit));
        // Nothing left to read before `size` is reached means that the file has shrunk since it
        // was measured. A short read is fine, as the offsets follow the bytes actually read.
        if (part.isEmpty()) {
            throw StateError(QStringLiteral("File changed during upload"));
        }
        const qint64 length = part.size();
        const bool last = offset + length == size;
        CloudHttpRequest put;
        put.method = "PUT";
        put.url = target;
        put.body = part;
        put.headers.append({QByteArray("Content-Type"), "application/octet-stream"});
        // The last position is inclusive: 25 bytes in parts of 10 would go as "bytes 0-9/25",
        // "bytes 10-19/25" and "bytes 20-24/25".
        put.headers.append({QByteArray("Content-Range"), "bytes " + QByteArray::number(offset) + "-" +
                                                 QByteArray::number(offset + length - 1) + "/" + QByteArray::number(size)});
        put.cancelToken = token;
        // Graph answers 202 while it expects more and 200 or 201 once the file is complete, so a
        // 202 to the last part counts as a failure.
        put.acceptStatus = [last](int status) { return last ? status == 200 || status == 201 : status == 202; };
        if (onProgress) {
            // The client counts within one part, so the offset is added to report progress over
            // the whole file.
            put.onSendProgress = [onProgress, offset, size](qint64 sent, qint64) { onProgress(std::min(offset + sent, size), size); };
        }
        std::optional<CloudHttpResponse> sent;
        try {
            // Graph throttles session parts too; a refused part was not taken, so it goes again.
            sent = co_await sendWaitingOutThrottling(transferClient(), std::move(put), apiRetryTable);
        } catch (const CloudHttpError& error) {
            // The name can be taken while the parts are going up, so a conflict may show up here
            // as well as at the start.
            oneDriveThrowConflict(error);
            throw;
        }
        const CloudHttpResponse answer = *sent;
        if (!last) {
            const QJsonObject state = objectData(answer);
            const QJsonValue ranges = state.value(QStringLiteral("nextExpectedRanges"));
            const QJsonArray list = ranges.toArray();
            bool ok = false;
            // An entry looks like "10-24" or "10-", and the number before the dash is the next
            // byte wanted. An empty list or an entry that is not a string gives -1.
            const qint64 expected = list.isEmpty() || !list.first().isString()
                                        ? -1
                                        : list.first().toString().section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
            // The file is read straight on without seeking, so the server must want exactly the
            // next byte: after 10 bytes from offset 0, that is 10.
            if (!ranges.isArray() || !ok || expected != offset + length) {
                throw StateError(QStringLiteral("Unexpected OneDrive upload offset"));
            }
        }
        offset += length;
    }
    // Reports completion once more at the end, so the caller sees the full size even if the last
    // part's reports stopped short.
    if (onProgress) {
        onProgress(size, size);
    }
}

