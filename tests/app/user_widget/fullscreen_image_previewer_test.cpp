/*
 * Drives the full-screen preview through its gesture callbacks and checks what it shows, what it
 * saves and when it goes away. The fixture replaces the save dialog with one that answers from a
 * shared static path, so a save ends in a temporary folder that the tests can read back. Plain
 * pictures are reached through the preview's own zoomable page, book pictures through its novel
 * viewer. Closing is seen through a QPointer that turns null, which needs the event queue drained
 * first.
 */
#include "app/user_widget/fullscreen_image_previewer.h"

#include "app/service/save_image.h"
#include "app/user_widget/read_widget/novel_image_viewer.h"
#include "app/user_widget/read_widget/novel_picture_view.h"
#include "app/user_widget/toast_service.h"
#include "app/user_widget/zoomable_page.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/image_bytes.h"

#include <QFile>
#include <QImage>
#include <QTest>

namespace {

class FullscreenImagePreviewerTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        chosen() = saveDir_.filePath(QStringLiteral("spliced.png"));
        // The lambda captures nothing and reads the path through the static chosen(). It does so
        // when the dialog is asked, so a test may still change the path after SetUp, as the book
        // picture test does.
        setSaveFileDialog([](QString, QString, QString) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> path = chosen();
            co_return path;
        });
    }
    void TearDown() override
    {
        // The replaced dialog is global state, so it is taken out before the rest of the teardown.
        setSaveFileDialog({});
        // The save's toast must not outlive the test: the queue belongs to the application.
        for (int i = 0; i < 400 && (ToastService::instance().current() || ToastService::instance().pendingCount() > 0); ++i) {
            // At most 400 steps of 25 move the fixture's clock by 10000 in all. The bound ends the
            // loop even if a toast never leaves.
            clock.advance(25);
            drainEvents();
        }
        MainPageTest::TearDown();
    }
    // One path shared by the whole test program; SetUp overwrites it, so no test sees the path of
    // the one before.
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
    // The QPointer doesn't keep the preview alive. It turns null when the widget is destroyed, and
    // the last check relies on that.
    QPointer<FullscreenImagePreviewer> preview = FullscreenImagePreviewer::show(page.get(), png);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->parentWidget(), page.get());
    EXPECT_EQ(preview->size(), page->size());
    EXPECT_EQ(preview->image().size(), QSize(120, 80));

    // The callback is called directly, so no mouse event or hit position plays a part.
    preview->zoomablePage()->onSecondaryTapUp({});
    // Saving goes through the asynchronous dialog, so the file appears only after some turns of
    // the event loop.
    ASSERT_TRUE(processEventsUntil([] { return QFile::exists(*chosen()); }));
    drainEvents();
    QFile saved(*chosen());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Comparing bytes, not pixels, shows that the picture is written as it came and not encoded
    // again.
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
    // The bytes are good here; the missing parent alone makes show return null.
    EXPECT_FALSE(FullscreenImagePreviewer::show(nullptr, splicedPng()));
}

TEST_F(FullscreenImagePreviewerTest, ABookPictureWithoutASessionShowsAloneAndHasNoSaveGesture)
{
    // The dialog would answer with this path, so a save by mistake would show up as this file.
    chosen() = saveDir_.filePath(QStringLiteral("book.png"));
    FullscreenImagePreviewer::Options options;
    options.novelImage = true;
    QPointer<FullscreenImagePreviewer> preview = FullscreenImagePreviewer::show(page.get(), pngBytes(30, 20), options);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview->novelViewer());
    EXPECT_FALSE(preview->gallery());
    // In novel mode the preview has no zoomable page of its own; the gestures below go to the one
    // inside the novel viewer.
    EXPECT_FALSE(preview->zoomablePage());
    auto* picture = qobject_cast<NovelPictureView*>(preview->novelViewer()->content());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->image().size(), QSize(30, 20)) << "a book's picture keeps its own size";

    preview->novelViewer()->zoomablePage()->onSecondaryTapUp({});
    EXPECT_FALSE(preview->novelViewer()->zoomablePage()->onLongPress);
    // Gives a wrongly started save the chance to run before the file's absence is checked.
    drainEvents();
    EXPECT_FALSE(QFile::exists(*chosen())) << "neither gesture saves a book's picture";
    preview->novelViewer()->zoomablePage()->onTapUp({});
    drainEvents();
    EXPECT_FALSE(preview);
}

// A book's drawing is drawn from its markup at the viewer's size. Hostile markup opens
// nothing it names and costs no more than the screen's pixels.
TEST_F(FullscreenImagePreviewerTest, BookDrawingsShowFromTheirMarkupWithinBoundsAndFetchNothing)
{
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("secret.png"));
    {
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Solid red, a colour that no case's markup uses, so red in the middle of the shown
        // picture can only come from this file.
        file.write(pngBytes(100, 100, QColor(255, 0, 0)));
    }
    QString nested;
    for (int i = 0; i < 20000; ++i) {
        nested += QStringLiteral("<g>");
    }
    for (int i = 0; i < 20000; ++i) {
        nested += QStringLiteral("</g>");
    }
    struct Case {
        const char* name;
        QString markup;
        bool drawn;
    };
    const QString open = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' ");
    const std::vector<Case> cases{
        {"plain", open + QStringLiteral("width='80' height='50'><rect width='80' height='50' fill='#1e9e1e'/></svg>"), true},
        {"huge", open + QStringLiteral("width='100000000' height='100000000'><rect width='100%' height='100%' fill='#1e9e1e'/></svg>"), true},
        {"outside file", open + QStringLiteral("width='100' height='100'><image width='100' height='100' xlink:href='file://")
                             + secret + QStringLiteral("'/></svg>"), true},
        {"deep", open + QStringLiteral("width='10' height='10'>") + nested + QStringLiteral("</svg>"), false},
        {"not svg", QStringLiteral("<svg"), false},
    };
    // Each case opens a fresh preview with empty bytes, so the markup is the only source of a
    // picture. A preview opens even when the markup can't be drawn; it then shows a message in
    // place of the drawing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullscreenImagePreviewer::Options options;
        options.novelImage = true;
        options.svgSource = c.markup;
        QPointer<FullscreenImagePreviewer> preview = FullscreenImagePreviewer::show(page.get(), QByteArray(), options);
        ASSERT_TRUE(preview);
        auto* picture = qobject_cast<NovelPictureView*>(preview->novelViewer()->content());
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->svg() != nullptr, c.drawn);
        if (!c.drawn) {
            EXPECT_EQ(picture->message(), QStringLiteral("Load Failed"));
        }
        const QImage shown = picture->grab().toImage();
        // A grab is measured in device pixels, so twice the page's width leaves room for a display
        // scale of 2. The "huge" case asks for 100000000 and must stay under the same limit.
        EXPECT_LE(shown.width(), page->width() * 2);
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        EXPECT_FALSE(centre.red() > 200 && centre.green() < 60) << "nothing outside the markup was loaded";
        // The outside file's case counts as drawn but has no green rectangle, so only the check
        // for red applies to it.
        if (c.drawn && QString::fromLatin1(c.name) != QStringLiteral("outside file")) {
            EXPECT_EQ(centre, QColor(0x1e, 0x9e, 0x1e));
        }
        preview->closePreview();
        drainEvents();
    }
}

} // namespace
