#include "app/user_widget/waifu2x_image.h"

#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_widget/read_widget/physical_pixel_spinner.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr auto kSharpen = ImageEnhancementMethod::sharpen;

// A page picture with its enhanced copy over it, as the comic reader builds them.
struct EnhancedPageFixture {
    QWidget window;
    ComicPageImage* page = nullptr;
    Waifu2xImage* view = nullptr;

    explicit EnhancedPageFixture(const QString& path, bool waitForPicture = true)
    {
        window.resize(400, 300);
        page = new ComicPageImage(&window);
        page->setGeometry(window.rect());
        page->setSource({path, 400, ComicPageImage::Half::whole});
        view = new Waifu2xImage(page);
        window.show();
        if (waitForPicture) {
            processEventsUntil([&] { return page->isReady(); });
        }
    }
    void set(const QString& path, bool active, ImageEnhancementMethod method = kSharpen,
             int generation = Waifu2xService::generation())
    {
        Waifu2xImage::Inputs inputs;
        inputs.imagePath = path;
        inputs.method = method;
        inputs.generation = generation;
        inputs.waifu2xActive = active;
        view->setInputs(inputs);
    }
    // What a person sees, kept beside the test binary for a look.
    void shoot(const QString& name)
    {
        QDir().mkpath(QStringLiteral("screenshots"));
        window.grab().save(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
    }
};

QString fixture(const char* name)
{
    return fixturePath(QStringLiteral("image_headers/") + QLatin1String(name));
}

class Waifu2xImageTest : public ::testing::Test {
protected:
    void SetUp() override { Waifu2xService::resetForTesting(); }
    void TearDown() override
    {
        Waifu2xService::resetForTesting();
        processEventsUntil([] { return Waifu2xService::isIdle(); });
        // The worker's thread must be gone before the process ends, or its last job leaks.
        runTask(Waifu2xService::releaseWorker());
    }
};

} // namespace

TEST_F(Waifu2xImageTest, SourceFirstThenBadgeThenEnhancedPage)
{
    EnhancedPageFixture shown(fixture("h.png"));
    shown.shoot(QStringLiteral("waifu2x_source"));
    shown.set(fixture("h.png"), true);
    // The badge at once; the queue only after the start delay.
    EXPECT_TRUE(shown.view->isProcessing());
    EXPECT_TRUE(shown.view->badge()->isVisibleTo(&shown.window));
    EXPECT_EQ(shown.view->badge()->toolTip(), QStringLiteral("Quality Enhancement"));
    EXPECT_TRUE(Waifu2xService::isIdle());
    shown.shoot(QStringLiteral("waifu2x_badge"));
    // Taps on the page reach the page; the badge alone takes the pointer for its tooltip.
    EXPECT_EQ(shown.window.childAt(200, 150), shown.page);
    const QPoint badge = shown.view->badge()->mapTo(&shown.window, shown.view->badge()->rect().center());
    EXPECT_EQ(shown.window.childAt(badge), shown.view->badge());
    EXPECT_GT(badge.x(), 350);
    EXPECT_LT(badge.y(), 40);
    ASSERT_TRUE(processEventsUntil([&] { return !shown.view->isProcessing(); }));
    EXPECT_EQ(shown.view->enhanced().size(), QSize(74, 46));
    EXPECT_FALSE(shown.view->badge()->isVisibleTo(&shown.window));
    shown.shoot(QStringLiteral("waifu2x_enhanced"));

    // Another view of the same page takes the cached result: no badge, no delay.
    EnhancedPageFixture again(fixture("h.png"));
    again.set(fixture("h.png"), false);
    EXPECT_FALSE(again.view->isProcessing());
    EXPECT_EQ(again.view->enhanced().size(), QSize(74, 46));

    // A new method drops the old copy and tries again.
    shown.set(fixture("h.png"), true, ImageEnhancementMethod::acnet);
    EXPECT_TRUE(shown.view->enhanced().isNull());
    EXPECT_TRUE(shown.view->isProcessing());
    ASSERT_TRUE(processEventsUntil([&] { return !shown.view->isProcessing(); }));
    EXPECT_FALSE(shown.view->enhanced().isNull());
}

