/*
 * Follows a picture from its header bytes to the part files cut from it. Sizes are first read from
 * headers without decoding, from memory or from a file, and the size alone then decides whether
 * and into how many parts a tall picture is cut. The later tests write real parts into temporary
 * directories and check their rows, names and reuse. Pictures that cannot be cut come back as
 * their own path, while a source that does not exist raises an exception.
 */
#include "app/service/image_segment_service.h"

#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray fixtureBytes(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_headers/") + name));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used here.
    // After a failure the caller gets empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// APP1 segments of the largest size in front of the frame header, as a camera's long
// metadata block puts them.
QByteArray withLargeApp1(const QByteArray& jpeg, int segments)
{
    QByteArray filler;
    for (int i = 0; i < segments; ++i) {
        // The length field 0xFFFF counts its own two bytes, so 65533 bytes of filler follow and a
        // whole segment takes 65537 bytes with its marker.
        filler += QByteArray("\xFF\xE1\xFF\xFF", 4) + QByteArray(0xFFFF - 2, 'x');
    }
    // The two-byte start marker has to stay in front, or the data would no longer be recognised as
    // a JPEG.
    return jpeg.left(2) + filler + jpeg.mid(2);
}

} // namespace

TEST(ImageSegmentServiceTest, HeaderSizesOfEveryFormat)
{
    struct Case {
        const char* file;
        ImageDimension expected;
    };
    const Case cases[] = {
        {"h.png", {37, 23}},          {"h.jpg", {37, 23}},        {"h.gif", {37, 23}},
        {"h_lossy.webp", {37, 23}},   {"h_alpha.webp", {37, 23}}, {"h_lossless.webp", {1000, 1500}},
        {"h.avif", {37, 23}},         {"h.bmp", {37, 23}},        {"tall.png", {690, 12000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageSegmentService::readFileDimension(fixturePath(QStringLiteral("image_headers/") + c.file)),
                  c.expected)
            << c.file;
    }
    QByteArray topDown = fixtureBytes(QStringLiteral("h.bmp"));
    const qint32 negative = -23;
    // A BMP keeps its height as a signed 32-bit number at offset 22. A negative one means rows
    // stored from the top down, so -23 must still be read as 23.
    std::memcpy(topDown.data() + 22, &negative, 4);
    EXPECT_EQ(ImageSegmentService::parseDimension(topDown), (ImageDimension{37, 23}));

    const QList<ImageDimension> batch = runTask(ImageSegmentService::batchGetDimensions(
        {fixturePath(QStringLiteral("image_headers/h.gif")), QStringLiteral("/no/such/file.png")}));
    // The missing file keeps its place as an empty size, so results stay aligned with the paths.
    EXPECT_EQ(batch, (QList<ImageDimension>{{37, 23}, {}}));
}

// Truncated and lying headers answer "unknown"; the byte-exact copies under the sanitizer
// show that no reader looks past the end.
TEST(ImageSegmentServiceTest, HostileHeadersAreUnknown)
{
    const QByteArray jpeg = fixtureBytes(QStringLiteral("h.jpg"));
    QByteArray zeroLengths = QByteArray("\xFF\xD8", 2);
    for (int i = 0; i < 4000; ++i) {
        // The explicit length is needed because the literal contains zero bytes, at which the
        // constructor would otherwise stop.
        zeroLengths += QByteArray("\xFF\xE1\x00\x00", 4); // a length of 0 still moves on
    }
    QByteArray lyingAvif = fixtureBytes(QStringLiteral("h.avif"));
    const qsizetype ispe = lyingAvif.indexOf("ispe");
    // Without this check a missing box would give -1, and the cut below would leave 9 bytes and
    // test something else.
    ASSERT_GT(ispe, 0);
    // Keeps the box type (4 bytes), version and flags (4) and only half of the 4-byte width.
    lyingAvif.truncate(ispe + 10);
    // Several cuts fall one byte short of the size fields: PNG needs 24 bytes, lossy WebP 30 and
    // BMP 26. The GIF differs: its size lies in bytes 6 to 9, so 23 bytes contain it, and the case
    // pins down that such short data is refused anyway.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"png of 23 bytes", fixtureBytes(QStringLiteral("h.png")).left(23)},
        {"gif of 23 bytes", fixtureBytes(QStringLiteral("h.gif")).left(23)},
        {"jpeg cut before its frame", jpeg.left(60)},
        {"jpeg segment length past the end", QByteArray("\xFF\xD8\xFF\xE0\xFF\xF0", 6) + QByteArray(40, '\0')},
        {"jpeg of empty segments", zeroLengths},
        {"jpeg frame with zero size", QByteArray("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x00\x00\x00", 11) + QByteArray(30, '\0')},
        {"webp of 29 bytes", fixtureBytes(QStringLiteral("h_lossy.webp")).left(29)},
        {"webp unknown chunk", QByteArray("RIFF\0\0\0\0WEBPABCD", 16) + QByteArray(20, '\xFF')},
        {"avif ispe cut short", lyingAvif},
        {"bmp of 25 bytes", fixtureBytes(QStringLiteral("h.bmp")).left(25)},
        {"text", QByteArray(100, 'a')},
    };
    for (const auto& c : cases) {
        // `truncate` can leave the old, larger buffer in place, where a read past the end would go
        // unnoticed. Copying gives each case a buffer of its own length.
        const QByteArray exact(c.bytes.constData(), c.bytes.size());
        EXPECT_EQ(ImageSegmentService::parseDimension(exact), ImageDimension{}) << c.name;
    }

    // The frame header behind 320 KiB of metadata lies beyond what is read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big_exif.jpg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(withLargeApp1(jpeg, 5));
    // Closing flushes the data before the service opens the same path.
    file.close();
    EXPECT_EQ(ImageSegmentService::readFileDimension(path), ImageDimension{});
    // Two segments are only 131074 bytes, and memory is parsed in full, so the walk over the
    // metadata reaches the frame.
    EXPECT_EQ(ImageSegmentService::parseDimension(withLargeApp1(jpeg, 2)), (ImageDimension{37, 23}));
}

