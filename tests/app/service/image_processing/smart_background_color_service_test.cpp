#include "app/service/smart_background_color_service.h"

#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QString backgroundFixture(const char* name)
{
    return fixturePath(QStringLiteral("image_processing/") + QLatin1String(name));
}

std::optional<quint32> colourOf(const std::shared_ptr<SmartBackgroundColorRequest>& request)
{
    SharedFuture<std::optional<quint32>> result = request->result();
    return runAwait(result);
}

} // namespace

TEST(SmartBackgroundColorServiceTest, AnswersTheBorderColourOfAPageOpaque)
{
    struct Case {
        const char* file;
        std::optional<quint32> colour;
    };
    const Case cases[] = {
        {"bg_border.png", 0xFFFAF0E6u},   // a margin of (250, 240, 230)
        {"transparent.png", std::nullopt}, // transparent edges
        {"one_pixel.png", 0xFF0AC81Eu},   // the one pixel is every band
        {"white_margin.png", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        const auto request = SmartBackgroundColorService::extractFromFileCancellable(backgroundFixture(c.file));
        EXPECT_EQ(colourOf(request), c.colour) << c.file;
        drainEvents();
        EXPECT_FALSE(request->isCancelled()) << c.file; // an answered request is not a cancelled one
    }
    EXPECT_FALSE(colourOf(SmartBackgroundColorService::extractFromFileCancellable(QStringLiteral("/no/such.png"))));
    EXPECT_FALSE(colourOf(SmartBackgroundColorService::extractFromBytesCancellable(QByteArray(), QStringLiteral("k"))));
    EXPECT_FALSE(colourOf(SmartBackgroundColorService::extractFromBytesCancellable(QByteArray("not a picture"), QStringLiteral("k"))));
}

TEST(SmartBackgroundColorServiceTest, SamplesAReducedCopyInItsOrderAndTheFirstBucketWinsATie)
{
    EXPECT_EQ(SmartBackgroundColorService::sampledSize({1000, 1500}), QSize(213, 320));
    EXPECT_EQ(SmartBackgroundColorService::bandWidth({213, 320}), 9);
    EXPECT_EQ(SmartBackgroundColorService::sampledSize({20, 20}), QSize(20, 20));
    EXPECT_EQ(SmartBackgroundColorService::bandWidth({20, 20}), 2);
    EXPECT_EQ(SmartBackgroundColorService::bandWidth({1000, 1000}), 12);

    // Left half red, right half blue: as many edge pixels of each; the top-left one is red.
    QImage halves(40, 40, QImage::Format_RGBA8888);
    halves.fill(Qt::blue);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 20; ++x) {
            halves.setPixelColor(x, y, Qt::red);
        }
    }
    EXPECT_EQ(SmartBackgroundColorService::edgeColor(halves), 0xFFFF0000u);
    EXPECT_EQ(SmartBackgroundColorService::edgeColor(halves.mirrored(true, false)), 0xFF0000FFu);
}

TEST(SmartBackgroundColorServiceTest, CancelAnswersNoneOnceAndTheLateResultIsIgnored)
{
    auto request = SmartBackgroundColorService::extractFromFileCancellable(backgroundFixture("bg_border.png"));
    request->cancel();
    EXPECT_TRUE(request->result().isDone());
    EXPECT_FALSE(colourOf(request));
    request->cancel(); // twice is harmless
    drainEvents();
    EXPECT_FALSE(colourOf(request));

    std::atomic_bool stop{true};
    QImage page(100, 100, QImage::Format_RGBA8888);
    page.fill(Qt::white);
    EXPECT_FALSE(SmartBackgroundColorService::edgeColor(page, &stop));
}
