#include "app/user_widget/read_widget/reader_page_texture_overlay.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

TEST(ReaderPageTextureOverlayTest, TakesNoSpaceWithoutATextureAndLetsPointersThrough)
{
    QWidget page;
    page.resize(200, 200);
    ReaderPageTextureOverlay overlay(ReaderPageTexture::none, &page);
    EXPECT_EQ(overlay.sizeHint(), QSize(0, 0));
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));

    overlay.setTexture(ReaderPageTexture::paper);
    EXPECT_FALSE(overlay.isHidden());
    overlay.resize(200, 200);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    overlay.render(&image);
    QImage white(200, 200, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    EXPECT_NE(image, white);
}
