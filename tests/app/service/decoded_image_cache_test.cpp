#include "app/service/decoded_image_cache.h"

#include "app/service/archive/local_zip_extractor.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

TEST(DecodedImageCache, KeepsPicturesByKeyAndDropsTheLeastRecentlyUsedOverBudget)
{
    const qsizetype one = DecodedImageCache::imageBytes(picture(10, 10));
    DecodedImageCache cache(3 * one);
    cache.insert({"a", 100}, picture(10, 10));
    cache.insert({"a", 200}, picture(10, 10));
    cache.insert({"b", 100}, picture(10, 10));
    EXPECT_TRUE(cache.contains({"a", 100}));
    EXPECT_FALSE(cache.contains({"a", 300})) << "another width is another picture";
    ASSERT_TRUE(cache.find({"a", 100}).has_value()); // now the most recent
    cache.insert({"c", 100}, picture(10, 10));
    EXPECT_FALSE(cache.contains({"a", 200})) << "the oldest went";
    EXPECT_TRUE(cache.contains({"a", 100}));
    EXPECT_EQ(cache.bytes(), 3 * one);

    cache.insert({"huge", 1}, picture(100, 100));
    EXPECT_FALSE(cache.contains({"huge", 1})) << "larger than the whole budget";
    EXPECT_EQ(cache.count(), 3);

    cache.removeSource("a");
    EXPECT_EQ(cache.count(), 2);
    cache.setBudget(one);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_LE(cache.bytes(), one);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0);
}

TEST(DecodedImageCache, LoadsAFileAtADecodeWidthOnceAndFailsOnBrokenFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.png");
    ASSERT_TRUE(picture(400, 200).save(path));
    DecodedImageCache cache;
    const QImage half = runTask(cache.loadFile(path, 100));
    EXPECT_EQ(half.size(), QSize(100, 50));
    const QImage own = runTask(cache.loadFile(path, 1000));
    EXPECT_EQ(own.size(), QSize(400, 200)) << "never upscaled";
    EXPECT_EQ(cache.count(), 2);
    QFile::remove(path);
    EXPECT_EQ(runTask(cache.loadFile(path, 100)).size(), QSize(100, 50)) << "served from the cache";

    const QString broken = dir.filePath("broken.jpg");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xFF\xD8\xFF\xE0 not really a jpeg");
    file.close();
    EXPECT_THROW(runTask(cache.loadFile(broken, 100)), FormatError);
    EXPECT_EQ(cache.count(), 2);
}

TEST(DecodedImageCache, HeicPagesDecodeThroughLibheifAndBrokenOnesFail)
{
    DecodedImageCache cache;
    const QImage full = runTask(cache.loadFile(fixturePath("comic/red.heic"), 0));
    ASSERT_EQ(full.size(), QSize(60, 90));
    const QRgb middle = full.pixel(30, 45);
    EXPECT_GT(qRed(middle), 200);
    EXPECT_LT(qGreen(middle), 60);
    EXPECT_EQ(runTask(cache.loadFile(fixturePath("comic/red.heic"), 30)).size(), QSize(30, 45));
    EXPECT_THROW(runTask(cache.loadFile(fixturePath("comic/truncated.heic"), 0)), FormatError);
}

TEST(DecodedImageCache, EveryPageFormatDecodesAtItsWidthAndTheContentDecidesTheDecoder)
{
    QTemporaryDir dir;
    runTask(LocalZipExtractor::extractToDirectory(fixturePath("comic/mixed_formats.cbz"), dir.path()));
    // An AVIF page under a JPEG name still decodes: the bytes, not the name, pick libavif.
    ASSERT_TRUE(QFile::copy(dir.filePath("02.avif"), dir.filePath("misnamed.jpg")));
    struct Case {
        const char* name;
        QRgb colour; // 0: the page does not decode
    };
    const Case cases[] = {{"01.png", 0xFFFF0000}, {"02.avif", 0xFF00FF00}, {"03.webp", 0xFF0000FF},
                          {"04.jpg", 0},          {"05.png", 0},          {"06.jpg", 0xFFFFFF00},
                          {"misnamed.jpg", 0xFF00FF00}};
    DecodedImageCache cache;
    for (const Case& c : cases) {
        for (const int width : {0, 30}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            const QString path = dir.filePath(QString::fromLatin1(c.name));
            if (c.colour == 0) {
                EXPECT_THROW(runTask(cache.loadFile(path, width)), FormatError);
                continue;
            }
            const QImage image = runTask(cache.loadFile(path, width));
            EXPECT_EQ(image.size(), width == 0 ? QSize(60, 80) : QSize(30, 40));
            const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
            EXPECT_LT(std::abs(qRed(middle) - qRed(c.colour)) + std::abs(qGreen(middle) - qGreen(c.colour))
                          + std::abs(qBlue(middle) - qBlue(c.colour)),
                      90)
                << std::hex << middle;
        }
    }
}

