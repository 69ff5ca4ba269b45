/*
 * Paints text into transparent images and checks the pixels, along with the underline records and
 * layer counts the painter exposes. Those records are built by painting, so the tests lay out
 * first, then render, then read them; a new layout, `releaseShaping` or `dispose` clears them
 * again. Expected pictures come from plain TextPainters or from positions worked out from the font
 * size. Text is drawn at (margin, margin), so an image coordinate is the painter's coordinate plus
 * the margin, times the device-pixel ratio.
 */
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include "reader_core/src/layout/paragraph/shaping_cache.h"
#include "reader_core/src/layout/reader_text_painter/reader_glyph_span.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>

using namespace paragraph_test;

namespace {

// Wide enough to keep the largest shadow offset used below, 25, inside the image.
constexpr int margin = 30;

class ReaderTextPainterTest : public ::testing::Test {
protected:
    void SetUp() override { pinFonts(); }
};

// A transparent image of the painter's size plus a margin, the text drawn at (margin, margin)
// by `draw` at the given device-pixel ratio.
QImage render(const TextPainter& p, double ratio, const std::function<void(QPainter&, QPointF)>& draw)
{
    // Rounded up so that a fractional size loses no ink: a width of 100.4 at ratio 2 gives (100.4
    // + 60) * 2 = 320.8, so 321 pixels.
    QImage image(int(std::ceil((p.width() + 2 * margin) * ratio)), int(std::ceil((p.height() + 2 * margin) * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is made: drawing then uses logical units, while `pixel` still counts
    // device pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QPointF(margin, margin));
    // Ends the painting before the image is handed out, so it is not read or moved with a painter
    // active on it.
    painter.end();
    return image;
}

QImage render(const TextPainter& p, double ratio = 1)
{
    // Takes the base class but has to reach the reader painter's own `paint`, since the tests read
    // layers and underlines after calling this.
    return render(p, ratio, [&](QPainter& canvas, QPointF at) { p.paint(canvas, at); });
}

// The largest difference of any channel between two images of one size.
int maxDifference(const QImage& a, const QImage& b)
{
    // A size mismatch fails the test but does not stop it, so the loops stay within the area both
    // images have.
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

// Device rows holding ink inside the columns [x0, x1).
std::vector<int> inkedRows(const QImage& image, int x0, int x1, int minAlpha = 1)
{
    // Rows come out in ascending order and once each. A `minAlpha` of 1 catches the faintest
    // antialiased edge, 128 keeps the solid core. Columns beyond the image are cut off, so callers
    // may pass a generous `x1`.
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            if (qAlpha(image.pixel(x, y)) >= minAlpha) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

// True when some pixel with ink in the area passes the test. An area outside the image holds no
// pixels and gives false.
bool hasColor(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test)
{
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // A transparent pixel has zero in its colour channels and would pass for dark ink, so
            // it is skipped first.
            if (c.alpha() > 0 && test(c)) {
                return true;
            }
        }
    }
    return false;
}

PlaceholderDimensions box(double width, double height)
{
    PlaceholderDimensions d;
    d.size = QSizeF(width, height);
    return d;
}

ReaderTextPainter::Options shifted(double underlineOffset)
{
    ReaderTextPainter::Options options;
    options.underlineOffset = underlineOffset;
    return options;
}

// Options for text that stands upright in a vertical line: `paint` leaves the underline out and
// `paintVerticalUnderline` draws it.
ReaderTextPainter::Options upright()
{
    ReaderTextPainter::Options options;
    options.verticalUnderline = true;
    return options;
}

// The decoration has a colour of its own, so a test can make the glyphs transparent and keep the
// line.
TextStyle underlinedStyle(double size, QColor color = Qt::black, TextDecorationStyle kind = TextDecorationStyle::solid)
{
    TextStyle s = style(size);
    s.decoration = TextDecoration{TextDecoration::underline};
    s.decorationColor = color;
    s.decorationStyle = kind;
    return s;
}

// Puts the children under an empty root, whose style, if given, is what they inherit.
std::shared_ptr<const InlineSpan> spans(std::vector<std::shared_ptr<const InlineSpan>> children,
                                        std::optional<TextStyle> root = std::nullopt)
{
    return std::make_shared<TextSpan>(QString(), std::move(root), std::move(children));
}

TEST_F(ReaderTextPainterTest, PlainTextPaintsExactlyAsTheParagraphPainterAndBuildsNoLayer)
{
    const auto content = text(QStringLiteral("Plain words, 文字"), style(20, {sansFamily, cjkFamily}));
    ReaderTextPainter reader(content);
    reader.layout(0, 150);
    TextPainter plain(content);
    plain.layout(0, 150);
    // Compared at two device pixels per unit and with no tolerance: without shadow, stroke or
    // underline the two painters must agree exactly.
    EXPECT_EQ(maxDifference(render(reader, 2), render(plain, 2)), 0);
    EXPECT_EQ(reader.shadowLayerCount(), 0);
    EXPECT_FALSE(reader.hasBaseLayer());
    EXPECT_FALSE(reader.hasOutlineLayer());
    EXPECT_TRUE(reader.underlines().empty());
}

TEST_F(ReaderTextPainterTest, ShadowAndOutlineLayersMatchAnIndependentlyComposedImage)
{
    TextStyle shadowed = style(28);
    shadowed.color = QColor(20, 20, 20);
    shadowed.shadows = QList<TextShadow>{TextShadow{QPointF(3, 4), QColor(200, 0, 0), 0}};
    const ReaderTextStroke stroke{1.5, QColor(0, 0, 220)};
    // The stroke belongs to the inner span alone. That span has no style of its own, so "Edge"
    // inherits the shadow and the text colour from "Shade ".
    auto root = std::make_shared<ReaderTextSpan>(
        QStringLiteral("Shade "), shadowed,
        std::vector<std::shared_ptr<const InlineSpan>>{std::make_shared<ReaderTextSpan>(
            QStringLiteral("Edge"), std::nullopt, std::vector<std::shared_ptr<const InlineSpan>>{}, stroke)});
    ReaderTextPainter reader(root);
    reader.layout();
    const QImage actual = render(reader, 2);
    EXPECT_EQ(reader.shadowLayerCount(), 1);
    EXPECT_TRUE(reader.hasBaseLayer());
    EXPECT_TRUE(reader.hasOutlineLayer());

    // The same picture from plain paragraph painters: the text in the shadow's colour at the
    // shadow's offset, the text without shadow, then the stroked outline of "Edge".
    TextStyle inShadowColor = shadowed;
    inShadowColor.shadows = QList<TextShadow>();
    inShadowColor.color = QColor(200, 0, 0);
    TextStyle plainStyle = shadowed;
    plainStyle.shadows = QList<TextShadow>();
    // Transparent text still takes up its width, so the outline of "Edge" lands where it stands in
    // the whole phrase.
    TextStyle hidden = plainStyle;
    hidden.color = QColor(Qt::transparent);
    TextStyle outlined = plainStyle;
    outlined.foreground = TextPaint{stroke.color, TextPaint::Style::stroke, stroke.width, 0};
    TextPainter shadowPainter(text(QStringLiteral("Shade Edge"), inShadowColor));
    TextPainter textPainter(text(QStringLiteral("Shade Edge"), plainStyle));
    TextPainter outlinePainter(spans({text(QStringLiteral("Shade "), hidden), text(QStringLiteral("Edge"), outlined)}));
    for (TextPainter* p : {&shadowPainter, &textPainter, &outlinePainter}) {
        p->layout();
    }
    // The order matters: the shadow goes lowest, the outline goes on top, and the shadow is moved
    // by the same (3, 4) that its TextShadow asks for.
    const QImage expected = render(textPainter, 2, [&](QPainter& canvas, QPointF at) {
        shadowPainter.paint(canvas, at + QPointF(3, 4));
        textPainter.paint(canvas, at);
        outlinePainter.paint(canvas, at);
    });
    // Allows 2 steps of 255 in a channel, for rounding when the layers are blended.
    EXPECT_LE(maxDifference(actual, expected), 2);

    // The outline is there and lies above the text.
    EXPECT_TRUE(hasColor(actual, actual.rect(), [](QColor c) { return c.blue() > 180 && c.red() < 60; }));
    // The paragraph painter alone would paint no outline.
    TextPainter toolkit(root);
    toolkit.layout();
    const QImage own = render(toolkit, 2);
    EXPECT_FALSE(hasColor(own, own.rect(), [](QColor c) { return c.blue() > 180 && c.red() < 60; }));
}

TEST_F(ReaderTextPainterTest, ShadowLayersAreSharedPerDistinctShadowAndSkipSpansWithout)
{
    // An offset of 25 at a text size of 20 moves the shadow clear of the glyphs, so its colour can
    // be read without text over it.
    const TextShadow red{QPointF(0, 25), QColor(255, 0, 0), 0};
    const TextShadow green{QPointF(0, 25), QColor(0, 255, 0), 0};
    const TextShadow blurred{QPointF(0, -25), QColor(0, 0, 255), 4};
    TextStyle a = style(20);
    a.shadows = QList<TextShadow>{red};
    TextStyle b = style(20);
    b.shadows = QList<TextShadow>{red, blurred};
    TextStyle c = style(20);
    c.shadows = QList<TextShadow>{green};
    TextStyle none = style(20);
    none.shadows = QList<TextShadow>();
    ReaderTextPainter reader(spans({text(QStringLiteral("AAAA"), a), text(QStringLiteral("BBBB"), b),
                                    text(QStringLiteral("CCCC"), c), text(QStringLiteral("NNNN"), none)}));
    reader.layout();
    const QImage image = render(reader, 1);
    // Position 0 holds red (twice, shared) and green; position 1 the blurred blue.
    EXPECT_EQ(reader.shadowLayerCount(), 3);
    EXPECT_TRUE(reader.hasBaseLayer());

    // Turns a character range into a strip of the image over its full height. It uses the first
    // box, which is enough because each range is one run on one line, and adds the margin alone
    // because the ratio is 1.
    auto columnsOf = [&](int from, int to) {
        const auto boxes = reader.getBoxesForSelection({from, to});
        return QRect(int(boxes.front().rect.left()) + margin, 0, int(boxes.front().rect.width()), image.height());
    };
    auto redInk = [](QColor c) { return c.red() > 200 && c.green() < 50 && c.blue() < 50; };
    auto greenInk = [](QColor c) { return c.green() > 200 && c.red() < 50; };
    // The threshold for blue is much lower than for the others because a blur of 4 spreads the ink
    // thin.
    auto blueInk = [](QColor c) { return c.blue() > 40 && c.red() < 50 && c.green() < 50; };
    EXPECT_TRUE(hasColor(image, columnsOf(0, 4), redInk));
    EXPECT_TRUE(hasColor(image, columnsOf(4, 8), redInk));
    EXPECT_TRUE(hasColor(image, columnsOf(4, 8), blueInk));
    EXPECT_FALSE(hasColor(image, columnsOf(0, 4), greenInk));
    EXPECT_TRUE(hasColor(image, columnsOf(8, 12), greenInk));
    EXPECT_FALSE(hasColor(image, columnsOf(8, 12), redInk));
    // Trimmed by 3 pixels on both sides, so ink from the neighbouring text that crosses the edge
    // does not count.
    const QRect noShadow = columnsOf(12, 16).adjusted(3, 0, -3, 0);
    EXPECT_FALSE(hasColor(image, noShadow, [](QColor c) { return c.red() > 50 || c.green() > 50 || c.blue() > 30; }));
}

TEST_F(ReaderTextPainterTest, ShadowsNeverShadowDecorations)
{
    TextStyle s = underlinedStyle(24, Qt::black);
    s.decoration = TextDecoration{TextDecoration::underline | TextDecoration::lineThrough};
    s.shadows = QList<TextShadow>{TextShadow{QPointF(0, 12), QColor(255, 0, 0), 0}};
    // The run of spaces leaves a stretch where the underline and the line-through are drawn but no
    // glyph is.
    ReaderTextPainter reader(text(QStringLiteral("a          b"), s));
    reader.layout();
    const QImage image = render(reader, 1);
    // Between the two letters only the decorations are drawn, and they cast no shadow.
    const auto gap = reader.getBoxesForSelection({2, 10});
    ASSERT_FALSE(gap.empty());
    const QRect between(int(gap.front().rect.left()) + margin, 0, int(gap.front().rect.width()), image.height());
    // Three checks that need each other: the decorations are there, no red lies under them, and
    // the letters do cast a red shadow, so the missing red is not just a missing shadow.
    EXPECT_TRUE(hasColor(image, between, [](QColor c) { return c.red() < 40 && c.alpha() > 200; }));
    EXPECT_FALSE(hasColor(image, between, [](QColor c) { return c.red() > 100; }));
    EXPECT_TRUE(hasColor(image, image.rect(), [](QColor c) { return c.red() > 200 && c.green() < 40; }));
}

// Neighbouring segments become one when they touch and agree in colour, style and thickness; each
// case breaks one of these conditions.
TEST_F(ReaderTextPainterTest, UnderlinesJoinTouchingSegmentsOfOneKind)
{
    struct Case {
        const char* name;
        TextStyle second;
        bool gap;
        int segments;
    };
    TextStyle thicker = underlinedStyle(20);
    thicker.decorationThickness = 2;
    const Case cases[] = {
        {"same kind", underlinedStyle(20), false, 1},
        {"another colour", underlinedStyle(20, Qt::red), false, 2},
        {"another style", underlinedStyle(20, Qt::black, TextDecorationStyle::dashed), false, 2},
        {"another thickness", thicker, false, 2},
        {"a gap between", underlinedStyle(20), true, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<const InlineSpan>> children{text(QStringLiteral("one "), underlinedStyle(20))};
        if (c.gap) {
            // The placeholder sits between the two words without an underline of its own, so the
            // segments no longer touch.
            children.push_back(std::make_shared<PlaceholderSpan>());
        }
        children.push_back(text(QStringLiteral("two"), c.second));
        ReaderTextPainter reader(spans(children));
        // Placeholder sizes have to be known before `layout`, one for each placeholder in the
        // text.
        if (c.gap) {
            reader.setPlaceholderDimensions({box(5, 5)});
        }
        reader.layout();
        // The image is dropped; painting is what fills `underlines()`.
        render(reader);
        EXPECT_EQ(int(reader.underlines().size()), c.segments) << c.name;
        // However the line is split, the first segment starts at the text's left edge and the last
        // one ends at its right edge, so nothing is lost on the outside.
        EXPECT_DOUBLE_EQ(reader.underlines().front().left, 0) << c.name;
        EXPECT_NEAR(reader.underlines().back().right, reader.width(), 0.001) << c.name;
    }
}

TEST_F(ReaderTextPainterTest, UnderlinesEndWithTheTextNotItsHangingSpace)
{
    struct Case {
        const char* name;
        QString text;
        QString family;
        TextDirection direction;
    };
    const Case cases[] = {
        {"left to right", QStringLiteral("one two three four five six seven eight"), sansFamily, TextDirection::ltr},
        {"right to left", QStringLiteral("\u05D0\u05D1\u05D2 \u05D3\u05D4 \u05D5\u05D6\u05D7 \u05D8\u05D9 "
                                         "\u05DB\u05DC\u05DE \u05E0\u05E1 \u05E2\u05E4\u05E6 \u05D0\u05D1\u05D2 \u05D3\u05D4 \u05D5\u05D6\u05D7"),
         hebrewFamily, TextDirection::rtl},
    };
    for (const Case& c : cases) {
        TextStyle s = underlinedStyle(20);
        s.fontFamilies = QStringList{c.family};
        ReaderTextPainter reader(text(c.text, s), c.direction);
        // Narrow enough to wrap into at least three lines, so that there are lines ending in a
        // space.
        reader.layout(0, 120);
        const auto before = reader.computeLineMetrics();
        ASSERT_GT(before.size(), 2u) << c.name;
        // Justifies each line but the last. Writing the bound as `i + 1 < size` avoids the
        // unsigned wrap that `size - 1` has at zero.
        for (size_t i = 0; i + 1 < before.size(); ++i) {
            reader.justifyLine(int(i));
        }
        render(reader);
        // Read again because justifying changes the widths; the measurements in `before` no longer
        // fit.
        const auto lines = reader.computeLineMetrics();
        ASSERT_EQ(reader.underlines().size(), lines.size()) << c.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto& u = reader.underlines()[i];
            // Both ends are checked because the hanging space lies on the right in left-to-right
            // text and on the left in right-to-left text.
            EXPECT_NEAR(u.left, lines[i].left, 0.001) << c.name << " line " << i;
            EXPECT_NEAR(u.right, lines[i].left + lines[i].width, 0.001) << c.name << " line " << i;
        }
    }
}

TEST_F(ReaderTextPainterTest, OneLineSharesTheThicknessAndDistanceOfItsLargestText)
{
    // The two colours keep the segments apart, yet both must take their measure from size 24:
    // thickness 24 / 20 = 1.2 and distance 0.06 * 24 = 1.44. Size 16 on its own would give 0.8 and
    // 0.96, and the line would step between the words.
    ReaderTextPainter reader(spans({text(QStringLiteral("small "), underlinedStyle(16)),
                                    text(QStringLiteral("LARGE"), underlinedStyle(24, Qt::red))}));
    reader.layout();
    const QImage image = render(reader, 1);
    ASSERT_EQ(reader.underlines().size(), 2u);
    const double baseline = reader.alphabeticBaseline();
    // The segments share one font size and one baseline, which is what makes their thickness and
    // distance equal.
    for (const auto& u : reader.underlines()) {
        EXPECT_EQ(u.fontSize, 24);
        EXPECT_EQ(u.baseline, baseline);
    }
    // 1.2 pixels rounds to one device pixel at 1.44 below the baseline, on a whole pixel.
    const int left = margin + 2;
    const std::vector<int> rows = inkedRows(image, left, left + 2, 1);
    const int expectedRow = int(std::round(margin + baseline + 1.44));
    EXPECT_NE(std::find(rows.begin(), rows.end(), expectedRow), rows.end());
    // Under the "s" of "small" the underline row is opaque: it was snapped, not smeared.
    bool opaque = false;
    // Looks at several columns and asks for one that is fully opaque; a line across a pixel
    // boundary would be partly transparent in each of them.
    for (int x = left; x < left + 6; ++x) {
        opaque = opaque || qAlpha(image.pixel(x, expectedRow)) == 255;
    }
    EXPECT_TRUE(opaque);
}

// Paints only the underlines: the glyphs are transparent.
QImage underlineOnly(double size, TextDecorationStyle kind, double ratio, double thickness = 1, double offset = 0,
                     const QString& content = QStringLiteral("________________"))
{
    // The glyphs are made transparent after the underline got its own black, so whatever ink is
    // found belongs to the underline.
    TextStyle s = underlinedStyle(size, Qt::black, kind);
    s.color = QColor(Qt::transparent);
    s.decorationThickness = thickness;
    ReaderTextPainter reader(text(content, s), TextDirection::ltr, shifted(offset));
    reader.layout();
    return render(reader, ratio);
}

std::vector<int> inkedColumns(const QImage& image, int row)
{
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        // Counts a column when it is more than half opaque, which leaves out the soft edges of
        // dashes and dots.
        if (qAlpha(image.pixel(x, row)) > 128) {
            columns.push_back(x);
        }
    }
    return columns;
}

TEST_F(ReaderTextPainterTest, UnderlineThicknessIsWholeDevicePixels)
{
    // At scale 2 a 20-pixel underline is 2 device pixels, 1 local unit, on whole pixels.
    const QImage doubled = underlineOnly(20, TextDecorationStyle::solid, 2);
    const std::vector<int> rows = inkedRows(doubled, 0, doubled.width());
    // 20 / 20 = 1 local unit, times the ratio 2, is 2 device pixels.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], rows[0] + 1);
    for (int row : rows) {
        EXPECT_EQ(qAlpha(doubled.pixel(doubled.width() / 2, row)), 255);
    }
    // The rounding happens in device pixels: 1.5 local units are 3 device pixels at scale 2.
    const QImage finer = underlineOnly(30, TextDecorationStyle::solid, 2);
    const std::vector<int> finerRows = inkedRows(finer, 0, finer.width());
    // Rounding before scaling would turn 1.5 into 2 local units and so 4 rows; 3 rows show that
    // the scaling comes first.
    EXPECT_EQ(finerRows.size(), 3u);
    for (int row : finerRows) {
        EXPECT_EQ(qAlpha(finer.pixel(finer.width() / 2, row)), 255);
    }
    // Thickness factors scale it; nothing at all at 0 or below.
    EXPECT_EQ(inkedRows(underlineOnly(20, TextDecorationStyle::solid, 1, 3), 0, 200).size(), 3u);
    // Zero and negative thickness must leave the image blank, without a hairline.
    EXPECT_TRUE(inkedRows(underlineOnly(20, TextDecorationStyle::solid, 1, 0), 0, 200).empty());
    EXPECT_TRUE(inkedRows(underlineOnly(20, TextDecorationStyle::solid, 1, -1), 0, 200).empty());
    // The underline offset moves it down.
    const auto plain = inkedRows(underlineOnly(20, TextDecorationStyle::solid, 1), 0, 200);
    const auto shifted = inkedRows(underlineOnly(20, TextDecorationStyle::solid, 1, 1, 5), 0, 200);
    ASSERT_EQ(shifted.size(), 1u);
    // At ratio 1 an offset of 5 units is 5 rows, measured against the same underline without an
    // offset.
    EXPECT_EQ(shifted[0], plain[0] + 5);
}

TEST_F(ReaderTextPainterTest, DrawsEachUnderlineStyle)
{
    // Font size 40 at scale 1: t = 2 pixels.
    const QImage solid = underlineOnly(40, TextDecorationStyle::solid, 1);
    const std::vector<int> solidRows = inkedRows(solid, 0, solid.width());
    ASSERT_EQ(solidRows.size(), 2u);
    // The first row of the solid line is the reference for the double, dashed and dotted lines
    // below, which start at the same height.
    const int top = solidRows[0];

    // Double: two bands of t with a gap of 2t.
    const QImage twice = underlineOnly(40, TextDecorationStyle::double_, 1);
    // With t = 2 the first band fills top and top + 1, the gap of 4 rows runs to top + 5, and the
    // second band fills top + 6 and top + 7.
    EXPECT_EQ(inkedRows(twice, 0, twice.width()), (std::vector<int>{top, top + 1, top + 6, top + 7}));

    // Dashed: 6 on, 4 off, aligned to the canvas origin (x = 0 starts a dash).
    const QImage dashed = underlineOnly(40, TextDecorationStyle::dashed, 1);
    const std::vector<int> dashColumns = inkedColumns(dashed, top);
    ASSERT_GT(dashColumns.size(), 20u);
    // The margin of 30 is a multiple of the dash period 10 and the dot period 6, so the text's
    // left edge starts a period as well and the image column can be used directly.
    for (int x : dashColumns) {
        EXPECT_LT(x % 10, 6) << x;
    }

    // Dotted: dots of 2 every 6.
    const QImage dotted = underlineOnly(40, TextDecorationStyle::dotted, 1);
    const std::vector<int> dotColumns = inkedColumns(dotted, top);
    ASSERT_GT(dotColumns.size(), 10u);
    for (int x : dotColumns) {
        EXPECT_LT(x % 6, 2) << x;
    }

    // Wavy at 64: t = 3, amplitude 2, wavelength 16; the wave spans about 2A + t rows and
    // repeats every 16 pixels.
    const QImage wavy = underlineOnly(64, TextDecorationStyle::wavy, 1);
    const std::vector<int> waveRows = inkedRows(wavy, 0, wavy.width(), 128);
    ASSERT_FALSE(waveRows.empty());
    // Works out to 2 * 2 + 3 = 7 rows; one row either way is left for how the curve's edge is
    // antialiased.
    const int extent = waveRows.back() - waveRows.front() + 1;
    EXPECT_GE(extent, 6);
    EXPECT_LE(extent, 8);
    // The bottom inked row of a column traces the lower edge of the wave; -1 means the column has
    // no ink.
    auto lowest = [&](int x) {
        for (int y = wavy.height() - 1; y >= 0; --y) {
            if (qAlpha(wavy.pixel(x, y)) > 128) {
                return y;
            }
        }
        return -1;
    };
    // Steps of 3 over a period of 16 sample different parts of the wave, and the start lies 4
    // pixels in, away from the line's end.
    for (int x = margin + 4; x < margin + 60; x += 3) {
        EXPECT_EQ(lowest(x), lowest(x + 16)) << x;
    }
}

TEST_F(ReaderTextPainterTest, ColumnsAndVerticalGlyphsLeaveUnderlinesToTheirOwnCalls)
{
    TextStyle s = underlinedStyle(20);
    // The line-through stays as a witness: it shows that painting took place when the underline is
    // missing.
    s.decoration = TextDecoration{TextDecoration::underline | TextDecoration::lineThrough};
    s.color = QColor(Qt::transparent);
    ReaderTextPainter column(text(QStringLiteral("________"), s));
    column.layout();
    const QImage withUnderline = render(column, 1);
    // This form of `paint` leaves the underline out, so that `paintColumnUnderline` can place it
    // by the centre of the line.
    const QImage columnOnly
        = render(column, 1, [&](QPainter& canvas, QPointF at) { column.paint(canvas, at, false, true); });
    ReaderTextPainter glyph(text(QStringLiteral("________"), s), TextDirection::ltr, upright());
    glyph.layout();
    const QImage glyphOnly = render(glyph, 1);
    // Only the line-through is left.
    const auto all = inkedRows(withUnderline, 0, withUnderline.width());
    const auto through = inkedRows(columnOnly, 0, columnOnly.width());
    EXPECT_FALSE(through.empty());
    EXPECT_LT(through.size(), all.size());
    // The rows that are left lie above the baseline, so they are the line-through and not the
    // underline.
    EXPECT_LT(through.back(), margin + column.alphabeticBaseline());
    EXPECT_EQ(inkedRows(glyphOnly, 0, glyphOnly.width()), through);

    // A column without glyph placeholders puts its underline half a font size from the line's
    // centre, plus the distance.
    const double centre = 50;
    QImage image(200, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read and filled again.
        QPainter canvas(&image);
        column.paintColumnUnderline(canvas, QPointF(10, 0), false, centre);
    }
    const auto below = inkedRows(image, 0, image.width());
    ASSERT_EQ(below.size(), 1u);
    // Half of size 20 is 10 and the distance is 0.06 * 20 = 1.2, so 50 + 10 + 1.2 = 61.2 gives row
    // 61.
    EXPECT_EQ(below[0], int(std::round(centre + 10 + 0.06 * 20)));
    image.fill(Qt::transparent);
    {
        QPainter canvas(&image);
        column.paintColumnUnderline(canvas, QPointF(10, 0), true, centre);
    }
    const auto above = inkedRows(image, 0, image.width());
    ASSERT_EQ(above.size(), 1u);
    // On the other side 50 - 10 - 1.2 = 38.8 rounds to 39. The line, one pixel thick, lies above
    // that edge, so it fills row 38.
    EXPECT_EQ(above[0], int(std::round(centre - 10 - 0.06 * 20)) - 1);
}

TEST_F(ReaderTextPainterTest, UprightGlyphsCarryTheirRunsUnderlineAndBoundTheLine)
{
    // This span takes up space like a placeholder but carries a text style, so its underline comes
    // from the style of the run it stands for.
    auto glyphSpan = std::make_shared<ReaderGlyphSpan>(underlinedStyle(20, Qt::blue));
    ReaderTextPainter glyph(spans({glyphSpan}), TextDirection::ltr, upright());
    glyph.setPlaceholderDimensions({box(20, 24)});
    glyph.layout();
    render(glyph);
    ASSERT_EQ(glyph.underlines().size(), 1u);
    const auto& u = glyph.underlines().front();
    EXPECT_EQ(u.color, QColor(Qt::blue));
    // The underline is as wide as the box, 20, and the record keeps the box's height, 24, as the
    // extent of the glyph.
    EXPECT_DOUBLE_EQ(u.right - u.left, 20);
    EXPECT_DOUBLE_EQ(u.glyphBottom - u.glyphTop, 24);

    // In the glyph's turned frame the quarter turn brings the line back along the box.
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter canvas(&image);
        canvas.translate(50, 20);
        // Draws along the height given here and not along the laid-out box: from y = 20 a length
        // of 40 covers rows 20 to 59.
        glyph.paintVerticalUnderline(canvas, QSizeF(24, 40));
    }
    // Both start outside the image's rows, so an image without ink fails the two checks below.
    int inkTop = 100;
    int inkBottom = -1;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
        }
    }
    EXPECT_EQ(inkTop, 20);
    EXPECT_EQ(inkBottom, 59);

