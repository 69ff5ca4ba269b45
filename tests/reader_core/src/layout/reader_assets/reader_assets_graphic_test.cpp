/*
 * Covers the picture side of ReaderAssets: loading, decoding at a limited size, caching with
 * reference counts, previews, painting and closing. A test puts encoded files into the fake
 * publication, most of them made here at run time, and requests them through graphic(), which
 * reads, decodes and caches. Expected sizes, cache keys and read counts then show which of these
 * steps took place. A gate on the publication holds a read open where the outcome depends on what
 * happens meanwhile. The last test calls the decoder directly, without a store.
 */
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <avif/avif.h>
#include <webp/encode.h>
#include <zlib.h>

using assets_test::FakePublication;

namespace {

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// RGB32 has no transparency, so a painted pixel of such a picture is fully opaque unless the
// painting itself clips or blends it.
QByteArray png(int width, int height, QColor color = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encoded(image, "PNG");
}

// Writes one PNG chunk: length, type, data, checksum. The length is big-endian and counts the data
// alone, while the checksum covers type and data. An IHDR of 13 bytes thus gets the length bytes
// 0, 0, 0, 13 and a checksum over 17 bytes.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const quint32 length = quint32(data.size());
    png.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    const QByteArray body = QByteArray(type) + data;
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    png.append(body);
    png.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
}

// A PNG whose header claims a picture far larger than its few bytes of data hold.
QByteArray pngBomb(quint32 width, quint32 height)
{
    QByteArray ihdr;
    for (quint32 v : {width, height}) {
        ihdr.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    }
    // Five single bytes after the two sizes of four bytes each bring the header to the 13 bytes
    // that PNG requires.
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    appendChunk(bytes, "IHDR", ihdr);
    // qCompress() puts four bytes with the uncompressed length before the zlib stream. PNG wants
    // the bare stream, so they are cut off.
    appendChunk(bytes, "IDAT", qCompress(QByteArray(1024, '\0')).mid(4));
    appendChunk(bytes, "IEND", {});
    return bytes;
}

struct GraphicStore {
    std::shared_ptr<FakePublication> publication = std::make_shared<FakePublication>();
    std::unique_ptr<ReaderAssets> assets;

    // The size counts graphics, not bytes; a small one lets a test reach eviction with a handful
    // of pictures.
    explicit GraphicStore(int cacheSize = ReaderAssets::kDefaultImageCacheSize)
        : assets(std::make_unique<ReaderAssets>(publication, cacheSize))
    {
    }
};

QImage painted(const ReaderGraphicPtr& graphic, QSize size, ReaderGraphicFit fit = ReaderGraphicFit::contain,
               std::optional<ReaderCornerRadii> radius = std::nullopt)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent, so a pixel with alpha 0 afterwards is one that the graphic did not
    // cover.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    graphic->paint(painter, QRectF(QPointF(), QSizeF(size)), fit, radius);
    return canvas;
}

} // namespace

TEST(ReaderAssetsGraphic, ConcurrentRequestsShareOneLoad)
{
    GraphicStore store;
    store.publication->resources.insert(QStringLiteral("a.png"), png(10, 10));
    // Set before the requests, so that the second one arrives while the first is still waiting for
    // its bytes. Without the gate the first could be finished by then, and the second would merely
    // hit the cache.
    store.publication->gate.emplace();
    auto first = store.assets->graphic(QStringLiteral("a.png"));
    auto second = store.assets->graphic(QStringLiteral("a.png"));
    store.publication->gate->complete();
    const ReaderGraphicPtr a = runTask(std::move(first));
    const ReaderGraphicPtr b = runTask(std::move(second));
    // Both callers hold the same graphic, not two equal decodes of it.
    EXPECT_EQ(a, b);
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("a.png")), 1);
    // Later requests come from the cache.
    EXPECT_EQ(runTask(store.assets->graphic(QStringLiteral("a.png"))), a);
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("a.png")), 1);
}

