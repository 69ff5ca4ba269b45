// The stream grid's tile: the words it shows for an entry, the folder placeholder, the
// pile of a folder in the realistic style and the progress bar, painted into an image.
#include "app/ui/library/stream_book_cover.h"

#include "app/ui/library/book_cover.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/realistic_cover_frame.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// An opaque blue that cannot be confused with the amber placeholder, so a sampled pixel shows
// whether the card behind the pile or the cover was painted.
constexpr QRgb kTileCard = 0xFF3050A0;

ColorScheme tileScheme()
{
    ColorScheme scheme;
    scheme.setRole(QStringLiteral("surfaceContainerHighest"), QColor::fromRgba(kTileCard));
    scheme.setRole(QStringLiteral("surface"), QColor(Qt::white));
    scheme.setRole(QStringLiteral("onSurface"), QColor(Qt::black));
    scheme.setRole(QStringLiteral("primary"), QColor(0x20, 0x80, 0x20));
    return scheme;
}

// The canvas starts transparent, so an alpha of 0 in the result means that nothing was painted
// there. It is painted once without waiting for a picture to load, which suits tiles whose cover
// is absent. The optional cover receives the rectangle the tile reports.
QImage paintedTile(const StreamBookCover& tile, const CoverCellSettings& settings, QRectF* cover = nullptr)
{
    CoverImageCache& cache = CoverImageCache::shared();
    QImage image(130, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF drawn = tile.paint(painter, QRectF(0, 0, 130, 200), settings, StreamCoverMarks{}, tileScheme(), 1, cache);
    if (cover) {
        *cover = drawn;
    }
    return image;
}

// Folder paths end in a slash: "Novels" becomes "/Novels/", while a file becomes "/Dune.epub".
CloudFileInfo tileEntry(const QString& name, bool folder)
{
    CloudFileInfo entry;
    entry.name = name;
    entry.path = QStringLiteral("/") + name + (folder ? QStringLiteral("/") : QString());
    entry.isFolder = folder;
    return entry;
}

// Alpha is compared too, so a transparent pixel does not match an opaque colour.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace

TEST(StreamBookCoverTest, AnEntryShowsItsTitleTagAndPicture)
{
    StreamBook named;
    named.name = QStringLiteral("The Real Title");
    StreamBook comic;
    comic.name = QStringLiteral("Harbour Pages");
    comic.type = QStringLiteral("folder");
    comic.openMode = QStringLiteral("comic");
    struct Case {
        const char* what;
        CloudFileInfo file;
        std::optional<StreamBook> book;
        std::optional<QString> coverPath;
        std::optional<QString> folderCoverPath;
        bool folderComic;
        const char* tag;
        const char* title;
        std::optional<QString> picture;
        bool folderTile;
    };
    const QString folderCover = QStringLiteral("/covers/folder.jpg");
    const QString own = QStringLiteral("/covers/own.jpg");
    // The entry's own cover goes before the folder cover, and the row's name before the file name.
    // An image folder is recognised either by the isFolderComic flag or by its row, and then
    // counts as a book with the COMIC tag and not as a folder tile.
    const Case cases[] = {
        {"a book without a row", tileEntry("Dune.epub", false), std::nullopt, std::nullopt, std::nullopt, false, "EPUB", "Dune",
         std::nullopt, false},
        {"only the last extension goes", tileEntry("Vol.1.cbz", false), std::nullopt, own, std::nullopt, false, "CBZ", "Vol.1",
         own, false},
        {"a name without extension", tileEntry("archive", false), std::nullopt, std::nullopt, std::nullopt, false, "", "archive",
         std::nullopt, false},
        {"the row's name wins", tileEntry("x.pdf", false), named, std::nullopt, std::nullopt, false, "PDF", "The Real Title",
         std::nullopt, false},
        {"an image folder without its own cover", tileEntry("pages", true), comic, std::nullopt, folderCover, true, "COMIC",
         "Harbour Pages", folderCover, false},
        {"an image folder known by its row", tileEntry("pages", true), comic, own, folderCover, false, "COMIC", "Harbour Pages",
         own, false},
        {"a folder", tileEntry("Novels", true), std::nullopt, std::nullopt, folderCover, false, "", "Novels", folderCover, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamBookCover tile;
        tile.file = c.file;
        tile.book = c.book;
        tile.coverPath = c.coverPath;
        tile.folderCoverPath = c.folderCoverPath;
        tile.isFolderComic = c.folderComic;
        EXPECT_EQ(tile.isFolderTile(), c.folderTile);
        // The tag is checked for book tiles alone; the empty tag in the last case is not compared.
        if (!c.folderTile) {
            EXPECT_EQ(tile.typeText(), QString::fromLatin1(c.tag));
        }
        EXPECT_EQ(tile.title(), QString::fromLatin1(c.title));
        // These are plain paths to files that are not created here; choosing the picture does not
        // depend on their existence.
        EXPECT_EQ(tile.imagePath(), c.picture);
    }
}

// A folder without cover: amber from 300 at the top to 600 at the bottom, the white
// folder in the middle, and the lighter band under its title; in the realistic style it
// stands as a pile, a card 8 behind it.
TEST(StreamBookCoverTest, AFolderWithoutCoverIsAnAmberPlaceholderAndAPileInTheRealisticStyle)
{
    StreamBookCover folder;
    folder.file = tileEntry("Novels", true);
    // A path is set but leads to no file, so the placeholder has to appear even though a cover was
    // named.
    folder.folderCoverPath = QStringLiteral("/no/such/cover.jpg");
    CoverCellSettings modern;
    QRectF cover;
    const QImage shown = paintedTile(folder, modern, &cover);
    ASSERT_TRUE(cover.isValid());
    EXPECT_NEAR(cover.width() / cover.height(), CoverStyleSettings::bookAspectRatio, 0.01) << "the modern ratio";
    EXPECT_TRUE(near(shown.pixelColor(int(cover.left() + 10), int(cover.top() + 2)), QColor(0xFF, 0xD5, 0x4F)))
        << "amber 300 at the top";
    const QColor centre = shown.pixelColor(cover.center().toPoint());
    // Amber has little or no blue, whereas white at alpha 200 contributes 200 (0xC8) by itself, so
    // a high blue value can come from the icon alone.
    EXPECT_GT(centre.blue(), 0xC0) << "the folder icon, white at alpha 200, in the middle";
    // Amber 600 under the lighter band: #96000000 at the bottom, not the #B4 of a cover.
    const QColor bottom = shown.pixelColor(int(cover.center().x()), int(cover.bottom() - 2));
    // The share of light the band lets through: 1 - 150 / 255 is about 0.41, which turns amber 600
    // into roughly (105, 73, 0). The stronger #B4 band would leave about (75, 52, 0), outside the
    // tolerance of 14.
    const double left = 1.0 - 0x96 / 255.0;
    EXPECT_TRUE(near(bottom, QColor(int(0xFF * left), int(0xB3 * left), 0), 14)) << bottom.name().toStdString();

    CoverCellSettings realistic;
    realistic.realistic = true;
    const QImage pile = paintedTile(folder, realistic, &cover);
    // Computed for the same 130 by 200 cell that paintedTile uses; the two sizes have to change
    // together or the rectangles no longer match.
    const RealisticCoverFrame::Layout layout = RealisticCoverFrame::layout(130, 200, true, true, std::nullopt, std::nullopt);
    ASSERT_TRUE(layout.stackCard);
    EXPECT_EQ(cover, layout.cover);
    // The card is shifted to the right and upwards by the same offset.
    EXPECT_DOUBLE_EQ(layout.stackCard->left() - cover.left(), RealisticCoverFrame::stackOffset);
    EXPECT_DOUBLE_EQ(cover.top() - layout.stackCard->top(), RealisticCoverFrame::stackOffset);
    // The card shows above the cover at its right, the cover is amber below it.
    EXPECT_TRUE(near(pile.pixelColor(int(layout.stackCard->right() - 3), int(layout.stackCard->top() + 1)),
                     QColor::fromRgba(kTileCard)));
    // Above the cover and left of the shifted card nothing is painted, which shows that the card
    // is not simply a larger shape around the cover.
    EXPECT_EQ(pile.pixelColor(int(cover.left() + 2), int(layout.stackCard->top() + 2)).alpha(), 0);
    EXPECT_TRUE(near(pile.pixelColor(int(cover.left() + 12), int(cover.top() + 3)), QColor(0xFF, 0xD5, 0x4F), 30));
    // The title under the pile, in the theme's text colour.
    ASSERT_TRUE(layout.title);
    // Where the glyphs fall depends on the font, so the whole title area is searched and one
    // mostly opaque pixel is enough.
    bool ink = false;
    for (int x = 0; x < 130 && !ink; ++x) {
        for (int y = int(layout.title->top()); y < int(layout.title->bottom()) && !ink; ++y) {
            ink = pile.pixelColor(x, y).alpha() > 128;
        }
    }
    EXPECT_TRUE(ink) << "the folder's name under the cover";
}

// The progress as a bar 4 high along the bottom edge, or as a badge at the top left.
TEST(StreamBookCoverTest, ProgressIsABarAlongTheBottomOrABadge)
{
    StreamBookCover book;
    book.file = tileEntry("Dune.epub", false);
    book.book = StreamBook{};
    // At 40 % a sample at 0.2 of the width lies in the filled part and one at 0.8 beyond it.
    book.book->readPercent = 40;
    CoverCellSettings settings;
    settings.showTitle = false;
    settings.progressBar = true;
    QRectF cover;
    const QImage barred = paintedTile(book, settings, &cover);
    // Starts from the primary colour set in tileScheme, since the bar is painted in a brighter
    // shade of it; both must be changed together.
    const QColor filled = CoverReadProgressBar::brighter(QColor(0x20, 0x80, 0x20));
    // Two above the lower edge is inside the bar, which is 4 high; the sample 7 above the edge is
    // already clear of it.
    const int y = int(cover.bottom() - 2);
    EXPECT_TRUE(near(barred.pixelColor(int(cover.left() + cover.width() * 0.2), y), filled));
    EXPECT_FALSE(near(barred.pixelColor(int(cover.left() + cover.width() * 0.8), y), filled));
    EXPECT_FALSE(near(barred.pixelColor(int(cover.left() + cover.width() * 0.2), int(cover.bottom() - 7)), filled))
        << "4 high only";

    // The same book now has to show the badge in place of the bar.
    settings.progressBar = false;
    const QImage badged = paintedTile(book, settings, &cover);
    // 40 %: the arc runs clockwise from the top past the right side, not to the left one.
    const QPointF centre = cover.topLeft() + QPointF(StreamBookCover::markInset + CoverReadProgressBadge::size / 2,
                                                    StreamBookCover::markInset + CoverReadProgressBadge::size / 2);
    // Three in from the badge's rim, where the arc is drawn. 40 % of a turn is 144 degrees, so the
    // right side at 90 is covered and the left side at 270 is not.
    const double radius = CoverReadProgressBadge::size / 2 - 3;
    EXPECT_TRUE(near(badged.pixelColor((centre + QPointF(radius, 0)).toPoint()), Qt::white, 40));
    EXPECT_FALSE(near(badged.pixelColor((centre - QPointF(radius, 0)).toPoint()), Qt::white, 40));
    // The spot that was filled in the first picture no longer shows the bar's colour.
    EXPECT_FALSE(near(badged.pixelColor(int(cover.left() + cover.width() * 0.2), y), filled));
}
