/*
 * Unpacks an archive into a working folder, expands the books nested in it, then reads metadata
 * and page order from what lies on disk. convert wraps convertSteps to clean up after a failure.
 * The kind flags are set along the way and decide both that cleanup and which error an empty comic
 * gives. budget_ is shared by the outer archive and everything nested, and each extraction draws
 * on what is left.
 */
#include "app/service/convert_archive_to_comic.h"

#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/archive/local_rar_extractor.h"
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/local_zip_extractor.h"
#include "app/service/archive/rar_archive_exception.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace Files = ComicConversionFiles;

namespace {

std::optional<qint64>& testingBudget()
{
    static std::optional<qint64> budget;
    return budget;
}

// Measures depth by counting slashes in the cleaned path: "/d/ComicInfo.xml" gives 2 and
// "/d/book/ComicInfo.xml" gives 3. Cleaning first keeps doubled slashes from counting.
int componentCount(const QString& path)
{
    return int(QDir::cleanPath(path).count(u'/'));
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// Tags or a series alone are enough, even when the legacy map is empty.
bool usable(const BookMetadata& metadata)
{
    return !metadata.toLegacyMap().isEmpty() || !metadata.tags.isEmpty() ||
           (metadata.series && !metadata.series->isEmpty());
}

} // namespace

void ArchiveToComicConverter::setBudgetForTesting(std::optional<qint64> bytes)
{
    testingBudget() = bytes;
}

const ComicBook& ArchiveToComicConverter::comicBook() const
{
    if (!comicBook_) {
        throw StateError(QStringLiteral("The comic is not converted yet"));
    }
    return *comicBook_;
}

QCoro::Task<> ArchiveToComicConverter::convert(QString archivePath, std::optional<QString> password,
                                               Progress onProgress)
{
    std::exception_ptr failure;
    try {
        co_await convertSteps(archivePath, password, onProgress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The flags are set before extraction starts, so they already hold when an extractor
        // throws. With only ZIP archives involved, the folder stays until cleanUp or until the
        // next ZIP conversion clears the same path.
        if (isRar_ || hasNestedRar_ || hasSevenZip_) {
            Files::removeFolder(extractDir_);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> ArchiveToComicConverter::convertSteps(QString archivePath, std::optional<QString> password,
                                                    Progress onProgress)
{
    // By signature first: a 7z archive named ".cb7" (or ".cbz") is still a 7z archive.
    const ComicArchiveFormat::Kind kind = co_await ComicArchiveFormat::kindOfFile(archivePath);
    isRar_ = kind == ComicArchiveFormat::Kind::rar;
    hasNestedRar_ = false;
    const bool sevenZip = kind == ComicArchiveFormat::Kind::sevenZip;
    hasSevenZip_ = sevenZip;
    filePassword_ = password;
    budget_ = testingBudget().value_or(Files::extractionBudget(QFileInfo(archivePath).size()));
    // Every working folder sits in the documents folder: the library renames it into place.
    if (isRar_) {
        extractDir_ = Files::makeUniqueWorkFolder(QStringLiteral("temp_rar_extraction_"));
    } else if (hasSevenZip_) {
        extractDir_ = Files::makeUniqueWorkFolder(QStringLiteral("temp_7z_extraction_"));
    } else {
        // Every kind other than RAR and 7z is treated as ZIP and uses this one fixed path, so two
        // such conversions must not run at the same time: the second would remove the first one's
        // pages.
        extractDir_ = AppPaths::documentsDir() + QStringLiteral("/temp_archive_extraction");
    }
    // Files left from an earlier run would otherwise be picked up as pages or metadata.
    Files::removeFolder(extractDir_);

    if (isRar_) {
        LocalRarExtractor::Progress progress;
        if (onProgress) {
            // Wrapped only when a callback was given; an empty one wrapped in a lambda would look
            // set and throw when called.
            progress = [onProgress](int done, int total) { onProgress(done, total); };
        }
        co_await LocalRarExtractor::extractToDirectoryWithProgress(archivePath, extractDir_, password, progress);
        // The RAR extractor is given no budget, so its output is charged once it is on disk. The
        // 7z and ZIP extractors get the remaining budget up front.
        Files::spendFolder(extractDir_, budget_);
    } else if (sevenZip) {
        co_await LocalSevenZipExtractor::extractToDirectoryWithProgress(archivePath, extractDir_, onProgress, password,
                                                                        budget_, kMaxPageEntryBytes);
        Files::spendFolder(extractDir_, budget_);
    } else {
        LocalZipExtractor::ProgressCallback progress;
        if (onProgress) {
            progress = [onProgress](int done, int total) { onProgress(done, total); };
        }
        Files::spendExtraction(co_await LocalZipExtractor::extractToDirectoryWithProgress(
                                   archivePath, extractDir_, progress, password, ZipExtractionLimits::comicPages(budget_)),
                               budget_);
    }

    // Has to run before the steps below, which search the folder recursively and so also see the
    // pages and metadata of nested books.
    co_await processNestedComicFiles(extractDir_, 0);

    const std::optional<BookMetadata> comicInfo = parseComicInfoXml(extractDir_);
    ComicBook book(Files::nameWithoutExtension(archivePath), QStringLiteral("未知"), QString());
    // Title, author and description keep their defaults where the metadata has none; tags and
    // series are taken over as they are, even when empty.
    const auto take = [&book](const BookMetadata& metadata) {
        book.title = metadata.title.value_or(book.title);
        book.author = metadata.author.value_or(book.author);
        book.description = metadata.description.value_or(book.description);
        book.tags = metadata.tags;
        book.series = metadata.series;
        book.seriesIndex = metadata.seriesIndex;
    };
    // A parsed ComicInfo file wins outright: other metadata files are then not read, not even to
    // fill its gaps.
    if (comicInfo) {
        take(*comicInfo);
    } else if (const std::optional<BookMetadata> other = parseOtherMetadataFiles(extractDir_)) {
        take(*other);
    }

    std::optional<QStringList> images = co_await ComicFileSorter::getOrderFromHtmlNavigation(extractDir_);
    // An HTML navigation order that is missing or empty gives way to the sorted folder contents.
    if (!images || images->isEmpty()) {
        const QVariantList tree = co_await ComicFileSorter::getSortedDirectoryContents(extractDir_);
        images = ComicFileSorter::flattenImagePaths(tree);
    }
    // Checked before the general error so the real cause is reported: a ZIP holding nothing but an
    // EPUB that fails to convert ends with that EPUB's own exception.
    if (images->isEmpty() && firstNestedFailure_) {
        std::rethrow_exception(firstNestedFailure_);
    }
    // A comic without pages fails here only when RAR is involved; otherwise it is kept with an
    // empty page list and no cover.
    if ((isRar_ || hasNestedRar_) && images->isEmpty()) {
        throw RarArchiveException(RarError::noImages);
    }
    book.imagePaths = *images;
    if (comicInfo && comicInfo->coverPageIndex) {
        bool ok = false;
        const qlonglong index = comicInfo->coverPageIndex->toLongLong(&ok);
        // The index counts from 0. With 10 pages, "9" picks the last one, while "10", "-1" or
        // "abc" leave the cover unset and the first page is used below.
        if (ok && index >= 0 && index < book.imagePaths.size()) {
            book.coverImagePath = book.imagePaths[index];
        }
    }
    if (!book.coverImagePath && !book.imagePaths.isEmpty()) {
        book.coverImagePath = book.imagePaths.front();
    }
    // Assigned last, so after a failure in any earlier step comicBook() still throws.
    comicBook_ = std::move(book);
}

std::optional<BookMetadata> ArchiveToComicConverter::parseComicInfoXml(const QString& folder)
{
    std::optional<QString> found;
    for (const QString& file : Files::listFilesRecursively(folder)) {
        if (QFileInfo(file).fileName().toLower() == QLatin1String("comicinfo.xml") &&
            (!found || componentCount(file) < componentCount(*found))) {
            found = file;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    const std::optional<QString> text = readUtf8(*found);
    return text ? BookMetadataParser::parseComicInfoMetadata(*text) : std::nullopt;
}

std::optional<BookMetadata> ArchiveToComicConverter::parseOtherMetadataFiles(const QString& folder)
{
    static const QStringList kinds = {u".xml"_qs, u".opf"_qs, u".html"_qs, u".xhtml"_qs, u".htm"_qs};
    QStringList files;
    for (const QString& file : Files::listFilesRecursively(folder)) {
        if (kinds.contains(Files::extensionOf(file).toLower()) &&
            QFileInfo(file).fileName().toLower() != QLatin1String("comicinfo.xml")) {
            files.append(file);
        }
    }
    // Shallow files are tried first, and the stable sort keeps the listing order among files of
    // equal depth.
    std::stable_sort(files.begin(), files.end(),
                     [](const QString& a, const QString& b) { return componentCount(a) < componentCount(b); });
    for (const QString& file : files) {
        const std::optional<QString> text = readUtf8(file);
        if (!text) {
            continue;
        }
        const QString extension = Files::extensionOf(file).toLower();
        std::optional<BookMetadata> metadata;
        if (extension == QLatin1String(".opf")) {
            metadata = BookMetadataParser::parseOpfBookMetadata(*text);
        } else if (extension == QLatin1String(".xml")) {
            metadata = BookMetadataParser::parseGenericBookMetadata(*text);
        } else {
            metadata = BookMetadataParser::parseHtmlBookMetadata(*text);
        }
        // The first file with something usable ends the search; files that parse to nothing are
        // passed over, and results are not merged.
        if (metadata && usable(*metadata)) {
            return metadata;
        }
    }
    return std::nullopt;
}

QCoro::Task<> ArchiveToComicConverter::cleanUp()
{
    // The converted book's image paths point into this folder, so call this only once the pages
    // have been moved or are no longer needed.
    Files::removeFolder(extractDir_);
    co_return;
}