TEST(ReaderAssetsGraphic, DecodesAtFullOrReducedSize)
{
    GraphicStore store;
    store.publication->resources.insert(QStringLiteral("wide.png"), png(4000, 1000));
    store.publication->resources.insert(QStringLiteral("small.png"), png(300, 200));
    store.publication->resources.insert(QStringLiteral("tall.jpg"), encoded(QImage(500, 2000, QImage::Format_RGB32), "JPEG"));
    struct Case {
        QString source;
        std::optional<int> maxDimension;
        QSize size;
        QSize intrinsic;
    };
    // The limit applies to the longer side and keeps the proportions: 4000 x 1000 at 384 becomes
    // 384 x 96, and 500 x 2000 becomes 96 x 384. A picture already below the limit is not
    // enlarged. The intrinsic size stays that of the file in each case.
    for (const Case& c : {Case{"wide.png", 384, {384, 96}, {4000, 1000}}, Case{"wide.png", std::nullopt, {4000, 1000}, {4000, 1000}},
                          Case{"small.png", 384, {300, 200}, {300, 200}}, Case{"tall.jpg", 384, {96, 384}, {500, 2000}}}) {
        const auto graphic = runTask(store.assets->graphic(c.source, c.maxDimension));
        EXPECT_EQ(graphic->size(), QSizeF(c.size)) << c.source.toStdString();
        EXPECT_EQ(graphic->intrinsicSize(), c.intrinsic) << c.source.toStdString();
        EXPECT_TRUE(graphic->image().has_value());
    }
    // With and without a limit are two entries.
    EXPECT_TRUE(store.assets->cachedKeys().contains(QStringLiteral("wide.png@384")));
    EXPECT_TRUE(store.assets->cachedKeys().contains(QStringLiteral("wide.png@null")));
}

TEST(ReaderAssetsGraphic, DecodesWebpAndAvif)
{
    GraphicStore store;
    QImage pixels(64, 32, QImage::Format_RGBA8888);
    pixels.fill(QColor(0, 0, 255));
    uint8_t* webp = nullptr;
    const size_t webpSize = WebPEncodeLosslessRGBA(pixels.constBits(), 64, 32, int(pixels.bytesPerLine()), &webp);
    ASSERT_GT(webpSize, 0u);
    // This constructor copies the bytes, so the encoder's buffer can be freed right after.
    store.publication->resources.insert(QStringLiteral("a.webp"), QByteArray(reinterpret_cast<const char*>(webp), qsizetype(webpSize)));
    WebPFree(webp);
    const auto full = runTask(store.assets->graphic(QStringLiteral("a.webp")));
    EXPECT_EQ(full->size(), QSizeF(64, 32));
    // The file was encoded without loss, so the colour has to match exactly.
    EXPECT_EQ(full->image()->pixelColor(10, 10), QColor(0, 0, 255));
    // 64 x 32 with a limit of 16 is a quarter of each side: 16 x 8.
    EXPECT_EQ(runTask(store.assets->graphic(QStringLiteral("a.webp"), 16))->size(), QSizeF(16, 8));

    // Comes after the WebP checks, so those have run even where the rest of the test is skipped.
    if (!avifCodecName(AVIF_CODEC_CHOICE_AUTO, AVIF_CODEC_FLAG_CAN_ENCODE)) {
        GTEST_SKIP() << "libavif here has no AV1 encoder to make a test image";
    }
    avifImage* image = avifImageCreate(64, 32, 8, AVIF_PIXEL_FORMAT_YUV444);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    // Points straight at the pixels of the QImage instead of allocating a buffer, so there is no
    // RGB buffer to free later. The conversion to YUV only reads them, which is why the const can
    // be cast away.
    rgb.pixels = const_cast<uint8_t*>(pixels.constBits());
    rgb.rowBytes = uint32_t(pixels.bytesPerLine());
    ASSERT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
    avifEncoder* encoder = avifEncoderCreate();
    avifRWData output = AVIF_DATA_EMPTY;
    ASSERT_EQ(avifEncoderWrite(encoder, image, &output), AVIF_RESULT_OK);
    store.publication->resources.insert(QStringLiteral("a.avif"), QByteArray(reinterpret_cast<const char*>(output.data), qsizetype(output.size)));
    // Freed after the bytes were copied into the publication. Output, encoder and image are
    // separate allocations, each with its own release call.
    avifRWDataFree(&output);
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    const auto avif = runTask(store.assets->graphic(QStringLiteral("a.avif")));
    EXPECT_EQ(avif->size(), QSizeF(64, 32));
    EXPECT_EQ(avif->intrinsicSize(), QSize(64, 32));
    // The picture went through YUV and an encoder with default settings, so blue may be off by up
    // to 7.
    EXPECT_LT(std::abs(avif->image()->pixelColor(10, 10).blue() - 255), 8);
    EXPECT_EQ(runTask(store.assets->graphic(QStringLiteral("a.avif"), 32))->size(), QSizeF(32, 16));
}

