#include "app/service/pdf/pdf_page_tree_check.h"

#include "app/service/pdf/pdf_blocking_reader.h"
#include "app/service/pdf/pdf_image_extractor.h"
#include "app/service/pdf/pdf_range_read_cache.h"
#include "app/service/pdf/pdf_xref_reader.h"
#include "platform/tarvo_error.h"

#include <QFile>

#include <memory>

namespace {

bool damaged(detail::PdfImageExtractor& reader)
{
    reader.scanForObjects();
    reader.tryDecryptPdf();
    reader.parseObjStreams();
    std::vector<qint64> objects = reader.objectNumbers();
    for (auto it = reader.objStmObjects().cbegin(); it != reader.objStmObjects().cend(); ++it) {
        objects.push_back(it.key());
    }
    try {
        for (const qint64 object : objects) {
            const QByteArray dict = reader.readObjDict(object);
            if (!detail::PdfImageExtractor::hasType(dict, QByteArrayLiteral("Catalog"), true)) {
                continue;
            }
            const std::optional<qint64> pages =
                detail::PdfImageExtractor::resolveRef(detail::PdfImageExtractor::dictVal(dict, QByteArrayLiteral("/Pages")));
            if (pages) {
                reader.collectPages(*pages);
            }
            return false;
        }
    } catch (const detail::PdfPageTreeDamaged&) {
        return true;
    } catch (const std::exception&) {
    }
    return false;
}

} // namespace

bool PdfPageTreeCheck::isDamaged(const QByteArray& bytes)
{
    detail::PdfImageExtractor reader(bytes, QString());
    return damaged(reader);
}

void PdfPageTreeCheck::check(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        return; // the engine says what is wrong with it
    }
    // Read through a window, never mapped: a file cut short or on a drive that goes away
    // while it is read must fail the read, not end the app.
    detail::PdfImageExtractor reader(detail::PdfByteSource(std::move(file)), QString());
    if (damaged(reader) && !reader.readFailed()) {
        throw FormatError(damagedText());
    }
}

bool PdfPageTreeCheck::isDamagedByXref(detail::PdfByteSource source, detail::PdfXrefReader::Prefetch prefetch)
{
    detail::PdfXrefReader reader(std::move(source));
    reader.setPrefetch(std::move(prefetch));
    return reader.pageTreeIsDamaged();
}

std::shared_ptr<detail::PdfXrefReader> PdfPageTreeCheck::check(std::shared_ptr<PdfBlockingReader> reader, qint64 size,
                                                                std::function<void(bool)> waiting)
{
    // Blocks the size of the range cache's, so each read here is one the engine's next
    // reads find cached.
    detail::PdfByteSource source(
        [reader, size, waiting](char* to, qint64 position, qint64 length) {
            if (position < 0 || length > size - position) {
                return false;
            }
            if (waiting) {
                waiting(true);
            }
            const bool whole = reader->read(to, position, length) == length;
            if (waiting) {
                waiting(false);
            }
            return whole;
        },
        size, PdfRangeReadCache::blockSize);
    auto objects = std::make_shared<detail::PdfXrefReader>(std::move(source));
    objects->setPrefetchFirstPage(!reader->prefetchesInTurn());
    objects->setPrefetch([reader, waiting](std::vector<PdfByteSpan> spans) {
        if (waiting) {
            waiting(true);
        }
        reader->prefetch(std::move(spans));
        if (waiting) {
            waiting(false);
        }
    });
    // Only as far as the first page: the engine draws it without the other pages' objects,
    // which lie a picture apart each. The rest is walked as pages are asked for. A link
    // that reads side by side asks for the next pages' objects now, behind the first
    // page's picture (the engine reads the nearest as it opens), and for a batch more once
    // the first page is drawn (QtPdfEngine), so that a jump finds them read without their
    // requests sharing the link and the machine with the first page; one that reads one
    // range at a time would pay a transfer for each.
    checkThrough(*objects, 0);
    if (!reader->prefetchesInTurn()) {
        objects->prefetchNextPages();
    }
    return objects;
}

void PdfPageTreeCheck::checkThrough(detail::PdfXrefReader& objects, std::optional<int> page)
{
    if (page ? objects.pageTreeIsDamagedThrough(*page) : objects.pageTreeIsDamaged()) {
        throw FormatError(damagedText());
    }
}
