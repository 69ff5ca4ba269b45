// Any bytes as a PDF whose images are taken for a comic: the object scan, object streams,
// the security handler (byte 0 picks no password, the user's or the owner's), page-tree
// walks and the stream filters and predictors behind every image.
#include "app/service/pdf/pdf_image_extractor.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static const QString passwords[] = {QString(), QStringLiteral("user"), QStringLiteral("owner")};
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        detail::PdfImageExtractor extractor(bytes, passwords[data[0] % 3]);
        extractor.extract();
    } catch (const std::exception&) {
        // An unreadable page tree throws; every other fault must not.
    }
    return 0;
}
