/*
 * Gets a title, author, cover and other details of a remote book by reading parts of it, choosing
 * the reader by the file name's extension. fetchMetadata packs connector, path, strictness and
 * token into one StreamMetadataFetch, which the format readers take by value and use for their
 * range reads. PDF, TXT and MOBI are handled here, while EPUB, ZIP and RAR go to the detail
 * functions. Decoding, header parsing and PNG encoding run through runOnPool between awaits.
 * Outside strict mode most failures end as a result with just the file name as title;
 * cancellations, password errors and failures of RAR books still reach the caller.
 */
#include "app/service/stream_reading/stream_metadata_service.h"

#include "app/errors/cloud_http_error.h"
#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/pool_task.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/cloud/cloud_transfer.h"
#include "app/service/pdf/pdf_engine.h"
#include "app/service/pdf/pdf_password_provider.h"
#include "app/service/pdf/pdf_range_read_cache.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/service/recognition_regex_service.h"
#include "app/service/stream_reading/stream_metadata_readers.h"
#include "reader_core/src/charset/chardet.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QBuffer>
#include <QImage>
#include <QVariantList>

#include <cstring>

namespace {

using detail::StreamMetadataFetch;

// Hands the engine the one password there is, once.
class SingleStreamPdfPassword : public PdfPasswordProvider {
public:
    explicit SingleStreamPdfPassword(QString password) : password_(std::move(password)) {}
    // The second call answers none, which ends the attempts: a refused password is not offered
    // again and again.
    QCoro::Task<std::optional<QString>> nextPassword() override
    {
        std::optional<QString> next;
        if (!given_) {
            given_ = true;
            next = password_;
        }
        co_return next;
    }
    // None until the password has been handed out, even though it is already held.
    std::optional<QString> lastPassword() const override
    {
        return given_ ? std::optional<QString>(password_) : std::nullopt;
    }

private:
    QString password_;
    bool given_ = false;
};

// Empty bytes stand for a null image or a failed save; the caller then leaves the cover unset.
QByteArray encodePngOnPool(QImage image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        return {};
    }
    return png;
}

