/*
 * Paints box fragments onto small white images and reads single pixels back, or lets a recording
 * graphic report where it was drawn. The tests fill in a box description and pass it to one shared
 * helper, which paints it and also checks that the painter is handed back as it was. Probe points
 * are picked just inside or outside a computed edge, so a shift of a pixel shows. The last test
 * uses extreme sizes and only needs painting to finish.
 */
#include "reader_core/src/layout/page_layout/reader_box_fragment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

// A graphic that records where it is painted, in device space.
class SpyGraphic : public ReaderGraphic {
public:
    explicit SpyGraphic(QSizeF size) : size_(size) {}
    QSizeF size() const override { return size_; }
    // Draws nothing. The rectangle goes through the painter's transform, so the recorded places
    // stay comparable if the fragment moves the painter before drawing. The record is mutable
    // because painting is const.
    void paint(QPainter& painter, const QRectF& rect, ReaderGraphicFit, std::optional<ReaderCornerRadii>) const override
    {
        painted.push_back(painter.transform().mapRect(rect));
    }
    mutable std::vector<QRectF> painted;

private:
    QSizeF size_;
};

// A new QImage has undefined contents, so it is filled before use. White then stands for "not
// painted" in the checks below.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

QImage painted(const ReaderBoxFragment::Box& box, int width = 100, int height = 100)
{
    QImage image = canvas(width, height);
    QPainter painter(&image);
    ReaderBoxFragment(box).paint(painter);
    // A new painter on an image starts with the identity transform and no clip. A fragment that
    // leaves either changed would displace or cut off whatever is painted after it on the page.
    EXPECT_EQ(painter.transform(), QTransform());
    EXPECT_FALSE(painter.hasClipping());
    if (qEnvironmentVariableIsSet("BOX_DUMP")) {
        // The counter is static so that the numbering runs on through all calls in one run and no
        // image overwrites an earlier one.
        static int n = 0;
        image.save(QStringLiteral("/tmp/box_%1.png").arg(n++));
    }
    return image;
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

ReaderBorder uniform(const QColor& color, double width)
{
    const ReaderBorderSide side{color, width, true};
    return {side, side, side, side};
}

// The arguments go clockwise from the top, as in the CSS shorthands. Keywords are kept apart from
// the border itself, which holds only colour, width and whether the side is drawn.
QHash<QString, QString> keywords(const char* top, const char* right, const char* bottom, const char* left)
{
    return {{QStringLiteral("top"), QString::fromLatin1(top)},
            {QStringLiteral("right"), QString::fromLatin1(right)},
            {QStringLiteral("bottom"), QString::fromLatin1(bottom)},
            {QStringLiteral("left"), QString::fromLatin1(left)}};
}

} // namespace

