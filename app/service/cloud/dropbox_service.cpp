/*
 * Turns the connector's file operations into Dropbox requests. Metadata operations pass JSON
 * arguments through `call`, which also sorts refusals into error kinds, while file content goes
 * through `upload` with its arguments in a header. An upload first builds one commit object from
 * the write condition; a small file is sent together with it, a large one in parts with the commit
 * attached to the last. Deleting and uploading call forgetDownloadUrls before they send anything.
 */
#include "app/service/cloud/dropbox_service.h"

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

// Trailing slashes go first, so that the joined text has a single one: "host//" becomes
// "host/2/files/".
QString filesBase(QString host)
{
    while (host.endsWith(QLatin1Char('/'))) {
        host.chop(1);
    }
    return host + QStringLiteral("/2/files/");
}

// Dropbox says most refusals as a 409 with an "error_summary": what the summary means.
CloudErrorKind dropboxKind(const CloudHttpError& error)
{
    // Other statuses keep the kind they came with, and their body is not looked at.
    if (error.status() != 409) {
        return error.kind();
    }
    // A body that is not a JSON object, or has no text summary, leaves the summary empty; it then
    // matches nothing below and the original kind stands.
    const std::optional<QJsonValue> body = cloud_json::parse(error.responseBody());
    const QString summary =
        body && body->isObject() ? body->toObject().value(QStringLiteral("error_summary")).toString() : QString();
    // "path/not_found/..", "path_lookup/not_found/..", "from_lookup/not_found/.."
    if (summary.contains(QLatin1String("not_found/"))) {
        return CloudErrorKind::notFound;
    }
    // The path exists but is not a file, as when a download link is asked for a folder.
    if (summary.contains(QLatin1String("not_file/"))) {
        return CloudErrorKind::isFolder;
    }
    return error.kind();
}

// Tells a refusal caused by what already stands at the target path from other failed uploads. The
// summary may start with the conflict or carry it behind another segment; the slash in the second
// pattern keeps a longer word out, so "to_path/conflict/" does not count.
bool dropboxIsWriteConflict(const CloudHttpError& error)
{
    if (error.status() != 409) {
        return false;
    }
    const std::optional<QJsonValue> body = cloud_json::parse(error.responseBody());
    if (!body || !body->isObject()) {
        return false;
    }
    const QString summary = body->toObject().value(QStringLiteral("error_summary")).toString();
    return summary.startsWith(QLatin1String("path/conflict/")) || summary.contains(QLatin1String("/path/conflict/"));
}

} // namespace

// Both bases end in "/2/files/", so a request only appends its endpoint name. Metadata and content
// have separate bases because Dropbox serves them from different hosts.
DropboxService::DropboxService(QString rootPath, std::shared_ptr<CloudDriveSession> session,
                               CloudDriveEndpoints endpoints, CloudHttpClientOptions options)
    : OAuthDriveService(std::move(rootPath), std::move(session), std::move(options)),
      apiBase_(filesBase(endpoints.dropboxApi)), contentBase_(filesBase(endpoints.dropboxContent))
{
}

QString DropboxService::dropboxPath(const QString& path) const
{
    const QString remote = remotePath(path);
    return remote == QLatin1String("/") ? QString() : remote;
}

QByteArray DropboxService::headerJson(const QByteArray& jsonText)
{
    const QString text = QString::fromUtf8(jsonText);
    QByteArray out;
    out.reserve(text.size());
    for (const QChar unit : text) {
        if (unit.unicode() < 128) {
            out += char(unit.unicode());
        } else {
            out += "\\u" + QByteArray::number(unit.unicode(), 16).rightJustified(4, '0');
        }
    }
    return out;
}

// The name comes from Dropbox but the path from the caller, so an entry keeps the connector's view
// of where it lies. A folder's path ends in a slash; the root is already one and gets no second.
CloudFileInfo DropboxService::entryOf(const QJsonObject& metadata, const QString& path)
{
    CloudFileInfo info;
    // Metadata without a ".tag" counts as a file.
    info.isFolder = metadata.value(QStringLiteral(".tag")).toString() == QLatin1String("folder");
    info.name = cloud_json::requiredString(metadata, QStringLiteral("name"), QStringLiteral("Dropbox entry"));
    const QString normalized = normalizePath(path);
    info.path = info.isFolder && normalized != QLatin1String("/") ? normalized + QLatin1Char('/') : normalized;
    const QJsonValue size = metadata.value(QStringLiteral("size"));
    // Folders carry no size and get 0; a negative number is raised to 0 as well.
    info.size = size.isDouble() ? std::max<qint64>(0, cloud_json::truncatedInteger(size.toDouble())) : 0;
    const QJsonValue modified = metadata.value(QStringLiteral("server_modified"));
    if (modified.isString()) {
        info.modifiedTime = QDateTime::fromString(modified.toString(), Qt::ISODateWithMs);
    }
    const QJsonValue rev = metadata.value(QStringLiteral("rev"));
    // The revision is the value Dropbox's "update" write mode takes, so it is kept exactly as
    // sent.
    if (rev.isString() && !info.isFolder) {
        info.revision = rev.toString();
    }
    return info;
}

