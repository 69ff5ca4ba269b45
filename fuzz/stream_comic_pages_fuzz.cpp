// Any bytes as a remote comic's page list: the first byte picks MOBI (image records from
// the record table) or EPUB (spine, documents and contents through the remote ZIP reader),
// then the first pages are read, counting the bytes asked of the store. Whatever the book
// claims, the source may fetch no more than a few times the file.
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "fuzz/fuzz_range_cloud.h"
#include "fuzz/fuzz_support.h"

namespace {

QCoro::Task<> openPages(std::shared_ptr<FuzzRangeCloud> cloud, qint64 size, bool mobi)
{
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/fuzz"), size);
    try {
        if (mobi) {
            co_await source->initMobi();
        } else {
            co_await source->initEpub(true);
        }
        for (int i = 0; i < std::min(source->pageCount(), 8); ++i) {
            co_await source->loadImageSync(i);
        }
    } catch (const std::exception&) {
    }
    source->dispose();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fuzz::ensureApplication();
    const bool mobi = data[0] & 1;
    auto cloud = std::make_shared<FuzzRangeCloud>(fuzz::bytes(data + 1, size - 1));
    fuzz::runBlocking(openPages(cloud, static_cast<qint64>(size - 1), mobi));
    const qint64 bound = 4 * 65558 + 64 * static_cast<qint64>(size);
    if (cloud->requested > bound) {
        fprintf(stderr, "fuzz: %lld bytes fetched of a %zu-byte file\n", static_cast<long long>(cloud->requested), size);
        abort();
    }
    return 0;
}
