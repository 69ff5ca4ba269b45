#include "app/service/app_background_image_cache.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

TEST(AppBackgroundImageCacheTest, OneLoadPerPathAndAFailedDecodeStillCompletes)
{
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("p.png"));
    QImage(8, 4, QImage::Format_RGB32).save(picture);
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG not really");
    file.close();

    AppBackgroundImageCache cache;
    SharedFuture<void> first = cache.prepare(picture);
    SharedFuture<void> second = cache.prepare(picture); // while the first still loads
    runAwait(first);
    runAwait(second);
    EXPECT_EQ(cache.image().size(), QSize(8, 4));
    EXPECT_TRUE(cache.prepare(picture).isDone()); // done already: nothing loads again

    // Another path drops the previous picture; one that cannot be decoded completes all
    // the same, with nothing to draw.
    SharedFuture<void> failing = cache.prepare(broken);
    EXPECT_TRUE(cache.image().isNull());
    runAwait(failing);
    EXPECT_TRUE(cache.image().isNull());
    EXPECT_FALSE(cache.error().isEmpty());

    // A late picture of a path given up meanwhile lands nowhere.
    cache.prepare(picture);
    SharedFuture<void> empty = cache.prepare(QString());
    EXPECT_TRUE(empty.isDone());
    drainEvents();
    processEventsUntil([]() { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(cache.image().isNull());
    EXPECT_EQ(cache.path(), QString());
}

} // namespace