// Posts the JSON arguments to the API base and returns the answer's object. A refusal still
// throws, but with the kind dropboxKind finds, so each operation built on this reports a missing
// path or a folder the same way.
QCoro::Task<QJsonObject> DropboxService::call(QString endpoint, QByteArray arguments, CancelToken token,
                                              qint64 maxBodyBytes)
{
    ApiCall api;
    api.method = "POST";
    api.url = QUrl(apiBase_ + endpoint, QUrl::StrictMode);
    api.data = arguments;
    api.headers.append({QByteArray("Content-Type"), "application/json"});
    api.cancelToken = token;
    // Listings bring their own bound for the answer; the other operations keep the 1 MiB default.
    api.maxBodyBytes = maxBodyBytes;
    std::optional<CloudHttpResponse> answer;
    try {
        answer = co_await request(std::move(api));
    } catch (const CloudHttpError& error) {
        throw error.withKind(dropboxKind(error));
    }
    co_return objectData(*answer);
}

// Unlike `call`, this lets a CloudHttpError through as it came; uploadFileIf inspects its body to
// recognise a write conflict.
QCoro::Task<QJsonObject> DropboxService::upload(QString endpoint, QByteArray arguments, QByteArray bytes,
                                                CancelToken token, std::function<void(qint64, qint64)> onSendProgress)
{
    ApiCall api;
    api.method = "POST";
    api.url = QUrl(contentBase_ + endpoint, QUrl::StrictMode);
    api.data = std::move(bytes);
    api.headers.append({QByteArray("Content-Type"), "application/octet-stream"});
    // The request body is the file's bytes, so the arguments have to travel in a header.
    api.headers.append({QByteArray("Dropbox-API-Arg"), headerJson(arguments)});
    api.cancelToken = token;
    api.onSendProgress = std::move(onSendProgress);
    co_return objectData(co_await request(std::move(api)));
}

// Gathers every page before returning. A failure on a later page throws away the earlier ones, so
// a caller does not get part of a folder as if it were the whole.
QCoro::Task<QList<CloudFileInfo>> DropboxService::listFiles(QString folderPath)
{
    const QString folder = normalizePath(folderPath);
    cloud_json::OrderedObject first;
    first.add(QStringLiteral("path"), dropboxPath(folderPath));
    first.add(QStringLiteral("recursive"), false);
    first.add(QStringLiteral("include_deleted"), false);
    // The limit is for a page, not for the folder; the rest follows through list_folder/continue.
    first.add(QStringLiteral("limit"), 2000);
    QJsonObject page = co_await call(QStringLiteral("list_folder"), first.text(), {}, cloud_json::maxListingBytes);
    QList<CloudFileInfo> entries;
    QSet<QString> cursors;
    while (true) {
        // A missing list is an error and not an empty folder: a caller could otherwise take a
        // broken answer for a folder whose files are gone.
        const QJsonValue list = page.value(QStringLiteral("entries"));
        if (!list.isArray()) {
            throw StateError(QStringLiteral("Invalid cloud drive response"));
        }
        for (const QJsonValue& entry : list.toArray()) {
            if (!entry.isObject()) {
                throw StateError(QStringLiteral("Invalid cloud drive response"));
            }
            const QJsonObject metadata = entry.toObject();
            // Skipped before the name is required, so a deletion record cannot fail the listing.
            if (metadata.value(QStringLiteral(".tag")).toString() == QLatin1String("deleted")) {
                continue;
            }
            // For the root the joined path starts with two slashes; entryOf passes it through
            // normalizePath.
            const QString name = cloud_json::requiredString(metadata, QStringLiteral("name"), QStringLiteral("Dropbox entry"));
            entries.append(entryOf(metadata, folder + QLatin1Char('/') + name));
        }
        // Only a literal true continues; a missing or non-boolean value ends the listing.
        if (page.value(QStringLiteral("has_more")) != QJsonValue(true)) {
            break;
        }
        const QString cursor = cloud_json::requiredString(page, QStringLiteral("cursor"), QStringLiteral("Dropbox listing"));
        // Following a cursor a second time could go round in circles and add the same entries
        // again.
        if (cursors.contains(cursor)) {
            throw StateError(QStringLiteral("Repeated Dropbox pagination cursor"));
        }
        cursors.insert(cursor);
        // With a limit of 3, a third page that still reports more ends in an error and no fourth
        // is requested. The result is never cut short silently.
        if (cursors.size() >= listingPageLimit()) {
            throw StateError(QStringLiteral("Cloud listing has too many pages"));
        }
        cloud_json::OrderedObject next;
        // The cursor stands for the folder and the options of the first request, so they are not
        // repeated.
        next.add(QStringLiteral("cursor"), cursor);
        page = co_await call(QStringLiteral("list_folder/continue"), next.text(), {}, cloud_json::maxListingBytes);
    }
    co_return entries;
}

