/*
 * Draws plain covers, encodes them and checks the theme colour taken from the bytes, from decoding
 * and choosing a dominant colour to moderating it and writing it as text. Further tests cover the
 * conversion of WebP to PNG and its cache. That cache is static and outlives a test, so the tests
 * that look at it clear it first. Several expectations call the service's own adjustForTheme and
 * colorText, which leaves only the choice of colour under test; the fixed numbers for those two
 * functions are checked separately.
 */
#include "app/service/comic_image_decoder_service.h"
#include "app/service/theme_color_service.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

using detail::PixelRGB;

namespace {

// Quality 100 matters for WebP as well: its colours are later compared exactly, like those of PNG,
// so the solid colour has to survive encoding. A failed save is reported here but still returns
// whatever bytes were written.
QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, 100)) << format;
    return bytes;
}

QImage solid(QColor color, QSize size = {120, 180})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Skips "0x" and reads the other eight digits as alpha, red, green and blue; the masks drop the
// alpha. "0xFF996767" gives (153, 103, 103).
PixelRGB channelsOf(const QString& colorText)
{
    const quint32 value = colorText.mid(2).toUInt(nullptr, 16);
    return {int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF)};
}

} // namespace

// Expected tints worked out from the clamps: grey (128, 128, 128) has hue 0 and
// saturation 0, raised to 0.2 at lightness 0.502: (153, 103, 103), a faint red. Pure red
// keeps hue 0 at saturation 0.8 and lightness 0.5: (230, 25, 25), since in doubles
// m = 0.5 - 0.4 is just below 0.1 and 25.4999... rounds down.
TEST(ThemeColorServiceTest, TintsGeneratedCoversInEveryFormat)
{
    struct Cover {
        const char* name;
        QColor color;
        QString expected;
    };
    // White and black have no usable pixels, so they must give the fallback and not a tint.
    const std::vector<Cover> covers = {
        {"white", Qt::white, ThemeColorService::fallbackColor},
        {"black", Qt::black, ThemeColorService::fallbackColor},
        {"grey", QColor(128, 128, 128), QStringLiteral("0xFF996767")},
        {"red", QColor(255, 0, 0), QStringLiteral("0xFFE61919")},
    };
    for (const char* format : {"JPEG", "PNG", "WEBP"}) {
        for (const Cover& cover : covers) {
            const QByteArray bytes = encode(solid(cover.color), format);
            const QString color = runTask(ThemeColorService::extractThemeColor(bytes));
            const QString where = QStringLiteral("%1 %2").arg(QLatin1String(format), QLatin1String(cover.name));
            // Checks the form apart from the value: opaque alpha and upper-case digits, also for
            // the JPEG results that are compared only approximately.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^0xFF[0-9A-F]{6}$")).match(color).hasMatch()) << qPrintable(where);
            if (QByteArray(format) == "JPEG") {
                // Lossy: a channel may land one or two steps off.
                const PixelRGB got = channelsOf(color);
                const PixelRGB want = channelsOf(cover.expected);
                EXPECT_NEAR(got.r, want.r, 3) << qPrintable(where + QLatin1Char(' ') + color);
                EXPECT_NEAR(got.g, want.g, 3) << qPrintable(where + QLatin1Char(' ') + color);
                EXPECT_NEAR(got.b, want.b, 3) << qPrintable(where + QLatin1Char(' ') + color);
            } else {
                EXPECT_EQ(color, cover.expected) << qPrintable(where);
            }
        }
    }
}

