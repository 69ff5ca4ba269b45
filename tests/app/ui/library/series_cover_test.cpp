/*
 * Paints a series tile into an image under different styles and settings, then samples single
 * pixels to see which marks are there and which cover file was used. White and pink cover files
 * tell the two sources apart, and one image cache serves all cases.
 */
#include "app/ui/library/book_cover.h"
#include "app/ui/library/cover_image.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A plain cover file of one colour, so that every mark shows as a darker patch.
void writeSeriesTestCover(const QString& path, QColor colour)
{
    QImage image(150, 210, QImage::Format_RGB32);
    image.fill(colour);
    // A failed assertion leaves just this helper; the calling test carries on.
    ASSERT_TRUE(image.save(path, "JPG", 95));
}

} // namespace

TEST(SeriesCoverTest, MarksTitleAndCoverFollowTheStyleAndTheSettings)
{
    QTemporaryDir documents;
    ASSERT_TRUE(QDir(documents.path()).mkpath("image"));
    writeSeriesTestCover(documents.filePath("image/7.jpg"), Qt::white);
    writeSeriesTestCover(documents.filePath("stream-cover.jpg"), QColor(255, 190, 190));
    const struct Case {
        const char* name;
        bool realistic;
        bool showCount;
        std::optional<qint64> count;
        bool showTitle;
        bool readyPath;
        bool seriesMark, countMark, titleBand;
        QColor cover;
    } cases[] = {
        {"modern, all shown", false, true, 12, true, false, true, true, true, Qt::white},
        {"modern, count setting off", false, false, 12, false, false, true, false, false, Qt::white},
        {"modern, no count known", false, true, std::nullopt, false, false, true, false, false, Qt::white},
        {"realistic: the stack says series", true, true, 3, false, false, false, true, false, Qt::white},
        {"stream cover path", false, false, std::nullopt, false, true, true, false, false, QColor(255, 190, 190)},
    };
    CoverImageCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesCover tile;
        // With a ready path the folder is left empty, so the pink picture cannot come from the
        // lookup by cover id.
        tile.appPath = c.readyPath ? QString() : documents.path();
        tile.name = QStringLiteral("Saga");
        tile.coverId = 7;
        tile.bookCount = c.count;
        // The key differs between the two sources, so the shared cache does not hand the white
        // cover to the pink case.
        tile.imageKey = QStringLiteral("series-%1").arg(c.readyPath);
        tile.reduceVisualEffects = true; // flat marks: a patch of black at 45 %
        if (c.readyPath) {
            tile.readyCoverPath = documents.filePath("stream-cover.jpg");
        }
        tile.showBookCount = c.showCount;
        tile.showTitle = c.showTitle;
        CoverCellSettings settings;
        settings.realistic = c.realistic;
        settings.showTitle = false;
        QImage canvas(150, 260, QImage::Format_ARGB32_Premultiplied);
        QRectF cover;
        bool ready = false;
        // The cover may not be ready at the first paint, so painting repeats until it is. The
        // canvas is cleared each time, or the translucent marks would add up and darken.
        ASSERT_TRUE(processEventsUntil([&]() {
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            tile.paint(painter, canvas.rect(), settings, ColorScheme(), 1, cache, &cover, &ready);
            return ready;
        }));
        // Black at 45 % over white leaves about 140, well under 200, while the bare pink cover has
        // a lightness of about 222 and does not pass for a mark.
        const auto dark = [&](QPointF at) { return canvas.pixelColor(at.toPoint()).lightness() < 200; };
        const double inset = BookCover::markInset;
        // Inside each mark, clear of its text.
        EXPECT_EQ(dark(cover.topRight() + QPointF(-inset - 2, inset + 2)), c.seriesMark);
        EXPECT_EQ(dark(cover.topLeft() + QPointF(inset + 2, inset + 2)), c.countMark);
        EXPECT_EQ(dark(QPointF(cover.right() - 3, cover.bottom() - 3)), c.titleBand);
        const QColor middle = canvas.pixelColor(cover.center().toPoint());
        EXPECT_NEAR(middle.red(), c.cover.red(), 16);
        // Green separates the covers, 255 against 190; red is 255 in both.
        EXPECT_NEAR(middle.green(), c.cover.green(), 16);
    }
    EXPECT_EQ(SeriesCover::countText(12), QStringLiteral("12 vol."));
}
