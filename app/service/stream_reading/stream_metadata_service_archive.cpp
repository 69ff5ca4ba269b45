// The comic archive readers behind StreamMetadataService: ZIP/CBZ through StreamZipReader,
// RAR/CBR through StreamRarReader (one RAR book at a time), metadata from ComicInfo.xml or
// else an OPF or other XML file, the cover named by ComicInfo, a cover-named image or the
// first image.
#include "app/errors/cloud_http_error.h"
#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/archive/pool_task.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/zip_entry_decoder.h"
#include "app/service/stream_reading/stream_folder_archive_reader.h"
#include "app/service/stream_reading/stream_metadata_readers.h"
#include "app/service/stream_reading/stream_rar_reader.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "platform/serial_chain.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

using detail::StreamMetadataFetch;

// Both kinds mean the book needs a password or was given one that did not work. The second cannot
// be told from damaged data and is still handled as a password matter, so a corrupt RAR can also
// end on the password path.
bool isStreamRarPasswordError(const RarArchiveException& error)
{
    return error.kind() == RarError::passwordRequired || error.kind() == RarError::passwordOrCorrupt;
}

// Matching on the lower-cased last segment finds a metadata file at any depth and in any case:
// "Extras/ComicInfo.xml" gives "comicinfo.xml". A name without a slash is compared whole.
QString streamArchiveLastSegment(const QString& name)
{
    return name.section(QLatin1Char('/'), -1).toLower();
}

// Reads every token, because an error near the end shows only once the reader gets there. atEnd()
// also turns true at the first error, so the loop stops on broken input and hasError() tells the
// two endings apart. Empty text counts as an error.
bool streamArchiveParsesAsXml(const QString& text)
{
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        xml.readNext();
    }
    return !xml.hasError();
}

// The two fields are independent: well-formed XML can still yield no metadata. Only strict mode
// looks at wellFormed; otherwise whatever the parser returned is used.
struct StreamArchiveMetadataText {
    std::optional<BookMetadata> metadata;
    bool wellFormed = true;
};

// Called through runOnPool, so it takes its own copy of the text and touches no shared state. The
// parser runs even when the well-formedness check failed, leaving the caller to decide whether
// that matters.
StreamArchiveMetadataText parseArchiveMetadataOnPool(QString text, int kind)
{
    // 0: ComicInfo.xml, 1: an OPF package, 2: any other XML.
    StreamArchiveMetadataText parsed;
    parsed.wellFormed = streamArchiveParsesAsXml(text);
    parsed.metadata = kind == 0   ? BookMetadataParser::parseComicInfoMetadata(text)
                      : kind == 1 ? BookMetadataParser::parseOpfBookMetadata(text)
                                  : BookMetadataParser::parseGenericBookMetadata(text);
    return parsed;
}

// The archive's test read of an encrypted entry: a password that fails raises
// StreamMetadataPasswordException.
QCoro::Task<> validateStreamArchivePassword(StreamMetadataFetch fetch, StreamArchiveReader* reader, bool isRar,
                                            QList<ZipEntry> files)
{
    // Encryption is marked per entry, so only marked ones can test the password; a plain entry
    // would read well with any password.
    QList<ZipEntry> encrypted;
    for (const ZipEntry& file : files) {
        if (file.isEncrypted()) {
            encrypted.append(file);
        }
    }
    if (encrypted.isEmpty()) {
        co_return;
    }
    // Picks the entry that tests the password best. An empty entry has no content to decrypt, and
    // a zero CRC may leave nothing to compare against, so entries with both come first, then any
    // with content, then simply the first. With sizes 0, 500 (CRC 0) and 900 (CRC set), the third
    // is chosen.
    const auto pick = [&]() -> ZipEntry {
        for (const ZipEntry& e : encrypted) {
            if (e.uncompressedSize >= 1 && e.crc32 != 0) {
                return e;
            }
        }
        for (const ZipEntry& e : encrypted) {
            if (e.uncompressedSize >= 1) {
                return e;
            }
        }
        return encrypted.front();
    }();
    try {
        // The bytes are dropped: what counts is whether the read throws.
        co_await reader->readEntry(pick, true);
    } catch (const CancelledError&) {
        // This handler has to stay ahead of the catch-all, which would turn a cancelled ZIP read
        // into a password error.
        throw;
    } catch (const CloudHttpError&) {
        // For RAR and in strict mode a server error keeps its own type, so the caller can tell it
        // from a wrong password. A ZIP outside strict mode reports it as a password failure.
        if (fetch.strict || isRar) {
            throw;
        }
        throw StreamMetadataPasswordException();
    } catch (const RarArchiveException& rar) {
        if (isStreamRarPasswordError(rar)) {
            throw StreamMetadataPasswordException();
        }
        throw;
    } catch (...) {
        // For a ZIP, any other failure of the test read is taken as the password not fitting. RAR
        // has its own password error kinds, handled above, so what is left here is passed on
        // unchanged.
        if (isRar) {
            throw;
        }
        throw StreamMetadataPasswordException();
    }
}

