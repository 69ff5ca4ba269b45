/*
 * Checks how covers are sized, decoded, cached, framed and painted, from the stored settings up to
 * the flight of a cover into its details. Most pure calculations are tables of inputs and expected
 * values run in a loop with a trace naming the row. The cache works in the background: a lookup
 * starts a decode and answers pending, so tests repeat the lookup while events run until it is
 * ready or failed. A failure then stands until nextBuild(), and a picture once decoded is kept
 * under its path, key and size.
 */
#include "app/ui/library/book_cover.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/realistic_cover_frame.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Width over height of the usual 5:7 cover, about 0.714; the fallback wherever a picture has no
// usable ratio of its own.
constexpr double kBook = 5.0 / 7.0;

QString cover(const QString& name)
{
    return fixturePath(QStringLiteral("covers/") + name);
}

// Waits until a lookup settles: decoded or failed.
CoverImageCache::Lookup settled(CoverImageCache& cache, const CoverResampledImage& request)
{
    // The first lookup starts the decode and the later ones poll it. If the wait runs out, the
    // last answer, still pending, is returned and the caller's check on the status fails.
    CoverImageCache::Lookup found = cache.lookup(request);
    processEventsUntil([&]() {
        found = cache.lookup(request);
        return found.status != CoverImageCache::Status::pending;
    });
    return found;
}

// Builds a request with the default fit. The key stands for the content of the file: the cache
// goes by it and does not notice when the file behind the path changes.
CoverResampledImage coverAt(const QString& path, const QString& key, int width, int height)
{
    CoverResampledImage request;
    request.source = CoverFileImage{path, key};
    request.decodeSize = CoverDecodeSize{width, height};
    return request;
}

} // namespace

// An unset fixed ratio means that the picture's own ratio applies, with 5:7 for the grid cell.
TEST(CoverStyleSettingsTest, RatioSettingsGiveCoverAndCellRatios)
{
    struct Case {
        const char* setting;
        std::optional<double> fixed;
        double modernCell;
        double realisticCell;
    };
    // A modern cell has the cover's ratio r. A realistic cell adds 0.38 of its width below for the
    // title, so its ratio is 1 / (1 / r + 0.38): 5:7 gives 1 / (1.4 + 0.38) = 0.5618 and 2:3 gives
    // 1 / (1.5 + 0.38) = 0.5319.
    const Case cases[] = {
        {"book", std::nullopt, kBook, 0.5617977528089888},
        {"2:3", 0.6666666666666666, 0.6666666666666666, 0.5319148936170213},
        {"3:4", 0.75, 0.75, 1 / (1 / 0.75 + 0.38)},
        {"5:8", 0.625, 0.625, 1 / (1.6 + 0.38)},
        {"1:sqrt2", 0.7071067811865475, 0.7071067811865475, 1 / (std::sqrt(2.0) + 0.38)},
        {"", std::nullopt, kBook, 0.5617977528089888},
        {"16:9", std::nullopt, kBook, 0.5617977528089888}, // unknown values count as "book"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        const std::optional<double> fixed = CoverStyleSettings::fixedAspectRatioOf(QString::fromLatin1(c.setting));
        // Fatal on a mismatch, because the comparison below reads both optionals.
        ASSERT_EQ(fixed.has_value(), c.fixed.has_value());
        if (fixed) {
            EXPECT_DOUBLE_EQ(*fixed, *c.fixed);
        }
        EXPECT_DOUBLE_EQ(CoverStyleSettings::gridChildAspectRatioFor(false, fixed), c.modernCell);
        EXPECT_DOUBLE_EQ(CoverStyleSettings::gridChildAspectRatioFor(true, fixed), c.realisticCell);
    }
}

class CoverSettingsFromPreferencesTest : public LibraryTest {};

