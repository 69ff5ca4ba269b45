/*
 * Runs still and animated pictures through the codecs and checks frame sizes, timing and failures.
 * Bytes reach a codec directly or through an image source, optionally with a target width or a
 * size callback, and nextFrame then hands out the decoded frames. Damaged or oversized input has
 * to end in a FormatError, raised either when the codec is made or when the broken frame is
 * reached. Inputs are encoded on the spot, read from fixtures, or patched at fixed byte offsets.
 */
#include "app/service/heif_image_decoder.h"
#include "app/service/reader_image_codec.h"
#include "app/service/reader_image_source.h"
#include "app/service/reader_resize_image.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Encodes a picture of one colour, so a test can pick any size without a fixture. The buffer
// writes straight into the returned array.
QByteArray codecEncoded(QSize size, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// EXPECT is used because ASSERT cannot appear in a function that returns a value; after a failed
// open the result is empty.
QByteArray codecFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_pipeline/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// A PNG whose header claims width x height over a few bytes of data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = codecEncoded({4, 4}, "PNG");
    // The header chunk keeps the width at byte 16 and the height at byte 20, after the 8-byte
    // signature and the chunk's length and type, with the high byte first: 100000 is written as 00
    // 01 86 A0.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char((width >> (24 - 8 * i)) & 0xFF);
        bytes[20 + i] = char((height >> (24 - 8 * i)) & 0xFF);
    }
    return bytes;
}

} // namespace

TEST(ReaderImageCodecTest, DecodesToTheWantedWidthNeverAboveThePicture)
{
    struct Row {
        QSize picture;
        std::optional<int> width;
        QSize frame;
    };
    // A width of 500 gives a height of 1500 * 500 / 1000 = 750, while 2000 is more than the
    // picture has and leaves it alone. For the 1000 x 1 picture the height would come to 0.01, so
    // it is held at 1. No width and a width of 0 both mean full size.
    const std::vector<Row> rows = {
        {{1000, 1500}, 2000, {1000, 1500}},
        {{1000, 1500}, 500, {500, 750}},
        {{1000, 1}, 10, {10, 1}},
        {{1000, 1500}, std::nullopt, {1000, 1500}},
        {{1000, 1500}, 0, {1000, 1500}},
    };
    for (const Row& row : rows) {
        std::unique_ptr<ReaderImageCodec> codec = ReaderImageCodec::fromBytes(codecEncoded(row.picture, "PNG"), row.width);
        // The size is asked for before any frame is decoded and has to agree with the frame that
        // follows. In the failure message -1 stands for no width.
        EXPECT_EQ(codec->size(), row.frame) << row.width.value_or(-1);
        EXPECT_EQ(codec->nextFrame().image.size(), row.frame) << row.width.value_or(-1);
    }
}

TEST(ReaderImageCodecTest, SizeCallbackGivesAHeightOrAnExactSize)
{
    const QByteArray bytes = codecEncoded({1000, 1500}, "PNG");
    // With only a height, the width follows the proportions: 1000 * 300 / 1500 = 200. With both,
    // they are taken as they are, even though 120 x 40 distorts the picture. With neither, the
    // picture keeps its size.
    const std::vector<std::pair<ReaderTargetSize, QSize>> rows = {
        {{std::nullopt, 300}, {200, 300}},
        {{120, 40}, {120, 40}},
        {{std::nullopt, std::nullopt}, {1000, 1500}},
    };
    for (const auto& [target, frame] : rows) {
        std::unique_ptr<ReaderImageCodec> codec =
            ReaderImageCodec::resized(ReaderImageCodec::toolkit(bytes), [target = target](int, int) { return target; });
        // The callback copies target under its own name because a structured binding cannot be
        // captured directly before C++20.
        EXPECT_EQ(codec->nextFrame().image.size(), frame);
    }
}

TEST(ReaderImageCodecTest, AnimatedPictureKeepsItsTimingWhenScaled)
{
    // The same three frames as a GIF (Qt's reader) and as a WebP animation (libwebp's).
    for (const QString& name : {QStringLiteral("anim.gif"), QStringLiteral("anim.webp")}) {
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<ReaderImageCodec> codec = ReaderImageCodec::fromBytes(codecFixture(name), 10);
        EXPECT_EQ(codec->frameCount(), 3);
        // Counts the repeats after the first showing, so 1 means the animation plays twice.
        EXPECT_EQ(codec->repetitionCount(), 1);
        // The fourth entry is the first frame again: after the last frame the codec starts over,
        // with the first frame's own duration.
        const std::vector<std::pair<QRgb, int>> expected = {{qRgb(255, 0, 0), 100}, {qRgb(0, 0, 255), 200},
                                                            {qRgb(0, 128, 0), 300}, {qRgb(255, 0, 0), 100}};
        for (const auto& [color, ms] : expected) {
            const ReaderImageFrame frame = codec->nextFrame();
            EXPECT_EQ(frame.image.size(), QSize(10, 5));
            EXPECT_EQ(frame.duration.count(), ms);
            // A point near the middle of the 10 x 5 frame, away from edges that scaling could
            // blend. The tolerance of 2 allows for rounding in colour conversion.
            const QColor pixel = frame.image.pixelColor(5, 2);
            EXPECT_NEAR(pixel.red(), qRed(color), 2);
            EXPECT_NEAR(pixel.green(), qGreen(color), 2);
            EXPECT_NEAR(pixel.blue(), qBlue(color), 2);
        }
    }
}

