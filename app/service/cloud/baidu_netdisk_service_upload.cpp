// BaiduNetdiskService's block upload: "precreate" with the MD5 of every 4 MiB block, the
// blocks the service lacks through "superfile2", then "create" with the same list.

#include "app/service/cloud/baidu_netdisk_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/cloud_json.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/async_timers.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <set>

namespace {

std::unique_ptr<QFile> baiduOpenUpload(const QString& localPath)
{
    auto file = std::make_unique<QFile>(localPath);
    if (!QFileInfo(localPath).isFile() || !file->open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, file->errorString());
    }
    return file;
}

qint64 baiduBlockLength(qint64 size, qint64 index)
{
    const qint64 offset = index * BaiduNetdiskService::blockSize;
    return offset >= size ? 0 : std::min(BaiduNetdiskService::blockSize, size - offset);
}

// A form-data file name: quotes and line breaks as browsers write them.
QByteArray baiduPartFileName(const QString& name)
{
    QByteArray text = name.toUtf8();
    text.replace('"', "%22");
    text.replace('\r', "%0D");
    text.replace('\n', "%0A");
    return text;
}

} // namespace

QCoro::Task<QStringList> BaiduNetdiskService::blockList(QString localPath, CancelToken token)
{
    const std::unique_ptr<QFile> file = baiduOpenUpload(localPath);
    const qint64 size = file->size();
    QStringList blocks;
    QByteArray block;
    for (qint64 index = 0; index == 0 || index * blockSize < size; ++index) {
        checkCloudTransferCancelled(token);
        block.resize(qsizetype(baiduBlockLength(size, index)));
        if (!block.isEmpty() && file->read(block.data(), block.size()) != block.size()) {
            throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, file->errorString());
        }
        blocks.append(QString::fromLatin1(QCryptographicHash::hash(block, QCryptographicHash::Md5).toHex()));
        // A long file hashes in steps, so the window keeps answering.
        co_await nextEventLoopTurn();
    }
    co_return blocks;
}

QCoro::Task<> BaiduNetdiskService::uploadFile(QString remotePath, QString localPath, CancelToken token,
                                              Progress onProgress)
{
    // Send progress of a finished block can still arrive after the block counted: only
    // steps forward are passed on.
    const auto highest = std::make_shared<qint64>(-1);
    const Progress report = [onProgress, highest](qint64 done, qint64 total) {
        if (onProgress && done >= *highest) {
            *highest = done;
            onProgress(done, total);
        }
    };
    co_await ensureAccessToken();
    const qint64 size = QFileInfo(localPath).size();
    const QString remote = toRemotePath(remotePath);
    const QStringList blocks = co_await blockList(localPath, token);
    const QString blockJson =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(blocks)).toJson(QJsonDocument::Compact));

    checkCloudTransferCancelled(token);
    co_await ensureAccessToken();
    ApiCall precreate;
    precreate.method = "POST";
    precreate.route = QStringLiteral("/rest/2.0/xpan/file");
    precreate.methodName = QStringLiteral("precreate");
    precreate.form = Pairs{{QStringLiteral("path"), remote},
                           {QStringLiteral("size"), QString::number(size)},
                           {QStringLiteral("isdir"), QStringLiteral("0")},
                           {QStringLiteral("autoinit"), QStringLiteral("1")},
                           {QStringLiteral("rtype"), QStringLiteral("3")},
                           {QStringLiteral("block_list"), blockJson}};
    precreate.cancelToken = token;
    const QJsonObject answer = co_await apiData(std::move(precreate));
    ensureBaiduOk(answer);

    if (answer.value(QStringLiteral("return_type")).toDouble() == 2) {
        // The service holds this content already.
        removeCachedPath(remotePath);
        report(size, size);
        co_return;
    }
    const QString uploadId = answer.value(QStringLiteral("uploadid")).toString();
    if (uploadId.isEmpty()) {
        throw StateError(QStringLiteral("Baidu precreate returned no upload ID"));
    }
    // Each named block once, and only blocks of this file: anything else would send
    // nonsense or count progress past the size.
    QList<qint64> needed;
    std::set<qint64> seen;
    for (const QJsonValue& value : answer.value(QStringLiteral("block_list")).toArray()) {
        const qint64 index = value.isDouble() ? cloud_json::truncatedInteger(value.toDouble()) : -1;
        if (index < 0 || index >= blocks.size() || !seen.insert(index).second) {
            throw FormatError(QStringLiteral("Invalid Baidu precreate block list"));
        }
        needed.append(index);
    }
    qint64 done = size;
    for (const qint64 index : needed) {
        done -= baiduBlockLength(size, index);
    }
    report(done, size);

    const std::unique_ptr<QFile> file = baiduOpenUpload(localPath);
    const QByteArray boundary = "tarvo-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray contentType = "multipart/form-data; boundary=" + boundary;
    const QByteArray head = "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                            baiduPartFileName(basename(remote)) +
                            "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    for (const qint64 index : needed) {
        checkCloudTransferCancelled(token);
        const qint64 length = baiduBlockLength(size, index);
        // The block is read straight into its request body: one block in memory.
        QByteArray body = head;
        body.resize(head.size() + qsizetype(length));
        if (length > 0 && (!file->seek(index * blockSize) || file->read(body.data() + head.size(), length) != length)) {
            throw FileSystemError(QStringLiteral("Cannot read the file to upload"), localPath, file->errorString());
        }
        body += tail;
        co_await uploadBlock(remote, uploadId, int(index), std::move(body), contentType, length, done, size, token,
                             report);
        done += length;
        report(done, size);
    }
    file->close();

    checkCloudTransferCancelled(token);
    co_await ensureAccessToken();
    ApiCall create;
    create.method = "POST";
    create.route = QStringLiteral("/rest/2.0/xpan/file");
    create.methodName = QStringLiteral("create");
    create.form = Pairs{{QStringLiteral("path"), remote},
                        {QStringLiteral("size"), QString::number(size)},
                        {QStringLiteral("isdir"), QStringLiteral("0")},
                        {QStringLiteral("rtype"), QStringLiteral("3")},
                        {QStringLiteral("uploadid"), uploadId},
                        {QStringLiteral("block_list"), blockJson}};
    create.cancelToken = token;
    const QJsonObject created = co_await apiData(std::move(create));
    ensureBaiduOk(created);
    removeCachedPath(remotePath);
}