// Each check reads the stored value afresh, so a setting written between two lines takes effect in
// the next. The order of the writes matters, since earlier ones stay in force.
TEST_F(CoverSettingsFromPreferencesTest, StoredSettingsApplyBeforeTheSettingsController)
{
    // Nothing stored: modern, 5:7, centred.
    EXPECT_FALSE(CoverStyleSettings::isRealistic());
    EXPECT_FALSE(CoverStyleSettings::fixedAspectRatio());
    EXPECT_DOUBLE_EQ(CoverStyleSettings::gridChildAspectRatio(), kBook);
    EXPECT_EQ(CoverStyleSettings::imageAlignment(), Qt::AlignCenter);
    const CoverCellSettings defaults = CoverCellSettings::current();
    EXPECT_TRUE(defaults.showProgress);
    EXPECT_FALSE(defaults.progressBar);
    EXPECT_TRUE(defaults.showTitle);

    setting("coverDisplayStyle", "realistic");
    setting("coverAspectRatio", "2:3");
    EXPECT_TRUE(CoverStyleSettings::isRealistic());
    EXPECT_DOUBLE_EQ(CoverStyleSettings::gridChildAspectRatio(), 0.5319148936170213);
    // An unknown ratio counts as the book ratio, giving the realistic cell 1 / 1.78. It stays
    // stored for the crop checks that follow.
    setting("coverAspectRatio", "whatever");
    EXPECT_DOUBLE_EQ(CoverStyleSettings::gridChildAspectRatio(), 0.5617977528089888);
    // Realistic covers at their own ratio are never cropped aside.
    setting("coverImageCrop", "left");
    EXPECT_EQ(CoverStyleSettings::imageAlignment(), Qt::AlignCenter);
    // The crop to the left was stored all along; the change to the modern style is what lets it
    // through.
    setting("coverDisplayStyle", "modern");
    EXPECT_EQ(CoverStyleSettings::imageAlignment(), Qt::AlignLeft | Qt::AlignVCenter);

    // The wide-only crop: only pictures wider than high follow the crop.
    struct Case {
        const char* wideOnly;
        int width;
        int height;
        Qt::Alignment expected;
    };
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    // The comparison is strict, so a square picture counts as not wide and stays centred. A size
    // of 0 by 0 is treated as unknown and follows the crop.
    const Case cases[] = {
        {"true", 1600, 1000, left},
        {"true", 1000, 1600, Qt::AlignCenter},
        {"true", 1000, 1000, Qt::AlignCenter},
        {"true", 0, 0, left}, // not decoded yet
        {"false", 1600, 1000, left},
        {"false", 1000, 1600, left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wideOnly << " " << c.width << "x" << c.height);
        setting("coverCropWideOnly", c.wideOnly);
        EXPECT_EQ(CoverStyleSettings::applyImageCrop(CoverStyleSettings::cropAlignment(), c.width, c.height),
                  c.expected);
    }
}

