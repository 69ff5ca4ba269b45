/*
 * Checks how ResampledImage gets a filtered copy of a picture, when it takes one from the shared
 * cache instead, and how it converts a source the toolkit cannot read. A view is configured, then
 * shown; after a delay it sends a request, and the copy arrives through the event loop. The
 * services keep their caches and counters for the whole process, so the fixture resets the
 * resample service around each test, and the conversion test compares counts with a starting
 * value. One test goes through ComicPageImage to see the copy used in a page.
 */
#include "app/user_widget/resampled_image.h"

#include "app/service/comic_image_decoder_service.h"
#include "app/service/image_resample_service.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QString photo()
{
    return fixturePath(QStringLiteral("image_processing/photo.png")); // 300 x 200
}

// A request for the photo at the given width; with enabled false the same source is set up without
// filtering.
ResampledImage::Config smooth(int width, bool enabled = true)
{
    ResampledImage::Config config;
    config.filePath = photo();
    config.targetWidth = width;
    config.algorithm = ResampleAlgorithm::lanczos;
    config.enabled = enabled;
    return config;
}

class ResampledImageTest : public ::testing::Test {
protected:
    void SetUp() override { ImageResampleService::resetForTesting(); }
    void TearDown() override
    {
        // Work still running could deliver its result into the next test, so the reset waits until
        // no task is active.
        processEventsUntil([] { return ImageResampleService::activeTaskCount() == 0; });
        ImageResampleService::resetForTesting();
    }
};

} // namespace

TEST_F(ResampledImageTest, AsksAfterTheDelayAndAnotherViewOfTheSamePageTakesTheCopyAtOnce)
{
    ResampledImage view;
    view.configure(smooth(120));
    view.setShown(true);
    // Being shown only starts the delay; no image can be there yet.
    EXPECT_TRUE(view.isWaiting());
    EXPECT_TRUE(view.image().isNull()); // the source shows meanwhile
    ASSERT_TRUE(processEventsUntil([&] { return !view.image().isNull(); }));
    // The height follows the width: 200 * 120 / 300 = 80.
    EXPECT_EQ(view.image().size(), QSize(120, 80));
    EXPECT_EQ(view.requestsSent(), 1);

    ResampledImage again;
    again.configure(smooth(120));
    again.setShown(true);
    EXPECT_FALSE(again.isWaiting());
    EXPECT_EQ(again.image().size(), QSize(120, 80)); // in the same frame
    // The cache answered, so this view never sent a request of its own.
    EXPECT_EQ(again.requestsSent(), 0);

    // The same configuration again (a rebuild for a new fit or size) asks nothing.
    again.configure(smooth(120));
    EXPECT_FALSE(again.isWaiting());
    EXPECT_FALSE(again.image().isNull());
}

TEST_F(ResampledImageTest, OffNeverAsksAndASourceNotWiderIsNotAskedForTwice)
{
    ResampledImage off;
    off.configure(smooth(120, false));
    off.setShown(true);
    EXPECT_FALSE(off.isWaiting());
    drainEvents();
    EXPECT_EQ(off.requestsSent(), 0);

    ResampledImage wide;
    // The photo is itself 300 px wide, so there is nothing to scale down. The service still stores
    // an entry under the key, and that entry spares later views the question.
    wide.configure(smooth(300));
    wide.setShown(true);
    ASSERT_TRUE(processEventsUntil([&] { return wide.requestsSent() == 1 && ImageResampleService::getFromCache(wide.resampleKey()); }));
    EXPECT_TRUE(wide.image().isNull());
    ResampledImage later;
    later.configure(smooth(300));
    later.setShown(true);
    EXPECT_FALSE(later.isWaiting()); // the marker answers: no timer
    EXPECT_TRUE(later.image().isNull());
}

TEST_F(ResampledImageTest, AViewLeftWithinTheDelayQueuesNoWorkAndEqualBytesInANewArrayAreANewSource)
{
    ResampledImage passed;
    passed.configure(smooth(90));
    passed.setShown(true);
    // Hidden again before the event loop has run, so the delay cannot have ended and no request
    // may go out.
    passed.setShown(false);
    drainEvents();
    EXPECT_EQ(passed.requestsSent(), 0);
    EXPECT_EQ(ImageResampleService::startedKeysForTesting().size(), 0);

    QFile file(photo());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ResampledImage view;
    ResampledImage::Config config = smooth(100);
    // Leaves the byte array as the only source of this view.
    config.filePath.reset();
    config.bytes = bytes;
    view.configure(config);
    view.setShown(true);
    ASSERT_TRUE(processEventsUntil([&] { return !view.image().isNull(); }));
    ResampledImage::Config copy = config;
    // This constructor copies the bytes into new storage. A plain assignment would share the same
    // storage, and the view would see the same source.
    copy.bytes = QByteArray(bytes.constData(), bytes.size());
    view.configure(copy);
    EXPECT_TRUE(view.image().isNull()); // dropped with the old source: the key names the array
    EXPECT_NE(view.sourceKey(), QString());
}

