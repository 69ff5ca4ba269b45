/*
 * Checks how comic pages are recognised, converted to PNG or JPEG, cached and turned into image
 * sources for the reader. Test pictures are mostly encoded in memory, passed to the decoder
 * service and measured by the size, colour or signature of what comes back. The service keeps its
 * cache and its conversion counter in static state, so the test fixture clears it before each of
 * its tests. The counter is what shows whether a result came from the cache, from a conversion
 * already under way or from new work. The last test stands apart and measures how many jobs the
 * conversion pool lets run together.
 */
#include "app/service/comic_image_decoder_service.h"
#include "app/service/compatible_comic_image_provider.h"
#include "app/service/image_conversion_pool.h"
#include "app/service/reader_resize_image.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

using Service = ComicImageDecoderService;

namespace {

// Makes a picture of one colour without a file on disk. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; if no writer exists for the format, the test
// goes on with whatever bytes there are.
QByteArray encoded(QSize size, const char* format, QColor color = QColor(200, 40, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

QByteArray decoderFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_pipeline/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Taking ints lets callers write 0xFF, which would be a narrowing error in a list of signed chars.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values) {
        bytes.append(char(v));
    }
    return bytes;
}

// An "ftyp" box of `size` bytes with the major brand and the given brands at the given offsets.
QByteArray ftyp(const char* major, std::vector<std::pair<int, const char*>> brands, int size = 72)
{
    // Bytes 0 to 3, where the format keeps the box length, stay zero, so detection is tested on
    // the brands alone.
    QByteArray bytes(size, '\0');
    bytes.replace(4, 4, "ftyp");
    bytes.replace(8, 4, major);
    // The explicit length is needed: read as a C string this would be empty, and the four bytes
    // would be removed instead of zeroed.
    bytes.replace(12, 4, "\0\0\0\0", 4);
    for (const auto& [at, brand] : brands) {
        // A brand must have exactly four characters and end within the size, or the array changes
        // length and later offsets no longer fit.
        bytes.replace(at, 4, brand);
    }
    return bytes;
}

QImage decodedPng(const std::optional<QByteArray>& png)
{
    // A missing or wrong result is recorded here and the helper still returns, giving a null image
    // whose size then fails the caller's comparison too.
    EXPECT_TRUE(png && png->startsWith("\x89PNG"));
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

class ComicImageDecoderServiceTest : public ::testing::Test {
protected:
    // Several tests reuse short keys such as "a" and expect byte totals or conversion counts of
    // exactly 0 or 1, so nothing may carry over from the test before.
    void SetUp() override { Service::clearCacheForTesting(); }
};

} // namespace

TEST_F(ComicImageDecoderServiceTest, TellsTheTypeFromTheFirstBytes)
{
    // Rows come in pairs around a limit. Three JPEG bytes are too few and four are enough; PNG
    // needs its whole eight-byte signature. A brand at offset 60 is still found, one at 64 is not,
    // and cutting the data to 63 bytes breaks the brand at 60, which needs bytes 60 to 63.
    // Literals with zeros inside carry their length so that they are not cut short.
    const std::vector<std::pair<QByteArray, std::optional<QString>>> rows = {
        {bytesOf({0xFF, 0xD8, 0xFF}), std::nullopt},
        {bytesOf({0xFF, 0xD8, 0xFF, 0x00}), QStringLiteral("jpg")},
        {bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}), std::nullopt},
        {bytesOf({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), QStringLiteral("png")},
        {QByteArray("GIF89a"), QStringLiteral("gif")},
        {QByteArray("BM\0\0", 4), QStringLiteral("bmp")},
        {QByteArray("RIFF\0\0\0\0WEBP", 12), QStringLiteral("webp")},
        {QByteArray("RIFF\0\0\0\0WAVE", 12), std::nullopt},
        {ftyp("avif", {}), QStringLiteral("avif")},
        {ftyp("avis", {}), QStringLiteral("avif")},
        // A major brand of "mif1" with "avif" among the compatible brands is AVIF, not HEIC.
        {ftyp("mif1", {{16, "miaf"}, {20, "avif"}}), QStringLiteral("avif")},
        {ftyp("mif1", {{16, "heic"}}), std::nullopt},
        {ftyp("heic", {{60, "avif"}}), QStringLiteral("avif")},
        {ftyp("heic", {{64, "avif"}}), std::nullopt},
        {ftyp("heic", {{60, "avif"}}).left(63), std::nullopt},
        {QByteArray("\0\0\0\0ftyp", 8), std::nullopt},
    };
    // The hex dump names the failing row, since most of these bytes cannot be printed.
    for (const auto& [bytes, type] : rows) {
        EXPECT_EQ(Service::detectImageType(bytes), type) << bytes.toHex().toStdString();
    }
    EXPECT_EQ(Service::detectImageType(decoderFixture(QStringLiteral("page.avif"))), QStringLiteral("avif"));
}