    // A placeholder of another kind is not underlined.
    ReaderTextPainter other(spans({std::make_shared<PlaceholderSpan>()}, underlinedStyle(20)));
    other.setPlaceholderDimensions({box(20, 24)});
    other.layout();
    // The placeholder inherits an underlined style from the root, so what keeps the line away is
    // its kind and not a missing decoration.
    render(other);
    EXPECT_TRUE(other.underlines().empty());
}

TEST_F(ReaderTextPainterTest, LayingOutAgainRebuildsTheLayersForTheNewLines)
{
    ReaderTextPainter reader(text(QStringLiteral("under lined words"), underlinedStyle(20)));
    reader.layout();
    render(reader);
    ASSERT_EQ(reader.underlines().size(), 1u);
    reader.layout(0, 80);
    // The old records describe lines that no longer exist, so they go at once and not at the next
    // paint.
    EXPECT_TRUE(reader.underlines().empty());
    EXPECT_FALSE(reader.hasBaseLayer());
    render(reader);
    // One style throughout gives one segment per line, so the two counts must match after
    // wrapping.
    EXPECT_EQ(int(reader.underlines().size()), int(reader.computeLineMetrics().size()));
    EXPECT_GT(reader.underlines().size(), 1u);
    reader.dispose();
    EXPECT_TRUE(reader.underlines().empty());
}