TEST_F(ResampledImageTest, AComicPageSwapsItsPlainDecodeForTheFilteredCopyAndCutsItsTrim)
{
    ComicPageImage page;
    page.resize(100, 100);
    page.setSource({photo(), 100, ComicPageImage::Half::whole});
    // Names neither file nor width: the page supplies both from its own source, as the key checked
    // below shows.
    ResampledImage::Config config;
    config.enabled = true;
    config.algorithm = ResampleAlgorithm::bicubic;
    page.setResampling(config);
    page.show();
    // Two separate arrivals: the plain decode makes the page ready, and the filtered copy follows
    // on its own.
    ASSERT_TRUE(processEventsUntil([&] { return page.isReady() && !page.resampler()->image().isNull(); }));
    EXPECT_EQ(page.resampler()->resampleKey(), photo() + QStringLiteral("|100|bicubic"));
    EXPECT_EQ(page.resampler()->image().width(), 100);
    const QRectF whole = page.pictureRect();
    // Cutting 0.1 on two sides leaves 0.8 of the width. Stretched back to 100 px, the picture
    // grows from about 66.7 to 66.7 / 0.8 = 83.3 px in height.
    page.setTrim({0.1, 0.0, 0.1, 0.0});
    // A fifth of the width cut away: the rest fills the width and stands taller.
    EXPECT_NEAR(whole.height(), 100.0 * 2 / 3, 1);
    EXPECT_NEAR(page.pictureRect().height(), 100.0 * 2 / 3 / 0.8, 1);
    QImage frame(page.size(), QImage::Format_ARGB32);
    // Starts fully transparent, so any alpha at the centre proves that the page painted there.
    frame.fill(Qt::transparent);
    page.render(&frame);
    EXPECT_NE(frame.pixelColor(50, 50).alpha(), 0);
}

// A WebP or AVIF source the toolkit failed to decode converts once per source and width,
// however often the view's error shows; a conversion that fails is not started again, and
// a source the toolkit reads needs none.
TEST_F(ResampledImageTest, AnAvifSourceConvertsOncePerWidthAndABrokenOneIsNotRetried)
{
    ComicImageDecoderService::clearCacheForTesting();
    QFile file(fixturePath(QStringLiteral("image_pipeline/page.avif"))); // 64 x 48
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray avif = file.readAll();
    // The counter runs on across tests, so only differences from this value mean anything.
    const int before = ComicImageDecoderService::conversionsStartedForTesting();

    ResampledImage view;
    ResampledImage::Config config;
    config.bytes = avif;
    config.targetWidth = 32;
    view.configure(config);
    view.setShown(true);
    ASSERT_TRUE(view.needsConversion());
    // Showing the view does not convert by itself; that takes ensureCompatibleSource.
    EXPECT_FALSE(view.compatibleBytes());
    for (int redraw = 0; redraw < 3; ++redraw) {
        view.ensureCompatibleSource(); // each redraw of the decode error
    }
    EXPECT_TRUE(view.isLoadingCompatible());
    ASSERT_TRUE(processEventsUntil([&] { return !view.isLoadingCompatible(); }));
    ASSERT_TRUE(view.compatibleBytes());
    // AVIF converts at its own size; the view draws it at its width.
    EXPECT_EQ(QImage::fromData(*view.compatibleBytes(), "PNG").size(), QSize(64, 48));
    // With the copy in hand a further call does nothing, which keeps the count at one for all four
    // calls.
    view.ensureCompatibleSource();
    EXPECT_FALSE(view.isLoadingCompatible());
    EXPECT_EQ(ComicImageDecoderService::conversionsStartedForTesting(), before + 1);

    // Another view of the same bytes finds the copy cached; another width converts anew.
    ResampledImage again;
    again.configure(config);
    again.setShown(true);
    EXPECT_TRUE(again.compatibleBytes());
    // Same bytes, new width: the copy made for 32 no longer counts, and the view has to ask again.
    config.targetWidth = 16;
    again.configure(config);
    EXPECT_FALSE(again.compatibleBytes());
    again.ensureCompatibleSource();
    ASSERT_TRUE(processEventsUntil([&] { return again.compatibleBytes().has_value(); }));
    EXPECT_EQ(ComicImageDecoderService::conversionsStartedForTesting(), before + 2);

    ResampledImage broken;
    // Half a file cannot be decoded, and as a different source it finds no copy from the views
    // above.
    config.bytes = avif.left(avif.size() / 2);
    broken.configure(config);
    broken.setShown(true);
    broken.ensureCompatibleSource();
    ASSERT_TRUE(processEventsUntil([&] { return !broken.isLoadingCompatible(); }));
    EXPECT_FALSE(broken.compatibleBytes());
    EXPECT_TRUE(broken.compatibleFailed());
    // Taken after the failure, so the check below holds whatever the failed attempt itself added
    // to the count.
    const int afterFailure = ComicImageDecoderService::conversionsStartedForTesting();
    broken.ensureCompatibleSource();
    EXPECT_FALSE(broken.isLoadingCompatible());
    drainEvents();
    EXPECT_EQ(ComicImageDecoderService::conversionsStartedForTesting(), afterFailure);

    ResampledImage plain;
    // A PNG is read directly, so even an explicit call starts no conversion.
    plain.configure(smooth(120, false));
    EXPECT_FALSE(plain.needsConversion());
    plain.ensureCompatibleSource();
    EXPECT_FALSE(plain.isLoadingCompatible());
}