TEST_F(ComicImageDecoderServiceTest, PathsAreJudgedByTheirLastExtensionInAnyCase)
{
    // The flags are WebP, then AVIF. A name that is only ".webp" has no extension, a dot in a
    // folder name does not count, and of "001.png.webp" only the last part does.
    const std::vector<std::tuple<QString, bool, bool>> rows = {
        {QStringLiteral("/c/001.webp"), true, false},   {QStringLiteral("/c/001.WebP"), true, false},
        {QStringLiteral("/c/001.AVIF"), false, true},   {QStringLiteral("/c/.webp"), false, false},
        {QStringLiteral("/c.webp/001.png"), false, false}, {QStringLiteral("/c/001.png.webp"), true, false},
        {QStringLiteral("001"), false, false},
    };
    for (const auto& [path, webp, avif] : rows) {
        EXPECT_EQ(Service::isWebpPath(path), webp) << path.toStdString();
        EXPECT_EQ(Service::isAvifPath(path), avif) << path.toStdString();
        EXPECT_EQ(Service::shouldNormalizePath(path), webp || avif) << path.toStdString();
    }
    EXPECT_FALSE(Service::shouldNormalizePath(std::nullopt));
    EXPECT_FALSE(Service::shouldNormalizeBytes(std::nullopt));
    EXPECT_FALSE(Service::shouldNormalizeBytes(QByteArray()));
    EXPECT_TRUE(Service::shouldNormalizeBytes(encoded({8, 8}, "WEBP")));
}

TEST_F(ComicImageDecoderServiceTest, KeysNameTheWidthOnlyWhenItIsOneOrMore)
{
    // No width, 0 and -3 share the bare key because all of them mean full size. If they had keys
    // of their own, the same picture would be stored more than once.
    EXPECT_EQ(Service::cacheKeyForNormalized(QStringLiteral("k"), std::nullopt), QStringLiteral("k"));
    EXPECT_EQ(Service::cacheKeyForNormalized(QStringLiteral("k"), 0), QStringLiteral("k"));
    EXPECT_EQ(Service::cacheKeyForNormalized(QStringLiteral("k"), -3), QStringLiteral("k"));
    EXPECT_EQ(Service::cacheKeyForNormalized(QStringLiteral("k"), 300), QStringLiteral("k|target-width:300"));

    // Bytes keys follow the content, never the buffer: a page freed and another one
    // allocated at its address must not find the first one's picture.
    const QByteArray a = encoded({8, 8}, "PNG");
    // Built from pointer and length to force a copy. Plain assignment would share the buffer and
    // make the comparison below meaningless.
    const QByteArray sameContent(a.constData(), a.size());
    const QByteArray other = encoded({8, 8}, "PNG", Qt::blue);
    // Confirms the premise that the two arrays lie at different addresses.
    EXPECT_NE(a.constData(), sameContent.constData());
    EXPECT_EQ(Service::bytesCacheKey(a), Service::bytesCacheKey(sameContent));
    EXPECT_NE(Service::bytesCacheKey(a), Service::bytesCacheKey(other));
    // The detected type opens the key and the byte count closes it.
    EXPECT_TRUE(Service::bytesCacheKey(a).startsWith(QStringLiteral("bytes:png:")));
    EXPECT_TRUE(Service::bytesCacheKey(a).endsWith(QLatin1Char(':') + QString::number(a.size())));
}

