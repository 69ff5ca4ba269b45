// Any bytes as a remote EPUB whose metadata is read by ranges: its own listing (tail,
// ZIP64 records, central directory), the container, the package and the cover entries.
// Whatever the archive claims, the reader may fetch no more than the tail, one directory
// read and a few entries, each bounded by the file itself.
#include "app/service/cloud_interface.h"
#include "app/service/stream_reading/stream_metadata_readers.h"
#include "app/service/stream_reading/stream_metadata_service.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

class FuzzEpubCloud : public CloudInterface {
public:
    explicit FuzzEpubCloud(QByteArray file) : file_(std::move(file)) {}
    qint64 requested = 0;

    using CloudInterface::readFileRange;
    QCoro::Task<QByteArray> readFileRange(QString, qint64 start, qint64 end) override
    {
        if (start < 0 || end < start || start >= file_.size()) {
            co_return QByteArray();
        }
        const qint64 last = std::min<qint64>(end, file_.size() - 1);
        requested += last - start + 1;
        co_return file_.mid(start, last - start + 1);
    }
    QCoro::Task<std::optional<CloudFileInfo>> getFileInfo(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> connect(QString, QString, QString) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString) override { co_return {}; }
    QCoro::Task<bool> checkFileExist(QString) override { co_return true; }
    QCoro::Task<> createFolder(QString) override { co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<QByteArray> downloadFileToBytes(QString) override { co_return {}; }
    QCoro::Task<> deleteFile(QString) override { co_return; }
    QCoro::Task<> renameFile(QString, QString) override { co_return; }

private:
    QByteArray file_;
};

QCoro::Task<> readEpub(std::shared_ptr<FuzzEpubCloud> cloud, qint64 size, bool strict)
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
        auto cloud = std::make_shared<FuzzEpubCloud>(fuzz::bytes(data, size));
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