TEST(ReaderAssetsGraphic, BadImagesFailAsFormatErrorsAndAreTriedAgain)
{
    GraphicStore store;
    store.publication->resources.insert(QStringLiteral("bomb.png"), pngBomb(100000, 100000));
    store.publication->resources.insert(QStringLiteral("junk.png"), QByteArray("not an image at all"));
    // The text names the claimed size, which can only come from the header, as the data holds no
    // such picture.
    EXPECT_EQ(failureOf(store.assets->graphic(QStringLiteral("bomb.png"))),
              QStringLiteral("FormatException: Cannot decode image bomb.png: Image of 100000 x 100000 pixels exceeds the decoding limit"));
    EXPECT_TRUE(failureOf(store.assets->graphic(QStringLiteral("junk.png"))).startsWith(QStringLiteral("FormatException: Cannot decode image junk.png: ")));
    EXPECT_TRUE(failureOf(store.assets->graphic(QStringLiteral("gone.png"))).contains(QStringLiteral("Missing EPUB resource")));
    // A failed load leaves nothing pending: once the file is there it loads.
    store.publication->resources.insert(QStringLiteral("gone.png"), png(4, 4));
    EXPECT_EQ(runTask(store.assets->graphic(QStringLiteral("gone.png")))->size(), QSizeF(4, 4));
    // One read for the failure and one for the success: neither the error nor the missing file was
    // cached.
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("gone.png")), 2);
}