// Letting go of the shaping lets go of the layers too; the next paint builds them again
// for the same lines, justified line and all.
TEST_F(ReaderTextPainterTest, LayersLetGoWithTheShapingPaintTheSameWhenBuiltAgain)
{
    TextStyle s = underlinedStyle(20);
    s.shadows = QList<TextShadow>{TextShadow{QPointF(2, 2), QColor(255, 0, 0), 1}};
    ReaderTextPainter::Options options;
    options.textAlign = TextAlign::justify;
    ReaderTextPainter reader(text(QStringLiteral("first line words then more words below and more"), s),
                             TextDirection::ltr, options);
    reader.layout(0, 160);
    // Justifies the last line, which alignment alone would normally leave ragged. The stretch
    // comes from a call, so the painter has to remember it beyond the release of the shaping.
    reader.justifyLine(int(reader.computeLineMetrics().size()) - 1);
    const QImage before = render(reader, 2);
    ASSERT_TRUE(reader.hasBaseLayer());
    // Taken before the release, to show that the rebuilt layers hold the same number of segments.
    const size_t underlines = reader.underlines().size();
    reader.releaseShaping();
    EXPECT_FALSE(reader.hasBaseLayer());
    EXPECT_EQ(reader.shadowLayerCount(), 0);
    // Neither shaping nor layers may still count as memory in use.
    EXPECT_EQ(reader.heldBytes(), 0u);
    // The render inside this check is the paint that rebuilds the layers, which is why the checks
    // after it find them again.
    EXPECT_EQ(maxDifference(render(reader, 2), before), 0);
    EXPECT_TRUE(reader.hasBaseLayer());
    EXPECT_EQ(reader.underlines().size(), underlines);
    reader.dispose();
}