QCoro::Task<CloudFileInfo> DropboxService::getFileInfo(QString path)
{
    // Dropbox gives no metadata for the drive root, so this entry is made here without a request.
    if (remotePath(path) == QLatin1String("/")) {
        CloudFileInfo root;
        root.name = QStringLiteral("/");
        root.path = QStringLiteral("/");
        root.isFolder = true;
        co_return root;
    }
    cloud_json::OrderedObject arguments;
    arguments.add(QStringLiteral("path"), dropboxPath(path));
    const QJsonObject metadata = co_await call(QStringLiteral("get_metadata"), arguments.text());
    co_return entryOf(metadata, path);
}

QCoro::Task<> DropboxService::createFolder(QString folderPath)
{
    cloud_json::OrderedObject arguments;
    arguments.add(QStringLiteral("path"), dropboxPath(folderPath));
    // With renaming on, Dropbox would create the folder under another name when this one is taken;
    // off, the request is refused.
    arguments.add(QStringLiteral("autorename"), false);
    co_await call(QStringLiteral("create_folder_v2"), arguments.text());
}

QCoro::Task<> DropboxService::deleteFile(QString path)
{
    // Done before the request, so the addresses are gone even when the deletion fails or its
    // answer is lost.
    forgetDownloadUrls();
    cloud_json::OrderedObject arguments;
    arguments.add(QStringLiteral("path"), dropboxPath(path));
    co_await call(QStringLiteral("delete_v2"), arguments.text());
}

// The temporary link works by itself, without the account's authorization, and lapses after some
// hours. For a folder Dropbox refuses with "not_file", which `call` turns into the isFolder kind.
QCoro::Task<QUrl> DropboxService::downloadUrl(QString path, CancelToken token)
{
    cloud_json::OrderedObject arguments;
    arguments.add(QStringLiteral("path"), dropboxPath(path));
    const QJsonObject answer = co_await call(QStringLiteral("get_temporary_link"), arguments.text(), token);
    co_return QUrl(cloud_json::requiredString(answer, QStringLiteral("link"), QStringLiteral("Dropbox link")),
                   QUrl::StrictMode);
}

// The condition picks Dropbox's write mode, so the server checks and writes in one step.
// mustBeAbsent gives "add" and wins over a revision; a revision gives "update", which replaces
// only that version; neither gives "overwrite".
QCoro::Task<> DropboxService::uploadFileIf(QString remotePath, QString localPath, CancelToken token, Progress onProgress,
                                           CloudWriteCondition condition)
{
    forgetDownloadUrls();
    checkCloudTransferCancelled(token);
    const qint64 size = uploadSize(localPath);
    cloud_json::OrderedObject commit;
    commit.add(QStringLiteral("path"), dropboxPath(remotePath));
    if (condition.mustBeAbsent) {
        commit.add(QStringLiteral("mode"), QStringLiteral("add"));
    } else if (!condition.revision.isEmpty()) {
        // This mode is an object and not a word, so its JSON goes in raw; as plain text it would
        // arrive as a quoted string.
        cloud_json::OrderedObject mode;
        mode.add(QStringLiteral(".tag"), QStringLiteral("update"));
        mode.add(QStringLiteral("update"), condition.revision);
        commit.addRaw(QStringLiteral("mode"), mode.text());
    } else {
        commit.add(QStringLiteral("mode"), QStringLiteral("overwrite"));
    }
    // With renaming on, a conflicting upload would succeed under another name and the conflict
    // handling below would not see it.
    commit.add(QStringLiteral("autorename"), false);
    // Keeps Dropbox from notifying the user about this change.
    commit.add(QStringLiteral("mute"), true);
    try {
        // The limit itself still fits one request: exactly 8 MiB goes up whole, one byte more
        // opens a session.
        if (size > simpleUploadLimit) {
            co_await uploadSession(commit.text(), localPath, size, token, onProgress);
        } else {
            QByteArray bytes = readSmallUpload(localPath, simpleUploadLimit);
            co_await upload(QStringLiteral("upload"), commit.text(), std::move(bytes), token, onProgress);
        }
    } catch (const CloudHttpError& error) {
        // "add" and "update" never rename: a file in the way is a conflict.
        if (dropboxIsWriteConflict(error)) {
            throw CloudWriteConflict();
        }
        throw;
    }
}