QCoro::Task<> BaiduNetdiskService::uploadBlock(QString remotePath, QString uploadId, int index, QByteArray body,
                                               QByteArray contentType, qint64 blockLength, qint64 done, qint64 size,
                                               CancelToken token, Progress onProgress)
{
    const std::function<void(qint64, qint64)> sendProgress = [onProgress, done, size, blockLength](qint64 sent, qint64) {
        if (onProgress) {
            onProgress(std::min(size, done + std::min(sent, blockLength)), size);
        }
    };
    // Each attempt renews the token when due and judges its own answer.
    const auto attempt = [this, remotePath, uploadId, index, body, contentType, token, sendProgress]() {
        return sendBlock(remotePath, uploadId, index, body, contentType, token, sendProgress);
    };
    co_await retryCloudTransfer(attempt, token);
}

QCoro::Task<> BaiduNetdiskService::sendBlock(QString remotePath, QString uploadId, int index, QByteArray body,
                                             QByteArray contentType, CancelToken token,
                                             std::function<void(qint64, qint64)> onSendProgress)
{
    co_await ensureAccessToken();
    ApiCall call;
    call.method = "POST";
    call.onUploadHost = true;
    call.route = QStringLiteral("/rest/2.0/pcs/superfile2");
    call.methodName = QStringLiteral("upload");
    call.query = {{QStringLiteral("type"), QStringLiteral("tmpfile")},
                  {QStringLiteral("path"), remotePath},
                  {QStringLiteral("uploadid"), uploadId},
                  {QStringLiteral("partseq"), QString::number(index)}};
    call.body = std::move(body);
    call.contentType = std::move(contentType);
    call.cancelToken = token;
    call.onSendProgress = std::move(onSendProgress);
    const QJsonObject sent = co_await apiData(std::move(call));
    ensureBaiduOk(sent);
}

QCoro::Task<> BaiduNetdiskService::publishUploadedFile(QString, QString finalPath, QString localPath, CancelToken token)
{
    checkCloudTransferCancelled(token);
    co_await uploadFile(finalPath, localPath, token);
}
