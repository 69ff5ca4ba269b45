// Any bytes as a remote PDF's page-tree check reads them: the trailer, classic tables and
// compressed cross-reference streams along /Prev and /XRefStm, object streams, then the
// page-tree walk, all through small blocks as ranged reads would give them.
#include "app/service/pdf_xref_reader.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto read = [&bytes](char* to, qint64 position, qint64 length) {
        std::memcpy(to, bytes.constData() + position, size_t(length));
        return true;
    };
    detail::PdfXrefReader reader(detail::PdfByteSource(read, bytes.size(), 512));
    reader.pageTreeIsDamaged();
    return 0;
}