// Needs a size above simpleUploadLimit, since the commit goes out only inside the loop. A file of
// 20 MiB sends 8 MiB with start, 8 MiB with append_v2 at offset 8 MiB, and the last 4 MiB with
// finish at offset 16 MiB.
QCoro::Task<> DropboxService::uploadSession(QByteArray commit, QString localPath, qint64 size, CancelToken token,
                                            Progress onProgress)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, file.errorString());
    }
    // Each request counts its own bytes from 0; adding the part's offset makes the progress run
    // over the whole file. The request's own total is ignored, and the sum is capped at the file
    // size.
    const auto progressFrom = [onProgress, size](qint64 offset) -> std::function<void(qint64, qint64)> {
        if (!onProgress) {
            return {};
        }
        return [onProgress, offset, size](qint64 sent, qint64) { onProgress(std::min(offset + sent, size), size); };
    };
    QByteArray part = file.read(simpleUploadLimit);
    const std::function<void(qint64, qint64)> firstProgress = progressFrom(0);
    const QJsonObject started =
        co_await upload(QStringLiteral("upload_session/start"), R"({"close":false})", part, token, firstProgress);
    const QString sessionId =
        cloud_json::requiredString(started, QStringLiteral("session_id"), QStringLiteral("Dropbox upload session"));
    qint64 offset = part.size();
    while (offset < size) {
        checkCloudTransferCancelled(token);
        // Never reads past the size taken at the start, so a file that grows meanwhile still ends
        // exactly on `size`.
        part = file.read(std::min(size - offset, simpleUploadLimit));
        // A file that became shorter yields nothing here; without this stop the offset would stay
        // put and the loop would not end.
        if (part.isEmpty()) {
            throw StateError(QStringLiteral("File changed during upload"));
        }
        const bool last = offset + part.size() == size;
        cloud_json::OrderedObject cursor;
        cursor.add(QStringLiteral("session_id"), sessionId);
        // Dropbox compares this with the bytes it holds for the session and refuses a mismatch.
        cursor.add(QStringLiteral("offset"), offset);
        cloud_json::OrderedObject arguments;
        arguments.addRaw(QStringLiteral("cursor"), cursor.text());
        if (last) {
            // Nothing appears at the target path before finish, so an upload broken off earlier
            // leaves the old file in place.
            arguments.addRaw(QStringLiteral("commit"), commit);
        } else {
            arguments.add(QStringLiteral("close"), false);
        }
        // Taken now because the part is moved into the request before the offset advances.
        const qint64 length = part.size();
        const std::function<void(qint64, qint64)> partProgress = progressFrom(offset);
        if (last) {
            co_await upload(QStringLiteral("upload_session/finish"), arguments.text(), std::move(part), token,
                            partProgress);
        } else {
            // append_v2 answers null; only the status counts.
            ApiCall api;
            api.method = "POST";
            api.url = QUrl(contentBase_ + QStringLiteral("upload_session/append_v2"), QUrl::StrictMode);
            api.data = std::move(part);
            api.headers.append({QByteArray("Content-Type"), "application/octet-stream"});
            api.headers.append({QByteArray("Dropbox-API-Arg"), headerJson(arguments.text())});
            api.cancelToken = token;
            api.onSendProgress = partProgress;
            co_await request(std::move(api));
        }
        offset += length;
    }
    // Reports completion once more after finish was accepted, whatever the last sending step
    // reported.
    if (onProgress) {
        onProgress(size, size);
    }
}

