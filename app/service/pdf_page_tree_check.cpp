/*
 * Walks a PDF's page tree with the project's own object reader and turns the exception for a
 * damaged tree into a yes or no. The file's bytes are searched for the first catalog, whose /Pages
 * reference starts the walk. Other standard exceptions let the file pass.
 */
#include "app/service/pdf_page_tree_check.h"

#include "app/service/pdf_image_extractor.h"
#include "platform/tarvo_error.h"

#include <QFile>

bool PdfPageTreeCheck::isDamaged(const QByteArray& bytes)
{
    detail::PdfImageExtractor reader(bytes, QString());
    reader.scanForObjects();
    // Object streams of an encrypted file are encrypted too, so this comes before parsing them.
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
                // Called for the exception it may throw; its result is not used.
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

void PdfPageTreeCheck::check(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // the engine says what is wrong with it
    }
    // Mapped, not read: a 100 MB scan costs no copy.
    uchar* mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr;
    // fromRawData copies nothing, so the mapping must outlive bytes; an empty file or a failed map
    // falls back to readAll.
    const QByteArray bytes = mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(file.size()))
                                    : file.readAll();
    const bool damaged = isDamaged(bytes);
    if (damaged) {
        throw FormatError(damagedText());
    }
}