TEST_F(ReaderTextPainterTest, LayersBreakAndLimitLinesAsThePainterDoes)
{
    TextStyle s = underlinedStyle(20);
    s.shadows = QList<TextShadow>{TextShadow{QPointF(2, 2), QColor(255, 0, 0), 0}};
    ReaderTextPainter::Options options;
    // The text needs more than one line at a width of 160, so the limit really cuts something off,
    // and the layers must cut at the same place.
    options.maxLines = 1;
    options.textAlign = TextAlign::justify;
    ReaderTextPainter reader(text(QStringLiteral("first line words then more words below"), s), TextDirection::ltr,
                             options);
    reader.layout(0, 160);
    reader.justifyLine(0);
    ASSERT_EQ(reader.computeLineMetrics().size(), 1u);
    const QImage image = render(reader, 1);
    // Nothing of a second line, neither text nor shadow nor underline.
    const int below = int(std::ceil(margin + reader.height() + 4));
    // The test accepts whatever colour it is given, so a single pixel with ink fails the check.
    // The 4 pixels below the text leave room for the shadow, which is moved down by 2.
    EXPECT_FALSE(hasColor(image, QRect(0, below, image.width(), image.height() - below), [](QColor) { return true; }));
    // The justified line's underline reaches the full width (its selection boxes include the
    // hanging space), and so does its shadow.
    ASSERT_EQ(reader.underlines().size(), 1u);
    EXPECT_GE(reader.underlines().front().right, reader.width() - 0.01);
    // Five columns from 3 before the right edge to 1 past it, where the last letter's shadow ends
    // up after its shift of 2.
    const int lastColumn = margin + int(reader.width()) - 3;
    EXPECT_TRUE(hasColor(image, QRect(lastColumn, 0, 5, image.height()),
                         [](QColor c) { return c.red() > 200 && c.green() < 50; }));
}