TEST_F(ComicImageDecoderServiceTest, ByteCacheEvictsTheLeastRecentlyUsedFirst)
{
    // Three entries of this size just fit. Integer division leaves them at most two bytes under
    // the limit, so a fourth has to push one out.
    constexpr qsizetype third = Service::kCacheLimitBytes / 3;
    Service::putCacheForTesting(QStringLiteral("a"), QByteArray(third, 'a'));
    Service::putCacheForTesting(QStringLiteral("b"), QByteArray(third, 'b'));
    Service::putCacheForTesting(QStringLiteral("c"), QByteArray(third, 'c'));
    // Reading counts as use. The order from oldest to newest changes from a, b, c to b, c, a,
    // which makes b the one to go when d arrives.
    ASSERT_TRUE(Service::getCached(QStringLiteral("a"), std::nullopt)); // a is now the most recent
    Service::putCacheForTesting(QStringLiteral("d"), QByteArray(third, 'd'));
    EXPECT_FALSE(Service::getCached(QStringLiteral("b"), std::nullopt));
    EXPECT_TRUE(Service::getCached(QStringLiteral("a"), std::nullopt));
    // Exactly one entry left: a, c and d remain.
    EXPECT_EQ(Service::cachedBytesForTesting(), 3 * third);
    // Storing under a present key replaces its bytes and its share of the total.
    Service::putCacheForTesting(QStringLiteral("a"), QByteArray(10, 'x'));
    // The old share of a is taken off before the 10 new bytes are added, leaving c, d and 10.
    // Adding without subtracting would let the total drift upwards and evict too early.
    EXPECT_EQ(Service::cachedBytesForTesting(), 2 * third + 10);
    // An entry beyond the limit empties the cache, itself included.
    Service::putCacheForTesting(QStringLiteral("huge"), QByteArray(200LL * 1024 * 1024, 'h'));
    EXPECT_EQ(Service::cachedBytesForTesting(), 0);
    EXPECT_FALSE(Service::getCached(QStringLiteral("huge"), std::nullopt));
}

TEST_F(ComicImageDecoderServiceTest, NormalisingLeavesOtherPicturesAlone)
{
    const QByteArray jpeg = encoded({40, 30}, "JPEG");
    const std::optional<QByteArray> same = runTask(Service::normalizeBytes(jpeg, QString()));
    ASSERT_TRUE(same);
    // Equal addresses show that the JPEG was handed back as it came, neither copied nor encoded
    // again.
    EXPECT_EQ(same->constData(), jpeg.constData());
    EXPECT_EQ(Service::cachedBytesForTesting(), 0);
    // Passing a picture through must not cost a conversion or a cache entry.
    EXPECT_EQ(Service::conversionsStartedForTesting(), 0);

    // A ".WEBP" path converts whatever the bytes are.
    const QImage converted = decodedPng(runTask(Service::normalizeBytes(jpeg, QString(), QStringLiteral("/c/7.WEBP"))));
    EXPECT_EQ(converted.size(), QSize(40, 30));
    // With an empty key the result is stored under the path.
    EXPECT_TRUE(Service::getCached(QStringLiteral("/c/7.WEBP"), std::nullopt));
}

TEST_F(ComicImageDecoderServiceTest, WebpConvertsAtItsWidthOncePerKey)
{
    const QByteArray webp = encoded({400, 300}, "WEBP");
    // Both calls are made before either result is waited for, so the second meets the first still
    // in progress and has to join it.
    QCoro::Task<std::optional<QByteArray>> first = Service::normalizeBytes(webp, QStringLiteral("p1"), std::nullopt, 100);
    QCoro::Task<std::optional<QByteArray>> second = Service::normalizeBytes(webp, QStringLiteral("p1"), std::nullopt, 100);
    const std::optional<QByteArray> a = runTask(std::move(first));
    const std::optional<QByteArray> b = runTask(std::move(second));
    EXPECT_EQ(Service::conversionsStartedForTesting(), 1);
    ASSERT_TRUE(a && b);
    // The same address in both results means one PNG is shared, not two equal ones.
    EXPECT_EQ(a->constData(), b->constData());
    // The height follows the width: 300 * 100 / 400 = 75.
    EXPECT_EQ(decodedPng(a).size(), QSize(100, 75));
    EXPECT_TRUE(Service::getCached(QStringLiteral("p1"), 100));
    // A result made for one width must not be found as the full-size picture, or a small image
    // would be shown in its place.
    EXPECT_FALSE(Service::getCached(QStringLiteral("p1"), std::nullopt));

    // Width 0 is the full size under the bare key.
    EXPECT_EQ(decodedPng(runTask(Service::normalizeBytes(webp, QStringLiteral("p1"), std::nullopt, 0))).size(), QSize(400, 300));
    EXPECT_TRUE(Service::getCached(QStringLiteral("p1"), std::nullopt));
    // Narrower pictures are never enlarged.
    EXPECT_EQ(decodedPng(runTask(Service::normalizeBytes(webp, QStringLiteral("p2"), std::nullopt, 900))).size(), QSize(400, 300));
}