TEST(CoverDecodeSizeTest, LogicalSizesInDevicePixels)
{
    struct Case {
        double width;
        double height;
        double ratio;
        CoverDecodeSize expected;
    };
    // Each side is multiplied by the pixel ratio and rounded up: 100.2 at 2 is 200.4, so 201, and
    // 99.1 at 1.5 is 148.65, so 149. Neither side falls below 1, even for zero or negative input.
    const Case cases[] = {
        {130, 182, 1, {130, 182}},    {130, 182, 1.5, {195, 273}}, {130, 182, 2, {260, 364}},
        {100.2, 140, 2, {201, 280}},  {100.2, 140, 1, {101, 140}}, {99.1, 140, 1.5, {149, 210}},
        {0, 0, 2, {1, 1}},            {-5, 0.1, 1, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.ratio);
        const CoverDecodeSize size = CoverDecodeSize::fromLogicalSize(c.width, c.height, c.ratio);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
    // An unbounded or undefined side has no pixel size, so no value comes back and the caller has
    // to cope without one.
    EXPECT_FALSE(CoverDecodeSize::fromConstraints(INFINITY, 140, 1));
    EXPECT_FALSE(CoverDecodeSize::fromConstraints(130, NAN, 1));
}

TEST(CoverResampledImageTest, DecodesJustLargeEnoughAndNeverEnlarged)
{
    struct Case {
        QSize source;
        CoverDecodeSize box;
        CoverFit fit;
        QSize expected;
    };
    // Cover takes the larger of the two scales and contain the smaller, neither above 1. 1600x2400
    // in 200x280 scales by 200 / 1600 to 200x300. In 96x140 with contain it scales by 140 / 2400,
    // and the width of 93.3 is rounded up to 94. 50x70 would have to double to fill 100x100, so it
    // keeps its size.
    const Case cases[] = {
        {{1000, 1500}, {100, 100}, CoverFit::cover, {100, 150}},
        {{50, 70}, {100, 100}, CoverFit::cover, {50, 70}},
        {{1600, 2400}, {200, 280}, CoverFit::cover, {200, 300}},
        {{1600, 2400}, {96, 140}, CoverFit::contain, {94, 140}},
        {{50, 100}, {96, 140}, CoverFit::contain, {50, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        EXPECT_EQ(CoverResampledImage::targetSize(c.source, c.box, c.fit), c.expected);
    }
    // The cache identity follows the decode size and the cover key.
    const CoverResampledImage a = coverAt("/c/1.jpg", "k1", 200, 280);
    // Path and size are equal in the first pair and differ by the key alone; in the second pair
    // only the box is turned. Either difference must make a separate cache entry.
    EXPECT_NE(a.key(), coverAt("/c/1.jpg", "k2", 200, 280).key());
    EXPECT_NE(a.key(), coverAt("/c/1.jpg", "k1", 280, 200).key());
    EXPECT_EQ(a.key(), coverAt("/c/1.jpg", "k1", 200, 280).key());
    EXPECT_EQ(CoverFileImage({"/c/1.jpg", "k1"}), CoverFileImage({"/c/1.jpg", "k1"}));
    EXPECT_NE(qHash(CoverFileImage{"/c/1.jpg", "k1"}), qHash(CoverFileImage{"/c/1.jpg", "k2"}));
}

TEST(CoverReadProgressTest, ValueOfTheMarks)
{
    struct Case {
        double percent;
        const char* status;
        double expected;
    };
    // The status "read" wins over any percentage. Otherwise the percentage is divided by 100 and
    // held between 0 and 1, and a value that is not a number counts as 0.
    const Case cases[] = {
        {10, "read", 1.0}, {-5, "reading", 0.0}, {37.5, "reading", 0.375}, {250, "reading", 1.0},
        {0, "unread", 0.0}, {NAN, "reading", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.status);
        EXPECT_DOUBLE_EQ(coverReadProgressValue(c.percent, QString::fromLatin1(c.status)), c.expected);
    }
    // Brighter adds 0.12 to the lightness, here 0.5 to 0.62. Both sides pass through the same
    // colour conversion, so its rounding cancels out.
    EXPECT_EQ(CoverReadProgressBar::brighter(QColor::fromHslF(0.5, 0.5, 0.5)).toHsl().lightnessF(),
              QColor::fromHslF(0.5, 0.5, 0.62).toHsl().lightnessF());
}

TEST(CoverImageCacheTest, DecodesAtItsSizeAndRetriesAFailureAtTheNextBuild)
{
    QTemporaryDir dir;
    // A copy in a temporary folder, because the test swaps the file behind this path twice.
    const QString path = dir.filePath("1.jpg");
    ASSERT_TRUE(QFile::copy(cover("truncated.jpg"), path));
    CoverImageCache cache;
    const CoverResampledImage request = coverAt(path, "k1", 200, 280);

    EXPECT_EQ(cache.lookup(request).status, CoverImageCache::Status::pending);
    EXPECT_EQ(settled(cache, request).status, CoverImageCache::Status::failed);
    // Within one build the failure stands: nothing is decoded again.
    EXPECT_EQ(cache.lookup(request).status, CoverImageCache::Status::failed);
    // Nothing pending shows that the lookup just made did not quietly start another decode.
    EXPECT_EQ(cache.pendingCount(), 0);

    // The file is mended; the next build tries again and decodes it, no larger than needed.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(cover("tall_1600x2400.jpg"), path));
    // Without this call the recorded failure would still be the answer, however good the file has
    // become.
    cache.nextBuild();
    const CoverImageCache::Lookup mended = settled(cache, request);
    ASSERT_EQ(mended.status, CoverImageCache::Status::ready);
    // The box of 200x280 needs 200x300. At four bytes a pixel that is 240,000 bytes, while the
    // full 1600x2400 would take over 15 million, so the limit of 1 MiB below catches a decode at
    // full size.
    EXPECT_EQ(mended.image.size(), QSize(200, 300));
    EXPECT_LT(cache.cachedBytes(), 1024 * 1024);

    // A larger box than the picture decodes it at its own size.
    const CoverImageCache::Lookup small = settled(cache, coverAt(cover("ratio_0_5.jpg"), "k", 400, 800));
    EXPECT_EQ(small.image.size(), QSize(50, 100));

    // Same key: the picture decoded before, even though the file changed; a new key: the new file.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(cover("ratio_1_8.jpg"), path));
    cache.nextBuild();
    EXPECT_EQ(settled(cache, request).image.size(), QSize(200, 300));
    // The new key leads to the new file. Its 180x100 picture would need enlarging to fill the box,
    // so it keeps its own size.
    EXPECT_EQ(settled(cache, coverAt(path, "k2", 200, 280)).image.size(), QSize(180, 100));
}

TEST(CoverImageCacheTest, AnEndlessNetworkCoverStopsAtTheCap)
{
    // The server runs in the same thread as the test, so it sends only while processEventsUntil
    // lets events through.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    qint64 sent = 0;
    bool closed = false;
    const QByteArray chunk(256 * 1024, 'x');
    QObject::connect(&server, &QTcpServer::newConnection, [&]() {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::disconnected, [&closed]() { closed = true; });
        // A request may arrive in several pieces, each with its own signal; the property makes
        // sure that the header goes out once.
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, &sent, chunk]() {
            socket->readAll();
            if (socket->property("answered").toBool()) {
                return;
            }
            socket->setProperty("answered", true);
            // The header gives no length, so the client cannot refuse the cover beforehand and has
            // to count the bytes as they come.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n");
            sent += socket->write(chunk);
        });
        // Answers forever: a new chunk whenever the last one went out.
        QObject::connect(socket, &QTcpSocket::bytesWritten, [socket, &sent, chunk]() {
            // A chunk is added only while less than one chunk is waiting, which holds the backlog
            // below two chunks, 512 KiB, and keeps the count of sent bytes close to what the
            // client took. The state check stops the writing once the client hangs up.
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk.size()) {
                sent += socket->write(chunk);
            }
        });
    });
    CoverImageCache cache;
    CoverResampledImage request =
        coverAt(QStringLiteral("http://127.0.0.1:%1/cover.jpg").arg(server.serverPort()), "net", 200, 280);
    EXPECT_EQ(settled(cache, request).status, CoverImageCache::Status::failed);
    // The failed status alone does not show that the download was given up; the server has to see
    // the connection close as well.
    processEventsUntil([&closed]() { return closed; });
    EXPECT_TRUE(closed);
    EXPECT_GT(sent, CoverImageCache::networkByteCap);
    // What the socket buffers held on top of the cap, never an unbounded amount.
    EXPECT_LT(sent, 3 * CoverImageCache::networkByteCap);
}

