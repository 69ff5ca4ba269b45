// Any bytes as a remote ZIP file read by byte ranges: list it, then read its first entries,
// counting the bytes asked of the store. Whatever the archive claims, the reader may fetch
// no more than a few times the file (a tail, one exact directory read, headers, and each
// entry once in a batch and once alone).
#include "app/service/cloud_interface.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"

namespace {

class FuzzRangeCloud : public CloudInterface {
public:
    explicit FuzzRangeCloud(QByteArray file) : file_(std::move(file)) {}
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
    QCoro::Task<std::optional<CloudFileInfo>> getFileInfo(QString) override
    {
        CloudFileInfo info;
        info.size = file_.size() + 7; // a size that changed once
        co_return info;
    }
    QCoro::Task<bool> connect(QString, QString, QString) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString) override { co_return {}; }
    QCoro::Task<bool> checkFileExist(QString) override { co_return true; }
    QCoro::Task<> createFolder(QString) override { co_return; }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { co_return; }
    QCoro::Task<QByteArray> downloadFileToBytes(QString) override
    {
        const QByteArray copy = file_;
        co_return copy;
    }
    QCoro::Task<> deleteFile(QString) override { co_return; }
    QCoro::Task<> renameFile(QString, QString) override { co_return; }

private:
    QByteArray file_;
};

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
    fuzz::runBlocking(readArchive(cloud, static_cast<qint64>(size)));
    const qint64 bound = 2 * StreamZipReader::tailLength + 40 * static_cast<qint64>(size) + 16 * 3 * 30;
    if (cloud->requested > bound) {
        fprintf(stderr, "fuzz: %lld bytes fetched of a %zu-byte file\n", static_cast<long long>(cloud->requested), size);
        abort();
    }
    return 0;
}
