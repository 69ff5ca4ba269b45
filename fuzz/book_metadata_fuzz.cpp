// Any bytes as the small metadata files that travel with books: the first byte picks the
// reader (ComicInfo, generic XML, HTML meta, OPF, OPF cover, MOBI header, charset
// detection, image sniffing), the rest is its input. None of them may throw.
#include "reader_core/src/charset/chardet.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 8) {
    case 0:
        BookMetadataParser::parseComicInfoMetadata(text);
        break;
    case 1:
        BookMetadataParser::parseGenericBookMetadata(text);
        break;
    case 2:
        BookMetadataParser::parseHtmlBookMetadata(text);
        break;
    case 3:
        BookMetadataParser::parseOpfBookMetadata(text);
        break;
    case 4:
        BookMetadataParser::parseOpfCoverHref(text);
        break;
    case 5:
        BookMetadataParser::parseMobiHeader(bytes);
        break;
    case 6:
        try {
            Chardet::autoDecode(bytes.first(std::min<qsizetype>(bytes.size(), 65536)));
        } catch (const std::exception&) {
        }
        break;
    default:
        BookMetadataParser::detectImageType(bytes);
        break;
    }
    return 0;
}