TEST_F(ComicImageDecoderServiceTest, BytesAfterTheRiffChunkAreIgnored)
{
    const QByteArray webp = encoded({16, 12}, "WEBP", Qt::green);
    // Bytes 4 to 7 of a RIFF file hold, lowest byte first, the length of what follows the first
    // eight bytes. These 37 extra bytes lie beyond that length.
    QByteArray padded = webp + QByteArray(37, '\x7f');
    EXPECT_EQ(Service::trimmedWebp(padded), webp);
    EXPECT_EQ(Service::trimmedWebp(webp), webp);
    QByteArray odd = padded;
    // Setting the lowest bit makes the stated length odd. Such data comes back whole, extra bytes
    // included, instead of being cut at a doubtful place.
    odd[4] = char(odd[4] | 1);
    EXPECT_EQ(Service::trimmedWebp(odd), odd);
    QByteArray tiny = padded;
    // A stated length of 2 cannot even cover the four letters "WEBP", so this is left uncut as
    // well.
    tiny.replace(4, 4, QByteArray("\x02\0\0\0", 4));
    EXPECT_EQ(Service::trimmedWebp(tiny), tiny);
    const QByteArray png = encoded({16, 12}, "PNG");
    // Data that is not WebP is returned unchanged, whatever follows it.
    EXPECT_EQ(Service::trimmedWebp(png + "junk"), png + "junk");

    const QImage image = decodedPng(runTask(Service::normalizeBytes(padded, QStringLiteral("padded"))));
    EXPECT_EQ(image.size(), QSize(16, 12));
    EXPECT_EQ(image.pixelColor(8, 6).green(), 255);
}

TEST_F(ComicImageDecoderServiceTest, AvifConvertsAtFullSizeWhateverTheWidth)
{
    QByteArray avif = decoderFixture(QStringLiteral("page.avif"));
    // Offset 8 is the major brand. With "mif1" there, the file can be recognised as AVIF only
    // through its compatible brands.
    avif.replace(8, 4, "mif1");
    EXPECT_EQ(decodedPng(runTask(Service::normalizeBytes(avif, QStringLiteral("a"), std::nullopt, 16))).size(), QSize(64, 48));
    // The width is ignored for the size but still goes into the key, so a later request for width
    // 16 finds this entry.
    EXPECT_TRUE(Service::getCached(QStringLiteral("a"), 16));
    EXPECT_EQ(runTask(Service::decodeUiImage(avif, QString(), std::nullopt, 16)).size(), QSize(64, 48));
}

TEST_F(ComicImageDecoderServiceTest, HostilePicturesGiveNullAndAreNotCached)
{
    const QByteArray webp = encoded({64, 64}, "WEBP");
    const QByteArray avif = decoderFixture(QStringLiteral("page.avif"));
    // A VP8X header that claims a 16384 x 16384 canvas and carries no frame.
    QByteArray hugeWebp("RIFF\x16\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0\xff\x3f\0\xff\x3f\0", 30);
    QByteArray hugePng = encoded({4, 4}, "PNG");
    // In a PNG, bytes 16 to 19 are the width and 20 to 23 the height, highest byte first;
    // 0x000186A0 is 100000.
    hugePng.replace(16, 8, QByteArray("\0\1\x86\xa0\0\1\x86\xa0", 8)); // 100000 x 100000
    // The names serve as cache keys as well as messages, so they must differ from one another.
    const std::vector<std::pair<const char*, QByteArray>> rows = {
        {"truncated webp", webp.left(webp.size() / 2)},
        {"webp header only", webp.left(20)},
        {"huge webp canvas", hugeWebp},
        {"truncated avif", avif.left(avif.size() / 2)},
        {"avif box only", ftyp("avif", {})},
    };
    // All three entry points must report bad data as an empty result and not by an exception.
    for (const auto& [name, bytes] : rows) {
        EXPECT_EQ(runTask(Service::normalizeBytes(bytes, QString::fromLatin1(name))), std::nullopt) << name;
        EXPECT_TRUE(runTask(Service::decodeUiImage(bytes)).isNull()) << name;
        EXPECT_EQ(runTask(Service::toJpgBytes(bytes, QString::fromLatin1(name))), std::nullopt) << name;
    }
    // This picture is not among the rows because normalizeBytes hands other types such as PNG back
    // unread. Only decoding looks at its size, and it must refuse with and without a target width.
    EXPECT_TRUE(runTask(Service::decodeUiImage(hugePng)).isNull());
    EXPECT_TRUE(runTask(Service::decodeUiImage(hugePng, QString(), std::nullopt, 100)).isNull());
    // Zero bytes match no known signature and still give a null image.
    EXPECT_TRUE(runTask(Service::decodeUiImage(QByteArray(300, '\0'))).isNull());
    EXPECT_EQ(Service::cachedBytesForTesting(), 0);
    // A failed conversion is not remembered: the next call tries again.
    const int before = Service::conversionsStartedForTesting();
    // A stored failure would leave the counter where it was. One more start proves that the
    // conversion ran again.
    EXPECT_EQ(runTask(Service::normalizeBytes(rows[0].second, QString::fromLatin1(rows[0].first))), std::nullopt);
    EXPECT_EQ(Service::conversionsStartedForTesting(), before + 1);
}

