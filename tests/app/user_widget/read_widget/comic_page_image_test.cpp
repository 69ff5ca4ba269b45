/*
 * Loads pictures from temporary files into the page widget and checks what it reports: an error
 * text, the rectangle the picture takes, or a running animation. Loading finishes through the
 * event loop, so each test sets a source and then processes events until the widget is ready. The
 * animation test also puts in a clock that it moves by hand, which makes the frame shown
 * predictable.
 */
#include "app/user_widget/read_widget/comic_page_image.h"

#include "app/user_widget/read_widget/reader_image_animation.h"
#include "platform/animation_clock.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(ComicPageImage, PicturesThatCannotBeShownSayWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and can be read but holds no complete picture, so the failure comes from
    // decoding.
    file.write("\xFF\xD8\xFF\xE0 broken");
    file.close();
    ComicPageImage image;
    image.resize(100, 100);
    image.setSource({path, 100, ComicPageImage::Half::whole});
    // A failed load counts as ready too; the error text tells the two apart.
    EXPECT_TRUE(processEventsUntil([&] { return image.isReady(); }));
    EXPECT_TRUE(image.errorText().startsWith("Load Failed: ")) << image.errorText().toStdString();
    EXPECT_TRUE(image.pictureRect().isEmpty());
}

TEST(ComicPageImage, HalvesOfAWidePictureFillThePageByTheFit)
{
    QTemporaryDir dir;
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    const QString path = dir.filePath("wide.png");
    ASSERT_TRUE(wide.save(path));
    struct Case {
        ComicPageImage::Half half;
        BoxFit fit;
        // With contain, a half keeps scale 1 and is centred at y = (200 - 100) / 2 = 50. The whole
        // picture is scaled by 0.5 to 100 x 50, so y = (200 - 50) / 2 = 75. Fill ignores the
        // proportions and takes the full page.
        QRectF rect;
    };
    // A 100 x 100 half (or the whole 200 x 100) in a 100 x 200 page.
    const Case cases[] = {{ComicPageImage::Half::left, BoxFit::contain, QRectF(0, 50, 100, 100)},
                          {ComicPageImage::Half::right, BoxFit::contain, QRectF(0, 50, 100, 100)},
                          {ComicPageImage::Half::whole, BoxFit::contain, QRectF(0, 75, 100, 50)},
                          {ComicPageImage::Half::whole, BoxFit::fill, QRectF(0, 0, 100, 200)}};
    for (const Case& c : cases) {
        ComicPageImage image;
        image.resize(100, 200);
        image.setFit(c.fit);
        image.setSource({path, 0, c.half});
        EXPECT_TRUE(processEventsUntil([&] { return image.isReady(); }));
        EXPECT_EQ(image.pictureRect(), c.rect) << static_cast<int>(c.half);
    }
}

TEST(ComicPageImage, AnAnimatedPagePlaysAtItsDecodeWidth)
{
    // Declared before the image so that it outlives the animation using it.
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    QTemporaryDir dir;
    const QString path = dir.filePath("page.webp");
    ASSERT_TRUE(QFile::copy(fixturePath("image_pipeline/anim.webp"), path));
    {
        ComicPageImage image;
        image.resize(100, 100);
        image.show();
        image.setSource({path, 10, ComicPageImage::Half::whole});
        // Without a next frame ready, advancing the clock would have nothing to show.
        ASSERT_TRUE(processEventsUntil([&] { return image.animation() && image.animation()->hasNextFrame(); }));
        // The place on the page follows from the proportions, not the decode width: 100 x 50
        // centred in 100 x 100, although the frames are decoded at 10 x 5.
        EXPECT_EQ(image.pictureRect(), QRectF(0, 25, 100, 50));
        clock.advance(100);
        EXPECT_EQ(image.animation()->frameNumber(), 1);
        EXPECT_EQ(image.animation()->image().size(), QSize(10, 5));
        EXPECT_EQ(image.animation()->image().pixelColor(5, 2), QColor(Qt::blue));

        // A new source ends the animation of the old one.
        QImage still(20, 10, QImage::Format_RGB32);
        still.fill(Qt::white);
        ASSERT_TRUE(still.save(dir.filePath("still.png")));
        image.setSource({dir.filePath("still.png"), 10, ComicPageImage::Half::whole});
        // The old animation ends at once, before the new picture has loaded.
        EXPECT_EQ(image.animation(), nullptr);
        EXPECT_TRUE(processEventsUntil([&] { return image.isReady(); }));
        // Lets late work for the old source arrive, which must not bring its animation back.
        drainEvents();
        EXPECT_EQ(image.animation(), nullptr);
        // An animation that had ended but still used the clock would be counted here.
        EXPECT_EQ(clock.users(), 0);
    }
    drainEvents();
    // The clock is local to this test, so it must not stay the default after the test returns.
    AnimationClock::setDefaultClock(nullptr);
}
