// Any bytes as a section: byte 0 picks XHTML, HTML or SVG, the rest is the UTF-8 source.
// The tree is parsed, then walked the ways the reader walks it.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const QString kTypes[] = {QStringLiteral("application/xhtml+xml"), QStringLiteral("text/html"),
                                     QStringLiteral("image/svg+xml")};
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    try {
        const auto document = ReaderDocument::parse(source, QStringLiteral("OEBPS/text.xhtml"), kTypes[data[0] % 3]);
        document->body();
        document->resolveFragment(QStringLiteral("a"));
        for (const ReaderNode* node : document->nodes()) {
            document->contains(node);
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
