/*
 * Builds the library record of a novel file, choosing the reader by the file's extension. EPUB and
 * Markdown are opened as publications, and their metadata and cover are read before the
 * publication is closed again, even after a failure. MOBI files are read from their header bytes,
 * and a publication is opened only when the header leads to no usable cover. The formats share the
 * search for the first image as their last resort for a cover. A missing cover is not an error,
 * and missing titles and authors of EPUB and MOBI books get substitutes.
 */
#include "reader_core/src/metadata/native_book_metadata_service.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/image_index/reader_image_index.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/markdown/markdown_publication.h"
#include "reader_core/src/metadata/book_metadata_parser.h"
#include "reader_core/src/metadata/book_title_policy.h"
#include "reader_core/src/mobi/mobi_container.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/data_url.h"
#include "reader_core/src/publication/publication_link.h"
#include "reader_core/src/publication/publication_text.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// The result keeps its dot and is lower case, so "Book.EPUB" gives ".epub". A name without a dot
// gives an empty string.
QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

// SVG is text without a signature, so the start of the file is searched for the opening tag. One
// that comes after the first 256 bytes is not found.
bool looksLikeSvg(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.left(256)).contains(QLatin1String("<svg"));
}

// Closes the publication on every way out; a failing close is not the caller's problem.
QCoro::Task<> closeQuietly(std::shared_ptr<ReaderPublication> publication)
{
    // Only exceptions derived from std::exception are swallowed; others still reach the caller.
    try {
        co_await publication->close();
    } catch (const std::exception&) {
    }
}