TEST_F(Waifu2xImageTest, InactivePagesAskForNothingAndLateResultsAreDropped)
{
    EnhancedPageFixture shown(fixture("h.png"));
    shown.set(fixture("h.png"), false);
    drainEvents();
    EXPECT_FALSE(shown.view->isProcessing());
    EXPECT_TRUE(shown.view->enhanced().isNull());
    EXPECT_FALSE(Waifu2xService::hasCachedResult(QStringLiteral("waifu2x:") + fixture("h.png"), kSharpen));

    // The page turns while its enhancement runs: the first result is cached, never shown.
    shown.set(fixture("h.png"), true);
    // One turn of the event loop may both start and finish so small a page.
    ASSERT_TRUE(processEventsUntil([] {
        return Waifu2xService::isRunning() ||
               Waifu2xService::hasCachedResult(QStringLiteral("waifu2x:") + fixture("h.png"), kSharpen);
    }));
    shown.page->setSource({fixture("tall_2401.png"), 400, ComicPageImage::Half::whole});
    shown.set(fixture("tall_2401.png"), true);
    ASSERT_TRUE(processEventsUntil([&] { return !shown.view->isProcessing() && Waifu2xService::isIdle(); }));
    EXPECT_TRUE(Waifu2xService::hasCachedResult(QStringLiteral("waifu2x:") + fixture("h.png"), kSharpen));
    const QSize bounded = Waifu2xService::sourceSize(800, 2401) * 2;
    EXPECT_EQ(shown.view->enhanced().size(), bounded);
}

// AVIF, which the toolkit cannot read: the page holds the loading indicator until the
// pipeline has decoded it, then shows it and its enhanced copy. A broken one ends on its
// error; its failed enhancement is cached, so a later attempt asks the worker nothing.
TEST_F(Waifu2xImageTest, AnAvifPageShowsTheLoadingIndicatorUntilDecodedAndABrokenOneFailsOnce)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("page.avif"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("image_pipeline/page.avif")), good));
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString broken = dir.filePath(QStringLiteral("broken.avif"));
    QFile cut(broken);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(source.read(source.size() / 2)); // the header survives, the picture does not
    cut.close();

    for (const bool intact : {true, false}) {
        SCOPED_TRACE(intact);
        const QString path = intact ? good : broken;
        EnhancedPageFixture shown(path, false);
        shown.set(path, true);
        ComicPageImage* page = shown.page;
        Waifu2xImage* view = shown.view;
        QWidget& window = shown.window;
        auto* indicator = page->findChild<PhysicalPixelSpinner*>();
        ASSERT_NE(indicator, nullptr);
        EXPECT_TRUE(indicator->isVisibleTo(&window)) << "nothing to show yet";
        EXPECT_TRUE(page->pictureRect().isEmpty());
        ASSERT_TRUE(processEventsUntil([&] { return page->isReady(); }));
        EXPECT_FALSE(indicator->isVisibleTo(&window));
        ASSERT_TRUE(processEventsUntil([&] { return !view->isProcessing() && Waifu2xService::isIdle(); }));
        const QString key = QStringLiteral("waifu2x:") + path;
        if (intact) {
            EXPECT_EQ(page->pictureRect().size(), QSizeF(400, 300));
            EXPECT_FALSE(view->enhanced().isNull());
            continue;
        }
        EXPECT_FALSE(page->errorText().isEmpty());
        EXPECT_TRUE(view->enhanced().isNull());
        EXPECT_EQ(Waifu2xService::getFromCache(key, kSharpen), QByteArray()) << "the failure is cached";
        shown.set(path, true, kSharpen, Waifu2xService::nextGeneration());
        EXPECT_FALSE(view->isProcessing()) << "a cached failure starts no new attempt";
        drainEvents();
        EXPECT_TRUE(Waifu2xService::isIdle());
        EXPECT_TRUE(view->enhanced().isNull());
    }
}
