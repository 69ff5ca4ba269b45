#pragma once

#include <exception>

#include "app/model/comic_book.h"
#include "app/service/comic_conversion_files.h"

#include "reader_core/src/metadata/book_metadata.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Turns a comic archive (ZIP/CBZ, RAR/CBR, 7z) into a folder of images under the documents
// folder: extracts it, replaces the books nested in it by sub-folders of their pages,
// reads its metadata and orders its pages. Single use. The caller brings the password.
class ArchiveToComicConverter {
public:
    using Progress = ComicConversionFiles::Progress;

    // Extractor errors pass through; a RAR without images fails with RarError.noImages.
    QCoro::Task<> convert(QString archivePath, std::optional<QString> password, Progress onProgress = {});
    // StateError before a successful conversion.
    const ComicBook& comicBook() const;
    const QString& extractDir() const { return extractDir_; }
    QCoro::Task<> cleanUp();

    bool isRar() const { return isRar_; }
    bool hasNestedRar() const { return hasNestedRar_; }
    bool hasSevenZip() const { return hasSevenZip_; }

    // Nested books are converted in folders of depth 0, 1 and 2 only.
    static constexpr int kNestedDepthLimit = 3;
    // Replaces the budget a file's size gives (none: back to that), so tests reach it
    // without writing gigabytes.
    static void setBudgetForTesting(std::optional<qint64> bytes);
    // No page a decoder can show is larger (64 megapixels at 8 bytes each).
    static constexpr qint64 kMaxPageEntryBytes = qint64(512) << 20;

private:
    QCoro::Task<> convertSteps(QString archivePath, std::optional<QString> password, Progress onProgress);
    QCoro::Task<> processNestedComicFiles(QString folder, int depth);
    QCoro::Task<> convertBookToSubFolder(QString book, QString target, int depth);
    QCoro::Task<> convertArchiveToSubFolder(QString book, QString target, int depth);
    static std::optional<BookMetadata> parseComicInfoXml(const QString& folder);
    static std::optional<BookMetadata> parseOtherMetadataFiles(const QString& folder);

    std::optional<ComicBook> comicBook_;
    QString extractDir_;
    std::optional<QString> filePassword_;
    bool isRar_ = false;
    bool hasNestedRar_ = false;
    bool hasSevenZip_ = false;
    std::exception_ptr firstNestedFailure_;
    // What the archive and all nested in it may still write.
    qint64 budget_ = 0;
};