TEST(ThemeColorServiceTest, GivesTheNeutralGreyForEveryFailure)
{
    QTemporaryDir dir;
    // Nothing creates this file in the fresh directory, so open() fails and `unreadable` holds no
    // value.
    const QString missing = dir.filePath(QStringLiteral("missing.jpg"));
    QFile file(missing);
    const std::optional<QByteArray> unreadable =
        file.open(QIODevice::ReadOnly) ? std::optional<QByteArray>(file.readAll()) : std::nullopt;
    // 40 bytes keep the PNG signature and the whole header chunk (8 + 25 = 33) but no complete
    // pixel data, so the file is recognised and fails only in decoding.
    QByteArray broken = encode(solid(Qt::red), "PNG").left(40);
    // 30 bytes cover the 12-byte RIFF header, the 8-byte chunk header and 10 bytes of its content.
    QByteArray brokenWebp = encode(solid(Qt::red), "WEBP").left(30);
    const std::vector<std::pair<const char*, std::optional<QByteArray>>> inputs = {
        {"missing file", unreadable},
        {"no bytes", std::nullopt},
        {"empty bytes", QByteArray()},
        {"truncated PNG", broken},
        {"truncated WebP", brokenWebp},
        {"not an image", QByteArray("%PDF-1.7 not a cover")},
    };
    for (const auto& [name, bytes] : inputs) {
        EXPECT_EQ(runTask(ThemeColorService::extractThemeColor(bytes)), ThemeColorService::fallbackColor) << name;
    }
}

TEST(ThemeColorServiceTest, PrefersTheLargestClusterThatIsNeitherTooDarkNorTooLight)
{
    // Three quarters very dark blue (luma 27.4, kept by the pixel filter but not as a
    // dominant colour), one quarter green.
    QImage image = solid(QColor(0, 0, 240), {32, 32});
    // Rows 24 to 31 are 256 of the 1024 pixels. With the weights that give the blue its 27.4
    // (0.114 x 240), this green has luma 93.9 (0.587 x 160), so it is the smaller cluster but the
    // only one in range.
    for (int y = 24; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            image.setPixelColor(x, y, QColor(0, 160, 0));
        }
    }
    const QString color = ThemeColorService::extractColorInWorker(encode(image, "PNG"));
    EXPECT_EQ(color, ThemeColorService::colorText(ThemeColorService::adjustForTheme({0, 160, 0})));
}

TEST(ThemeColorServiceTest, AveragesFiveOrFewerUsablePixelsWithoutClustering)
{
    // Each channel is averaged on its own and the fraction dropped: 33 / 3 = 11, 62 / 3 = 20.67
    // becomes 20, 91 / 3 = 30.33 becomes 30.
    EXPECT_EQ(ThemeColorService::kMeansDominant({{10, 20, 30}, {11, 20, 31}, {12, 22, 30}}), (PixelRGB{11, 20, 30}));
    // Only three of the grid's pixels survive the luma filter; their mean is still moderated.
    QImage image = solid(Qt::black, {32, 32});
    // The reds average (200 + 100 + 150) / 3 = 150. Black pixels counted in would pull the mean
    // close to 0.
    image.setPixelColor(0, 0, QColor(200, 0, 0));
    image.setPixelColor(1, 0, QColor(100, 0, 0));
    image.setPixelColor(2, 0, QColor(150, 0, 0));
    EXPECT_EQ(ThemeColorService::extractColorInWorker(encode(image, "PNG")),
              ThemeColorService::colorText(ThemeColorService::adjustForTheme({150, 0, 0})));
}

TEST(ThemeColorServiceTest, ModeratesSaturationAndLightness)
{
    struct Row {
        PixelRGB in;
        PixelRGB out;
    };
    // Third row: lightness 0.3 with saturation 0.333 spreads the channels 0.1 to either side, so
    // 0.2 gives 51 and 0.4 gives 102. The last row has lightness 0.627 and saturation 0.42 and
    // must survive the conversion there and back without a rounding step.
    const std::vector<Row> rows = {
        {{255, 0, 0}, {230, 25, 25}},       // saturation 1 -> 0.8
        {{0, 0, 255}, {25, 25, 230}},       // hue 240 keeps its place
        {{20, 40, 20}, {51, 102, 51}},      // lightness 0.118 -> 0.3, saturation 0.333 kept
        {{120, 160, 200}, {120, 160, 200}}, // already inside both windows
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ThemeColorService::adjustForTheme(row.in), row.out)
            << row.in.r << "," << row.in.g << "," << row.in.b;
    }
    // Small channels keep two digits: 0 is written "00" and 10 is written "0A".
    EXPECT_EQ(ThemeColorService::colorText({0, 10, 255}), QStringLiteral("0xFF000AFF"));
}