TEST(BoxFragmentPaint, BackgroundTilesCoverOnlyTheBoxFromTheirAlignment)
{
    struct Case {
        QPointF alignment;
        const char* repeat;
        std::vector<double> xs;
        std::vector<double> ys;
    };
    // Tiles of 30 × 30 lie in a box of 100 × 50. Centred, the first sits at ((100 - 30) / 2, (50 -
    // 30) / 2) = (35, 10) and repeats outwards in both directions, so the row starts at -25,
    // partly outside the box. At the end alignment it sits at (70, 20). The keyword "round" paints
    // a single tile, like no-repeat.
    const Case cases[] = {
        {QPointF(-1, -1), "repeat", {0, 30, 60, 90}, {0, 30}},
        {QPointF(-1, -1), "repeat-x", {0, 30, 60, 90}, {0}},
        {QPointF(-1, -1), "repeat-y", {0}, {0, 30}},
        {QPointF(-1, -1), "no-repeat", {0}, {0}},
        {QPointF(-1, -1), "round", {0}, {0}},
        {QPointF(0, 0), "repeat", {-25, 5, 35, 65, 95}, {-20, 10, 40}},
        {QPointF(1, 1), "no-repeat", {70}, {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat);
        const auto spy = std::make_shared<SpyGraphic>(QSizeF(30, 30));
        ReaderBoxFragment::Box box;
        box.bounds = QRectF(0, 0, 100, 50);
        box.backgroundGraphic = spy;
        box.backgroundAlignment = c.alignment;
        box.backgroundRepeat = QString::fromLatin1(c.repeat);
        painted(box);
        std::vector<QRectF> expected;
        // Rows are the outer loop because the comparison includes order: tiles are painted from
        // left to right, row by row.
        for (double y : c.ys) {
            for (double x : c.xs) {
                expected.emplace_back(x, y, 30, 30);
            }
        }
        EXPECT_EQ(spy->painted, expected);
    }
}

TEST(BoxFragmentPaint, ManySmallTilesBecomeOneTextureThatFillsTheBox)
{
    QImage tile(2, 2, QImage::Format_ARGB32);
    tile.fill(Qt::blue);
    // One red pixel in a blue tile makes the phase of the pattern visible. Tiles start at (10,
    // 10), so a pixel with even offsets on both axes is red: 88 - 10 = 78 is even, 89 - 10 = 79 is
    // not.
    tile.setPixelColor(0, 0, Qt::red);
    ReaderBoxFragment::Box box;
    box.bounds = QRectF(10, 10, 80, 80);
    box.backgroundAlignment = QPointF(-1, -1);
    box.backgroundGraphic = ReaderGraphic::raster(tile, QStringLiteral("t.png"), QSize(2, 2));
    const QImage image = painted(box);
    EXPECT_EQ(at(image, 10, 10), QColor(Qt::red));
    EXPECT_EQ(at(image, 11, 10), QColor(Qt::blue));
    EXPECT_EQ(at(image, 88, 88), QColor(Qt::red));
    EXPECT_EQ(at(image, 89, 89), QColor(Qt::blue));
    // The box covers pixels 10 to 89, so 9 and 90 are the first ones outside it on either side.
    EXPECT_EQ(at(image, 9, 50), QColor(Qt::white));
    EXPECT_EQ(at(image, 90, 50), QColor(Qt::white));

    // A hostile tile size still paints one bounded texture.
    const auto spy = std::make_shared<SpyGraphic>(QSizeF(1, 1));
    box.backgroundGraphic = spy;
    // At this size one row alone would take 80 / 1e-9 = 8e10 tiles. The graphic may be drawn once,
    // into the texture, or not at all.
    box.backgroundSize = QSizeF(1e-9, 1e-9);
    painted(box);
    EXPECT_LE(spy->painted.size(), 1u);
}

TEST(BoxFragmentPaint, StraightDotsAndDashesFollowTheirSides)
{
    // 4-pixel dots on a 40-pixel side: centres 2 inside the edge at 2, 10, 18, 26, 34.
    ReaderBoxFragment::Box dotted;
    dotted.bounds = QRectF(0, 0, 40, 40);
    dotted.border = uniform(Qt::black, 4);
    dotted.borderStyles = keywords("dotted", "dotted", "dotted", "dotted");
    const QImage dots = painted(dotted);
    for (int x : {2, 10, 18, 26, 34}) {
        EXPECT_EQ(at(dots, x, 2), QColor(Qt::black)) << x;
    }
    // Dots repeat every 8 pixels, twice their width, so these points lie midway between two
    // centres.
    for (int x : {6, 14, 22, 30}) {
        EXPECT_EQ(at(dots, x, 2), QColor(Qt::white)) << x;
    }
    EXPECT_EQ(at(dots, 20, 20), QColor(Qt::white));

    // A dashed top over solid sides: 6-pixel dashes and gaps, the sides mitred solid.
    ReaderBoxFragment::Box dashed;
    dashed.bounds = QRectF(0, 0, 40, 40);
    dashed.border = uniform(Qt::black, 2);
    // A different colour on the left keeps the border from being uniform, and the check at (0, 20)
    // shows that this side keeps its own.
    dashed.border.left.color = Qt::red;
    dashed.borderStyles = keywords("dashed", "solid", "solid", "solid");
    const QImage dashes = painted(dashed);
    // Dashes are three times the 2-pixel width. The first covers 0 to 6, the gap 6 to 12 and the
    // next dash 12 to 18, so 3, 9 and 15 are their middles.
    EXPECT_EQ(at(dashes, 3, 0), QColor(Qt::black));
    EXPECT_EQ(at(dashes, 9, 0), QColor(Qt::white));
    EXPECT_EQ(at(dashes, 15, 0), QColor(Qt::black));
    EXPECT_EQ(at(dashes, 0, 20), QColor(Qt::red));
    EXPECT_EQ(at(dashes, 39, 20), QColor(Qt::black));
    EXPECT_EQ(at(dashes, 20, 39), QColor(Qt::black));
}

TEST(BoxFragmentPaint, RoundedSidesOfDifferentColoursEachPaintTheirShare)
{
    ReaderBoxFragment::Box box;
    box.bounds = QRectF(10, 10, 60, 80);
    // Only two sides are set, with different widths: the top covers rows 10 and 11, the bottom
    // rows 84 to 89. Row 87 is therefore ink only if the bottom side uses its own width.
    box.border.top = {QColor(Qt::red), 2, true};
    box.border.bottom = {QColor(Qt::blue), 6, true};
    box.borderRadius = ReaderCornerRadii::all(12);
    const QImage image = painted(box);
    EXPECT_EQ(at(image, 40, 10), QColor(Qt::red));
    EXPECT_EQ(at(image, 40, 87), QColor(Qt::blue));
    EXPECT_EQ(at(image, 40, 50), QColor(Qt::white));
    // The rounded corner leaves its outside unpainted.
    EXPECT_EQ(at(image, 10, 10), QColor(Qt::white));
    EXPECT_EQ(at(image, 10, 89), QColor(Qt::white));

    // A uniform dashed rounded border draws along the whole loop: some of the top
    // edge is ink and some is gap.
    ReaderBoxFragment::Box dashed;
    dashed.bounds = QRectF(10, 10, 60, 80);
    dashed.border = uniform(Qt::black, 4);
    dashed.borderStyles = keywords("dashed", "dashed", "dashed", "dashed");
    dashed.borderRadius = ReaderCornerRadii::all(12);
    const QImage loop = painted(dashed);
    int ink = 0;
    // From 22 to 58 the top edge is straight, between the two corners of radius 12, and y = 12 is
    // the middle of the 4-pixel band. The dashes run around the loop, so their phase along the top
    // is not fixed here. Of the 36 pixels more than 8 and fewer than 28 must be dark, which rules
    // out both a solid and an empty edge.
    for (int x = 22; x < 58; ++x) {
        ink += at(loop, x, 12).lightness() < 128 ? 1 : 0;
    }
    EXPECT_GT(ink, 8);
    EXPECT_LT(ink, 28);
}

TEST(BoxFragmentPaint, ShadowsLieBeneathAndBorderImagesReplaceTheBorder)
{
    ReaderBoxFragment::Box box;
    box.bounds = QRectF(20, 20, 40, 40);
    box.backgroundColor = QColor(Qt::white);
    // With no blur the shadow has sharp edges: the box from 20 to 60 grows by the spread of 4 to
    // 16 to 64, then moves by 2 to 18 to 66. Pixels 18 and 65 are thus its first and last, and 17
    // and 66 are clear. The centre stays white because the background lies over the shadow.
    box.shadows = {{QColor(Qt::green), QPointF(2, 2), 0, 4}};
    const QImage shadow = painted(box);
    EXPECT_EQ(at(shadow, 18, 18), QColor(Qt::green));
    EXPECT_EQ(at(shadow, 65, 65), QColor(Qt::green));
    EXPECT_EQ(at(shadow, 66, 40), QColor(Qt::white));
    EXPECT_EQ(at(shadow, 17, 40), QColor(Qt::white));
    EXPECT_EQ(at(shadow, 40, 40), QColor(Qt::white));

    // A blurred shadow fades out past the box.
    box.shadows = {{QColor(Qt::black), QPointF(0, 0), 10, 0}};
    const QImage blurred = painted(box);
    // Two pixels past the edge at 60 the shadow must be grey, neither full black nor gone, so a
    // range is checked instead of an exact shade.
    EXPECT_LT(at(blurred, 62, 40).lightness(), 200);
    EXPECT_GT(at(blurred, 62, 40).lightness(), 20);
    EXPECT_EQ(at(blurred, 95, 40), QColor(Qt::white));

    QImage corner(4, 4, QImage::Format_ARGB32);
    corner.fill(Qt::blue);
    // An empty style leaves the border image with its default slicing and widths.
    CssValueMap none;
    ReaderBoxFragment::Box framed;
    framed.bounds = QRectF(20, 20, 40, 40);
    framed.border = uniform(Qt::red, 5);
    framed.borderStyles = keywords("dotted", "solid", "solid", "solid");
    framed.borderImage = std::make_shared<ReaderBorderImage>(
        ReaderGraphic::raster(corner, QStringLiteral("c.png"), QSize(4, 4)),
        std::make_shared<CssComputedStyle>(none, QSet<QString>(), QStringList()), 16, CssEnvironment{});
    const QImage image = painted(framed);
    // (22, 22) is inside the 5-pixel corner and shows the blue image. (40, 22) is in the middle of
    // the top side and stays white, so the red dotted border is not painted underneath.
    EXPECT_EQ(at(image, 22, 22), QColor(Qt::blue));
    EXPECT_EQ(at(image, 40, 22), QColor(Qt::white));
}

TEST(BoxFragmentPaint, HostileSizesPaintWithBoundedWork)
{
    // Hair-thin dotted borders around a huge box, square and rounded, and a huge blur:
    // each paints a bounded number of marks into a bounded offscreen image.
    for (const bool rounded : {false, true}) {
        ReaderBoxFragment::Box box;
        // The right and bottom edges fall at 50, inside the image, while the other two lie a
        // million pixels away. Dots 1e-3 wide at twice that spacing would come to about a billion
        // on one side if they were all drawn.
        box.bounds = QRectF(-1e6, -1e6, 2e6 + 50, 2e6 + 50);
        box.border = uniform(Qt::black, 1e-3);
        box.borderStyles = keywords("dotted", "dotted", "dotted", "dotted");
        if (rounded) {
            box.borderRadius = ReaderCornerRadii::all(1e5);
        }
        painted(box);
    }
    ReaderBoxFragment::Box shadow;
    shadow.bounds = QRectF(0, 0, 1e6, 10);
    // Spread alone would make the shadow three million pixels wide, before any blur. No pixels are
    // checked: the call has to return in reasonable time and memory and leave the painter as it
    // was.
    shadow.shadows = {{QColor(Qt::black), QPointF(0, 0), 1e6, 1e6}};
    painted(shadow);
}