TEST(ReaderImageCodecTest, HostileAnimationsFailOrStayWithinTheirCanvas)
{
    const QByteArray gif = codecFixture(QStringLiteral("anim.gif"));
    const QByteArray webp = codecFixture(QStringLiteral("anim.webp"));
    // Replaces as many bytes as it inserts, so everything after the patch keeps its offset and the
    // declared lengths still hold. WebP stores canvas and frame sides minus one in three bytes,
    // low byte first, so ff ff ff means 2^24.
    auto patched = [](QByteArray bytes, int offset, QByteArray with) { return bytes.replace(offset, with.size(), with); };

    // A logical screen or a canvas beyond the pixel limit is refused before it is allocated.
    const std::vector<std::pair<const char*, QByteArray>> refused = {
        {"gif screen of 65535 x 65535", patched(gif, 6, QByteArray("\xff\xff\xff\xff", 4))},
        {"webp canvas of 2^24 x 2^24", patched(webp, 24, QByteArray("\xff\xff\xff\xff\xff\xff", 6))},
        {"webp cut inside its first frame", webp.left(80)},
        {"webp frame bigger than its canvas", patched(webp, 0x3a, QByteArray("\xff\xff\x00\xff\xff\x00", 6))},
    };
    for (const auto& [name, bytes] : refused) {
        EXPECT_THROW(ReaderImageCodec::toolkit(bytes), FormatError) << name;
    }

    // A frame that claims 65535 x 65535 pixels on a 20 x 10 screen is cut to the screen.
    std::unique_ptr<ReaderImageCodec> huge;
    // Refusing the file is as acceptable as cutting the frame; huge then stays null and the loop
    // is skipped. A frame of any other size, or another kind of exception, fails the test.
    try {
        huge = ReaderImageCodec::toolkit(patched(gif, 0x33, QByteArray("\xff\xff\xff\xff", 4)));
    } catch (const FormatError&) {
    }
    if (huge) {
        // One decode more than the three frames, so the return to the first frame is covered too.
        for (int i = 0; i < 4; ++i) {
            try {
                EXPECT_EQ(huge->nextFrame().image.size(), QSize(20, 10));
            } catch (const FormatError&) {
            }
        }
    }

    // A broken second frame fails alone: the first one shows, the next decode reports it.
    QByteArray broken = webp;
    // Overwrites ten bytes, 0x81 to 0x8a, without changing the file's length.
    for (int i = 0x81; i < 0x8b; ++i) {
        broken[i] = char(0xff);
    }
    // Must not throw: making the codec may not depend on the second frame being good.
    std::unique_ptr<ReaderImageCodec> codec = ReaderImageCodec::toolkit(broken);
    EXPECT_EQ(codec->nextFrame().image.size(), QSize(20, 10));
    EXPECT_THROW(codec->nextFrame(), FormatError);
}

TEST(ReaderImageCodecTest, HostileBytesFailAsBadImages)
{
    const QByteArray png = codecEncoded({300, 200}, "PNG");
    const QByteArray jpeg = codecEncoded({300, 200}, "JPEG");
    const QByteArray avif = codecFixture(QStringLiteral("page.avif"));
    // The 33 bytes of the header case are the signature and the whole IHDR chunk, with no picture
    // data after them. The 2^31-1 x 2 case targets the size arithmetic: a pixel count taken in 32
    // signed bits would wrap to -2 and slip under a limit.
    const std::vector<std::pair<const char*, QByteArray>> toolkit = {
        {"empty", QByteArray()},
        {"noise", QByteArray(64, '\x5a')},
        {"png header only", png.left(33)},
        {"png of 100000 x 100000 pixels", pngClaiming(100000, 100000)},
        {"png of 2^31-1 x 2 pixels", pngClaiming(0x7FFFFFFF, 2)},
        {"jpeg header only", jpeg.left(20)},
    };
    for (const auto& [name, bytes] : toolkit) {
        EXPECT_THROW(ReaderImageCodec::toolkit(bytes), FormatError) << name;
        // Asking for a small width must not get round the checks.
        EXPECT_THROW(ReaderImageCodec::fromBytes(bytes, 100), FormatError) << name;
    }
    EXPECT_THROW(ReaderImageCodec::avif(avif.left(avif.size() / 2)), FormatError);
    // The literal is split because a hex escape swallows every hex digit after it, and the f of
    // ftyp is one. The length of 12 keeps the leading zeros; the box claims 0x1c = 28 bytes, more
    // than are there.
    EXPECT_THROW(ReaderImageCodec::avif(QByteArray("\0\0\0\x1c" "ftypavif", 12)), FormatError);
    // A target beyond the pixel limit is refused before anything is drawn.
    EXPECT_THROW(ReaderImageCodec::resized(ReaderImageCodec::toolkit(png),
                                           [](int, int) { return ReaderTargetSize{60000, 60000}; }),
                 FormatError);
}