// Returns the resource itself when it is an image; otherwise treats it as a page and returns the
// first usable image on it. The parameters are values because the coroutine can outlive the
// caller's expressions across its suspensions.
QCoro::Task<std::optional<QByteArray>> readEpubResource(std::shared_ptr<EpubPublication> publication, QString path)
{
    if (!publication->resources()->entries().contains(path)) {
        co_return std::nullopt;
    }
    const QByteArray bytes = co_await publication->readResource(path);
    if (BookMetadataParser::detectImageType(bytes)) {
        co_return bytes;
    }
    // Any standard exception from here on ends in none, so that the caller can go on to the first
    // image of the book. The read above is outside, and its errors pass through.
    try {
        // A cover page: its first image that the book holds.
        const ReaderDocumentPtr page =
            ReaderDocument::parse(decodePublicationText(bytes), path, QStringLiteral("application/xhtml+xml"));
        for (const ReaderNode* element : BookMetadataParser::findImageElements(*page)) {
            const std::optional<QString> source = BookMetadataParser::getImageElementSource(*element);
            if (!source) {
                continue;
            }
            // The source is written relative to the page, so it is resolved against the page's
            // path before it is looked up among the entries.
            const QString resolved = PublicationLink::resolve(path, *source).path;
            if (!publication->resources()->entries().contains(resolved)) {
                continue;
            }
            const QByteArray image = co_await publication->readResource(resolved);
            if (BookMetadataParser::detectImageType(image)) {
                co_return image;
            }
        }
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// Tries the declared cover first. A FormatError there counts as having no declared cover; other
// errors are passed on.
QCoro::Task<std::optional<QByteArray>> readEpubCover(std::shared_ptr<EpubPublication> publication)
{
    if (publication->coverPath()) {
        try {
            std::optional<QByteArray> cover = co_await readEpubResource(publication, *publication->coverPath());
            if (cover) {
                co_return cover;
            }
        } catch (const FormatError&) {
        }
    }
    co_return co_await NativeBookMetadataService::readFirstImage(publication);
}

// The work's result once the publication is closed again, failures included.
template <typename T>
QCoro::Task<T> closingAfter(std::shared_ptr<ReaderPublication> publication, QCoro::Task<T> work)
{
    // C++ allows no co_await inside a catch handler, so the failure is kept here and thrown again
    // once the publication is closed.
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await closeQuietly(publication);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Without a failure the value has been set, so it can be taken out unchecked.
    T result = std::move(*value);
    co_return result;
}

// Title, authors and description come from the publication's metadata; tags and series are parsed
// from the package document and stay empty without one.
QCoro::Task<NativeBookMetadata> readEpub(std::shared_ptr<EpubPublication> publication, QString path)
{
    NativeBookMetadata out;
    const PublicationMetadata& metadata = publication->metadata();
    const QString title = BookMetadata::trim(metadata.title);
    out.title = title.isEmpty() ? BookTitlePolicy::baseName(path) : title;
    if (publication->packageDocument()) {
        if (std::optional<BookMetadata> opf = BookMetadataParser::parseOpfDocumentMetadata(*publication->packageDocument())) {
            out.tags = opf->tags;
            out.series = opf->series;
            out.seriesIndex = opf->seriesIndex;
        }
    }
    out.coverBytes = co_await readEpubCover(publication);
    QStringList authors;
    for (const QString& author : publication->metadata().authors) {
        const QString trimmed = BookMetadata::trim(author);
        // Blank names are dropped before joining, so "A", " " and "B" give "A, B", and only blanks
        // give the unknown author.
        if (!trimmed.isEmpty()) {
            authors.append(trimmed);
        }
    }
    out.author = authors.isEmpty() ? NativeBookMetadataService::unknownAuthor : authors.join(QStringLiteral(", "));
    out.description = BookMetadata::trim(publication->metadata().description);
    co_return out;
}

// Title and description are taken as the publication states them, without trimming or a file name
// fallback. The author is always the unknown one.
QCoro::Task<NativeBookMetadata> readMarkdown(std::shared_ptr<EpubPublication> publication)
{
    NativeBookMetadata out;
    out.title = publication->metadata().title;
    out.description = publication->metadata().description;
    out.author = NativeBookMetadataService::unknownAuthor;
    out.coverBytes = co_await NativeBookMetadataService::readFirstImage(publication);
    co_return out;
}

QCoro::Task<NativeBookMetadata> parseEpub(QString path)
{
    std::shared_ptr<EpubPublication> publication = co_await EpubPublication::open(path);
    // An open that throws has left nothing to close here, so only the reading is wrapped.
    co_return co_await closingAfter(publication, readEpub(publication, path));
}

QCoro::Task<NativeBookMetadata> parseMarkdown(QString path)
{
    std::shared_ptr<EpubPublication> publication = co_await MarkdownPublication::open(path);
    co_return co_await closingAfter(publication, readMarkdown(publication));
}

// Cuts the cover straight out of the file's bytes if the header points to it, which saves opening
// the book. Otherwise the first image of the opened book is used.
QCoro::Task<std::optional<QByteArray>> readMobiCover(QString path, QByteArray file, QVariantMap header)
{
    const QVariantList offsets = header.value(QStringLiteral("recordOffsets")).toList();
    const qint64 firstImage =
        header.value(QStringLiteral("firstImageIndex"), qint64(BookMetadataParser::kNoImageIndex)).toLongLong();
    if (header.contains(QStringLiteral("coverOffset")) && firstImage != qint64(BookMetadataParser::kNoImageIndex)) {
        // The cover offset counts from the first image record: with first image 50 and offset 2
        // the cover is record 52, from offsets[52] up to offsets[53]. The last record has no
        // successor and ends with the file.
        const qint64 k = firstImage + header.value(QStringLiteral("coverOffset")).toLongLong();
        if (k >= 0 && k < offsets.size()) {
            const qint64 start = offsets[k].toLongLong();
            const qint64 end = k + 1 < offsets.size() ? offsets[k + 1].toLongLong() : file.size();
            // The offsets come from the file and may be out of order or past its end; such a range
            // is skipped.
            if (start < end && end <= file.size()) {
                const QByteArray bytes = file.mid(start, end - start);
                // A record that is no known image format does not count as a cover, and the search
                // goes on below.
                if (BookMetadataParser::detectImageType(bytes)) {
                    co_return bytes;
                }
            }
        }
    }
    // A book that cannot be opened or scanned for these two reasons just has no cover; the
    // metadata already read is kept.
    try {
        std::shared_ptr<MobiPublication> publication = co_await MobiPublication::open(path);
        std::optional<QByteArray> cover =
            co_await closingAfter(publication, NativeBookMetadataService::readFirstImage(publication));
        co_return cover;
    } catch (const FormatError&) {
    } catch (const UnsupportedError&) {
    }
    co_return std::nullopt;
}

QCoro::Task<NativeBookMetadata> parseMobi(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FormatError(QStringLiteral("Cannot read %1").arg(QFileInfo(path).fileName()));
    }
    // The whole file is read, since the cover record can lie anywhere in it.
    const QByteArray bytes = file.readAll();
    file.close();
    const std::optional<QVariantMap> header = BookMetadataParser::parseMobiHeader(bytes);
    if (!header) {
        throw FormatError(QStringLiteral("Invalid MOBI file"));
    }
    // Then checked as the reader opens it: a book whose records run past the file or lack
    // its text could never open, and is refused here with that reason.
    MobiContainer::open(path)->close();
    NativeBookMetadata out;
    const QString title = BookMetadata::trim(header->value(QStringLiteral("title")).toString());
    // A key missing from the map reads as an empty string, so absent and blank titles take the
    // same path. Author and description rely on this too.
    out.title = title.isEmpty() ? BookTitlePolicy::baseName(path) : title;
    const QString author = BookMetadata::trim(header->value(QStringLiteral("author")).toString());
    out.author = author.isEmpty() ? NativeBookMetadataService::unknownAuthor : author;
    out.description = BookMetadata::trim(header->value(QStringLiteral("description")).toString());
    out.coverBytes = co_await readMobiCover(path, bytes, *header);
    for (const QString& tag : header->value(QStringLiteral("tags")).toStringList()) {
        const QString trimmed = BookMetadata::trim(tag);
        if (!trimmed.isEmpty()) {
            out.tags.append(trimmed);
        }
    }
    co_return out;
}

// Creates the assets at the first drawing and reuses them for later ones. They belong to the
// caller, which must keep the pointer alive until this task ends and dispose of them afterwards.
QCoro::Task<std::optional<QByteArray>> renderSvg(std::unique_ptr<ReaderAssets>& assets,
                                                 std::shared_ptr<ReaderPublication> publication, QString markup,
                                                 QString documentPath)
{
    if (!assets) {
        assets = std::make_unique<ReaderAssets>(publication);
    }
    const ReaderGraphicPtr graphic = co_await assets->inlineSvg(markup, documentPath);
    QByteArray bytes = co_await assets->previewBytes(graphic);
    co_return bytes;
}

} // namespace

