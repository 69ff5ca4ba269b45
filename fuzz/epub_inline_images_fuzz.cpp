// Any bytes as a large content document read through the inline picture cache: the check
// whether it can go back as it came, the rewrite that moves "data:image/" pictures into
// files, and a second read of the same entry, which must give the same paths or fail as
// corrupt. Every piece handed back is read again as XML.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_inline_image_cache.h"

#include <QXmlStreamReader>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureHome();
    fuzz::ensureApplication();
    const QByteArray bytes = fuzz::bytes(data, size);
    EpubInlineImageCache cache({QStringLiteral("OEBPS/chapter.xhtml")});
    try {
        const QByteArrayList first = cache.readDocument(QStringLiteral("OEBPS/chapter.xhtml"), bytes);
        QXmlStreamReader reader;
        for (const QByteArray& piece : first) {
            reader.addData(piece);
            while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
            }
        }
        const QByteArrayList again = cache.readDocument(QStringLiteral("OEBPS/chapter.xhtml"), bytes);
        if (again.join() != first.join()) {
            __builtin_trap();
        }
        for (const QString& path : cache.imageSizes().keys()) {
            cache.readImage(path);
        }
    } catch (const TarvoError&) {
    }
    cache.close();
    return 0;
}