// Works in a fixed order: list entries, settle passwords, read ComicInfo, fall back to other
// metadata files, choose a cover, read it. The reader is borrowed and must outlive the awaited
// task. isRar must be true only for a StreamRarReader, because the pointer is cast on the strength
// of it.
QCoro::Task<StreamMetadataResult> readStreamArchive(StreamMetadataFetch fetch, StreamArchiveReader* reader, bool isRar,
                                                    QString password, bool reportPasswordRequired)
{
    const QList<ZipEntry> entries = co_await reader->getEntries();
    QList<ZipEntry> files;
    for (const ZipEntry& entry : entries) {
        if (!entry.isDirectory()) {
            files.append(entry);
        }
    }
    // Tested before the check for no files, since a RAR that needs a password and lists nothing
    // would otherwise return the empty result without the password error being raised.
    if (isRar && static_cast<StreamRarReader*>(reader)->passwordRequired()) {
        if (!password.isEmpty() || reportPasswordRequired) {
            throw StreamMetadataPasswordException();
        }
        co_return StreamMetadataResult::empty();
    }
    if (files.isEmpty()) {
        co_return StreamMetadataResult::empty();
    }
    const bool encrypted = std::any_of(files.cbegin(), files.cend(), [](const ZipEntry& e) { return e.isEncrypted(); });
    if (encrypted) {
        if (password.isEmpty() && reportPasswordRequired) {
            throw StreamMetadataPasswordException();
        }
        // With no password and no wish to report one, reading goes on without a test, so
        // unencrypted entries of a partly encrypted archive can still supply metadata or a cover.
        if (!password.isEmpty()) {
            co_await validateStreamArchivePassword(fetch, reader, isRar, files);
        }
    }

    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> description;
    QStringList tags;
    std::optional<QString> series;
    std::optional<double> seriesIndex;
    std::optional<int> coverPage;

    // The first match in listing order wins, whatever folder it is in; further ComicInfo files are
    // not read, here or in the fallback.
    const auto comicInfo = std::find_if(files.cbegin(), files.cend(), [](const ZipEntry& e) {
        return streamArchiveLastSegment(e.name) == QLatin1String("comicinfo.xml");
    });
    if (comicInfo != files.cend()) {
        const std::optional<QString> text = co_await reader->readEntryAsString(*comicInfo, fetch.strict);
        if (!text) {
            if (fetch.strict) {
                throw FormatError(QStringLiteral("Unreadable ComicInfo metadata"));
            }
        } else {
            const StreamArchiveMetadataText parsed = co_await runOnPool(&parseArchiveMetadataOnPool, *text, 0);
            if (fetch.strict && !parsed.wellFormed) {
                throw FormatError(QStringLiteral("Unreadable ComicInfo metadata"));
            }
            if (parsed.metadata) {
                title = parsed.metadata->title;
                author = parsed.metadata->author;
                description = parsed.metadata->description;
                tags = parsed.metadata->tags;
                series = parsed.metadata->series;
                seriesIndex = parsed.metadata->seriesIndex;
                // The index arrives as text. " 3 " becomes 3, while "front" fails to convert and
                // leaves coverPage unset, so the cover is then chosen by name.
                if (parsed.metadata->coverPageIndex) {
                    bool ok = false;
                    const int index = parsed.metadata->coverPageIndex->trimmed().toInt(&ok);
                    if (ok) {
                        coverPage = index;
                    }
                }
            }
        }
    }

    // Either a title or an author is enough to skip the fallback; a ComicInfo giving just a series
    // still leads here.
    if (!title && !author) {
        QList<ZipEntry> candidates;
        for (const ZipEntry& file : files) {
            const QString lower = file.name.toLower();
            if ((lower.endsWith(QLatin1String(".opf")) || lower.endsWith(QLatin1String(".xml"))) &&
                streamArchiveLastSegment(file.name) != QLatin1String("comicinfo.xml")) {
                candidates.append(file);
            }
        }
        // Shallow files come first, as a package near the root more likely describes the whole
        // book: "book.opf" (no slash) is tried before "data/a.xml" (one slash). Equal depth falls
        // back to natural name order.
        std::stable_sort(candidates.begin(), candidates.end(), [](const ZipEntry& a, const ZipEntry& b) {
            const qsizetype da = a.name.count(QLatin1Char('/'));
            const qsizetype db = b.name.count(QLatin1Char('/'));
            return da != db ? da < db : NaturalSort::compare(a.name, b.name) < 0;
        });
        for (const ZipEntry& candidate : candidates) {
            const std::optional<QString> text = co_await reader->readEntryAsString(candidate, fetch.strict);
            if (!text) {
                if (fetch.strict) {
                    throw FormatError(QStringLiteral("Unreadable archive metadata"));
                }
                continue;
            }
            const int kind = candidate.name.toLower().endsWith(QLatin1String(".opf")) ? 1 : 2;
            const StreamArchiveMetadataText parsed = co_await runOnPool(&parseArchiveMetadataOnPool, *text, kind);
            if (fetch.strict && !parsed.wellFormed) {
                throw FormatError(QStringLiteral("Unreadable archive metadata"));
            }
            if (!parsed.metadata) {
                continue;
            }
            // Plain assignment loses nothing: the block is entered with both unset, and the loop
            // goes on only while both still are. The other fields may hold ComicInfo values, hence
            // the checks below.
            title = parsed.metadata->title;
            author = parsed.metadata->author;
            if (!description) {
                description = parsed.metadata->description;
            }
            if (tags.isEmpty()) {
                tags = parsed.metadata->tags;
            }
            // Series and index are taken together, so an index is never paired with a series from
            // a different source.
            if (!series) {
                series = parsed.metadata->series;
                seriesIndex = parsed.metadata->seriesIndex;
            }
            // Tests the merged values, so a description or tags kept from ComicInfo end the search
            // at the first candidate that yields metadata.
            if (title || author || description || !tags.isEmpty() || series) {
                break;
            }
        }
    }

    std::optional<ZipEntry> cover;
    // The index is zero-based over the images in natural order, not over all entries, so metadata
    // files do not shift it. With 20 images, 0 to 19 are usable; 20 or a negative value falls
    // through to the choice by name.
    if (coverPage && *coverPage >= 0) {
        QList<ZipEntry> images;
        for (const ZipEntry& file : files) {
            if (ComicFileSorter::isImageFile(file.name) && !StreamArchiveReader::isNestedArchive(file.name)) {
                images.append(file);
            }
        }
        std::stable_sort(images.begin(), images.end(),
                         [](const ZipEntry& a, const ZipEntry& b) { return NaturalSort::compare(a.name, b.name) < 0; });
        if (*coverPage < images.size()) {
            cover = images[*coverPage];
        }
    }
    // One pass keeps the naturally smallest image and the smallest cover-named one, with no sort
    // needed. For "10.jpg", "2.jpg" and "cover.jpg" the last is used; without it, "2.jpg". With no
    // image at all, cover stays unset.
    if (!cover) {
        std::optional<ZipEntry> smallest;
        std::optional<ZipEntry> coverNamed;
        for (const ZipEntry& file : files) {
            if (!ComicFileSorter::isImageFile(file.name) || StreamArchiveReader::isNestedArchive(file.name)) {
                continue;
            }
            if (!smallest || NaturalSort::compare(file.name, smallest->name) < 0) {
                smallest = file;
            }
            if (ComicFileSorter::isCoverFile(file.name) &&
                (!coverNamed || NaturalSort::compare(file.name, coverNamed->name) < 0)) {
                coverNamed = file;
            }
        }
        cover = coverNamed ? coverNamed : smallest;
    }

    StreamMetadataResult result;
    result.title = title;
    result.author = author;
    result.description = description;
    result.tags = tags;
    result.series = series;
    result.seriesIndex = seriesIndex;
    if (cover) {
        const std::optional<QByteArray> bytes = co_await reader->readEntry(*cover);
        // A cover that reads as nothing leaves the text metadata intact, whereas an exception from
        // the read fails the whole call. The extension comes from the bytes, as the entry's name
        // may not match its content.
        if (bytes) {
            result.coverBytes = bytes;
            result.coverExtension = BookMetadataParser::detectImageType(*bytes);
        }
    }
    co_return result;
}