TEST(ReaderAssetsGraphic, AnImageBeyondTheCapDecodesWhereOnlyItsReducedSizeIsHeld)
{
    // 8200 x 8200 pixels take 269 MB at full size; a JPEG scales while it decodes.
    QFile file(fixturePath(QStringLiteral("reader_assets/large_8200.jpg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    GraphicStore store;
    store.publication->resources.insert(QStringLiteral("large.jpg"), file.readAll());
    // At four bytes a pixel 9000 x 9000 takes 324 MB, more than the JPEG at full size, which is
    // itself refused below.
    store.publication->resources.insert(QStringLiteral("bomb.png"), pngBomb(9000, 9000));
    const auto thumbnail = runTask(store.assets->graphic(QStringLiteral("large.jpg"), 384));
    EXPECT_EQ(thumbnail->size(), QSizeF(384, 384));
    // The size of the file is still reported, although it was never decoded at that size.
    EXPECT_EQ(thumbnail->intrinsicSize(), QSize(8200, 8200));
    EXPECT_EQ(failureOf(store.assets->graphic(QStringLiteral("large.jpg"))),
              QStringLiteral("FormatException: Cannot decode image large.jpg: Image of 8200 x 8200 pixels exceeds the decoding limit"));
    // A PNG decodes whole before it is scaled, so the cap stays on its full size.
    EXPECT_EQ(failureOf(store.assets->graphic(QStringLiteral("bomb.png"), 384)).toStdString(),
              "FormatException: Cannot decode image bomb.png: Image of 9000 x 9000 pixels exceeds the decoding limit");
}

// Walks through the eviction order with room for three graphics. Keys are listed from the least to
// the most recently used.
TEST(ReaderAssetsGraphic, CacheBoundsNeverEvictReferencedGraphics)
{
    GraphicStore store(3);
    QList<ReaderGraphicPtr> graphics;
    for (int i = 0; i < 5; ++i) {
        store.publication->resources.insert(QStringLiteral("%1.png").arg(i), png(2, 2));
    }
    for (int i = 0; i < 3; ++i) {
        graphics.append(runTask(store.assets->graphic(QStringLiteral("%1.png").arg(i))));
    }
    // Touching 0 makes 1 the least recently used, and the fourth graphic evicts it.
    runTask(store.assets->graphic(QStringLiteral("0.png")));
    graphics.append(runTask(store.assets->graphic(QStringLiteral("3.png"))));
    // After 0, 1, 2 and the touch of 0 the order is 1, 2, 0. Adding 3 drops 1 from the front and
    // leaves 2, 0, 3.
    EXPECT_EQ(store.assets->cachedKeys(), (QStringList{"2.png@null", "0.png@null", "3.png@null"}));
    // The list above still holds this pointer, which does not protect it: only retain() counts as
    // a reference.
    EXPECT_FALSE(graphics[1]->image().has_value()) << "an evicted graphic is disposed";

    // All retained (twice in one list counts once): a new graphic leaves four entries.
    store.assets->retain({graphics[0], graphics[2], graphics[3], graphics[3]});
    EXPECT_EQ(store.assets->referenceCount(graphics[3]), 1);
    const auto fourth = runTask(store.assets->graphic(QStringLiteral("4.png")));
    // One above the bound of three: the three older entries are referenced, and the new graphic is
    // not dropped in their place.
    EXPECT_EQ(store.assets->cachedKeys().size(), 4);
    // Releasing trims, but only what is no longer referenced.
    store.assets->release({graphics[2]});
    // Graphic 2 was the only one to lose its reference, and dropping it brings the cache back to
    // three.
    EXPECT_EQ(store.assets->cachedKeys(), (QStringList{"0.png@null", "3.png@null", "4.png@null"}));
    store.assets->release({graphics[2]});  // no reference left: skipped
    EXPECT_EQ(store.assets->referenceCount(graphics[0]), 1);
    EXPECT_TRUE(graphics[0]->image().has_value());
}

// A chapter of thousands of inline pictures keeps every one referenced while it is laid out
// and laid out again: each request, reference and release must cost the cache a few steps,
// not a walk of everything it holds (a walk per picture took minutes on such a chapter).
TEST(ReaderAssetsGraphic, ThousandsOfReferencedGraphicsCostAFewStepsEach)
{
    constexpr int pictures = 6000;
    GraphicStore store;
    const QByteArray tiny = png(2, 2);
    for (int i = 0; i < pictures; ++i) {
        const QString path = QStringLiteral("inline/%1").arg(i);
        store.publication->resources.insert(path, tiny);
        // Marks the path as an inline picture, as isInlineImage() reports it. The last round below
        // relies on the store remembering the sizes of such pictures.
        store.publication->inlineImages.insert(path);
    }
    QList<ReaderGraphicPtr> held;
    // The second pass requests everything again while it is still referenced, and gives each
    // graphic a second reference.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < pictures; ++i) {
            const ReaderGraphicPtr graphic = runTask(store.assets->graphic(QStringLiteral("inline/%1").arg(i)));
            store.assets->retain({graphic});
            held.append(graphic);
        }
    }
    // One entry per distinct path, so this shows that every picture was requested from the
    // publication.
    EXPECT_EQ(store.publication->reads.size(), pictures);
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("inline/0")), 1) << "the second pass finds them cached";
    EXPECT_EQ(store.assets->cachedKeys().size(), pictures) << "referenced graphics are never evicted";
    // Each graphic was retained in two calls, so the list is released twice. Then no references
    // remain, and the cache can shrink to its default bound.
    store.assets->release(held);
    store.assets->release(held);
    EXPECT_EQ(store.assets->cachedKeys().size(), ReaderAssets::kDefaultImageCacheSize);
    // Laid out again once its layout is gone (a count, a return to the chapter): the sizes
    // are known, so no picture is read again.
    for (int i = 0; i < pictures; ++i) {
        const ReaderGraphicPtr graphic = runTask(store.assets->graphic(QStringLiteral("inline/%1").arg(i)));
        EXPECT_EQ(graphic->size(), QSizeF(2, 2));
    }
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("inline/0")), 1);
    EXPECT_EQ(store.publication->reads.value(QStringLiteral("inline/%1").arg(pictures - 1)), 1);
    // The budget is 24 steps a picture over all three rounds, 144000 in total. One walk of 6000
    // entries for each picture would take 36 million in a single round.
    EXPECT_LE(store.assets->cacheSteps(), qint64(24) * pictures);
}