TEST(ThemeColorServiceTest, NormalisesWebPCoversToPng)
{
    ComicImageDecoderService::clearCacheForTesting();
    const QByteArray webp = encode(solid(Qt::red), "WEBP");
    const QByteArray png = encode(solid(Qt::red), "PNG");
    EXPECT_TRUE(ComicImageDecoderService::needsConversion(webp, std::nullopt));
    EXPECT_FALSE(ComicImageDecoderService::needsConversion(png, std::nullopt));
    // Either the bytes or the name can ask for a conversion, and the extension matches in upper
    // case too.
    EXPECT_TRUE(ComicImageDecoderService::needsConversion(png, QStringLiteral("cover.WEBP")));
    const std::optional<QByteArray> same = runTask(ComicImageDecoderService::normalizeBytes(png, QStringLiteral("k1")));
    EXPECT_EQ(same, png);
    const std::optional<QByteArray> converted = runTask(ComicImageDecoderService::normalizeBytes(webp, QStringLiteral("k2")));
    ASSERT_TRUE(converted);
    // The hex escape ends at P, which is no hex digit, so the literal is the byte 0x89 followed by
    // "PNG".
    EXPECT_TRUE(converted->startsWith("\x89PNG"));
    // 20 bytes end before any image data. The result is no value, rather than the unusable input
    // handed back.
    EXPECT_EQ(runTask(ComicImageDecoderService::normalizeBytes(webp.left(20), QStringLiteral("k3"))), std::nullopt);
}

TEST(ThemeColorServiceTest, ConcurrentNormalisationsOfOneKeyShareOneConversion)
{
    ComicImageDecoderService::clearCacheForTesting();
    const QByteArray webp = encode(solid(Qt::blue), "WEBP");
    // A QCoro task starts running when it is created, so the second call is made before anything
    // has waited for the first. Awaiting the first one earlier would test only the finished cache
    // entry.
    QCoro::Task<std::optional<QByteArray>> first = ComicImageDecoderService::normalizeBytes(webp, QStringLiteral("shared"));
    QCoro::Task<std::optional<QByteArray>> second = ComicImageDecoderService::normalizeBytes(webp, QStringLiteral("shared"));
    const std::optional<QByteArray> a = runTask(std::move(first));
    const std::optional<QByteArray> b = runTask(std::move(second));
    ASSERT_TRUE(a && b);
    // One conversion: both hold the very same buffer, and so does a later cache hit.
    EXPECT_EQ(a->constData(), b->constData());
    // QByteArray copies share their buffer and constData() doesn't detach, so equal pointers prove
    // that no second conversion took place. Comparing contents couldn't show that.
    const std::optional<QByteArray> cached = runTask(ComicImageDecoderService::normalizeBytes(webp, QStringLiteral("shared")));
    EXPECT_EQ(cached->constData(), a->constData());
    // The cache goes by key, not by content: the same bytes under another key are converted again
    // into an equal but separate buffer.
    const std::optional<QByteArray> other = runTask(ComicImageDecoderService::normalizeBytes(webp, QStringLiteral("other")));
    EXPECT_NE(other->constData(), a->constData());
    EXPECT_EQ(*other, *a);
}

TEST(ThemeColorServiceTest, CoversConvertedOneAfterAnotherKeepTheirOwnColours)
{
    ComicImageDecoderService::clearCacheForTesting();
    // Each cover's buffer is gone before the next one arrives, as covers are read one by one.
    const QString first = runTask(ThemeColorService::extractThemeColor(encode(solid(QColor(200, 40, 40)), "WEBP")));
    // The allocator may place this cover where the freed first one was, so an identity taken from
    // the buffer's address could return the first cover's colour.
    const QString second = runTask(ThemeColorService::extractThemeColor(encode(solid(QColor(40, 60, 200)), "WEBP")));
    EXPECT_NE(first, second);
    // Rules out that the two colours differ merely because the second cover failed to decode.
    EXPECT_NE(second, ThemeColorService::fallbackColor);
}

TEST(ThemeColorServiceTest, AvifCoversGetAColourThroughTheAvifDecoder)
{
    // TARVO_TEST_FIXTURES has to be a string literal, as it is joined with the path at compile
    // time.
    QFile file(QStringLiteral(TARVO_TEST_FIXTURES "/image_pipeline/page.avif"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_NE(runTask(ThemeColorService::extractThemeColor(file.readAll())), ThemeColorService::fallbackColor);
}