// Goes through the image index entry by entry and stops at the first one that yields a picture. An
// entry with a FormatError is skipped; any other error ends the search and is thrown after the
// cleanup. The publication stays open, as closing it is the caller's task.
QCoro::Task<std::optional<QByteArray>> NativeBookMetadataService::readFirstImage(
    std::shared_ptr<ReaderPublication> publication)
{
    ReaderImageIndex index(publication);
    std::unique_ptr<ReaderAssets> assets;
    std::optional<QByteArray> result;
    std::exception_ptr failure;
    try {
        QCoro::AsyncGenerator<ReaderImageEntry> scan = index.scan(true);
        auto it = co_await scan.begin();
        while (it != scan.end() && !result) {
            const ReaderImageEntry entry = *it;
            try {
                if (entry.svgMarkup) {
                    result = co_await renderSvg(assets, publication, *entry.svgMarkup, entry.path);
                    break;
                }
                QByteArray bytes;
                // A data URL carries its bytes in the path itself and cannot be read as a
                // resource.
                if (entry.path.startsWith(QLatin1String("data:"))) {
                    bytes = decodeDataUrl(entry.path);
                } else {
                    bytes = co_await publication->readResource(entry.path);
                }
                if (BookMetadataParser::detectImageType(bytes)) {
                    result = bytes;
                    break;
                }
                if (looksLikeSvg(bytes)) {
                    result = co_await renderSvg(assets, publication, decodePublicationText(bytes), entry.path);
                    break;
                }
            } catch (const FormatError&) {
            }
            // Stands behind the inner try so that both unusable and failed entries move on;
            // otherwise the same entry would be tried again without end.
            co_await ++it;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The cleanup runs on success and failure alike: the scan is cancelled first, then the assets
    // are disposed of, then the index is closed. The close is awaited, which a catch handler would
    // not allow, hence the stored failure.
    index.cancel();
    if (assets) {
        assets->dispose();
    }
    co_await index.close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

// Only the extension decides; the content is not looked at here.
QCoro::Task<NativeBookMetadata> NativeBookMetadataService::parseFile(QString path)
{
    const QString extension = extensionOf(path);
    if (extension == QLatin1String(".epub")) {
        co_return co_await parseEpub(path);
    }
    if (extension == QLatin1String(".md") || extension == QLatin1String(".markdown")) {
        co_return co_await parseMarkdown(path);
    }
    static const QStringList mobi = {u".mobi"_qs, u".azw"_qs, u".azw2"_qs, u".azw3"_qs, u".azw4"_qs};
    if (mobi.contains(extension)) {
        co_return co_await parseMobi(path);
    }
    throw UnsupportedError(QStringLiteral("Unsupported novel metadata format: ") + extension);
}
