// Any bytes as a remote EPUB whose metadata is read by ranges: its own listing (tail,
// ZIP64 records, central directory), the container, the package and the cover entries.
// Whatever the archive claims, the reader may fetch no more than the tail, one directory
// read and a few entries, each bounded by the file itself.
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_reading/stream_metadata_readers.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "fuzz/fuzz_range_cloud.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

QCoro::Task<> readEpub(std::shared_ptr<FuzzRangeCloud> cloud, qint64 size, bool strict)
{
    detail::StreamMetadataFetch fetch{cloud, strict, CancelToken(), QStringLiteral("/fuzz.epub")};
    try {
        co_await detail::fetchStreamEpubMetadata(fetch, size);
    } catch (const TarvoError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    if (size < 22) {
        return 0;
    }
    for (const bool strict : {false, true}) {
        auto cloud = std::make_shared<FuzzRangeCloud>(fuzz::bytes(data, size));
        fuzz::runBlocking(readEpub(cloud, static_cast<qint64>(size), strict));
        // The tail, the ZIP64 record, the directory, then at most five entries (container,
        // package, cover page, cover, first image), each a header and its data.
        const qint64 bound = StreamMetadataService::epubTailLength + 56 + 7 * static_cast<qint64>(size) + 5 * 30;
        if (cloud->requested > bound) {
            fprintf(stderr, "fuzz: %lld bytes fetched of a %zu-byte EPUB\n", static_cast<long long>(cloud->requested), size);
            abort();
        }
    }
    return 0;
}
