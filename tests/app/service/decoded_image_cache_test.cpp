#include "app/service/decoded_image_cache.h"

#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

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