// A function-local static gives one chain for the whole process, created on first use, so separate
// service instances queue behind each other too.
SerialChain& streamRarScanChain()
{
    static SerialChain chain;
    return chain;
}

} // namespace

namespace detail {

// Owns the reader for the length of the read and turns RAR password errors into the service's own
// exception or the empty result. initialResponse is used for RAR only.
QCoro::Task<StreamMetadataResult> fetchStreamArchiveMetadata(StreamMetadataFetch fetch, qint64 size, QString password,
                                                            bool reportPasswordRequired,
                                                            std::optional<QByteArray> initialResponse, bool isRar)
{
    const std::optional<QString> given = password.isEmpty() ? std::nullopt : std::optional<QString>(password);
    std::unique_ptr<StreamZipReader> zip;
    std::unique_ptr<StreamRarReader> rar;
    StreamArchiveReader* reader = nullptr;
    if (isRar) {
        rar = std::make_unique<StreamRarReader>(fetch.cloud, fetch.path, size, fetch.token, given, initialResponse);
        reader = rar.get();
    } else {
        zip = std::make_unique<StreamZipReader>(fetch.cloud, fetch.path, size, fetch.token, given);
        reader = zip.get();
    }
    std::optional<StreamMetadataResult> result;
    std::exception_ptr failure;
    try {
        result = co_await readStreamArchive(fetch, reader, isRar, password, reportPasswordRequired);
    } catch (const RarArchiveException& error) {
        // Covers password errors raised while listing or reading, outside the test read. Without a
        // password and without reportPasswordRequired, they give the empty result instead of a
        // failure.
        if (!isStreamRarPasswordError(error)) {
            failure = std::current_exception();
        } else if (!password.isEmpty() || reportPasswordRequired) {
            failure = std::make_exception_ptr(StreamMetadataPasswordException());
        } else {
            result = StreamMetadataResult::empty();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure was stored rather than thrown so that dispose() runs on success, error and
    // cancellation alike.
    if (rar) {
        rar->dispose();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Dereferencing is valid because each path above sets either result or failure, and a failure
    // has already been rethrown.
    StreamMetadataResult read = *result;
    co_return read;
}

QCoro::Task<StreamMetadataResult> fetchStreamExtractedMetadata(QString folder)
{
    // Extracted with its password already: what is there is read as a ZIP's entries are.
    StreamFolderArchiveReader reader(folder);
    // isRar has to be false here, since this reader is not a StreamRarReader. The reader lives in
    // this coroutine's frame, so the pointer stays valid until the awaited read ends.
    const StreamMetadataFetch fetch;
    StreamMetadataResult read = co_await readStreamArchive(fetch, &reader, false, QString(), false);
    co_return read;
}

QCoro::Task<StreamMetadataResult> fetchStreamRarMetadata(StreamMetadataFetch fetch, qint64 size, QString password,
                                                        bool reportPasswordRequired,
                                                        std::optional<QByteArray> initialResponse, bool probeFormat)
{
    // Not a coroutine: it hands its copies to one, which the chain runs in its turn.
    std::function<QCoro::Task<StreamMetadataResult>()> job = [=]() {
        // The inner lambda captures nothing and takes everything as parameters, which are copied
        // into the coroutine's frame. Captures would belong to the lambda object, a temporary gone
        // once the call returns, while the coroutine may still be suspended.
        return [](StreamMetadataFetch f, qint64 fileSize, QString pass, bool report, std::optional<QByteArray> initial,
                  bool probe) -> QCoro::Task<StreamMetadataResult> {
            // A call cancelled while it waited fails only when its turn comes.
            f.throwIfCancelled();
            bool isRar = true;
            // Without a probe the caller's word that the book is a RAR stands. A probe may find
            // otherwise, and the book is then read through the ZIP reader while still holding its
            // turn in the chain.
            if (probe) {
                ComicArchiveFormat::RangeReader reader = [f](qint64 first, qint64 last) { return f.read(first, last); };
                const ComicArchiveFormat::ProbeResult probed =
                    co_await ComicArchiveFormat::probe(f.path, fileSize, reader);
                f.throwIfCancelled();
                isRar = probed.isRar;
                // Replaces whatever initial response was passed in, even when the probe brings
                // none.
                initial = probed.fullResponse;
            }
            StreamMetadataResult result = co_await fetchStreamArchiveMetadata(f, fileSize, pass, report, initial, isRar);
            co_return result;
        }(fetch, size, password, reportPasswordRequired, initialResponse, probeFormat);
    };
    // job is a local of this coroutine, so it stays alive while the chain waits to run it.
    StreamMetadataResult result = co_await streamRarScanChain().run(job);
    co_return result;
}

} // namespace detail
