#include "app/user_widget/read_widget/comic_page_image.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

TEST(ComicPageImage, PicturesThatCannotBeShownSayWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("page.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xFF\xD8\xFF\xE0 broken");
    file.close();
    ComicPageImage image;
    image.resize(100, 100);
    image.setSource({path, 100, ComicPageImage::Half::whole});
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
