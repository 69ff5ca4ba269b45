#pragma once

#include "app/service/cloud/cloud_capabilities.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

// One remote storage behind a mount, a sync target or a remote book. Paths are plain
// "/"-separated text from the store's root (a connector encodes them for its wire);
// callers hand listed paths back unchanged, folder paths with or without a trailing "/".
// Every failure is a TarvoError whose kind() says what happened in the same words for
// every connector (CloudErrorKind: notFound, isFolder, loginRefused, throttled, transient,
// cancelled, unsupported, conflict, damagedAnswer); callers test the kind, never the
// class. A missing path is notFound from every operation but checkFileExist. What a
// connector can do is its capabilities(): callers read them before they call, and a call
// they rule out is refused with an UnsupportedError naming the connector and the operation.
// See app/service/cloud/README.md.
// What the final file must be for a conditional publication: nothing there yet, or at the
// revision the caller read (CloudFileInfo::revision). Neither: no condition.
struct CloudWriteCondition {
    bool mustBeAbsent = false;
    QString revision;
};

class CloudInterface {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    virtual ~CloudInterface() = default;

    // Every call that can wait takes a CancelToken (a default one cannot be cancelled): a
    // cancelled token aborts the request on the wire or closes the session's socket, and
    // the call fails with CancelledError.

    // Prepares the connector for this endpoint and proves that it answers; false (or an
    // error, as the connector says) when it cannot be reached or refuses the credentials.
    virtual QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) = 0;
    // The direct entries of a folder, in the store's order (callers sort).
    virtual QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) = 0;
    virtual QCoro::Task<QStringList> getFileNameList(QString folderPath, CancelToken token = {});
    // The listing of listFiles, each batch handed to `onBatch` as it arrives (in order,
    // never empty); the answer is the whole listing. By default one batch, at the end.
    using ListingBatch = std::function<void(const QList<CloudFileInfo>& batch)>;
    virtual QCoro::Task<QList<CloudFileInfo>> listFilesInBatches(QString folderPath, ListingBatch onBatch,
                                                                 CancelToken token = {});
    // The entry at the path; notFound when nothing is there.
    virtual QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) = 0;
    // Whether anything is at the path: by default, whether getFileInfo finds it (its
    // notFound is false, every other failure passes on).
    virtual QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {});
    // Whether the entry is certainly gone after a deletion: by default, it does not exist.
    virtual QCoro::Task<bool> confirmFileDeleted(QString path, CancelToken token = {});
    virtual QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) = 0;
    // The local file's whole content to the remote path, replacing a file there. Progress
    // never passes its total and ends on done == total.
    virtual QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) = 0;
    // How many tries uploadFile makes in all before it fails; a new try reports its progress
    // from 0 again.
    virtual int uploadAttempts() const { return 1; }
    // Makes a file uploaded under `temporaryPath` visible as `finalPath`. By default a
    // cancellation check and `renameFile`. Nothing is left under `temporaryPath` once it
    // succeeded, except on the drives, which write `finalPath` anew from `localPath` and
    // are never given a staging upload by the file sync.
    virtual QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath,
                                              CancelToken token);
    // The same, replacing the final file only while it is as the condition says, where the
    // store can check that; a refusal fails with the kind conflict. Stores that cannot
    // check publish as `publishUploadedFile` does (the default), so callers check first.
    virtual QCoro::Task<> publishUploadedFileIf(QString temporaryPath, QString finalPath, QString localPath,
                                                CancelToken token, CloudWriteCondition condition);
    // The remote file into the local path; notFound when the store says it is gone.
    virtual QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress = {}) = 0;
    virtual QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) = 0;
    // The bytes start..end, end included (0..99 asks for 100 bytes); fewer when the file
    // ends first, and a server that ignores ranges yields its whole answer. end < start is
    // an error or an empty array, as the connector says.
    virtual QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) = 0;
    // The bytes of each range (first and last, inclusive: sorted, none touching the next, each
    // inside the file), in the order asked, each exactly its length. By default one
    // readFileRange after the other; capabilities().multiRangeReads says the connector asks
    // for them together.
    // The answer of readFileRange, its bytes also handed to `onPiece` as they arrive, in
    // order, each with its place from `start` (valid during the call only: copy what is
    // kept); a read the connector tries again hands its bytes again from 0. By default one
    // piece, the whole answer, at the end.
    using RangePiece = std::function<void(qint64 at, const QByteArray& piece)>;
    virtual QCoro::Task<QByteArray> readFileRangeInPieces(QString remotePath, qint64 start, qint64 end, RangePiece onPiece,
                                                          CancelToken token = {});
    virtual QCoro::Task<std::vector<QByteArray>> readFileRanges(QString remotePath, std::vector<std::pair<qint64, qint64>> ranges,
                                                                CancelToken token = {});
    virtual QCoro::Task<> deleteFile(QString path, CancelToken token = {}) = 0;
    virtual QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) = 0;
    // Where capabilities().search says so (the local folder, the catalogue servers).
    virtual QCoro::Task<QList<CloudFileInfo>> searchFiles(QString query, CancelToken token = {});
    // None unless capabilities().thumbnails (the media servers).
    virtual QCoro::Task<std::optional<QByteArray>> fetchThumbnailBytes(QString urlOrPath, CancelToken token);
    // What this store can do, once connect has succeeded. The default is a file store
    // that reads ranges and writes, renames and deletes, with no search or thumbnails.
    virtual CloudCapabilities capabilities() const { return {}; }

protected:
    // "WebDAV", "Local folder mount"...: the subject of refusal texts.
    virtual QString connectorName() const { return QStringLiteral("This storage"); }
};
