/*
 * Checks how the picture behind the application's pages is painted and how pages become
 * see-through for it. The picture and its settings go through a MainController in the
 * ControllerRegistry; the root canvas paints them, and wrappers turn the page palette transparent
 * so that the canvas shows through. The picture arrives asynchronously, so tests that sample its
 * pixels set the background, wait for the cached image, drain the events and only then grab the
 * canvas.
 */
#include "app/service/main_controller.h"
#include "app/ui/app_background_canvas.h"
#include "app/ui/app_page_background.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

const QColor surface(250, 250, 250);

class AppPageBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("p.ini")))));
    }
    void TearDown() override
    {
        // The registry and the cached preferences outlive a test. Without this reset, the test
        // that needs no controller could find one left by another test.
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
    }
    // The registry owns the controller; the reference holds until TearDown clears the registry.
    MainController& registerController()
    {
        return *ControllerRegistry::instance().put(std::make_unique<MainController>());
    }
    // A picture whose left half is red and right half blue.
    QString picture(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = size.width() / 2; x < size.width(); ++x) {
                image.setPixelColor(x, y, Qt::blue);
            }
        }
        // PNG keeps the colours exact, so tests can compare pixels for equality. The name is
        // fixed: a second call within one test overwrites the first picture.
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        image.save(path);
        return path;
    }
    static QPalette surfacePalette()
    {
        QPalette palette;
        palette.setColor(QPalette::Window, surface);
        return palette;
    }
    // The root of a window as the application builds it: a canvas around a frame.
    std::unique_ptr<AppBackgroundCanvas> root(QWidget* child)
    {
        auto canvas = std::make_unique<AppBackgroundCanvas>(child);
        canvas->setPalette(surfacePalette());
        canvas->resize(200, 100);
        canvas->show();
        return canvas;
    }
    static bool loaded(MainController& main)
    {
        // Runs the event loop until the image is cached. The result must be asserted, since later
        // pixel checks mean nothing without the picture.
        return processEventsUntil([&main]() { return !main.appBackgroundImageCache().image().isNull(); });
    }

    QTemporaryDir dir;
};

TEST_F(AppPageBackgroundTest, WithoutTheMainControllerNothingIsWrappedOrDrawn)
{
    auto* page = new QWidget;
    auto canvas = root(new AppPageBackground(page));
    EXPECT_FALSE(canvas->isDrawing());
    EXPECT_FALSE(AppPageBackground::isActive(page));
    EXPECT_FALSE(static_cast<AppPageBackground*>(canvas->child())->isWrapping());
    EXPECT_EQ(AppPageBackground::surfaceColor(page, surface, 0.3), surface);
}

TEST_F(AppPageBackgroundTest, PictureIsDrawnOnceAtTheRootUnderTheVeil)
{
    MainController& main = registerController();
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    auto* wrapper = new AppPageBackground(page);
    auto canvas = root(wrapper);
    // The wrapper holds a canvas of its own. It must stay idle while the root canvas draws, or the
    // picture would be painted twice.
    const AppBackgroundCanvas* inner = AppBackgroundCanvas::scopeOf(wrapper) == canvas.get()
        ? wrapper->findChild<AppBackgroundCanvas*>()
        : nullptr;
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(canvas->isDrawing());
    EXPECT_FALSE(inner->isDrawing());
    EXPECT_FALSE(AppPageBackground::isActive(page));
    EXPECT_EQ(canvas->grab().toImage().pixelColor(10, 50), surface);

    QList<bool> seen;
    // The callback reports changes only, not the state at registration: one entry after the
    // picture loads, a second after the path is cleared.
    AppPageBackground::watch(page, [&seen](bool active) { seen.append(active); });
    main.setAppBackground(picture(QSize(40, 20)), BackgroundImageFit::stretch, 0);
    ASSERT_TRUE(loaded(main));
    drainEvents();
    EXPECT_TRUE(AppPageBackground::isActive(page));
    EXPECT_EQ(seen, QList<bool>{true});
    EXPECT_TRUE(wrapper->isWrapping());
    EXPECT_EQ(page->palette().color(QPalette::Window).alpha(), 0);
    QColor seeThrough = AppPageBackground::surfaceColor(page, surface, 0.25);
    EXPECT_NEAR(seeThrough.alphaF(), 0.25, 0.01);

    // Transparency 0 shows the picture fully, through the page.
    QImage shot = canvas->grab().toImage();
    // Stretching 40 pixels to 200 puts the colour seam at x = 100, so x = 10 and x = 190 lie well
    // clear of any blending.
    EXPECT_EQ(shot.pixelColor(10, 50), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(190, 50), QColor(Qt::blue));

    // 100 hides it under the surface colour.
    main.setAppBackground(main.appBackgroundImagePath(), BackgroundImageFit::stretch, 100);
    shot = canvas->grab().toImage();
    EXPECT_EQ(shot.pixelColor(10, 50), surface);

    // Clearing the path brings the opaque page back.
    main.setAppBackground(QString(), BackgroundImageFit::crop, 72);
    EXPECT_FALSE(AppPageBackground::isActive(page));
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    EXPECT_EQ(page->palette().color(QPalette::Window), surface);
}

