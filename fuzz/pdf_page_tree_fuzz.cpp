// Any bytes as a remote PDF's page-tree check reads them: the trailer, classic tables and
// compressed cross-reference streams along /Prev and /XRefStm, object streams, then the
// page-tree walk, all through small blocks as ranged reads would give them, with the kids'
// spans the walk tells for fetching ahead checked to lie in the file. The same bytes
// then go through a chain of the object streams' filters, picked by the first byte.
#include "app/service/pdf/pdf_stream_filters.h"
#include "app/service/pdf/pdf_xref_reader.h"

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
    qint64 told = 0;
    reader.setPrefetch([&told, size](std::vector<PdfByteSpan> spans) {
        for (const PdfByteSpan& span : spans) {
            if (span.position < 0 || span.length <= 0 || span.length > qint64(size) - span.position) {
                __builtin_trap();
            }
        }
        told += qint64(spans.size());
    });
    const bool damaged = reader.pageTreeIsDamaged();
    // Each listed object is told once at most.
    if (told > reader.entryCount()) {
        __builtin_trap();
    }
    // The same walk taken page by page, as a remote file's pages are asked for, meets the
    // same pages and the same verdict, and tells no more.
    detail::PdfXrefReader stepped(detail::PdfByteSource(read, bytes.size(), 512));
    qint64 steppedTold = 0;
    stepped.setPrefetch([&steppedTold](std::vector<PdfByteSpan> spans) { steppedTold += qint64(spans.size()); });
    const int jump = size > 1 ? 1 + data[1] % 7 : 1;
    bool steppedDamaged = false;
    for (int page = 0; page <= int(reader.pages().size()) + jump && !steppedDamaged; page += jump) {
        steppedDamaged = stepped.pageTreeIsDamagedThrough(page);
    }
    steppedDamaged = stepped.pageTreeIsDamaged();
    if (steppedTold > stepped.entryCount()) {
        __builtin_trap();
    }
    // (A walk that ran out of its scan budget answers "not damaged" wherever it stopped.)
    if (!reader.gaveUp() && !stepped.gaveUp() &&
        (steppedDamaged != damaged || (!damaged && stepped.pages() != reader.pages()))) {
        __builtin_trap();
    }

    static const char* const filters[] = {"/AHx", "/A85", "/Fl", "/LZW", "/RL"};
    static const char* const parms[] = {"null", "<< /Predictor 12 /Columns 7 >>", "<< /Predictor 2 /Colors 3 >>",
                                        "<< /EarlyChange 0 >>"};
    const unsigned pick = size > 0 ? data[0] : 0;
    QByteArray dict = "<< /Filter [";
    QByteArray parmList = " /DecodeParms [";
    for (unsigned k = 0; k < 1 + pick % 3; ++k) {
        dict += filters[(pick / 3 + k * 7) % 5];
        dict += ' ';
        parmList += parms[(pick / 16 + k) % 4];
        parmList += ' ';
    }
    dict += "]" + parmList + "] >>";
    qint64 steps = 0;
    const std::optional<QByteArray> decoded = detail::PdfStreamFilters::decode(bytes.mid(1), dict, 1 << 20, {}, &steps);
    if (decoded && decoded->size() > (1 << 20)) {
        __builtin_trap();
    }
    return 0;
}