TEST(ReaderAssetsGraphic, PreviewBytes)
{
    GraphicStore store;
    const QByteArray jpeg = encoded(QImage(40, 30, QImage::Format_RGB32), "JPEG");
    store.publication->resources.insert(QStringLiteral("p.jpg"), jpeg);
    store.publication->resources.insert(QStringLiteral("p.svg"),
                                        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.5" height="3.2"><rect width="100%" height="100%" fill="#00ff00"/></svg>)");
    // A raster picture is handed back as the bytes of its file, not encoded again.
    EXPECT_EQ(runTask(store.assets->previewBytes(runTask(store.assets->graphic(QStringLiteral("p.jpg"))))), jpeg);
    const QByteArray preview = runTask(store.assets->previewBytes(runTask(store.assets->graphic(QStringLiteral("p.svg")))));
    const QImage image = QImage::fromData(preview, "PNG");
    // The 10.5 x 3.2 drawing is rounded up to whole pixels, so none of it is cut off.
    EXPECT_EQ(image.size(), QSize(11, 4));
    EXPECT_EQ(image.pixelColor(2, 1), QColor(0, 255, 0));
    // The corner pixel is covered half across and a fifth down, 0.5 x 0.2 = 0.1, so its alpha
    // should be near 26. Stretched to 11 x 4 it would be opaque.
    EXPECT_LT(image.pixelColor(10, 3).alpha(), 64) << "drawn at its own size (the last pixel a tenth covered), not stretched";
}

TEST(ReaderAssetsGraphic, PaintFitsAndRoundsCorners)
{
    struct Case {
        ReaderGraphicFit fit;
        QSizeF source;
        QSizeF destination;
    };
    // A 200 x 100 graphic into 100 x 100.
    for (const Case& c : {Case{ReaderGraphicFit::contain, {200, 100}, {100, 50}}, Case{ReaderGraphicFit::cover, {100, 100}, {100, 100}},
                          Case{ReaderGraphicFit::fill, {200, 100}, {100, 100}}, Case{ReaderGraphicFit::fitHeight, {100, 100}, {100, 100}},
                          Case{ReaderGraphicFit::fitWidth, {200, 100}, {100, 50}}, Case{ReaderGraphicFit::none, {100, 100}, {100, 100}},
                          Case{ReaderGraphicFit::scaleDown, {200, 100}, {100, 50}}}) {
        const auto sizes = ReaderFittedSizes::of(c.fit, {200, 100}, {100, 100});
        EXPECT_EQ(sizes.source, c.source) << int(c.fit);
        EXPECT_EQ(sizes.destination, c.destination) << int(c.fit);
    }

    GraphicStore store;
    QImage halves(200, 100, QImage::Format_RGB32);
    halves.fill(Qt::red);
    // A temporary painter, gone at the end of the statement, so the drawing is finished before the
    // image is encoded.
    QPainter(&halves).fillRect(100, 0, 100, 100, Qt::blue);
    store.publication->resources.insert(QStringLiteral("h.png"), encoded(halves, "PNG"));
    const auto graphic = runTask(store.assets->graphic(QStringLiteral("h.png")));
    const QImage contain = painted(graphic, {100, 100});
    // The band lies from y = 25 to 75, which leaves row 10 above it empty.
    EXPECT_EQ(contain.pixelColor(50, 10).alpha(), 0) << "contain centres a 100 x 50 band";
    // At half scale x = 20 shows source column 40, in the red half, and x = 80 shows column 160,
    // in the blue one.
    EXPECT_EQ(contain.pixelColor(20, 50), QColor(Qt::red));
    EXPECT_EQ(contain.pixelColor(80, 50), QColor(Qt::blue));
    const QImage cover = painted(graphic, {100, 100}, ReaderGraphicFit::cover);
    // The source columns 50 to 150 are shown, so x = 20 is column 70 and x = 80 is column 130.
    // Rows 5 and 95 would be empty with contain.
    EXPECT_EQ(cover.pixelColor(20, 5), QColor(Qt::red)) << "cover shows the middle of the graphic";
    EXPECT_EQ(cover.pixelColor(80, 95), QColor(Qt::blue));
    const QImage rounded = painted(graphic, {100, 100}, ReaderGraphicFit::fill, ReaderCornerRadii::all(30));
    // With a radius of 30 the arc's centre is at (30, 30), and this pixel is about 40 away from
    // it, outside the arc. The next one lies on the straight edge between x = 30 and 70.
    EXPECT_EQ(rounded.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(rounded.pixelColor(50, 2).alpha(), 255);
    QImage untouched(10, 10, QImage::Format_ARGB32_Premultiplied);
    untouched.fill(Qt::transparent);
    QPainter painter(&untouched);
    graphic->paint(painter, QRectF(5, 0, 0, 10));
    // Covers a negative width as well as the zero width above.
    graphic->paint(painter, QRectF(5, 5, -3, 3));
    painter.end();
    EXPECT_EQ(untouched.pixelColor(5, 5).alpha(), 0) << "an empty rectangle paints nothing";
}

TEST(ReaderAssetsGraphic, DisposeClosesTheStoreOnce)
{
    GraphicStore store;
    store.publication->resources.insert(QStringLiteral("a.png"), png(3, 3));
    store.publication->resources.insert(QStringLiteral("b.png"), png(3, 3));
    const auto graphic = runTask(store.assets->graphic(QStringLiteral("a.png")));
    store.assets->retain({graphic});
    // Set after a.png has loaded, so that just the request for b.png is held open.
    store.publication->gate.emplace();
    auto pending = store.assets->graphic(QStringLiteral("b.png"));
    store.assets->dispose();
    // The second call must have no effect.
    store.assets->dispose();
    EXPECT_FALSE(graphic->image().has_value()) << "referenced graphics are disposed too";
    // Opened after dispose(), so the held read ends in a store that is already closed. The request
    // then has to fail with its own message instead of caching a picture.
    store.publication->gate->complete();
    EXPECT_EQ(failureOf(std::move(pending)), QStringLiteral("Bad state: Reader assets closed during image decode"));
    const QString closed = QStringLiteral("Bad state: Reader assets are closed");
    EXPECT_EQ(failureOf(store.assets->graphic(QStringLiteral("a.png"))), closed);
    EXPECT_EQ(failureOf(store.assets->inlineSvg(QStringLiteral("<svg/>"), QStringLiteral("t.xhtml"))), closed);
    EXPECT_EQ(failureOf(store.assets->previewBytes(graphic)), closed);
    // Even an empty list of rules is refused, so the closed state is checked whatever the argument
    // holds.
    EXPECT_EQ(failureOf(store.assets->loadFonts({})), closed);
    EXPECT_TRUE(store.assets->cachedKeys().isEmpty());
}

TEST(ReaderImageDecoder, KeepsTheAllocationCap)
{
    EXPECT_THROW(ReaderImageDecoder::header(pngBomb(20000, 20000)), FormatError);
    // The 1024 bytes of data are too few for this picture as well, yet its header is accepted:
    // header() looks at the claimed size, not at the pixels.
    EXPECT_EQ(ReaderImageDecoder::header(pngBomb(100, 50)), QSize(100, 50));
    // The file itself is tiny and valid. Here the requested output size breaks the cap, so the
    // decoder has to check that too.
    EXPECT_THROW(ReaderImageDecoder::decode(png(4, 4), QSize(100000, 100000)), FormatError);
}
