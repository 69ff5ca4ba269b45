// Any bytes as a remote comic's page list: the first byte picks MOBI (image records from
// the record table) or EPUB (spine, documents and contents through the remote ZIP reader),
// then the first pages are read, counting the bytes asked of the store. Whatever the book
// claims, the source may fetch no more than a few times the file.
#include "app/service/cloud_interface.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "fuzz/fuzz_support.h"

namespace {

class FuzzComicCloud : public CloudInterface {
public:
    explicit FuzzComicCloud(QByteArray file) : file_(std::move(file)) {}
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

QCoro::Task<> openPages(std::shared_ptr<FuzzComicCloud> cloud, qint64 size, bool mobi)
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
    auto cloud = std::make_shared<FuzzComicCloud>(fuzz::bytes(data + 1, size - 1));
    fuzz::runBlocking(openPages(cloud, static_cast<qint64>(size - 1), mobi));
    const qint64 bound = 4 * 65558 + 64 * static_cast<qint64>(size);
    if (cloud->requested > bound) {
        fprintf(stderr, "fuzz: %lld bytes fetched of a %zu-byte file\n", static_cast<long long>(cloud->requested), size);
        abort();
    }
    return 0;
}
