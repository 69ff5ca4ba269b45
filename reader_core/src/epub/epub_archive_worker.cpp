/*
 * Serves a book's zip entries from a worker that owns the open archive. It first indexes the
 * acceptable file entries, then answers requests one at a time, each reply carrying the id of its
 * request. Plain reads come from the archive or from the inline image cache, while a document read
 * also lets the cache move embedded pictures out to virtual paths. Those paths can be read
 * afterwards, because the same cache lives until the loop ends. A failed request becomes an error
 * reply and the loop goes on.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/document/xml_format_error.h"
#include "reader_core/src/epub/epub_document_parser.h"
#include "reader_core/src/epub/epub_inline_image_cache.h"
#include "reader_core/src/epub/epub_zip_directory_repair.h"
#include "reader_core/src/epub/zip_publication_resources.h"
#include "reader_core/src/zip/zip_entry_error.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// Names that would climb out of the book or start at a root never become entries.
bool isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() >= 2 && name[1] == QLatin1Char(':'))) {
        return false;
    }
    // Only a whole segment counts, with either slash as separator: "a/../b" and "a\..\b" are
    // refused, while "a..b/c" is kept.
    const QStringList segments = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !segments.contains(QStringLiteral(".."));
}

// Turns a zip-level failure into a format error that names the entry, so requesters see one error
// kind for damaged content.
QByteArray extractChecked(const ZipArchive& archive, const ZipEntry& entry)
{
    try {
        return archive.extract(entry);
    } catch (const ZipEntryError&) {
        throw FormatError(QStringLiteral("Corrupt EPUB resource"), entry.name);
    }
}

} // namespace

void runEpubArchiveWorker(WorkerPort& port, WorkerMessage firstMessage)
{
    // Opening happens outside the loop's try, so a failure here leaves the function as an
    // exception and not as a reply.
    ZipArchive archive = ZipArchive::open(firstMessage.toString(), repairEpubZipDirectory);
    QHash<QString, ZipEntry> files;
    QStringList names;
    for (const ZipEntry& entry : archive.entries()) {
        // The first of several entries with the same name wins, and names stays in step with the
        // keys of files.
        if (!entry.isDirectory() && isSafeEntryName(entry.name) && !files.contains(entry.name)) {
            files.insert(entry.name, entry);
            names << entry.name;
        }
    }
    // The cache picks a prefix that none of these names starts with, so a virtual image path
    // cannot collide with an indexed entry.
    EpubInlineImageCache cache(names);
    while (auto message = port.receive()) {
        const QVariantMap request = message->toMap();
        const QVariant id = request.value(QStringLiteral("id"));
        const QString operation = request.value(QStringLiteral("operation")).toString();
        const QString path = request.value(QStringLiteral("path")).toString();
        QVariantMap reply{{QStringLiteral("id"), id}};
        bool stop = false;
        try {
            if (operation == QLatin1String("entries")) {
                QVariantMap sizes;
                for (auto it = files.cbegin(); it != files.cend(); ++it) {
                    sizes.insert(it.key(), it->uncompressedSize);
                }
                reply.insert(QStringLiteral("value"), sizes);
            } else if (operation == QLatin1String("read")) {
                if (cache.isImage(path)) {
                    reply.insert(QStringLiteral("value"), cache.readImage(path));
                } else {
                    const auto it = files.constFind(path);
                    if (it == files.cend()) {
                        throw FormatError(QStringLiteral("Missing EPUB resource"), path);
                    }
                    // Checked before extraction, so an oversized entry is refused without being
                    // inflated.
                    MarkupBounds::checkSectionSize(it->uncompressedSize, path);
                    reply.insert(QStringLiteral("value"), extractChecked(archive, *it));
                }
            } else if (operation == QLatin1String("document")) {
                const auto it = files.constFind(path);
                if (it == files.cend()) {
                    throw FormatError(QStringLiteral("Missing EPUB resource"), path);
                }
                // Bounded by its declared size, which the inflater holds it to.
                MarkupBounds::checkSectionSize(it->uncompressedSize, path);
                // Inflated once: when the rewrite finds no XML, these bytes go as they are.
                QByteArray bytes = extractChecked(archive, *it);
                // Stays empty only when the XML read fails, which selects the plain reply below.
                std::optional<QByteArrayList> rewritten;
                try {
                    rewritten = cache.readDocument(path, bytes);
                    bytes = QByteArray();
                    // The rewrite's buffers are freed by now; this thread's malloc arena
                    // would keep them resident under the parse that comes next.
                    if (it->uncompressedSize >= kTrimmedSectionBytes) {
                        // Trims only if malloc's free bytes grew by more than the default 32 MiB,
                        // so many calls return without trimming.
                        trimFreedHeap();
                    }
                } catch (const XmlFormatError&) {
                    // Not XML: the plain bytes go to the parser, which falls back to HTML.
                }
                if (rewritten) {
                    QVariantMap images;
                    // Covers the pictures of every document rewritten so far, not just this one.
                    const auto sizes = cache.imageSizes();
                    for (auto image = sizes.cbegin(); image != sizes.cend(); ++image) {
                        images.insert(image.key(), image.value());
                    }
                    reply.insert(QStringLiteral("value"),
                                 QVariantMap{{QStringLiteral("pieces"), QVariant::fromValue(std::move(*rewritten))},
                                             {QStringLiteral("entries"), images}});
                } else {
                    reply.insert(QStringLiteral("value"), std::move(bytes));
                }
            } else if (operation == QLatin1String("close")) {
                cache.close();
                archive.close();
                reply.insert(QStringLiteral("value"), QVariant());
                stop = true;
            } else {
                throw StateError(QStringLiteral("Unknown publication resource operation"));
            }
        } catch (const std::exception& error) {
            // The error itself crosses, so the owner throws the same kind and text once.
            reply.insert(QStringLiteral("error"), errorText(error));
            // Must be captured inside the handler, where the current exception is still set.
            reply.insert(QStringLiteral("exception"), QVariant::fromValue(std::current_exception()));
            reply.insert(QStringLiteral("stack"), QString());
        }
        port.send(reply);
        if (stop) {
            break;
        }
    }
    // Also reached when receive yields no message, so the cache's temporary folder is released
    // without a close request.
    cache.close();
    archive.close();
}