TEST_F(ComicImageDecoderServiceTest, DecodesAndConvertsToJpeg)
{
    const QByteArray png = encoded({300, 200}, "PNG");
    // 200 * 150 / 300 = 100, so a target width scales a PNG as well.
    EXPECT_EQ(runTask(Service::decodeUiImage(png, QString(), std::nullopt, 150)).size(), QSize(150, 100));
    EXPECT_EQ(runTask(Service::decodeUiImage(encoded({30, 20}, "WEBP"))).size(), QSize(30, 20));

    const std::optional<QByteArray> jpeg = runTask(Service::toJpgBytes(png, QStringLiteral("cover")));
    ASSERT_TRUE(jpeg);
    // The type is read from the result itself, as a PNG passed through unchanged would have the
    // right size too.
    EXPECT_EQ(Service::detectImageType(*jpeg), QStringLiteral("jpg"));
    EXPECT_EQ(QImage::fromData(*jpeg).size(), QSize(300, 200));
    const std::optional<QByteArray> small = runTask(Service::toJpgBytes(encoded({300, 200}, "WEBP"), QStringLiteral("w"), std::nullopt, 60));
    ASSERT_TRUE(small);
    // A WebP source goes all the way to JPEG in one call and is scaled as well: 200 * 60 / 300 =
    // 40.
    EXPECT_EQ(QImage::fromData(*small).size(), QSize(60, 40));
}

TEST_F(ComicImageDecoderServiceTest, PageSourcesFollowThePathThenTheBytes)
{
    const QByteArray webp = encoded({200, 100}, "WEBP");
    const QByteArray png = encoded({200, 100}, "PNG");
    const QString webpPath = QStringLiteral("/comics/a/001.webp");

    // The path says WebP and the bytes are PNG, and the path wins. The source is only built and
    // not loaded, so the file need not exist.
    std::shared_ptr<ReaderImageSource> fromPath = Service::sourceImageProvider(png, webpPath, 0);
    auto* compatible = dynamic_cast<detail::CompatibleComicImageProvider*>(fromPath.get());
    // Width 0 adds no resize wrapper; otherwise this cast would find the wrapper and give null.
    ASSERT_NE(compatible, nullptr);
    EXPECT_EQ(compatible->cacheKey(), webpPath);

    std::shared_ptr<ReaderImageSource> wrapped = Service::sourceImageProvider(webp, std::nullopt, 120);
    // With a real width the resize source is the outer object and the compatible provider sits
    // inside it.
    auto* resize = dynamic_cast<ReaderResizeImage*>(wrapped.get());
    ASSERT_NE(resize, nullptr);
    EXPECT_NE(dynamic_cast<detail::CompatibleComicImageProvider*>(resize->inner().get()), nullptr);
    EXPECT_EQ(runTask(wrapped->load())->nextFrame().image.size(), QSize(120, 60));

    // A negative width is treated like none: no wrapper.
    EXPECT_EQ(dynamic_cast<ReaderResizeImage*>(Service::sourceImageProvider(png, std::nullopt, -1).get()), nullptr);
    EXPECT_EQ(runTask(Service::sourceImageProvider(png)->load())->nextFrame().image.size(), QSize(200, 100));
    EXPECT_EQ(runTask(Service::sourceImageProvider(decoderFixture(QStringLiteral("page.avif")))->load())->size(), QSize(64, 48));
    // With neither bytes nor path there is nothing to show, and the call itself throws before any
    // load begins.
    EXPECT_THROW(Service::sourceImageProvider(std::nullopt, std::nullopt), ArgumentError);

    // Equal sources: same content and width; the width tells them apart.
    const QByteArray copy(webp.constData(), webp.size());
    // Both sides are dereferenced, so this compares values and not pointers.
    EXPECT_EQ(*detail::CompatibleComicImageProvider::memory(webp, 100), *detail::CompatibleComicImageProvider::memory(copy, 100));
    EXPECT_FALSE(*detail::CompatibleComicImageProvider::memory(webp, 100) == *detail::CompatibleComicImageProvider::memory(webp, 200));
}