// A fuzzing find (tests/fixtures/fuzz/comic_image_codec): a HEIF whose AV1 sample is empty.
TEST(ReaderImageCodecTest, AHeifWithAnEmptyAv1SampleFailsAsABadImage)
{
    QFile found(fixturePath(QStringLiteral("fuzz/comic_image_codec/heif-av1-empty-sample.bin")));
    ASSERT_TRUE(found.open(QIODevice::ReadOnly));
    // The stored input has one byte ahead of the picture, which mid(1) drops.
    EXPECT_THROW(HeifImageDecoder::decode(found.readAll().mid(1)), FormatError);
}

TEST(ReaderImageCodecTest, AvifDecodesWhenItsMajorBrandIsMif1)
{
    QByteArray avif = codecFixture(QStringLiteral("page.avif"));
    EXPECT_EQ(ReaderImageCodec::avif(avif)->nextFrame().image.size(), QSize(64, 48));
    // The major brand follows the box's 4-byte length and the 4-byte type ftyp. The new brand is
    // equally long, so the rest of the file stays in place.
    avif.replace(8, 4, "mif1");
    EXPECT_EQ(ReaderImageCodec::avif(avif)->nextFrame().image.size(), QSize(64, 48));
}

TEST(ReaderImageCodecTest, ResizeImageDecodesItsSourceAtItsWidth)
{
    const QByteArray bytes = codecEncoded({1000, 1500}, "JPEG");
    ReaderResizeImage resized(ReaderImageSource::memory(bytes), 500);
    // The decode step handed in is replaced by the source's own.
    SharedReaderImageCodec codec = runTask(resized.load(ReaderImageSource::plainDecodeStep()));
    EXPECT_EQ(codec->nextFrame().image.size(), QSize(500, 750));
    ReaderResizeImage wider(ReaderImageSource::memory(bytes), 4000);
    EXPECT_EQ(runTask(wider.load())->nextFrame().image.size(), QSize(1000, 1500));
    EXPECT_NE(resized.key(), wider.key());
    // Equal bytes and equal width give equal keys even for a separately built object, while the
    // line above shows that the width is part of the key.
    EXPECT_EQ(resized.key(), ReaderResizeImage(ReaderImageSource::memory(bytes), 500).key());

    const QString missing = QStringLiteral("/nonexistent/page.png");
    // A missing file surfaces as the same FormatError as a bad picture, so a caller of load has
    // one kind of failure to handle here.
    EXPECT_THROW(runTask(ReaderImageSource::file(missing)->load()), FormatError);
}

TEST(ReaderImageCodecTest, AJpegBeyondTheLimitStillDecodesAtADisplayWidth)
{
    // 8200 x 8200 pixels in 125 bytes: too large whole, fine at 1/8 while decoding.
    QFile file(fixturePath(QStringLiteral("reader_assets/large_8200.jpg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Without a width the full 8200 * 8200, about 67 million pixels, would be needed, and that is
    // refused.
    EXPECT_THROW(ReaderImageCodec::fromBytes(bytes, std::nullopt), FormatError);
    // An eighth of 8200 is 1025, just enough for a width of 1000, which is then reached by scaling
    // down.
    const ReaderImageFrame frame = ReaderImageCodec::fromBytes(bytes, 1000)->nextFrame();
    EXPECT_EQ(frame.image.size(), QSize(1000, 1000));
    // 1200 is more than the 1025 pixels an eighth gives, so this width is not covered by that
    // reduction.
    ReaderResizeImage page(ReaderImageSource::memory(bytes), 1200);
    EXPECT_EQ(runTask(page.load())->nextFrame().image.size(), QSize(1200, 1200));
}

TEST(ReaderImageCodecTest, AFileIsReadIntoABufferOfItsOwnSize)
{
    // A read sized by the 256 MiB limit kept that much allocated behind every small page.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.png"));
    const QByteArray bytes = codecEncoded({30, 40}, "PNG");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closed before the read, so that no bytes are still waiting in the write buffer.
    file.close();
    const QByteArray read = runTask(ReaderImageSource::readFile(path));
    EXPECT_EQ(read, bytes);
    // Equal contents would not reveal an oversized allocation, so the capacity is checked as well,
    // with a bound far above this tiny PNG and far below the limit.
    EXPECT_LT(read.capacity(), 64 * 1024);
}
