/*
 * Keeps the cover files of stream books on disk and moves custom ones to and from a cloud folder.
 * A custom cover is tied to its row by a hash of its bytes, which upload checks before sending and
 * download checks before installing. download fetches everything first, then passes each file to
 * install, and at the end calls deleteCachedCover for custom covers that are gone. install and
 * deleteCachedCover raise a version per path in a shared map, and cacheKey puts that version into
 * the key a view uses.
 */
#include "app/service/mounted_book_cover_service.h"

#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <unistd.h>

namespace {

// The map has no lock, so it must be used from one thread. The worker lambda in install stays away
// from it for that reason.
QHash<QString, int>& coverVersions()
{
    static QHash<QString, int> versions;
    return versions;
}

QString coversFolder(const QString& documentsPath)
{
    return documentsPath + QStringLiteral("/stream_covers");
}

QString mountedCoverFile(const QString& documentsPath, const QString& key, const QString& extension)
{
    return coversFolder(documentsPath) + QLatin1Char('/') + key + QLatin1Char('.') + extension;
}

// The key comes from a row and may be text of any length, so the message quotes at most 64
// characters of it.
void requireCoverKey(const QString& key)
{
    if (!MountedBookCoverService::isCoverKey(key)) {
        throw FormatError(QStringLiteral("Invalid mounted cover: ") + key.left(64));
    }
}

// Writes and flushes to disk; the error text, empty on success.
QString coverWriteDurably(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return file.errorString();
    }
    // flush hands Qt's buffer to the system and has to come before fsync, which can force to disk
    // only what the system already holds. The error text is read before close, while it still
    // describes this failure.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString failure = file.errorString();
        file.close();
        return failure;
    }
    if (::fsync(file.handle()) != 0) {
        file.close();
        return QStringLiteral("Cannot flush the file to disk");
    }
    file.close();
    return {};
}

// No cover is this large; a bigger file (a hostile backend's) is never read into memory.
constexpr qint64 coverSizeLimit = 64 * 1024 * 1024;

std::optional<QByteArray> coverReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > coverSizeLimit) {
        return std::nullopt;
    }
    // The read is bounded as well as the size check, so a file that grows between the two cannot
    // bring in more than one byte over the limit.
    return file.read(coverSizeLimit + 1);
}

// Moves `from` over `to` (rename(2) replaces atomically).
bool coverRenameOver(const QString& from, const QString& to)
{
    // QFile::rename refuses an existing target, hence the system call. Both names must lie on one
    // file system, which holds here because the temporary file sits beside its target.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// "jpg" must stay first: install writes that extension and then removes the files of all the
// others by skipping the first entry.
const QStringList& MountedBookCoverService::coverExtensions()
{
    static const QStringList extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                        QStringLiteral("gif"),  QStringLiteral("webp"), QStringLiteral("avif"),
                                        QStringLiteral("bmp")};
    return extensions;
}

// Upper-case hex is refused, not folded. With digits and a to f alone, a key cannot contain a
// slash or a dot and so cannot point outside the cover folder.
bool MountedBookCoverService::isCoverKey(const QString& uniqueId)
{
    if (uniqueId.size() != 32) {
        return false;
    }
    for (const QChar c : uniqueId) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

std::optional<QByteArray> MountedBookCoverService::jpegOf(const QImage& image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so the picture is first brought to a format without an alpha
    // channel. A null image fails to save and gives none.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 90)) {
        return std::nullopt;
    }
    return jpeg;
}

