// Covers of stream books: "stream_covers/<book key>.<ext>" of the documents folder, written
// under a temporary name and renamed, a custom cover never replaced by a fetched one, and
// the book's theme colour taken from its cover when the setting asks.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/archive/pool_task.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/main_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "platform/app_paths.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>

namespace {

using StreamOps = DatabaseControllerStreamLibraryOperations;

// Serves both as the list of extensions a cover may be stored under and as the list of old files
// to remove after a save. An extension missing here would be replaced by a guess from the bytes.
const QStringList& streamCoverExtensions()
{
    static const QStringList extensions{"jpg", "jpeg", "png", "gif", "webp", "avif", "bmp"};
    return extensions;
}

constexpr int kStreamCoverMaxSide = 16384; // the image pipeline's bound on a picture's side
constexpr int kStreamCoverStoredSide = 4096;

// Decodes the cover within the pipeline's limits before anything is stored; a picture
// above 4096 px on its long side is stored once at that size as JPEG. None when the bytes
// do not decode.
std::optional<std::pair<QByteArray, QString>> checkStreamCoverOnPool(QByteArray bytes, QString extension)
{
    try {
        // The header gives the size without decoding the pixels, so an oversized picture is
        // refused before its memory is needed.
        const QSize size = ReaderImageDecoder::header(bytes);
        if (size.width() > kStreamCoverMaxSide || size.height() > kStreamCoverMaxSide) {
            return std::nullopt;
        }
        if (std::max(size.width(), size.height()) <= kStreamCoverStoredSide) {
            // This decode is a test: the image is dropped and the original bytes are kept, so a
            // cover of ordinary size loses no quality.
            const QImage image = ReaderImageDecoder::decode(bytes);
            if (image.isNull()) {
                return std::nullopt;
            }
            return std::make_pair(bytes, extension);
        }
        // Keeps the proportions: 8000 x 6000 becomes 4096 x 3072.
        const QSize target = size.scaled(kStreamCoverStoredSide, kStreamCoverStoredSide, Qt::KeepAspectRatio);
        QImage image = ReaderImageDecoder::decode(bytes, target);
        if (image.isNull()) {
            return std::nullopt;
        }
        // The decoder may return a size other than the one asked for. The target already has the
        // right proportions, so ignoring the ratio here does not distort the picture.
        if (image.size() != target) {
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        const std::optional<QByteArray> jpeg = MountedBookCoverService::jpegOf(image);
        if (!jpeg) {
            return std::nullopt;
        }
        return std::make_pair(*jpeg, QStringLiteral("jpg"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Goes by the leading bytes and falls back to "jpg", so the result is never empty, not even for
// unknown or very short data.
QString StreamBookController::guessImageExtension(const QByteArray& bytes)
{
    // Plain char may be signed, and then 0xFF would compare as -1; the cast prevents that.
    const auto at = [&](qsizetype i) { return uchar(bytes[i]); };
    if (bytes.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) {
        return QStringLiteral("jpg");
    }
    if (bytes.size() >= 8 && at(0) == 0x89 && bytes.mid(1, 3) == "PNG") {
        return QStringLiteral("png");
    }
    if (bytes.size() >= 4 && bytes.startsWith("GIF")) {
        return QStringLiteral("gif");
    }
    if (bytes.size() >= 4 && bytes.startsWith("RIFF")) {
        return QStringLiteral("webp");
    }
    // Twelve bytes are needed at least: four of box size, "ftyp", and the first brand at offset 8.
    if (bytes.size() <= 11 || bytes.mid(4, 4) != "ftyp") {
        return QStringLiteral("jpg");
    }
    // Looks through the brands within the first 64 bytes, four at a time. Taking off 3 keeps a
    // whole brand inside the data: 12 bytes give an end of 9, so offset 8 alone is tried.
    const qsizetype end = std::min<qsizetype>(bytes.size(), 64) - 3;
    for (qsizetype offset = 8; offset < end; offset += 4) {
        const QByteArray brand = bytes.mid(offset, 4);
        if (brand == "avif" || brand == "avis") {
            return QStringLiteral("avif");
        }
    }
    return QStringLiteral("jpg");
}

// Looks in memory first and on disk once. A miss is remembered as well, so a file that appears
// later is not seen until the entry is replaced or removed, as saveStreamCover and
// invalidateMountedCover do.
std::optional<QString> StreamBookController::getCoverPath(const QString& uniqueId) const
{
    const auto cached = coverPaths_.constFind(uniqueId);
    std::optional<QString> path;
    if (cached != coverPaths_.cend()) {
        path = *cached;
    } else {
        const QString documents = documentsPath_.isEmpty() ? AppPaths::documentsDir() : documentsPath_;
        path = MountedBookCoverService::findCachedCover(documents, uniqueId);
        coverPaths_.insert(uniqueId, path);
    }
    // A remembered miss marks the book again too. Text books are left out of the missing set, and
    // so is a book whose row is not in memory, since its type is unknown.
    if (!path) {
        const std::optional<StreamBook> book = library_.row(uniqueId);
        static const QStringList textTypes{"txt", "md", "markdown"};
        if (book && !textTypes.contains(book->type.toLower())) {
            missingCovers_.insert(uniqueId);
        }
    }
    return path;
}

// Returns the cover that stands for the book afterwards, which may be its custom one, or nothing
// when none was stored. Failing to create the folder or write the file throws StateError. An empty
// shouldSave means that the save is not tied to a request.
QCoro::Task<std::optional<StreamBookController::SavedCover>> StreamBookController::saveStreamCover(
    QString key, QByteArray bytes, std::optional<QString> extension, bool onlyIfMetadataMissing, bool preprocessThemeColor,
    std::function<bool()> shouldSave)
{
    QPointer<StreamBookController> self(this);
    std::optional<SavedCover> saved;
    // The key names a file: only a book key may.
    if (bytes.isEmpty() || !MountedBookCoverService::isCoverKey(key)) {
        co_return saved;
    }
    if (documentsPath_.isEmpty()) {
        documentsPath_ = AppPaths::documentsDir();
    }
    const QDir folder(QDir(documentsPath_).filePath(QStringLiteral("stream_covers")));
    const std::optional<StreamBook> row = co_await storedRow(key);
    // With shouldSave given, the book must still have a row; without it a missing row is no
    // obstacle. onlyIfMetadataMissing holds the save back once the row is "ready".
    if (!self || (shouldSave && (!shouldSave() || !row)) ||
        (onlyIfMetadataMissing && row && row->metadataStatus == QLatin1String("ready"))) {
        co_return saved;
    }
    // A custom cover wins: the new bytes are dropped and the custom ones returned in their place.
    // If its file cannot be read, nothing is returned, and the fetched cover is still not written
    // over it.
    if (row && row->hasCustomCover()) {
        const QString customPath = folder.filePath(key + QStringLiteral(".jpg"));
        QFile custom(customPath);
        if (!custom.open(QIODevice::ReadOnly)) {
            co_return saved;
        }
        const QByteArray customBytes = custom.readAll();
        if (preprocessThemeColor) {
            co_await preprocessStreamCoverThemeColor(key, customBytes, shouldSave);
        }
        saved = SavedCover{customBytes, QStringLiteral("jpg"), customPath};
        co_return saved;
    }
    // A given extension is tried first, then the type found in the bytes, then the signature
    // guess. It is tidied below, so ".PNG" becomes "png", and one outside the list is guessed anew
    // from the bytes.
    QString chosen = extension ? *extension : BookMetadataParser::detectImageType(bytes).value_or(guessImageExtension(bytes));
    chosen = chosen.toLower();
    if (chosen.startsWith(QLatin1Char('.'))) {
        chosen.remove(0, 1);
    }
    if (!streamCoverExtensions().contains(chosen)) {
        chosen = guessImageExtension(bytes);
    }
    if (chosen == QLatin1String("webp") || chosen == QLatin1String("avif") ||
        ComicImageDecoderService::shouldNormalizeBytes(bytes)) {
        const std::optional<QByteArray> jpeg =
            co_await ComicImageDecoderService::toJpgBytes(bytes, QStringLiteral("stream_cover:") + key, std::nullopt, 600);
        // If the conversion yields nothing, the original bytes and extension go on and must still
        // pass the decode check below.
        if (jpeg && !jpeg->isEmpty()) {
            bytes = *jpeg;
            chosen = QStringLiteral("jpg");
        }
    }
    const std::optional<std::pair<QByteArray, QString>> checked = co_await runOnPool(&checkStreamCoverOnPool, bytes, chosen);
    if (!self || !checked) {
        co_return saved; // a cover that does not decode is not stored; the book is not failed for it
    }
    bytes = checked->first;
    chosen = checked->second;
    // Conversion and decoding take time, in which the book may have been deleted, given a custom
    // cover or completed, so the row is read again right before writing.
    if (shouldSave) {
        const std::optional<StreamBook> again = co_await storedRow(key);
        if (!self || !shouldSave() || !again || again->hasCustomCover() ||
            (onlyIfMetadataMissing && again->metadataStatus == QLatin1String("ready"))) {
            co_return saved;
        }
    }
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        throw StateError(QStringLiteral("Cannot create the cover folder: ") + folder.path());
    }
    const QString path = folder.filePath(key + QLatin1Char('.') + chosen);
    QSaveFile file(path);
    // QSaveFile replaces the target at commit, so a write that fails before then leaves an
    // existing cover as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateError(QStringLiteral("Cannot write the cover: ") + path);
    }
    // A book keeps one cover file. The others go only after the new one is in place: saving "png"
    // removes an older "jpg", and a failed save removes nothing.
    for (const QString& other : streamCoverExtensions()) {
        if (other != chosen) {
            QFile::remove(folder.filePath(key + QLatin1Char('.') + other));
        }
    }
    // Also replaces a remembered miss, so getCoverPath finds the new file at once.
    coverPaths_.insert(key, path);
    if (preprocessThemeColor) {
        co_await preprocessStreamCoverThemeColor(key, bytes, shouldSave);
    }
    saved = SavedCover{bytes, chosen, path};
    co_return saved;
}

// Sets the colour from the given bytes, or from the cover on disk when none are given. It does
// nothing unless the setting is on and the row has no colour yet, which is stored as the text
// "null"; a colour already there is kept.
QCoro::Task<> StreamBookController::preprocessStreamCoverThemeColor(QString key, std::optional<QByteArray> coverBytes,
                                                                    std::function<bool()> shouldSave)
{
    QPointer<StreamBookController> self(this);
    if (MainController::cachedPreference(QStringLiteral("preprocessStreamCoverThemeColor"), QStringLiteral("false")) !=
        QLatin1String("true")) {
        co_return;
    }
    const std::optional<StreamBook> row = co_await storedRow(key);
    if (!self || !row || !row->streamBookId || (shouldSave && !shouldSave()) || row->themeColor != QLatin1String("null")) {
        co_return;
    }
    QByteArray bytes;
    if (coverBytes) {
        bytes = *coverBytes;
    } else if (const std::optional<QString> path = getCoverPath(key)) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
        }
    }
    if (bytes.isEmpty()) {
        co_return;
    }
    const QString color = co_await BookRoomPageController::getColor(bytes);
    // The extractor's grey means it found nothing: a later cover may still set a colour.
    if (!self || color == QLatin1String("0xFF888888") || (shouldSave && !shouldSave())) {
        co_return;
    }
    const QVariantMap fields{{QStringLiteral("themeColor"), color}};
    // The database is written before the row in memory, so a failed update does not show a colour
    // that was not stored.
    co_await StreamOps::updateStreamBook(*row->streamBookId, fields);
    if (self) {
        library_.refreshCachedBookField(key, fields);
    }
}

// Returns the path of the cover on disk, and reads the book itself only when there is none.
// Cancelling, a missing metadata service or a book without a cover gives an empty result, not an
// error.
QCoro::Task<std::optional<QString>> StreamBookController::ensureStreamBookCover(QString key, CloudFileInfo file,
                                                                                CancelToken token, bool preprocessThemeColor)
{
    QPointer<StreamBookController> self(this);
    std::optional<QString> found;
    if (token.isCancelled()) {
        co_return found;
    }
    if (const std::optional<QString> existing = getCoverPath(key)) {
        if (preprocessThemeColor) {
            // The empty function switches off the shouldSave tests, since this call belongs to no
            // queued request.
            const std::function<bool()> noCheck;
            co_await preprocessStreamCoverThemeColor(key, std::nullopt, noCheck);
        }
        if (self) {
            missingCovers_.remove(key);
        }
        found = existing;
        co_return found;
    }
    std::optional<StreamBook> book = library_.row(key);
    if (!book) {
        book = co_await storedRow(key);
        if (!self) {
            co_return found;
        }
        // A row found in the database is put in memory, where later lookups such as the one in
        // getCoverPath find it.
        if (book) {
            library_.putRow(*book);
        }
    }
    if (token.isCancelled() || (book && isImageFolderComicBook(*book))) {
        // Image folders take their cover from their first image, which their own listing finds.
        co_return found;
    }
    if (!metadataService_) {
        co_return found;
    }
    // An entry without a size takes the stored one before the book is read.
    if (file.size <= 0 && book) {
        file.size = book->fileSize;
    }
    const QString password = co_await keptFilePassword(file, book);
    if (!self) {
        co_return found;
    }
    const StreamMetadataResult metadata = co_await readBookMetadata(file, token, password);
    if (!self || token.isCancelled() || !metadata.coverBytes || !metadata.coverExtension) {
        co_return found;
    }
    const std::function<bool()> noCheck;
    // With no check passed, a book that has no row can still get its cover. The path comes from
    // the result, because the stored extension may differ from the one the metadata named.
    const std::optional<SavedCover> saved =
        co_await saveStreamCover(key, *metadata.coverBytes, metadata.coverExtension, false, preprocessThemeColor, noCheck);
    if (self && saved) {
        missingCovers_.remove(key);
        listing_.notifyCoverChanged(key);
        found = saved->path;
    }
    co_return found;
}