TEST(RealisticCoverFrameTest, LayoutFollowsTheNaturalOrFixedRatio)
{
    struct Case {
        const char* name;
        std::optional<double> maxWidth;
        std::optional<double> maxHeight;
        bool stacked;
        std::optional<double> fixed;
        std::optional<double> natural;
        QRectF cover;
        CoverFit fit;
    };
    // The 28 at the bottom is a gap of 5 plus a title of 23. A cover 100 wide at 5:7 is 140 high,
    // so in a height of 400 its top is 400 - 28 - 140 = 232. In a height of 98 only 70 is left for
    // the cover, which narrows to 50 and moves in by 25. The stack card takes 8 from the unbounded
    // width of 130 and 8 at the top.
    const Case cases[] = {
        // Too tall or too wide: laid out at 5:7 and cropped.
        {"0.5", 100, 400, false, {}, 0.5, {0, 400 - 28 - 140, 100, 140}, CoverFit::cover},
        {"2.0", 100, 400, false, {}, 2.0, {0, 400 - 28 - 140, 100, 140}, CoverFit::cover},
        // The bounds themselves keep the picture's own ratio and stretch it.
        {"0.58", 58, 400, false, {}, 0.58, {0, 400 - 28 - 100, 58, 100}, CoverFit::fill},
        {"1.8", 180, 400, false, {}, 1.8, {0, 400 - 28 - 100, 180, 100}, CoverFit::fill},
        {"unknown yet", 100, 400, false, {}, {}, {0, 400 - 28 - 140, 100, 140}, CoverFit::fill},
        {"fixed", 100, 400, false, 0.5, 0.66, {0, 400 - 28 - 200, 100, 200}, CoverFit::cover},
        // An unbounded list: 130 wide, 122 with the stack card.
        {"unbounded", {}, {}, false, {}, 0.5, {0, 0, 130, 182}, CoverFit::cover},
        {"unbounded stack", {}, {}, true, {}, 0.5, {0, 8, 122, 122 * 1.4}, CoverFit::cover},
        // Too short: narrower at the same ratio, centred on the baseline.
        {"short", 100, 98, false, {}, 0.5, {(100 - 50) / 2.0, 0, 50, 70}, CoverFit::cover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument asks for a title, which is why one is required in every row below.
        const RealisticCoverFrame::Layout layout =
            RealisticCoverFrame::layout(c.maxWidth, c.maxHeight, true, c.stacked, c.fixed, c.natural);
        EXPECT_NEAR(layout.cover.left(), c.cover.left(), 1e-9);
        EXPECT_NEAR(layout.cover.top(), c.cover.top(), 1e-9);
        EXPECT_NEAR(layout.cover.width(), c.cover.width(), 1e-9);
        EXPECT_NEAR(layout.cover.height(), c.cover.height(), 1e-9);
        EXPECT_EQ(layout.fit, c.fit);
        // Fatal, because the title is dereferenced in the next checks.
        ASSERT_TRUE(layout.title);
        EXPECT_NEAR(layout.title->top(), layout.cover.bottom() + (c.maxHeight ? 5 : 5), 1e-9);
        EXPECT_EQ(layout.title->height(), 23);
        EXPECT_EQ(layout.stackCard.has_value(), c.stacked);
    }
}

TEST(RealisticCoverFrameTest, MeasuresTheNaturalRatioFromASmallDecode)
{
    CoverImageCache cache;
    struct Case {
        const char* file;
        double ratio;
    };
    // The values are those of a probe held within 96x140, not of the file. 180x100 shrinks to 96
    // by 53.3, rounded up to 54, hence 96 / 54 = 1.778 and not 1.8. The 50x100 picture fits as it
    // is and keeps 0.5. A file that does not decode ends up at 5:7 instead of staying unknown.
    const Case cases[] = {
        {"ratio_0_5.jpg", 0.5},
        {"ratio_0_58.jpg", 0.58},
        {"ratio_1_8.jpg", 96.0 / 54},
        {"tall_1600x2400.jpg", 94.0 / 140},
        {"truncated.jpg", kBook},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<CoverFileImage> image = CoverFileImage{cover(c.file), "k"};
        std::optional<double> ratio = RealisticCoverFrame::naturalAspectRatio(cache, image);
        EXPECT_FALSE(ratio); // none until the probe arrives
        // The assignment inside the condition keeps the last answer, so ratio holds the value the
        // wait ended on.
        processEventsUntil([&]() { return (ratio = RealisticCoverFrame::naturalAspectRatio(cache, image)).has_value(); });
        ASSERT_TRUE(ratio);
        EXPECT_NEAR(*ratio, c.ratio, 1e-9);
    }
    EXPECT_FALSE(RealisticCoverFrame::naturalAspectRatio(cache, std::nullopt));
}

TEST(BookCoverTest, MissingOrBrokenCoversShowTheDefaultCoverInBothStyles)
{
    QTemporaryDir documents;
    ASSERT_TRUE(QDir(documents.path()).mkpath("image"));
    ASSERT_TRUE(QFile::copy(cover("truncated.jpg"), documents.filePath("image/2.jpg")));
    // Decoded directly, without the cache, to get the colour the tiles must show. The sample lies
    // in the middle of the width and an eighth down, and the same relative point is read from the
    // painted tile.
    const QImage reference = CoverImageCache::decode(coverAt(CoverImageCache::defaultCoverPath(), "x", 100, 140));
    ASSERT_FALSE(reference.isNull());
    const QColor expected = reference.pixelColor(reference.width() / 2, reference.height() / 8);

    CoverImageCache cache;
    for (const bool realistic : {false, true}) {
        for (const qint64 id : {1, 2}) { // no file; a file that does not decode
            SCOPED_TRACE(testing::Message() << (realistic ? "realistic " : "modern ") << id);
            BookCover tile;
            tile.book.bookId = id;
            tile.appPath = documents.path();
            tile.imageKey = QStringLiteral("key");
            CoverCellSettings settings;
            settings.realistic = realistic;
            settings.showTitle = false;
            settings.showProgress = false;
            QImage canvas(100, 180, QImage::Format_ARGB32_Premultiplied);
            QRectF shown;
            // Painting is what asks the cache for the picture, so it is repeated until the decode
            // has arrived. The canvas is cleared each time so that no earlier pass shows through,
            // and shown receives the rectangle the cover took, which differs between the two
            // styles.
            auto paint = [&]() {
                canvas.fill(Qt::white);
                QPainter painter(&canvas);
                tile.paint(painter, canvas.rect(), settings, ColorScheme(), 1, cache, &shown);
            };
            QColor seen;
            processEventsUntil([&]() {
                paint();
                seen = canvas.pixelColor(int(shown.center().x()), int(shown.top() + shown.height() / 8));
                // Red and blue together must come within 24 before the wait ends; the checks
                // afterwards then ask for 12 in each.
                return std::abs(seen.red() - expected.red()) + std::abs(seen.blue() - expected.blue()) < 24;
            });
            EXPECT_NEAR(seen.red(), expected.red(), 12);
            EXPECT_NEAR(seen.blue(), expected.blue(), 12);
        }
    }
}

TEST(BookCoverTransitionTest, CrossFadeAndStraightFlight)
{
    struct Case {
        int ms;
        double leaving;
        double arriving;
    };
    // Of 240 ms, the arriving picture fades in from 36 to 120 and the leaving one fades out from
    // 120 to 204. At 78 the first is (78 - 36) / 84 = 0.5, at 162 the second is halfway. At 120
    // both are opaque, so at each moment at least one of them covers fully.
    const Case cases[] = {
        {0, 1, 0}, {36, 1, 0}, {78, 1, 0.5}, {120, 1, 1}, {162, 0.5, 1}, {204, 0, 1}, {240, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const BookCoverTransition::Opacities fade = BookCoverTransition::crossFade(c.ms / 240.0);
        EXPECT_NEAR(fade.leaving, c.leaving, 1e-9);
        EXPECT_NEAR(fade.arriving, c.arriving, 1e-9);
    }
    const QRectF from(10, 20, 100, 140);
    const QRectF to(210, 120, 300, 420);
    // Each edge and side moves in a straight line, so halfway is the mean: x (10 + 210) / 2 = 110,
    // width (100 + 300) / 2 = 200.
    EXPECT_EQ(BookCoverFlight::rectAt(from, to, 0.5), QRectF(110, 70, 200, 280));
    const QEasingCurve curve = BookCoverTransition::curve();
    EXPECT_NEAR(curve.valueForProgress(0.5), 0.78, 0.02); // the standard curve runs ahead
}

TEST(BookCoverTransitionTest, OpensWithTheDefaultCoverAndNotForAGonePage)
{
    // No manual clock is installed here, so the flight runs in real time and the test waits for it
    // with events.
    auto window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    auto* cell = new QWidget(window.get());
    cell->setGeometry(20, 20, 100, 140);
    const BookCoverTransition transition = BookCoverTransition::localBook(cell, 7);
    QPointer<QWidget> owner(cell);
    transition.wrap({owner, [owner]() { return QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size()); },
                     [owner]() { return owner->grab().toImage(); }});

    // No cover file: the details still open, the cover flies into their place.
    int opened = 0;
    // This form of show takes a callback instead of content, and its task tells whether the
    // callback was run.
    EXPECT_TRUE(runTask(BookCoverTransition::show(cell, QStringLiteral("/no/such/cover.jpg"), transition,
                                                  [&opened]() { ++opened; })));
    EXPECT_EQ(opened, 1);
    auto* flight = window->findChild<BookCoverFlight*>();
    ASSERT_NE(flight, nullptr);
    EXPECT_EQ(flight->durationMs(), BookCoverTransition::showDuration);
    processEventsUntil([&window]() { return !window->findChild<BookCoverFlight*>(); });

    // The page that asked went away while the cover loaded: nothing opens.
    QPointer<QWidget> gone(new QWidget(window.get()));
    // The task is already under way when the widget is deleted. It has to notice that on resuming,
    // give false and leave the count at 1.
    QCoro::Task<bool> task = BookCoverTransition::show(gone, cover("tall_1600x2400.jpg"), std::nullopt,
                                                       [&opened]() { ++opened; });
    delete gone.data();
    EXPECT_FALSE(runTask(std::move(task)));
    EXPECT_EQ(opened, 1);
}
