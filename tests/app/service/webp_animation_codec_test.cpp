#include "app/service/webp_animation_codec.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray webpFixture(const QString& name)
{
    QFile file(fixturePath(QStringLiteral("image_pipeline/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

} // namespace

TEST(WebpAnimationCodecTest, ComposesPartialFramesOverTheCanvasAsTheEncoderMeantThem)
{
    // The encoder stored frame 2 as a blended 6 x 4 square and frame 3 as a whole frame
    // with transparent pixels.
    WebpAnimationCodec codec(webpFixture(QStringLiteral("layered.webp")));
    ASSERT_EQ(codec.frameCount(), 3);
    struct Probe {
        QPoint at;
        QColor color;
    };
    const QColor red(255, 0, 0), blue(0, 0, 255), green(0, 128, 0), clear(0, 0, 0, 0);
    const std::vector<std::vector<Probe>> frames = {
        {{{5, 3}, red}, {{19, 9}, red}},
        {{{5, 3}, blue}, {{9, 5}, blue}, {{3, 3}, red}, {{10, 3}, red}, {{5, 6}, red}},
        {{{13, 6}, green}, {{5, 3}, clear}, {{0, 0}, clear}},
    };
    std::vector<QImage> kept;
    for (const auto& probes : frames) {
        const ReaderImageFrame frame = codec.nextFrame();
        EXPECT_EQ(frame.duration.count(), 100);
        for (const Probe& probe : probes) {
            EXPECT_EQ(frame.image.pixelColor(probe.at), probe.color)
                << "frame " << kept.size() + 1 << " at " << probe.at.x() << "," << probe.at.y();
        }
        kept.push_back(frame.image);
    }
    // A frame the caller keeps is its own: the later frames drew on a copy of the canvas.
    EXPECT_EQ(kept[0].pixelColor(5, 3), red);
    EXPECT_EQ(kept[1].pixelColor(5, 3), blue);
}

TEST(WebpAnimationCodecTest, FramesLetGoOfAreDrawnOnTheSameCanvas)
{
    // Played twice: the second play starts over on a cleared canvas, still the same one.
    WebpAnimationCodec codec(webpFixture(QStringLiteral("layered.webp")).replace(42, 1, "\x02"));
    const uchar* canvas = nullptr;
    for (int i = 0; i < 6; ++i) {
        const ReaderImageFrame frame = codec.nextFrame();
        if (canvas) {
            EXPECT_EQ(frame.image.constBits(), canvas) << "frame " << i;
        }
        canvas = frame.image.constBits();
        EXPECT_EQ(frame.image.pixelColor(3, 3), i % 3 == 2 ? QColor(0, 0, 0, 0) : QColor(255, 0, 0)) << "frame " << i;
    }
}