TEST_F(ReaderTextPainterTest, DistinctShadowsBeyondTheLayerLimitAreLeftOut)
{
    std::vector<std::shared_ptr<const InlineSpan>> words;
    for (int i = 0; i < 40; ++i) {
        TextStyle s = style(12);
        // Differs in the red channel from 0 to 39, so no two words can share a layer: 40 distinct
        // shadows, of which 32 get one and 8 do not.
        s.shadows = QList<TextShadow>{TextShadow{QPointF(1, 1), QColor(i, 0, 0), 0}};
        words.push_back(text(QStringLiteral("w "), s));
    }
    ReaderTextPainter reader(spans(words));
    reader.layout();
    render(reader);
    EXPECT_EQ(reader.shadowLayerCount(), 32);
    // The limit applies to the shadows; the text still gets its base layer.
    EXPECT_TRUE(reader.hasBaseLayer());
}

}  // namespace

// Two shadows, the base and the outline are extra pictures of the same text. They differ in paint
// and not in glyphs, so drawing them must not shape a run again.
TEST_F(ReaderTextPainterTest, PaintLayersReuseThePaintersShaping)
{
    TextStyle s = underlinedStyle(20);
    s.shadows = QList<TextShadow>{TextShadow{QPointF(2, 2), QColor(255, 0, 0), 0}, TextShadow{QPointF(-2, 1), QColor(0, 0, 255), 3}};
    const auto content = spans({std::make_shared<ReaderTextSpan>(QStringLiteral("outlined and shadowed words"), s,
                                                                 std::vector<std::shared_ptr<const InlineSpan>>{},
                                                                 ReaderTextStroke{1.5, QColor(Qt::green)})});
    // Given a layout's cache, or with one of its own.
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "the layout's cache" : "its own cache");
        ReaderTextPainter::Options options;
        if (given) {
            options.shapingCache = std::make_shared<ShapingCache>();
        }
        ReaderTextPainter reader(content, TextDirection::ltr, options);
        // A painter that was given no cache makes one for itself, so its layers have something to
        // share.
        ASSERT_TRUE(reader.shapingCache());
        if (given) {
            EXPECT_EQ(reader.shapingCache(), options.shapingCache);
        }
        reader.layout(0, 200);
        // Counted after the layout has shaped the text and before the layers exist, so whatever
        // the layers shaped would show as a difference.
        const qint64 shaped = reader.shapingCache()->shapedRuns();
        render(reader);
        EXPECT_EQ(reader.shadowLayerCount(), 2);
        EXPECT_TRUE(reader.hasBaseLayer());
        EXPECT_TRUE(reader.hasOutlineLayer());
        EXPECT_EQ(reader.shapingCache()->shapedRuns(), shaped);
    }
}