TEST(ImageSegmentServiceTest, PartCounts)
{
    // The table fits two rules: a cut is needed above three widths of height (2400 = 3 * 800 is
    // still whole), and a part is at most two widths high, rounded up. For 690 x 12000 that is
    // 12000 / 1380 = 8.7, so 9 parts. A width of 0 must give 1 and not divide.
    const struct {
        ImageDimension size;
        bool needs;
        int count;
    } cases[] = {
        {{800, 2400}, false, 1}, {{800, 2401}, true, 2}, {{690, 12000}, true, 9},
        {{0, 5000}, false, 1},   {{}, false, 1},         {{1, 1'000'000}, true, 500'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageSegmentService::needsSegment(c.size), c.needs) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(ImageSegmentService::computeSegmentCount(c.size), c.count) << c.size.width << "x" << c.size.height;
    }
}

TEST(ImageSegmentServiceTest, TallImageIsCutOnceAndReused)
{
    QTemporaryDir dir;
    // Neither level of this directory exists yet, so the service has to create both.
    const QString out = dir.filePath(QStringLiteral("segment_cache/7"));
    const QString tall = fixturePath(QStringLiteral("image_headers/tall.png"));
    const QString wide = fixturePath(QStringLiteral("image_headers/h.png"));
    // Without given sizes the service reads them from the files; the second call below passes them
    // in.
    const SegmentResult result =
        runTask(ImageSegmentService::processImageList(out, std::nullopt, {wide, tall, wide}));
    // One whole page, nine parts and one whole page again. The source indexes tie each path back
    // to its input, even though `wide` appears twice.
    ASSERT_EQ(result.paths.size(), 11);
    EXPECT_EQ(result.sourceIndexes, (QList<int>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
    EXPECT_EQ(result.paths.first(), wide);
    for (int i = 0; i < 9; ++i) {
        const QImage part(result.paths[1 + i]);
        ASSERT_FALSE(part.isNull()) << i;
        // 12000 / 9 rounded up is 1334; eight such parts cover 10672 rows and leave 1328 for the
        // last.
        EXPECT_EQ(part.size(), QSize(690, i == 8 ? 1328 : 1334)) << i;
        // Odd parts are the black bands: each part holds exactly its own rows.
        const int expected = i % 2 ? 0 : 255;
        EXPECT_NEAR(qGray(part.pixel(345, 5)), expected, 8) << i;
        // Sampling five rows from either edge shows a cut that slipped into the neighbouring band,
        // whose colour is the opposite.
        EXPECT_NEAR(qGray(part.pixel(345, part.height() - 5)), expected, 8) << i;
    }

    // The second time nothing is decoded: a part replaced by a marker file stays as it is.
    QFile marker(result.paths[3]);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
    marker.write("kept");
    marker.close();
    const SegmentResult again = runTask(ImageSegmentService::processImageList(
        out, QList<ImageDimension>{{37, 23}, {690, 12000}, {37, 23}}, {wide, tall, wide}));
    EXPECT_EQ(again.paths, result.paths);
    // Still the four bytes of "kept"; cutting again would have replaced them with an image.
    EXPECT_EQ(QFileInfo(result.paths[3]).size(), 4);
}

TEST(ImageSegmentServiceTest, PartsBelongToOneFileAsItIsNow)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("cache"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("ch1"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("ch2"))));
    // Both sources share file name, dimensions and output directory, so only something beyond
    // these can keep their parts apart.
    const QString first = dir.filePath(QStringLiteral("ch1/001.png"));
    const QString second = dir.filePath(QStringLiteral("ch2/001.png"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("image_headers/tall_2401.png")), first));
    QImage black(800, 2401, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(second));

    const QStringList a = runTask(ImageSegmentService::segmentImage({800, 2401}, first, out));
    const QStringList b = runTask(ImageSegmentService::segmentImage({800, 2401}, second, out));
    ASSERT_EQ(a.size(), 2);
    ASSERT_EQ(b.size(), 2);
    EXPECT_NE(a, b);
    // 2401 rows in two parts: 1201 in the first, the remaining 1200 in the second.
    EXPECT_EQ(QImage(a[0]).size(), QSize(800, 1201));
    EXPECT_EQ(QImage(a[1]).size(), QSize(800, 1200));
    // The brightness shows whose rows a part holds: the second source is all black, the fixture is
    // not.
    EXPECT_GT(qGray(QImage(a[1]).pixel(10, 10)), 100);
    EXPECT_LT(qGray(QImage(b[1]).pixel(10, 10)), 20);

    // A part cut short by a crash is left under its temporary name, never under the part's
    // own, so no complete-looking set exists and the picture is cut again. A file
    // rewritten in place gets parts of its own.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 4);
    ASSERT_TRUE(QFile::remove(a[1]));
    QFile truncated(a[1] + QStringLiteral(".tmp"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(QByteArray(10, '\xFF'));
    truncated.close();
    // The source is unchanged, so the new cut uses the same names and gets past the stale
    // temporary file.
    EXPECT_EQ(runTask(ImageSegmentService::segmentImage({800, 2401}, first, out)), a);
    EXPECT_EQ(QImage(a[1]).size(), QSize(800, 1200));
}

TEST(ImageSegmentServiceTest, ImagesThatCannotBeCutStayWhole)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("cache"));
    const QString tall = fixturePath(QStringLiteral("image_headers/tall_2401.png"));
    const QString garbage = dir.filePath(QStringLiteral("garbage.png"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Enough bytes to state a size but not the pixels, so the failure only comes when decoding.
    file.write(fixtureBytes(QStringLiteral("tall_2401.png")).left(40)); // header only
    file.close();
    const struct {
        const char* name;
        ImageDimension size;
        QString path;
    } cases[] = {
        {"does not decode", {800, 2401}, garbage},
        {"header disagrees with the pixels", {800, 4000}, tall},
        {"more parts than the cap", {1, 1'000'000}, tall},
    };
    for (const auto& c : cases) {
        // The answer is the source path itself, so a caller can still show the picture whole.
        EXPECT_EQ(runTask(ImageSegmentService::segmentImage(c.size, c.path, out)), QStringList{c.path}) << c.name;
    }
    // A missing source has nothing to fall back on, so here the exception passes through the task
    // to the caller.
    EXPECT_THROW(runTask(ImageSegmentService::segmentImage({800, 2401}, dir.filePath(QStringLiteral("gone.png")), out)),
                 std::exception);
}
