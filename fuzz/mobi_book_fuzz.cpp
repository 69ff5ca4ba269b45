// Any bytes as a MOBI or KF8 book: open it, then read every section, the manifest, the
// table of contents' targets, a few resources and positions.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/mobi/mobi_book.h"

// Each reading step has its own try block, so a TarvoError from one damaged part does not keep the
// later steps from running, while one from opening the book skips them all. An exception of
// another type is not caught here and ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeInput(data, size, QStringLiteral("input.mobi"));
    try {
        const std::unique_ptr<MobiBook> book = MobiBook::open(path);
        try {
            book->manifest();
        } catch (const TarvoError&) {
        }
        // Bounds the work for one input: a book with 1000 sections is read only from index 0 to
        // 63.
        for (qsizetype i = 0; i < book->sections().size() && i < 64; ++i) {
            try {
                book->sectionText(int(i));
            } catch (const TarvoError&) {
            }
        }
        // The links are fixed, so these lookups run even when the input holds no link of its own.
        // Each goes to both calls, whichever kind it is.
        for (const QString& link : {QStringLiteral("kindle:pos:fid:0001:off:0000000000"),
                                    QStringLiteral("kindle:embed:0001"), QStringLiteral("kindle:flow:0001?mime=text/css"),
                                    QStringLiteral("filepos:0000000100")}) {
            try {
                book->target(link);
            } catch (const TarvoError&) {
            }
            try {
                book->resource(link);
            } catch (const TarvoError&) {
            }
        }
        try {
            book->sourceProgress({QStringLiteral("filepos:100"), QStringLiteral("kindle:pos:fid:0000:off:0000000000")});
        } catch (const TarvoError&) {
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