TEST_F(ComicImageDecoderServiceTest, WebpThePlatformCannotReadShowsThroughOneConversion)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("002.webp"));
    {
        // The inner block closes the file, which writes out its buffer before the provider reads
        // the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encoded({80, 40}, "WEBP"));
    }
    // A decode step that refuses WebP, as a platform without a WebP reader would.
    std::shared_ptr<std::vector<QByteArray>> seen = std::make_shared<std::vector<QByteArray>>();
    // The record is captured as a shared pointer, so copies of this callable all add to the same
    // list.
    const ReaderDecodeStep refusesWebp = [seen](QByteArray bytes, const ReaderCodecFactory& factory) {
        // Four bytes are enough to tell "RIFF" from the PNG signature.
        seen->push_back(bytes.left(4));
        if (Service::isWebpBytes(bytes)) {
            throw FormatError(QStringLiteral("no WebP reader"));
        }
        return factory(std::move(bytes), {});
    };
    const auto source = detail::CompatibleComicImageProvider::file(path, 40);
    // The first attempt is refused, the WebP is converted to PNG, and the second attempt succeeds
    // at 40 * 40 / 80 = 20 pixels high.
    EXPECT_EQ(runTask(source->load(refusesWebp))->nextFrame().image.size(), QSize(40, 20));
    // Exactly two attempts: the original bytes, then the converted ones.
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ(seen->at(1), QByteArray("\x89PNG"));
    EXPECT_EQ(runTask(detail::CompatibleComicImageProvider::file(path, 40)->load(refusesWebp))->size(), QSize(40, 20));
    // The second provider is a new object, yet it finds the first one's PNG in the cache, so the
    // count stays at 1.
    EXPECT_EQ(Service::conversionsStartedForTesting(), 1);

    // Undecodable either way: the second failure reaches the caller.
    const auto broken = detail::CompatibleComicImageProvider::memory(QByteArray("RIFF\x04\0\0\0WEBPjunk", 16), std::nullopt);
    // The stated length of 4 covers only "WEBP", so the chunk holds no picture data for either
    // attempt.
    EXPECT_THROW(runTask(broken->load()), FormatError);
}

TEST(ImageConversionPoolTest, RunsAtMostItsLimitAtOnce)
{
    // The counters are shared pointers because the jobs run on worker threads and each keeps its
    // own reference.
    auto current = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    std::vector<QCoro::Task<QVariant>> jobs;
    // Four jobs more than the limit, so some have to wait for a free place.
    const int count = ImageConversionPool::limit() + 4;
    for (int i = 0; i < count; ++i) {
        jobs.push_back(ImageConversionPool::run(
            [current, most](WorkerPort& port, WorkerMessage) {
                const int now = ++*current;
                int seen = most->load();
                // Raises the maximum without a lock. If another thread changes it first, the
                // failed exchange loads the new value into seen, and the loop ends once that is at
                // least now.
                while (now > seen && !most->compare_exchange_weak(seen, now)) {
                }
                // Keeps a job running long enough to overlap with others; without it too many jobs
                // at once could go unnoticed.
                QThread::msleep(20);
                // Counted down before the answer is sent, so a job that starts on that answer does
                // not count this one as still running.
                --*current;
                port.send(now);
            },
            QStringLiteral("pool-test")));
    }
    // Waiting begins only after all jobs are queued, since waiting inside the first loop would run
    // them one by one.
    for (QCoro::Task<QVariant>& job : jobs) {
        runTask(std::move(job));
    }
    EXPECT_LE(most->load(), ImageConversionPool::limit());
    // Shows that the jobs really ran; a maximum of 0 would also pass the check above.
    EXPECT_GE(most->load(), 1);
    // Each place must be given back once the last result is in, or the pool would slowly run out
    // of them.
    EXPECT_EQ(ImageConversionPool::running(), 0);
}
