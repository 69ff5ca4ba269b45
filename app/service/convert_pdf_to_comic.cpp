/*
 * Takes the embedded pictures out of a PDF on a worker thread and gathers their file paths into a
 * ComicBook. convert empties the working folder, starts the worker and waits on a Completer that
 * the worker's signals settle. The worker writes one file per picture, reports progress on the way
 * and closes with a message keyed "result", "locked" or "error", which convert turns into the page
 * list or an exception. The two sides talk only through the start values and these messages, so
 * the keys must match on both.
 */
#include "app/service/convert_pdf_to_comic.h"

#include "app/service/pdf/pdf_engine.h"
#include "app/service/pdf/pdf_image_extractor.h"
#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantList>

#include <exception>
#include <memory>

namespace {

// Start message: [PDF path, folder, reply port, password]. The reply port is the
// worker's own port, so its place stays empty.
void extractionWorker(WorkerPort& port, const QVariant& first)
{
    // A TarvoError or standard exception does not leave the worker: its text is sent under
    // "error", and convert raises it again as a FormatError.
    try {
        const QVariantList start = first.toList();
        if (start.size() != 4) {
            throw ArgumentError(QStringLiteral("The PDF worker needs four start values"));
        }
        const QString folder = start[1].toString();
        // Read here, not on the UI thread, through a window of a few blocks: memory stays
        // the same however large the scan. Not mapped, since a file on a removed drive or
        // cut short meanwhile would then end the app.
        const QString pdfPath = start[0].toString();
        auto file = std::make_unique<QFile>(pdfPath);
        if (!file->open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("Cannot open the PDF"), pdfPath, file->errorString());
        }
        detail::PdfImageExtractor extractor(detail::PdfByteSource(std::move(file)), start[3].toString());
        const auto readFailed = [&pdfPath]() {
            return FileSystemError(QStringLiteral("Cannot read the PDF"), pdfPath,
                                   QStringLiteral("The file became shorter while it was read"));
        };
        // Each picture is written as it comes, so memory holds one page's pictures however
        // many pages there are.
        QStringList paths;
        // Thrown to leave extract early from inside the callback. Its catch is empty because
        // unreadableEncryption() is asked again afterwards and sends the answer.
        struct PdfComicLocked {};
        const auto write = [&](detail::ExtractedImage image) {
            // Streams that stay encrypted would come out as pages of noise.
            if (extractor.unreadableEncryption()) {
                throw PdfComicLocked{};
            }
            if (extractor.readFailed()) {
                throw readFailed();
            }
            const QByteArray& bytes = image.bytes;
            // A JPEG stream starts with FF D8; anything else is named .png. The casts matter
            // because a plain char may be signed, and 0xFF would then compare as -1.
            const bool jpeg = bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8;
            // The number counts the pictures already written, so names run from 1 without gaps:
            // with two paths stored, the next picture is page 3.
            const QString path = folder + u'/'
                + ComicConversionFiles::pageFileName(paths.size() + 1, jpeg ? u".jpg"_qs : u".png"_qs);
            QFile page(path);
            if (!page.open(QIODevice::WriteOnly) || page.write(bytes) != bytes.size()) {
                throw FileSystemError(QStringLiteral("Cannot write an image"), path, page.errorString());
            }
            paths.append(path);
        };
        try {
            extractor.extract(write, [&port](int progress, int total) {
                port.send(QVariantMap{{QStringLiteral("progress"), progress}, {QStringLiteral("total"), total}});
            });
        } catch (const PdfComicLocked&) {
        }
        // Asked again because the callback runs only when a picture arrives: a read that fails
        // after the last picture, or before the first, shows up here. It precedes the empty test,
        // or a truncated file would be reported as having no images.
        if (extractor.readFailed()) {
            throw readFailed();
        }
        if (extractor.unreadableEncryption()) {
            // A key of its own lets convert raise a PdfEngineError here instead of a FormatError.
            port.send(QVariantMap{{QStringLiteral("locked"), QStringLiteral("The PDF's password does not open its pictures")}});
            return;
        }
        if (paths.empty()) {
            port.send(QVariantMap{{QStringLiteral("error"), QStringLiteral("PDF contains no extractable images")}});
            return;
        }
        port.send(QVariantMap{{QStringLiteral("result"), paths}});
    } catch (const TarvoError& error) {
        port.send(QVariantMap{{QStringLiteral("error"), error.message()}});
    } catch (const std::exception& error) {
        port.send(QVariantMap{{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    }
}

} // namespace

const ComicBook& PdfToComicConverter::comicBook() const
{
    if (!comicBook_) {
        throw StateError(QStringLiteral("The comic is not converted yet"));
    }
    return *comicBook_;
}

QCoro::Task<> PdfToComicConverter::convert(QString pdfPath, Progress onProgress, QString password)
{
    extractDir_ = AppPaths::documentsDir() + QStringLiteral("/temp_pdf_extraction");
    // Emptied first so that pages of an earlier run cannot mix with the new ones.
    ComicConversionFiles::removeFolder(extractDir_);
    if (!QDir().mkpath(extractDir_)) {
        throw FileSystemError(QStringLiteral("Cannot create the working folder"), extractDir_);
    }
    comicBook_ = ComicBook(ComicConversionFiles::nameWithoutExtension(pdfPath), QString(), QString());
    // Checked before the worker starts, so a missing file is reported as a FileSystemError; an
    // error sent by the worker would arrive as a FormatError.
    if (!QFileInfo(pdfPath).isFile()) {
        throw FileSystemError(QStringLiteral("Cannot open the PDF"), pdfPath, QStringLiteral("No such file"));
    }

    Completer<QStringList> done;
    auto worker = WorkerThread::start(&extractionWorker, QStringLiteral("pdf comic extraction"),
                                      QVariantList{pdfPath, extractDir_, QVariant(), password});
    // The handlers hold copies of the Completer that settle the same future. The first outcome
    // wins: once it is completed, later messages are dropped, progress included.
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(),
                     [done, onProgress](const QVariant& message) mutable {
                         if (done.isCompleted() || message.metaType() != QMetaType::fromType<QVariantMap>()) {
                             return;
                         }
                         const QVariantMap map = message.toMap();
                         if (map.contains(QStringLiteral("progress"))) {
                             if (onProgress) {
                                 onProgress(map.value(QStringLiteral("progress")).toLongLong(),
                                            map.value(QStringLiteral("total")).toLongLong());
                             }
                         } else if (map.contains(QStringLiteral("result"))) {
                             done.complete(map.value(QStringLiteral("result")).toStringList());
                         } else if (map.contains(QStringLiteral("locked"))) {
                             done.completeError(PdfEngineError(map.value(QStringLiteral("locked")).toString(), true));
                         } else if (map.contains(QStringLiteral("error"))) {
                             done.completeError(FormatError(map.value(QStringLiteral("error")).toString()));
                         }
                     });
    QObject::connect(worker.get(), &WorkerThread::failed, worker.get(), [done](const QString& text) mutable {
        if (!done.isCompleted()) {
            done.completeError(FormatError(text));
        }
    });
    // Last resort for a worker that ends without an answer; without it the await below would never
    // resume.
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [done]() mutable {
        if (!done.isCompleted()) {
            done.completeError(StateError(QStringLiteral("The PDF worker ended without a result")));
        }
    });
    // A refused password or worker error is thrown here, leaving the book with its name but no
    // pages. The worker is a local of this coroutine, so its handle lives until the wait is over.
    const QStringList paths = co_await done.future();
    comicBook_->imagePaths = paths;
    if (!paths.isEmpty()) {
        comicBook_->coverImagePath = paths.front();
    }
}

QCoro::Task<> PdfToComicConverter::cleanUp()
{
    ComicConversionFiles::removeFolder(extractDir_);
    co_return;
}
