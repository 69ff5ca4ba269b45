#include "app/user_widget/fullscreen_image_previewer.h"

#include "app/service/save_image.h"
#include "app/user_widget/toast_service.h"
#include "app/user_widget/zoomable_page.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/image_bytes.h"

#include <QFile>
#include <QImage>

namespace {

class FullscreenImagePreviewerTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        chosen() = saveDir_.filePath(QStringLiteral("spliced.png"));
        setSaveFileDialog([](QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> path = chosen();
            co_return path;
        });
    }
    void TearDown() override
    {
        setSaveFileDialog({});
        // The save's toast must not outlive the test: the queue belongs to the application.
        for (int i = 0; i < 400 && (ToastService::instance().current() || ToastService::instance().pendingCount() > 0); ++i) {
            clock.advance(25);
            drainEvents();
        }
        MainPageTest::TearDown();
    }
    static std::optional<QString>& chosen()
    {
        static std::optional<QString> path;
        return path;
    }
    static QByteArray splicedPng() { return pngBytes(120, 80, QColor(20, 120, 200)); }
    QTemporaryDir saveDir_;
};

TEST_F(FullscreenImagePreviewerTest, ARightClickSavesTheBytesAndATapCloses)
{
    const QByteArray png = splicedPng();
    QPointer<FullscreenImagePreviewer> preview = FullscreenImagePreviewer::show(page.get(), png);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->parentWidget(), page.get());
    EXPECT_EQ(preview->size(), page->size());
    EXPECT_EQ(preview->image().size(), QSize(120, 80));

    preview->zoomablePage()->onSecondaryTapUp({});
    ASSERT_TRUE(processEventsUntil([] { return QFile::exists(*chosen()); }));
    drainEvents();
    QFile saved(*chosen());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), png);
    EXPECT_TRUE(preview);

    preview->zoomablePage()->onTapUp({});
    drainEvents();
    EXPECT_FALSE(preview);
}

TEST_F(FullscreenImagePreviewerTest, BytesThatHoldNoImageOpenNothing)
{
    EXPECT_FALSE(FullscreenImagePreviewer::show(page.get(), QByteArray("not an image")));
    EXPECT_FALSE(FullscreenImagePreviewer::show(page.get(), QByteArray()));
    EXPECT_FALSE(FullscreenImagePreviewer::show(nullptr, splicedPng()));
}

} // namespace