QCoro::Task<std::optional<QByteArray>> renderStreamPdfFirstPage(StreamMetadataFetch fetch, qint64 size, QString password)
{
    auto render = std::make_shared<PdfRenderService>();
    std::optional<QByteArray> cover;
    // A co_await is not allowed inside a catch handler, so the error is kept here, the renderer is
    // closed below, and only then is the error thrown again.
    std::exception_ptr failure;
    try {
        fetch.throwIfCancelled();
        // Stays null when there is no password, so the engine has nothing to try on a protected
        // file.
        std::shared_ptr<PdfPasswordProvider> provider;
        if (!password.isEmpty()) {
            provider = std::make_shared<SingleStreamPdfPassword>(password);
        }
        // The engine's reads carry the request's token: a withdrawn tile stops its render
        // at the next range instead of reading on.
        PdfRangeReadCache::RangeRead read = [fetch, size](qint64 position, qint64 length) -> QCoro::Task<QByteArray> {
            // The inner lambda captures nothing and takes everything as parameters, which are
            // copied into the coroutine's frame. Captures would live in the lambda object, which
            // may be gone when the read resumes.
            return [](StreamMetadataFetch f, qint64 fileSize, qint64 at, qint64 count) -> QCoro::Task<QByteArray> {
                // The engine's position and length become an inclusive range clipped to the file:
                // with 1000 bytes, position 900 and length 200 give 900..999, so 100 bytes are
                // expected. Position 1000 gives last 999, below the start, and answers empty
                // without a request.
                const qint64 last = std::min(at + count - 1, fileSize - 1);
                if (last < at) {
                    co_return QByteArray();
                }
                const QByteArray reply = co_await f.read(at, last);
                QByteArray exact = normalizePdfRange(reply, fileSize, last - at + 1, at);
                co_return exact;
            }(fetch, size, position, length);
        };
        // The last argument is true only when there is a connector and it reports that it cannot
        // serve range reads side by side.
        co_await render->openCustom(size, provider, read, nullptr, {}, {}, fetch.cloud && !fetch.cloud->capabilities().sideBySideRangeReads);
        fetch.throwIfCancelled();
        if (render->pageCount() > 0) {
            const std::optional<QImage> page = co_await render->renderPage(0, StreamMetadataService::pdfCoverWidth);
            fetch.throwIfCancelled();
            if (page && !page->isNull()) {
                // Encoding runs through the pool because compressing a full page image would hold
                // up the calling thread.
                QByteArray png = co_await runOnPool(&encodePngOnPool, *page);
                if (!png.isEmpty()) {
                    cover = std::move(png);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and on failure alike, so the renderer is closed before either outcome
    // leaves this function.
    co_await render->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return cover;
}

QCoro::Task<StreamMetadataResult> fetchStreamPdfMetadata(StreamMetadataFetch fetch, QString fileName, qint64 size,
                                                         QString password, bool reportPasswordRequired)
{
    try {
        const std::optional<QByteArray> png = co_await renderStreamPdfFirstPage(fetch, size, password);
        StreamMetadataResult result = StreamMetadataResult::plain(fileName);
        if (png) {
            result.coverBytes = png;
            result.coverExtension = QStringLiteral("png");
        }
        co_return result;
    } catch (const PdfEngineError& error) {
        // Errors other than a refused password follow the usual rule: thrown on in strict mode or
        // when cancelled, otherwise the plain result.
        if (!error.passwordRefused()) {
            if (fetch.mustPropagate(std::current_exception())) {
                throw;
            }
        } else if (!password.isEmpty() || reportPasswordRequired) {
            // Reported when a given password failed, or when the caller asked to be told. With no
            // password and no such request, a protected PDF ends as the plain result, even in
            // strict mode. The catch below does not see this exception, since handlers of one try
            // do not catch each other's throws.
            throw StreamMetadataPasswordException();
        }
    } catch (...) {
        if (fetch.mustPropagate(std::current_exception())) {
            throw;
        }
    }
    co_return StreamMetadataResult::plain(fileName);
}

QCoro::Task<StreamMetadataResult> fetchStreamThumbnailMetadata(StreamMetadataFetch fetch, QString fileName,
                                                               QString thumbnailUrl)
{
    try {
        std::shared_ptr<CloudInterface> store = fetch.cloud;
        const std::optional<QByteArray> bytes = co_await store->fetchThumbnailBytes(thumbnailUrl, fetch.token);
        fetch.throwIfCancelled();
        if (bytes && !bytes->isEmpty()) {
            // The reply counts as a cover only when its bytes are a known image type, so an error
            // page sent in place of a picture is dropped. The result then has no coverBytes, which
            // tells the caller to go on and render the PDF itself.
            if (const std::optional<QString> type = BookMetadataParser::detectImageType(*bytes)) {
                StreamMetadataResult result = StreamMetadataResult::plain(fileName);
                result.coverBytes = bytes;
                result.coverExtension = type;
                co_return result;
            }
        }
    } catch (...) {
        if (fetch.mustPropagate(std::current_exception())) {
            throw;
        }
    }
    co_return StreamMetadataResult::plain(fileName);
}

// Tries the whole window first, then without its last one, two and three bytes. If a window ends
// two bytes into a three-byte character and the decoder refuses it, the attempt with two bytes cut
// can succeed.
QString decodeTxtOnPool(QByteArray bytes)
{
    // The window may end inside a character of a multi-byte charset, which no strict
    // decoder takes: the last bytes of a cut character go (a character is at most four).
    for (int cut = 0;; ++cut) {
        try {
            return Chardet::autoDecode(bytes.chopped(std::min<qsizetype>(cut, bytes.size()))).text;
        } catch (const FormatError&) {
            // After three bytes cut the fault is not a split character, so the error goes on. The
            // size test stops the loop on inputs shorter than that, where cutting more would
            // change nothing.
            if (cut >= 3 || bytes.size() <= cut) {
                throw;
            }
        }
    }
}

QCoro::Task<StreamMetadataResult> fetchStreamTxtMetadata(StreamMetadataFetch fetch, QString fileName)
{
    // The range is asked for without looking at the file's size, so a short file depends on the
    // connector answering with what there is.
    const QByteArray head = co_await fetch.read(0, StreamMetadataService::txtWindow - 1);
    fetch.throwIfCancelled();
    // A server that ignores ranges sends the whole file: only the window is decoded.
    const QString text = co_await runOnPool(&decodeTxtOnPool, head.left(StreamMetadataService::txtWindow));
    fetch.throwIfCancelled();
    const RecognitionRegexService rules;
    const std::optional<TxtParsedMetadata> parsed = co_await rules.parseTxtMetadata(text, fileName);
    // Starts empty, not from the plain result: when no rule matches, or cleaning leaves nothing of
    // the title, the title is unset and the caller has to fall back itself.
    StreamMetadataResult result;
    if (parsed) {
        result.title = StreamMetadataService::cleanTxtTitle(parsed->title);
        result.author = parsed->author;
    }
    co_return result;
}

std::optional<QVariantMap> parseMobiHeaderOnPool(QByteArray bytes)
{
    return BookMetadataParser::parseMobiHeader(bytes);
}

using MobiImage = std::optional<std::pair<QByteArray, QString>>;

// `window` is the start of the file already read: a record inside it costs no request.
QCoro::Task<MobiImage> readStreamMobiImageRecord(StreamMetadataFetch fetch, qint64 index, QList<qint64> offsets,
                                                 std::optional<qint64> fileSize, QByteArray window)
{
    try {
        // The index is computed from header values of the file, so it may lie outside the table;
        // that means no image, not an error.
        if (index < 0 || index >= offsets.size()) {
            co_return std::nullopt;
        }
        const qint64 start = offsets[index];
        qint64 end = 0;
        // A record ends where the next one starts, and the last one ends with the file. With
        // offsets 100 and 400 and a size of 1000, record 0 is bytes 100..399 and record 1 is
        // 400..999. Without a known size the last record has no end and is skipped.
        if (index + 1 < offsets.size()) {
            end = offsets[index + 1];
        } else if (fileSize) {
            end = *fileSize;
        } else {
            co_return std::nullopt;
        }
        // Offsets that run backwards, empty records and records at or above the size limit are
        // refused before anything is requested.
        if (start < 0 || start >= end || end - start >= StreamMetadataService::maxMobiRecordBytes) {
            co_return std::nullopt;
        }
        QByteArray bytes;
        // A record only partly inside the window is read again in full, not pieced together.
        if (end <= window.size()) {
            bytes = window.mid(start, end - start);
        } else {
            bytes = co_await fetch.read(start, end - 1);
            fetch.throwIfCancelled();
            // Drops whatever a longer reply holds beyond the record's end.
            bytes.truncate(end - start);
        }
        if (const std::optional<QString> type = BookMetadataParser::detectImageType(bytes)) {
            co_return std::make_pair(bytes, *type);
        }
    } catch (...) {
        if (fetch.mustPropagate(std::current_exception())) {
            throw;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<StreamMetadataResult> fetchStreamMobiMetadata(StreamMetadataFetch fetch, std::optional<qint64> fileSize)
{
    // The window is the smaller of mobiWindow and the file's size, or the full mobiWindow when the
    // size is unknown. A size of zero gives the empty result without a request.
    const qint64 window = (!fileSize || *fileSize >= StreamMetadataService::mobiWindow) ? StreamMetadataService::mobiWindow
                                                                                         : *fileSize;
    if (window <= 0) {
        co_return StreamMetadataResult::empty();
    }
    // The reply is trimmed to the window, because the size of head later decides which records
    // need no request.
    const QByteArray head = (co_await fetch.read(0, window - 1)).left(window);
    fetch.throwIfCancelled();
    const std::optional<QVariantMap> header = co_await runOnPool(&parseMobiHeaderOnPool, head);
    if (!header) {
        co_return StreamMetadataResult::empty();
    }
    // Only real strings are taken. Converting any value would turn a number or a missing key into
    // a title or an empty author.
    const auto text = [&](const char* key) -> std::optional<QString> {
        const QVariant value = header->value(QString::fromLatin1(key));
        return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    StreamMetadataResult result;
    result.title = text("title");
    result.author = text("author");
    result.description = text("description");
    const QVariant tags = header->value(QStringLiteral("tags"));
    // The tags may come as a string list or as a list of variants; in the second form, items that
    // are not strings are left out.
    if (tags.typeId() == QMetaType::QStringList) {
        result.tags = tags.toStringList();
    } else if (tags.typeId() == QMetaType::QVariantList) {
        for (const QVariant& tag : tags.toList()) {
            if (tag.typeId() == QMetaType::QString) {
                result.tags.append(tag.toString());
            }
        }
    }
    if (const std::optional<QString> series = text("series")) {
        result.series = series->trimmed();
    }

    const QVariant coverOffset = header->value(QStringLiteral("coverOffset"));
    const qint64 firstImage = header->value(QStringLiteral("firstImageIndex"), qint64(BookMetadataParser::kNoImageIndex))
                                  .toLongLong();
    const qint64 records = header->value(QStringLiteral("numRecords"), 0).toLongLong();
    QList<qint64> offsets;
    for (const QVariant& offset : header->value(QStringLiteral("recordOffsets")).toList()) {
        offsets.append(offset.toLongLong());
    }
    MobiImage cover;
    // The cover offset counts from the first image record: first image 20 and offset 3 name record
    // 23. Without a first image the sum would mean nothing, so this step is passed over and the
    // scan below takes its turn.
    if (coverOffset.isValid() && !coverOffset.isNull() && firstImage != qint64(BookMetadataParser::kNoImageIndex)) {
        cover = co_await readStreamMobiImageRecord(fetch, firstImage + coverOffset.toLongLong(), offsets, fileSize, head);
    }
    if (!cover && records > 0 && !offsets.isEmpty()) {
        // The first image at or after the first image record; the offsets come from the
        // window alone, so the scan ends at the last one it knows.
        qint64 index = firstImage;
        // An absent or out-of-range first image starts the scan at record 1, since record 0 holds
        // the book's header.
        if (firstImage == qint64(BookMetadataParser::kNoImageIndex) || firstImage < 0 || firstImage >= records) {
            index = 1;
        }
        // With 300 records but 250 known offsets, the scan stops after record 249.
        const qint64 end = std::min<qint64>(records, offsets.size());
        // Records that are not images are passed over until one is. Each one outside the window
        // costs a request, which is why cancellation is checked on every turn.
        for (; index < end && !cover; ++index) {
            fetch.throwIfCancelled();
            cover = co_await readStreamMobiImageRecord(fetch, index, offsets, fileSize, head);
        }
    }
    if (cover) {
        result.coverBytes = cover->first;
        result.coverExtension = cover->second;
    }
    co_return result;
}

QCoro::Task<StreamMetadataResult> fetchStreamMetadataGuarded(StreamMetadataFetch fetch, QString fileName,
                                                             std::optional<qint64> fileSize, QString password,
                                                             bool reportPasswordRequired, QString thumbnailUrl,
                                                             bool* rarFlag)
{
    // Keeps the dot and lowers the case, so "Book.CBZ" gives ".cbz". The flag is set right after
    // this, before anything can throw, because the caller reads it while handling the exception.
    const QString extension = [&] {
        const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? QString() : fileName.mid(dot).toLower();
    }();
    *rarFlag = extension == QLatin1String(".rar") || extension == QLatin1String(".cbr");
    fetch.throwIfCancelled();

    if (extension == QLatin1String(".epub")) {
        // An EPUB of unknown size, or of 21 bytes or fewer, leaves the branch and ends as the
        // plain result.
        if (fileSize && *fileSize > 21) {
            StreamMetadataResult result = co_await detail::fetchStreamEpubMetadata(fetch, *fileSize);
            co_return result;
        }
    } else if (*rarFlag) {
        if (fileSize) {
            if (*fileSize < 8) {
                // fetchMetadata passes this exception type on in both modes, so a file too short
                // for RAR is reported and not hidden behind a plain title.
                throw RarArchiveException(RarError::invalidArchive);
            }
            StreamMetadataResult result = co_await detail::fetchStreamRarMetadata(fetch, *fileSize, password,
                                                                                  reportPasswordRequired, std::nullopt, true);
            co_return result;
        }
    } else if (extension == QLatin1String(".cbz") || extension == QLatin1String(".zip")) {
        if (fileSize) {
            ComicArchiveFormat::RangeReader reader = [fetch](qint64 first, qint64 last) { return fetch.read(first, last); };
            // The extension does not settle the format: a .cbz may hold RAR data. The flag follows
            // the probe, so failures of such a book are then treated as RAR failures. The probe's
            // full response is handed on, and the RAR reader is told not to probe again.
            const ComicArchiveFormat::ProbeResult probe = co_await ComicArchiveFormat::probe(fileName, *fileSize, reader);
            fetch.throwIfCancelled();
            *rarFlag = probe.isRar;
            if (probe.isRar) {
                StreamMetadataResult result = co_await detail::fetchStreamRarMetadata(
                    fetch, *fileSize, password, reportPasswordRequired, probe.fullResponse, false);
                co_return result;
            }
            StreamMetadataResult result = co_await detail::fetchStreamArchiveMetadata(
                fetch, *fileSize, password, reportPasswordRequired, std::nullopt, false);
            co_return result;
        }
    } else if (extension == QLatin1String(".mobi") || extension == QLatin1String(".azw3") ||
               extension == QLatin1String(".azw4")) {
        StreamMetadataResult result = co_await fetchStreamMobiMetadata(fetch, fileSize);
        co_return result;
    } else if (extension == QLatin1String(".txt")) {
        StreamMetadataResult result = co_await fetchStreamTxtMetadata(fetch, fileName);
        co_return result;
    } else if (extension == QLatin1String(".pdf")) {
        // The server's thumbnail is used only when no password is involved. Otherwise it would
        // supply a cover without the file being opened, and a wrong or missing password would go
        // unnoticed.
        if (!reportPasswordRequired && password.isEmpty() && !thumbnailUrl.isEmpty()) {
            StreamMetadataResult thumbnail = co_await fetchStreamThumbnailMetadata(fetch, fileName, thumbnailUrl);
            if (thumbnail.coverBytes) {
                co_return thumbnail;
            }
        }
        if (fileSize && *fileSize >= 100) {
            StreamMetadataResult result =
                co_await fetchStreamPdfMetadata(fetch, fileName, *fileSize, password, reportPasswordRequired);
            co_return result;
        }
    }
    // 7z, Markdown, AZW/AZW2 and anything unknown: the name is all there is.
    co_return StreamMetadataResult::plain(fileName);
}

} // namespace

StreamMetadataService::StreamMetadataService(std::shared_ptr<CloudInterface> cloud, bool strictErrors)
    : cloud_(std::move(cloud)), strictErrors_(strictErrors)
{
}

QCoro::Task<StreamMetadataResult> StreamMetadataService::fetchMetadata(QString remotePath, QString fileName,
                                                                       std::optional<qint64> fileSize, QString filePassword,
                                                                       bool reportPasswordRequired, CancelToken cancelToken,
                                                                       QString thumbnailUrl) const
{
    // Connector and strictness are copied here, and the rest of the coroutine works from these
    // copies and its by-value parameters, not from the service's members.
    StreamMetadataFetch fetch{cloud_, strictErrors_, cancelToken, remotePath};
    bool rar = false;
    try {
        StreamMetadataResult result = co_await fetchStreamMetadataGuarded(fetch, fileName, fileSize, filePassword,
                                                                          reportPasswordRequired, thumbnailUrl, &rar);
        co_return result;
    } catch (const RarArchiveException&) {
        throw;
    } catch (const StreamMetadataPasswordException&) {
        throw;
    } catch (...) {
        // For RAR books every error passes, strict or not. A .rar or .cbr name keeps the flag set
        // even if its bytes turn out to be another format.
        if (rar || fetch.mustPropagate(std::current_exception())) {
            throw;
        }
    }
    co_return StreamMetadataResult::plain(fileName);
}

std::optional<QString> StreamMetadataService::cleanTxtTitle(const std::optional<QString>& title)
{
    if (!title) {
        return std::nullopt;
    }
    QString clean;
    clean.reserve(std::min<qsizetype>(title->size(), maxTxtTitleLength));
    // The limit counts UTF-16 units that were kept, so dropped control characters use up none of
    // it. They are removed without a space in their place: "A", tab, "B" becomes "AB".
    for (qsizetype i = 0; i < title->size() && clean.size() < maxTxtTitleLength; ++i) {
        const QChar c = title->at(i);
        if (c.category() == QChar::Other_Control) {
            continue;
        }
        // A pair is kept whole or not at all.
        if (c.isHighSurrogate() && i + 1 < title->size()) {
            // With one unit left, a pair would pass the limit by one, so the title ends one unit
            // short.
            if (clean.size() + 2 > maxTxtTitleLength) {
                break;
            }
            clean.append(c);
            clean.append(title->at(++i));
            continue;
        }
        clean.append(c);
    }
    // Trimmed after the cut, so a space left at the limit goes too; a title of nothing but spaces
    // and control characters becomes none.
    clean = clean.trimmed();
    return clean.isEmpty() ? std::nullopt : std::optional<QString>(clean);
}

// Works on a local folder, so there is no token, password or strictness here, and errors from the
// reader reach the caller as they are.
QCoro::Task<StreamMetadataResult> StreamMetadataService::fetchExtractedMetadata(QString folder)
{
    StreamMetadataResult read = co_await detail::fetchStreamExtractedMetadata(folder);
    co_return read;
}
