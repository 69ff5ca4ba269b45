#include "app/service/reader_image_source.h"
#include "app/user_widget/read_widget/reader_image.h"
#include "tests/support/image_bytes.h"
#include "app/user_widget/read_widget/reader_raw_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>

namespace {

QByteArray png(QSize size, QColor color)
{
    return pngBytes(size.width(), size.height(), color);
}

// Only a hang fails on this deadline.
constexpr int kHangMs = 60000;

} // namespace

TEST(ReaderImageTest, KeepsThePictureUntilTheNextOneIsReady)
{
    ReaderImage view;
    view.resize(200, 100);
    QSignalSpy loaded(&view, &ReaderImage::imageLoaded);
    view.setSource(ReaderImageSource::memory(png({40, 20}, Qt::red)));
    ASSERT_TRUE(loaded.wait(kHangMs));
    EXPECT_EQ(view.rawImage()->image().size(), QSize(40, 20));

    view.setSource(ReaderImageSource::memory(png({30, 30}, Qt::blue)));
    EXPECT_EQ(view.rawImage()->image().size(), QSize(40, 20)) << "gapless: the old picture stays meanwhile";
    ASSERT_TRUE(loaded.wait(kHangMs));
    EXPECT_EQ(view.rawImage()->image().size(), QSize(30, 30));
    EXPECT_FALSE(view.failed());
}

TEST(ReaderImageTest, AFailedPictureShowsTheErrorView)
{
    ReaderImage view;
    view.resize(200, 100);
    view.setSource(ReaderImageSource::memory(QByteArray("not a picture")));
    for (int i = 0; i < 6000 && !view.failed(); ++i) {
        QSignalSpy never(&view, &ReaderImage::imageLoaded);
        never.wait(10);
    }
    ASSERT_TRUE(view.failed());
    auto* label = view.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Load Failed"));
}
