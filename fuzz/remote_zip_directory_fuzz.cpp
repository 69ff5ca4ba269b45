// Any bytes as a remote ZIP file read by byte ranges: list it, then read its first entries,
// counting the bytes asked of the store. Whatever the archive claims, the reader may fetch
// no more than a few times the file (a tail, one exact directory read, headers, and each
// entry once in a batch and once alone).
#include "app/service/cloud/cloud_interface.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "fuzz/fuzz_range_cloud.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

QCoro::Task<> readArchive(std::shared_ptr<FuzzRangeCloud> cloud, qint64 size)
{
    StreamZipReader reader(cloud, QStringLiteral("/fuzz.zip"), size, CancelToken(), QStringLiteral("secret"));
    try {
        const QList<ZipEntry> entries = co_await reader.getEntries();
        const QList<ZipEntry> first = entries.mid(0, 16);
        co_await reader.readEntries(first);
        for (const ZipEntry& entry : first) {
            co_await reader.readEntry(entry);
        }
    } catch (const TarvoError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    auto cloud = std::make_shared<FuzzRangeCloud>(fuzz::bytes(data, size));
    cloud->reportedSize = static_cast<qint64>(size) + 7; // a size that changed once
    fuzz::runBlocking(readArchive(cloud, static_cast<qint64>(size)));
    const qint64 bound = 2 * StreamZipReader::tailLength + 40 * static_cast<qint64>(size) + 16 * 3 * 30;
    if (cloud->requested > bound) {
        fprintf(stderr, "fuzz: %lld bytes fetched of a %zu-byte file\n", static_cast<long long>(cloud->requested), size);
        abort();
    }
    return 0;
}
