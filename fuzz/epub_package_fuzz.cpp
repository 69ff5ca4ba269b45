// Any bytes as the text files of an EPUB held in memory, cut at each 0x1E byte into
// META-INF/container.xml, OEBPS/content.opf, OEBPS/toc.ncx, OEBPS/nav.xhtml and
// OEBPS/text.xhtml. The book is opened (its contents and landmarks read), its sections
// loaded and a few locations resolved.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/publication/memory_publication_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    static const QStringList kNames = {QStringLiteral("META-INF/container.xml"), QStringLiteral("OEBPS/content.opf"),
                                       QStringLiteral("OEBPS/toc.ncx"), QStringLiteral("OEBPS/nav.xhtml"),
                                       QStringLiteral("OEBPS/text.xhtml")};
    const QList<QByteArray> parts = fuzz::parts(data, size);
    QMap<QString, QByteArray> files{{QStringLiteral("mimetype"), QByteArrayLiteral("application/epub+zip")}};
    for (qsizetype i = 0; i < parts.size() && i < kNames.size(); ++i) {
        files.insert(kNames[i], parts[i]);
    }
    try {
        const auto book = runTask(EpubPublication::fromResources(std::make_shared<MemoryPublicationResources>(files)));
        book->toc();
        const auto sections = book->sections();
        for (qsizetype i = 0; i < sections.size() && i < 8; ++i) {
            try {
                runTask(book->loadSection(int(i)));
            } catch (const TarvoError&) {
            }
        }
        for (const QString& location : {QStringLiteral("epubcfi(/6/2!/4/2/1:0)"), QStringLiteral("OEBPS/text.xhtml#a"),
                                        QStringLiteral("epubcfi(/6/4[x]!/4[y]/2,/1:0,/1:3)")}) {
            try {
                runTask(book->resolve(location));
            } catch (const TarvoError&) {
            }
        }
        runTask(book->close());
    } catch (const TarvoError&) {
    }
    return 0;
}