TEST_F(AppPageBackgroundTest, CropCoversTheAreaAndStretchFillsIt)
{
    // Crop scales by the larger of the two ratios and centres the overflow. For 40x20 in 200x200
    // the ratios are 5 and 10, so the picture becomes 400x200 and starts at (200 - 400) / 2 =
    // -100.
    struct Case {
        QSize image;
        QSize area;
        BackgroundImageFit fit;
        QRect expected;
    } cases[] = {
        {{40, 20}, {200, 100}, BackgroundImageFit::stretch, {0, 0, 200, 100}},
        {{40, 20}, {200, 200}, BackgroundImageFit::crop, {-100, 0, 400, 200}},
        {{20, 40}, {200, 100}, BackgroundImageFit::crop, {0, -150, 200, 400}},
        {{40, 20}, {80, 40}, BackgroundImageFit::crop, {0, 0, 80, 40}},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(AppBackgroundCanvas::fittedRect(entry.image, entry.area, entry.fit), entry.expected);
    }

    // Cropped into a square, the middle of the wide picture shows: red left, blue right.
    MainController& main = registerController();
    auto canvas = root(new QWidget);
    canvas->resize(100, 100);
    main.setAppBackground(picture(QSize(40, 20)), BackgroundImageFit::crop, 0);
    ASSERT_TRUE(loaded(main));
    drainEvents();
    const QImage shot = canvas->grab().toImage();
    // The scale is 5, giving 200x100 from x = -50. The seam falls at 20 * 5 - 50 = 50, between the
    // two samples.
    EXPECT_EQ(shot.pixelColor(45, 50), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(55, 50), QColor(Qt::blue));
}

TEST_F(AppPageBackgroundTest, PagesInPopupsAndNestedWrappersKeepTheirTheme)
{
    MainController& main = registerController();
    main.setAppBackground(picture(QSize(4, 4)), BackgroundImageFit::crop, 50);
    auto canvas = root(new QWidget);

    // A page shown in a dialog keeps the surrounding, opaque theme.
    QDialog dialog(canvas.get());
    // A dialog is a window of its own and does not inherit its parent's palette by default, so the
    // surface colour is set here too.
    dialog.setPalette(surfacePalette());
    auto* inDialog = new QWidget;
    auto* dialogWrapper = new AppPageBackground(inDialog);
    auto* dialogLayout = new QVBoxLayout(&dialog);
    dialogLayout->addWidget(dialogWrapper);
    dialog.show();
    drainEvents();
    EXPECT_FALSE(dialogWrapper->isWrapping());
    EXPECT_EQ(inDialog->palette().color(QPalette::Window), surface);

    // A wrapper inside a wrapped page adds nothing.
    auto* innerPage = new QWidget;
    auto* innerWrapper = new AppPageBackground(innerPage);
    auto* outer = new AppPageBackground(innerWrapper);
    // The wrappers join a canvas that is already shown, so the events must be drained before their
    // state is checked.
    static_cast<QVBoxLayout*>(canvas->layout())->addWidget(outer);
    drainEvents();
    EXPECT_TRUE(outer->isWrapping());
    EXPECT_FALSE(innerWrapper->isWrapping());
    // The inner page counts as active through the outer wrapper, whose transparent palette reaches
    // it past the idle inner one.
    EXPECT_TRUE(AppPageBackground::isActive(innerPage));
    EXPECT_EQ(innerPage->palette().color(QPalette::Window).alpha(), 0);
}

} // namespace