TEST(DecodedImageCache, ADecodeCountsItsPicturesBytesFromItsStartEvenWhenItFails)
{
    // Room for three 100 x 100 pictures. A page whose header promises 200 x 100 makes two of
    // them give way before its pixels exist; the decode fails and gives its reservation back.
    const qsizetype one = 100 * 100 * 4;
    DecodedImageCache cache(3 * one);
    for (const char* source : {"a", "b", "c"}) {
        cache.insert({QString::fromLatin1(source), 0}, picture(100, 100));
    }
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.png");
    ASSERT_TRUE(picture(200, 100).save(whole));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Everything up to the first few bytes of the pixel data: the header reads, the pixels do not.
    const QByteArray header = bytes.left(bytes.indexOf("IDAT") + 16);
    const QString cut = dir.filePath("cut.png");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(header);
    out.close();

    EXPECT_THROW(runTask(cache.loadFile(cut, 0)), FormatError);
    EXPECT_EQ(cache.reservedBytes(), 0);
    EXPECT_EQ(cache.count(), 1) << "the two oldest made room for the decode";
    EXPECT_TRUE(cache.contains({"c", 0}));

    // A good decode keeps what is kept and what arrives within the budget.
    EXPECT_EQ(runTask(cache.loadFile(whole, 0)).size(), QSize(200, 100));
    EXPECT_LE(cache.bytes(), cache.budget());
    EXPECT_EQ(cache.reservedBytes(), 0);
}

TEST(DecodedImageCache, AReaderOpenedAgainUnderAPrefixDoesNotWaitOnTheLoadsOfTheOneThatClosed)
{
    // The first reader's page is still on its way when the reader closes; its provider then
    // ends cancelled. The reader opened again under the same prefix gets its own load, and
    // the old load's late end neither fails it nor leaves its picture in the cache.
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture(40, 20).save(&buffer, "PNG"));
    }
    DecodedImageCache cache;
    Completer<QByteArray> closing;
    cache.registerByteSource("stream:1:", [&closing](QString) -> QCoro::Task<QByteArray> {
        QByteArray bytes = co_await closing.future();
        co_return bytes;
    });
    bool oldFailed = false;
    launchDetached([](DecodedImageCache& c, bool& failed) -> QCoro::Task<> {
        try {
            co_await c.loadFile("stream:1:0", 0);
        } catch (const StateError&) {
            failed = true;
        }
    }(cache, oldFailed), QStringLiteral("old page"));
    drainEvents();
    cache.unregisterByteSource("stream:1:");

    int asked = 0;
    cache.registerByteSource("stream:1:", [&png, &asked](QString) -> QCoro::Task<QByteArray> {
        ++asked;
        QByteArray bytes = png;
        co_return bytes;
    });
    Completer<QImage> shown;
    launchDetached([](DecodedImageCache& c, Completer<QImage> out) -> QCoro::Task<> {
        out.complete(co_await c.loadFile("stream:1:0", 0));
    }(cache, shown), QStringLiteral("new page"));
    closing.completeError(std::make_exception_ptr(StateError(QStringLiteral("cancelled"))));
    ASSERT_TRUE(processEventsUntil([&] { return shown.isCompleted() && oldFailed; }));
    EXPECT_EQ(runTask([](Completer<QImage> c) -> QCoro::Task<QImage> { co_return co_await c.future(); }(shown)).size(),
              QSize(40, 20));
    EXPECT_EQ(asked, 1);
    // Kept under the key is the new reader's picture, so a third load asks nobody.
    EXPECT_EQ(runTask(cache.loadFile("stream:1:0", 0)).size(), QSize(40, 20));
    EXPECT_EQ(asked, 1);
}