QString MountedBookCoverService::hash(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool MountedBookCoverService::isCustom(const StreamBook& row)
{
    return !row.customCoverHash.isEmpty();
}

QString MountedBookCoverService::remoteName(const StreamBook& row)
{
    // The hash is part of the name, so a changed cover gets a new remote file instead of
    // overwriting the one other devices may still refer to.
    return QStringLiteral("stream_") + row.uniqueId + QLatin1Char('_') + row.customCoverHash + QStringLiteral(".jpg");
}

// Collects the old names and then strikes out those still in use. If a book's hash goes from "a1"
// to "b2", the "a1" name remains in the result; a book whose cover did not change contributes
// nothing.
QSet<QString> MountedBookCoverService::obsoleteRemoteNames(const QList<StreamBook>& previous,
                                                           const QList<StreamBook>& current)
{
    QSet<QString> names;
    for (const StreamBook& row : previous) {
        if (isCustom(row)) {
            names.insert(remoteName(row));
        }
    }
    for (const StreamBook& row : current) {
        if (isCustom(row)) {
            names.remove(remoteName(row));
        }
    }
    return names;
}

int MountedBookCoverService::cacheVersion(const QString& path)
{
    return coverVersions().value(path, 0);
}

void MountedBookCoverService::invalidateImage(const QString& path)
{
    // A path seen for the first time is inserted as 0 and raised to 1, so its cache key moves from
    // "#v0" to "#v1" and an image held under the old key is no longer found.
    ++coverVersions()[path];
}

QString MountedBookCoverService::cacheKey(const QString& path)
{
    return path + QStringLiteral("#v") + QString::number(cacheVersion(path));
}

std::optional<QString> MountedBookCoverService::findCachedCover(const QString& documentsPath, const QString& uniqueId)
{
    if (documentsPath.isEmpty() || !isCoverKey(uniqueId)) {
        return std::nullopt;
    }
    for (const QString& extension : coverExtensions()) {
        const QString candidate = mountedCoverFile(documentsPath, uniqueId, extension);
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// An invalid key is ignored here, whereas install throws on one. The version goes up for each
// extension before its file is looked for, so a view drops its image even when the file is already
// missing.
QCoro::Task<> MountedBookCoverService::deleteCachedCover(QString documentsPath, QString uniqueId)
{
    if (documentsPath.isEmpty() || !isCoverKey(uniqueId)) {
        co_return;
    }
    for (const QString& extension : coverExtensions()) {
        const QString path = mountedCoverFile(documentsPath, uniqueId, extension);
        invalidateImage(path);
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw FileSystemError(QStringLiteral("Cannot remove the cover"), path);
        }
    }
}

// The arguments are taken by value because the coroutine is suspended while the worker writes, and
// a reference could outlive the caller's object. The worker's lambda holds its own copies for the
// same reason.
QCoro::Task<> MountedBookCoverService::install(QString documentsPath, QString uniqueId, QByteArray jpegBytes)
{
    requireCoverKey(uniqueId);
    const QString folder = coversFolder(documentsPath);
    const QString target = mountedCoverFile(documentsPath, uniqueId, QStringLiteral("jpg"));
    const QString temporary = target + QStringLiteral(".tmp");
    // The write and flush run off the UI thread.
    QFuture<QString> writing = QtConcurrent::run([folder, temporary, jpegBytes]() -> QString {
        if (!QDir().mkpath(folder)) {
            return QStringLiteral("Cannot create the cover folder");
        }
        const QString failure = coverWriteDurably(temporary, jpegBytes);
        if (!failure.isEmpty()) {
            return QStringLiteral("Cannot write the cover: ") + failure;
        }
        return {};
    });
    const QString failure = co_await writing;
    if (!failure.isEmpty()) {
        QFile::remove(temporary);
        throw FileSystemError(failure, target);
    }
    if (!coverRenameOver(temporary, target)) {
        QFile::remove(temporary);
        throw FileSystemError(QStringLiteral("Cannot replace the cover"), target);
    }
    // The version is raised after the rename, so a view that reloads on the new key finds the new
    // bytes.
    invalidateImage(target);
    // mid(1) leaves out the jpg just installed. An error from here on comes after the new cover is
    // already in place.
    for (const QString& extension : coverExtensions().mid(1)) {
        const QString other = mountedCoverFile(documentsPath, uniqueId, extension);
        invalidateImage(other);
        if (QFileInfo::exists(other) && !QFile::remove(other)) {
            throw FileSystemError(QStringLiteral("Cannot remove the cover"), other);
        }
    }
}

QCoro::Task<> MountedBookCoverService::upload(QString documentsPath, CancelToken token,
                                              std::shared_ptr<CloudInterface> cloud, QString remoteFolder,
                                              BookProgress onProgress, QList<StreamBook> rows)
{
    for (const StreamBook& row : rows) {
        if (!isCustom(row)) {
            continue;
        }
        token.throwIfCancelled();
        requireCoverKey(row.uniqueId);
        if (onProgress) {
            onProgress(row.name);
        }
        const QString local = mountedCoverFile(documentsPath, row.uniqueId, QStringLiteral("jpg"));
        const std::optional<QByteArray> bytes = coverReadAll(local);
        if (!bytes) {
            throw FileSystemError(QStringLiteral("Cannot read the cover"), local);
        }
        // The row promises these exact bytes to other devices, which reject a file whose hash
        // differs, so a mismatch stops the run before anything is sent for this row.
        if (hash(*bytes) != row.customCoverHash) {
            throw StateError(QStringLiteral("Mounted cover changed during sync: ") + row.uniqueId);
        }
        const QString name = remoteName(row);
        // No separator is added, so remoteFolder has to end with one.
        const QString remotePath = remoteFolder + name;
        std::optional<CloudFileInfo> present;
        try {
            present = co_await cloud->getFileInfo(remotePath);
        } catch (const TarvoError& error) {
            // Not found simply means the cover has yet to be uploaded. Other errors are passed on,
            // since they say nothing about whether the file is there.
            if (error.kind() != CloudErrorKind::notFound) {
                throw;
            }
        }
        // Comparing sizes is enough to spot an incomplete upload, because the name already carries
        // the hash of the content.
        if (present && present->size == bytes->size()) {
            continue;
        }
        // The bytes that were just hashed are written to a file of their own and sent from there.
        // The local cover may be replaced while the upload is suspended without changing what is
        // sent.
        const QString temporary = coversFolder(documentsPath) + QLatin1Char('/') + name + QStringLiteral(".upload");
        try {
            const QString failure = coverWriteDurably(temporary, *bytes);
            if (!failure.isEmpty()) {
                throw FileSystemError(QStringLiteral("Cannot write the cover: ") + failure, temporary);
            }
            co_await cloud->uploadFile(remotePath, temporary, token);
        } catch (...) {
            QFile::remove(temporary);
            throw;
        }
        QFile::remove(temporary);
    }
}

QCoro::Task<> MountedBookCoverService::download(QString documentsPath, CancelToken token,
                                                std::shared_ptr<CloudInterface> cloud, QString remoteFolder,
                                                QList<StreamBook> rows, BookProgress onProgress,
                                                QList<StreamBook> previous)
{
    QHash<QString, StreamBook> applied;
    for (const StreamBook& row : rows) {
        applied.insert(row.uniqueId, row);
    }
    QHash<QString, StreamBook> before;
    for (const StreamBook& row : previous) {
        before.insert(row.uniqueId, row);
    }
    if (!QDir().mkpath(coversFolder(documentsPath))) {
        throw FileSystemError(QStringLiteral("Cannot create the cover folder"), coversFolder(documentsPath));
    }
    // Every download of the run is verified before any is installed: a failure half way
    // leaves the covers as they were.
    QList<std::pair<QString, QString>> fetched; // key, download file
    const auto dropDownloads = [&fetched]() {
        for (const auto& [key, file] : fetched) {
            QFile::remove(file);
        }
    };
    try {
        for (const StreamBook& row : rows) {
            if (!isCustom(row)) {
                continue;
            }
            token.throwIfCancelled();
            requireCoverKey(row.uniqueId);
            const QString local = mountedCoverFile(documentsPath, row.uniqueId, QStringLiteral("jpg"));
            const auto old = before.constFind(row.uniqueId);
            // An unchanged hash in the rows is not enough to skip the download: the local file is
            // hashed too, so a missing or damaged cover is fetched again.
            if (old != before.cend() && old->customCoverHash == row.customCoverHash) {
                const std::optional<QByteArray> current = coverReadAll(local);
                if (current && hash(*current) == row.customCoverHash) {
                    continue;
                }
            }
            if (onProgress) {
                onProgress(row.name);
            }
            const QString file = coversFolder(documentsPath) + QLatin1Char('/') + row.uniqueId + QStringLiteral(".download");
            // Noted before the download starts, so that dropDownloads also removes a file left
            // incomplete by a failure.
            fetched.append({row.uniqueId, file});
            co_await cloud->downloadFile(remoteFolder + remoteName(row), file, token);
            const std::optional<QByteArray> bytes = coverReadAll(file);
            if (!bytes || hash(*bytes) != row.customCoverHash) {
                throw StateError(QStringLiteral("Invalid mounted cover: ") + row.uniqueId);
            }
        }
        // The last look at the token. Once installing begins the loop runs on without checking it,
        // so a cancel does not leave half of the covers replaced.
        checkCloudTransferCancelled(token);
        for (const auto& [key, file] : fetched) {
            // Read again from disk instead of being kept from the check above, so one cover at a
            // time is in memory however many were fetched.
            const std::optional<QByteArray> bytes = coverReadAll(file);
            if (!bytes) {
                throw FileSystemError(QStringLiteral("Cannot read the cover"), file);
            }
            co_await install(documentsPath, key, *bytes);
        }
    } catch (...) {
        dropDownloads();
        throw;
    }
    for (const StreamBook& row : previous) {
        if (!isCustom(row)) {
            continue;
        }
        const auto now = applied.constFind(row.uniqueId);
        // A book that is gone, or is still listed without a custom cover, loses its files. One
        // that merely changed its custom cover was handled by install and is kept.
        if (now == applied.cend() || !isCustom(*now)) {
            co_await deleteCachedCover(documentsPath, row.uniqueId);
        }
    }
    dropDownloads();
}
