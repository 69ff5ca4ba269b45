/*
 * Checks the pixels a TextPainter puts on an image, along with the line metrics, boxes, text
 * positions and memory it reports. A typical test builds a styled span, lays it out, paints it
 * through render() into a transparent image at two device pixels per logical pixel, then measures
 * the result with inkBounds(), inkedPixels() or maxDifference(). Because the background has alpha
 * 0, ink means any pixel whose alpha is not 0. Layout has to come before render(), which sizes its
 * image from the painter's width and height. The last tests let painters drop their shaping and
 * compare what they answer before and after, and how many bytes they hold together. One test works
 * on ShadowBlur directly, with no text or fonts.
 */
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/shadow_blur.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace paragraph_test;

namespace {

class TextPainterPaint : public ::testing::Test {
protected:
    // Runs before each TEST_F body, so the fonts are settled before the first painter is built.
    void SetUp() override { pinFonts(); }
};

// Paints at device-pixel ratio 2 into a transparent image of the painter's size plus a
// margin of 30 logical pixels, the text at (30, 30).
constexpr int margin = 30;

// An override in restyle goes straight to paint(), so it changes one painting and not the spans.
// The setup callback runs on the open painter before the text is drawn, so a clip or transform set
// there acts on the text, in logical units that include the margin.
QImage render(const TextPainter& p, const TextPainter::StyleOverride& restyle = nullptr,
              const std::function<void(QPainter&)>& setup = nullptr)
{
    // Rounding up keeps a fractional edge inside the image: a width of 100.3 gives (100.3 + 60) *
    // 2 = 320.6, so 321 pixels.
    QImage image(int(std::ceil((p.width() + 2 * margin) * 2)), int(std::ceil((p.height() + 2 * margin) * 2)),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the QPainter is opened, so that the painter scales logical coordinates by 2 from
    // its first call.
    image.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels; without the fill, leftovers would count as ink.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (setup) {
        setup(painter);
    }
    p.paint(painter, QPointF(margin, margin), restyle);
    painter.end();
    return image;
}

// The bounds of the inked pixels in logical units relative to the text, empty if none.
QRectF inkBounds(const QImage& image)
{
    // The minima start past the image and the maxima at -1, so the first inked pixel sets all
    // four. If maxX is still -1 after the scan, nothing was painted.
    int minX = image.width(), minY = image.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) != 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) {
        return {};
    }
    // The + 1 turns the last inked pixel into the edge beyond it. Ink in device columns 60 to 99
    // gives 60 / 2 - 30 = 0 on the left and 100 / 2 - 30 = 20 on the right.
    return QRectF(QPointF(minX / 2.0 - margin, minY / 2.0 - margin),
                  QPointF((maxX + 1) / 2.0 - margin, (maxY + 1) / 2.0 - margin));
}

int inkedPixels(const QImage& image, const QRect& area = {})
{
    // The area is in device pixels, not logical ones, and a default QRect stands for the whole
    // image. It has to lie inside the image, since pixel() has no defined result outside. QRect's
    // right() and bottom() are the last column and row themselves, hence the <= in the loops.
    const QRect r = area.isNull() ? image.rect() : area;
    int count = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            count += qAlpha(image.pixel(x, y)) != 0;
        }
    }
    return count;
}

}  // namespace

TEST_F(TextPainterPaint, PaintsGlyphsInsideTheirLineBoxes)
{
    TextPainter p(text(QStringLiteral("Ink stays home"), style(24)));
    p.layout();
    const QRectF ink = inkBounds(render(p));
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), -0.5);
    EXPECT_LE(ink.right(), p.width() + 0.5);
    EXPECT_GE(ink.top(), 0);
    EXPECT_LE(ink.bottom(), p.height());
    // Capital I's stem begins near the pen position and the text sits on its baseline.
    EXPECT_LT(ink.left(), 4);
    // 24 * 1493 / 2048 is about 17.5, so the highest ink should lie about 17.5 logical pixels
    // above the baseline, give or take one.
    EXPECT_NEAR(ink.top(), p.alphabeticBaseline() - 24 * 1493 / 2048.0, 1.0);
}

TEST_F(TextPainterPaint, RepaintsWithOverridesOnTheSameLines)
{
    TextStyle base = style(24);
    base.color = Qt::black;
    base.decoration = TextDecoration{TextDecoration::underline};
    TextPainter p(text(QStringLiteral("Same lines each time, whatever the paint"), base));
    // The width of 200 wraps the text into three lines, which the last check of this test counts
    // again after all the repaints.
    p.layout(0, 200);
    const QImage plain = render(p);
    struct Case {
        const char* name;
        TextPainter::StyleOverride restyle;
        bool expectInk;
    };
    // Drops the underline as well as the text colour, because this case expects not a single pixel
    // with any alpha.
    auto transparent = [](const InlineSpan&, const TextStyle& s) {
        TextStyle out = s;
        out.color = Qt::transparent;
        out.decoration = TextDecoration{};
        return out;
    };
    // The black colour stays in the style, and the red stroke comes in through foreground.
    auto strokeOnly = [](const InlineSpan&, const TextStyle& s) {
        TextStyle out = s;
        out.foreground = TextPaint{Qt::red, TextPaint::Style::stroke, 1.5, 0};
        out.decoration = TextDecoration{};
        return out;
    };
    auto withoutUnderline = [](const InlineSpan&, const TextStyle& s) {
        TextStyle out = s;
        out.decoration = TextDecoration{};
        return out;
    };
    // Both visible overrides take the underline away, so their ink count must differ from this
    // one; an equal count would suggest that the override was ignored.
    const int plainInk = inkedPixels(plain);
    for (const Case& c : {Case{"transparent", transparent, false}, Case{"stroke only", strokeOnly, true},
                          Case{"without underline", withoutUnderline, true}}) {
        const QImage image = render(p, c.restyle);
        EXPECT_EQ(inkedPixels(image) > 0, c.expectInk) << c.name;
        if (c.expectInk) {
            EXPECT_NE(inkedPixels(image), plainInk) << c.name;
            // Same line breaks: the ink ends on the same last line.
            EXPECT_NEAR(inkBounds(image).bottom(), inkBounds(plain).bottom(), 4) << c.name;
        }
    }
    // Painting with overrides must leave the layout alone, so the line count is still that of the
    // original style.
    EXPECT_EQ(p.computeLineMetrics().size(), 3u);
}

TEST_F(TextPainterPaint, PaintsShadowsBeneathAndBlursThemSoftly)
{
    TextStyle s = style(30);
    s.shadows = QList<TextShadow>{TextShadow{QPointF(0, 12), QColor(0, 0, 255), 0}};
    // Underscores are flat strips, so an unblurred copy 12 lower moves the bottom of the ink by
    // just the shadow's offset. The 0.6 leaves room for one device pixel, which is half a logical
    // one.
    TextPainter sharp(text(QStringLiteral("__"), s));
    sharp.layout();
    const QRectF sharpInk = inkBounds(render(sharp));
    TextPainter none(text(QStringLiteral("__"), style(30)));
    none.layout();
    const QRectF plainInk = inkBounds(render(none));
    EXPECT_NEAR(sharpInk.bottom() - plainInk.bottom(), 12, 0.6);

    s.shadows = QList<TextShadow>{TextShadow{QPointF(0, 12), QColor(0, 0, 255), 6}};
    TextPainter soft(text(QStringLiteral("__"), s));
    soft.layout();
    const QImage image = render(soft);
    // The blur spreads the shadow and leaves partly transparent pixels.
    EXPECT_GT(inkBounds(image).bottom(), sharpInk.bottom() + 2);
    // Counts pixels that are neither empty nor close to opaque, the soft rim a blur makes.
    int partial = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            partial += a > 0 && a < 200;
        }
    }
    EXPECT_GT(partial, 100);
}

// The largest difference of any channel between two images of one size.
int maxDifference(const QImage& a, const QImage& b)
{
    // Walks the size of a and reads the same places in b, so b must be at least as large and both
    // must hold 32 bits per pixel. The rows are read raw, so premultiplied images are compared by
    // their premultiplied channels.
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = rowA[x];
            const QRgb q = rowB[x];
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return most;
}

TEST_F(TextPainterPaint, PaintsOnlyWhatShowsAndRepaintsTheSame)
{
    QString words;
    for (int i = 0; i < 12; ++i) {
        words += QStringLiteral("Shadowed and outlined words on many lines. ");
    }
    TextStyle s = style(18);
    s.shadows = QList<TextShadow>{TextShadow{QPointF(2, 3), QColor(0, 0, 255, 160), 4}};
    s.foreground = TextPaint{Qt::black, TextPaint::Style::stroke, 1, 0};
    TextPainter p(text(words, s));
    p.layout(0, 300);
    // The page case below is 120 high, of which 30 is margin, so it shows the top 90 of the text.
    // Being taller than 200 makes sure that much of the text falls outside that page.
    ASSERT_GT(p.height(), 200);
    const QImage whole = render(p);

    struct Case {
        const char* name;
        QSize logical;  // a page showing the top of the text
        QPointF origin;
        TextPainter::StyleOverride restyle;
        bool same;
    };
    // Changes just the shadow's colour; offset, blur and alpha match the original, so a difference
    // can come from nothing but the override being honoured.
    auto green = [](const InlineSpan&, const TextStyle& t) {
        TextStyle out = t;
        out.shadows = QList<TextShadow>{TextShadow{QPointF(2, 3), QColor(0, 160, 0, 160), 4}};
        return out;
    };
    // Dividing a QSize rounds, so an odd 721 becomes 361 and the image made from it is 722 wide.
    // The extra column does no harm, as the copy below fills what lies outside the whole picture
    // with transparent pixels.
    const QSize full = whole.size() / 2;
    // The order matters, since all cases use the same painter. "restyled" comes just before "back
    // again", so green shadows kept from the override would show up in the last case.
    for (const Case& c : {Case{"again", full, QPointF(margin, margin), nullptr, true},
                          Case{"a page of it", QSize(full.width(), 120), QPointF(margin, margin), nullptr, true},
                          Case{"moved", full, QPointF(margin + 7, margin + 5), nullptr, true},
                          Case{"restyled", full, QPointF(margin, margin), green, false},
                          Case{"back again", full, QPointF(margin, margin), nullptr, true}}) {
        QImage image(c.logical * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        p.paint(painter, c.origin, c.restyle);
        painter.end();
        // Moving the origin by (7, 5) shifts the picture by (14, 10) device pixels. Copying from
        // (-14, -10) builds the expected image with the same shift, and the strips uncovered on
        // the left and top come out transparent. Whole device pixels keep the antialiasing
        // comparable.
        const QPoint shift = ((c.origin - QPointF(margin, margin)) * 2).toPoint();
        const QImage expected = whole.copy(QRect(-shift, image.size()));
        const int difference = maxDifference(image, expected);
        if (c.same) {
            // The blur at a page's edge may differ by rounding, never by missing ink.
            EXPECT_LE(difference, 8) << c.name;
        } else {
            // Where the shadow is at full strength, the blue one has a premultiplied blue of 160
            // and the green one has 0. The limit of 60 leaves room for the blur thinning both.
            EXPECT_GT(difference, 60) << c.name;
        }
    }
}

TEST_F(TextPainterPaint, DrawsEveryDecorationStyle)
{
    for (TextDecorationStyle kind : {TextDecorationStyle::solid, TextDecorationStyle::double_, TextDecorationStyle::dotted,
                                     TextDecorationStyle::dashed, TextDecorationStyle::wavy}) {
        TextStyle s = style(32);
        s.decoration = TextDecoration{TextDecoration::underline};
        s.decorationStyle = kind;
        s.decorationColor = Qt::red;
        // Spaces have no ink: whatever is painted is the underline.
        TextPainter p(text(QStringLiteral("x          x"), s));
        p.layout();
        const QImage image = render(p);
        const double baseline = p.alphabeticBaseline();
        // A window in device pixels that starts 25 logical pixels into the text and reaches 40
        // across and 10 down from the baseline. It has to fall in the gap between the two letters,
        // or their ink would count as underline.
        const QRect between(int((margin + 25) * 2), int((margin + baseline) * 2), int(40 * 2), int(10 * 2));
        const int ink = inkedPixels(image, between);
        // The window has 80 * 20 = 1600 pixels; the low limit lets sparse kinds such as dotted
        // pass too.
        EXPECT_GT(ink, 10) << int(kind);
        // No ink above the baseline between the two letters.
        EXPECT_EQ(inkedPixels(image, QRect(between.left(), margin * 2, between.width(), int(baseline * 2) - 2)), 0)
            << int(kind);
    }
}

TEST_F(TextPainterPaint, HonoursThePaintersClipAndTransform)
{
    TextPainter p(text(QStringLiteral("Clipped on the right half"), style(20)));
    p.layout();
    const QImage clipped = render(p, nullptr, [&](QPainter& painter) {
        // The clip is measured from the image's corner, so it includes the margin, while
        // inkBounds() takes the margin off again. That is why the check compares with half the
        // width alone.
        painter.setClipRect(QRectF(0, 0, margin + p.width() / 2, 200));
    });
    EXPECT_LE(inkBounds(clipped).right(), p.width() / 2 + 0.5);
    const QImage rotated = render(p, nullptr, [&](QPainter& painter) {
        // Half a turn about the text's centre.
        const QPointF centre(margin + p.width() / 2, margin + p.height() / 2);
        // Qt applies the last transform to the points first: the centre moves to the origin, the
        // turn happens there, and the first translate moves it back. The text's box lands on
        // itself, so nothing is pushed out of the image.
        painter.translate(centre);
        painter.rotate(180);
        painter.translate(-centre);
    });
    // Upside-down glyphs are rasterised a little differently, so the counts agree within a tenth
    // rather than exactly.
    EXPECT_NEAR(inkedPixels(rotated), inkedPixels(render(p)), inkedPixels(render(p)) * 0.1);
}

TEST_F(TextPainterPaint, MatchesTheReferenceRenderings)
{
    TextStyle s = style(18);
    s.color = Qt::black;
    TextStyle emphasis;
    emphasis.fontWeight = 700;
    emphasis.decoration = TextDecoration{TextDecoration::underline};
    struct Case {
        QString reference;
        std::shared_ptr<const InlineSpan> text;
        TextDirection direction;
    };
    const Case cases[] = {
        {QStringLiteral("paragraph/latin_paragraph.png"),
         std::make_shared<TextSpan>(
             QStringLiteral("A paragraph of Latin text with "), s,
             std::vector<std::shared_ptr<const InlineSpan>>{
                 std::make_shared<TextSpan>(QStringLiteral("bold underlined"), emphasis),
                 text(QStringLiteral(" words, 漢字 and \u05E2\u05D1\u05E8\u05D9\u05EA, justified to the width."), s)}),
         TextDirection::ltr},
        // Arabic joins and runs right to left around a Latin word and digits.
        {QStringLiteral("paragraph/rtl_paragraph.png"),
         std::make_shared<TextSpan>(
             QStringLiteral("\u0647\u0630\u0627 \u0646\u0635 \u0639\u0631\u0628\u064A \u0641\u064A\u0647 "
                            "Tarvo 2026 \u062B\u0645 \u064A\u0643\u0645\u0644 \u0627\u0644\u0633\u0637\u0631 "
                            "\u0645\u0646 \u0627\u0644\u064A\u0645\u064A\u0646 \u0625\u0644\u0649 "
                            "\u0627\u0644\u064A\u0633\u0627\u0631."),
             style(18, {arabicFamily, sansFamily})),
         TextDirection::rtl},
        // Ideographs break between any two, punctuation stays off the line start.
        {QStringLiteral("paragraph/cjk_paragraph.png"),
         std::make_shared<TextSpan>(QStringLiteral("縦書きではなく横書きの段落です。句読点は行頭に来ない。"
                                                   "漢字と仮名が並び、両端揃えで幅いっぱいに広がる。"),
                                    style(18, {cjkFamily})),
         TextDirection::ltr},
    };
    for (const Case& c : cases) {
        TextPainter p(c.text, c.direction, TextAlign::justify);
        // Equal bounds fix the width at 220, giving the justified lines a set width to fill.
        p.layout(220, 220);
        const QImage image = render(p).convertToFormat(QImage::Format_ARGB32);
        const QString reference = fixturePath(c.reference);
        // With this variable set, the fresh rendering replaces the reference and is then read
        // back, so such a run records new pictures instead of testing against the old ones.
        if (qEnvironmentVariableIsSet("TARVO_UPDATE_REFERENCE")) {
            image.save(reference);
        }
        QImage expected(reference);
        ASSERT_FALSE(expected.isNull()) << "missing " << reference.toStdString();
        expected = expected.convertToFormat(QImage::Format_ARGB32);
        // Must hold before the pixel loops, which read both images at the same coordinates. As an
        // ASSERT it also ends the test, leaving any later cases unchecked.
        ASSERT_EQ(expected.size(), image.size()) << c.reference.toStdString();
        // Rasterisers differ by a little antialiasing; anything more is a real change.
        double difference = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                difference += std::abs(qAlpha(image.pixel(x, y)) - qAlpha(expected.pixel(x, y)));
            }
        }
        EXPECT_LT(difference / (image.width() * image.height()), 2.0) << c.reference.toStdString();
    }
}

TEST_F(TextPainterPaint, PaintsColourEmojiInColour)
{
    TextPainter p(text(QStringLiteral("\U0001F600"), style(40)));
    p.layout();
    const QImage image = render(p);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            coloured += qAlpha(c) > 200 && qRed(c) > 150 && qBlue(c) < 100;  // the yellow face
        }
    }
    EXPECT_GT(coloured, 200);
}

TEST_F(TextPainterPaint, PaintsColourEmojiAtEverySize)
{
    // 16 px is the reader's default size; the painting font must not share the engine Qt
    // loaded the face with.
    for (const double size : {8.0, 15.9, 16.0, 16.1, 20.0, 48.0}) {
        // One emoji is a single code point, the other a base with a skin tone modifier that has to
        // be shaped together.
        for (const QString& emoji : {QStringLiteral("\U0001F600"), QStringLiteral("\U0001F44D\U0001F3FD")}) {
            TextPainter p(text(emoji, style(size)));
            p.layout();
            for (const qreal ratio : {1.0, 2.0}) {
                // The 4 spare pixels cover the origin at (1, 1): at ratio 2 it takes up two of
                // them and leaves two on the far side.
                QImage image(int(std::ceil(p.width() * ratio)) + 4, int(std::ceil(p.height() * ratio)) + 4,
                             QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                p.paint(painter, QPointF(1, 1));
                painter.end();
                EXPECT_GT(inkedPixels(image), 0) << size << " px at ratio " << ratio;
            }
        }
    }
}

TEST_F(TextPainterPaint, PaintsEmojiSequencesInRunningTextAtTheDefaultSize)
{
    // VS16, a keycap, a flag, a skin tone and a family joined by ZWJ, between words.
    const QStringList sequences = {QStringLiteral("\u2764\uFE0F"), QStringLiteral("1\uFE0F\u20E3"),
                                   QStringLiteral("\U0001F1EB\U0001F1EE"), QStringLiteral("\U0001F44D\U0001F3FD"),
                                   QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")};
    const QString running = QStringLiteral("I ") + sequences.join(QStringLiteral(" and ")) + QStringLiteral(" ok");
    TextPainter p(text(running, style(16)));
    p.layout();
    // A wrapped line could split a sequence or place it elsewhere, so the box checks below rely on
    // there being one line.
    ASSERT_EQ(p.computeLineMetrics().size(), 1u);
    const QImage image = render(p);
    for (const QString& sequence : sequences) {
        // Offsets count UTF-16 units, as QString does. The thumb with its skin tone spans 4 units
        // and the family 2 + 1 + 2 + 1 + 2 = 8, yet each must come back as one box.
        const int start = int(running.indexOf(sequence));
        const auto boxes = p.getBoxesForSelection({start, start + int(sequence.size())});
        ASSERT_EQ(boxes.size(), 1u) << sequence.toStdString();
        // One picture in colour; DejaVu's monochrome glyphs or a missing-glyph box paint black.
        const QRectF box = boxes[0].rect.translated(margin, margin);
        int coloured = 0;
        // The box is in logical units and already moved by the margin; doubling it gives device
        // pixels.
        for (int y = int(box.top() * 2); y < int(box.bottom() * 2); ++y) {
            for (int x = int(box.left() * 2); x < int(box.right() * 2); ++x) {
                const QRgb c = image.pixel(x, y);
                // Takes the strongest of the three channels because the pictures differ in colour:
                // a red heart and a blue and white flag must both pass, while black text must not.
                coloured += qAlpha(c) > 200 && std::max({qRed(c), qGreen(c), qBlue(c)}) > 120;
            }
        }
        EXPECT_GT(coloured, 100) << sequence.toStdString();
        EXPECT_GT(boxes[0].rect.width(), 12) << "one picture as wide as the font size: " << sequence.toStdString();
    }
}

TEST(ShadowBlurTest, KeepsTheTotalAndSpreadsAPoint)
{
    QImage image(41, 41, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An opaque square of 11 by 11 in the middle, with 15 empty pixels all round so the blur has
    // room to spread without losing alpha over the edge.
    for (int y = 15; y < 26; ++y) {
        for (int x = 15; x < 26; ++x) {
            image.setPixel(x, y, qRgba(0, 0, 0, 255));
        }
    }
    auto total = [](const QImage& i) {
        double sum = 0;
        for (int y = 0; y < i.height(); ++y) {
            for (int x = 0; x < i.width(); ++x) {
                sum += qAlpha(i.pixel(x, y));
            }
        }
        return sum;
    };
    const double before = total(image);
    ShadowBlur::blur(image, 3);
    // The square starts with 121 * 255 = 30,855 of alpha, so the blurred total may be off by about
    // 617. A blur moves alpha about; it should not add or remove any.
    EXPECT_NEAR(total(image), before, before * 0.02);
    // Column 10 lies 5 pixels left of the square and was empty, so alpha there has spread
    // outwards. The centre pixel must have given some of its own away.
    EXPECT_GT(qAlpha(image.pixel(10, 20)), 0);
    EXPECT_LT(qAlpha(image.pixel(20, 20)), 255);
}

// A painter that let go of its shaping lays the same text out again when next asked: the
// same lines, boxes, positions and pixels, after justification, a placeholder, a second
// layout at another width, both directions and a fallback face.
TEST_F(TextPainterPaint, APainterThatLetGoOfItsShapingAnswersAndPaintsAsBefore)
{
    TextStyle underlined = style(16);
    underlined.decoration = TextDecoration{TextDecoration::underline};
    struct Case {
        const char* name;
        std::shared_ptr<const InlineSpan> span;
        TextDirection direction;
        TextAlign align;
        double first;   // width of the first layout
        double second;  // and of the one kept, 0 for none
        int justified;  // a line stretched afterwards, -1 for none
    };
    const QString prose = QStringLiteral("Ferries left the harbour an hour before dawn while the lamps still burned. ");
    const std::vector<Case> cases{
        {"justified, relaid at another width", text(prose + prose + prose, style(16)), TextDirection::ltr,
         TextAlign::justify, 300, 220, -1},
        {"a placeholder and a stretched last line",
         std::make_shared<TextSpan>(QString(), style(16),
                                    std::vector<std::shared_ptr<const InlineSpan>>{
                                        text(prose, underlined), std::make_shared<PlaceholderSpan>(), text(prose, style(16))}),
         TextDirection::ltr, TextAlign::left, 260, 0, 2},
        {"right to left with Latin", text(QStringLiteral("שלום עולם, hello world, שלום לכולם ") + prose,
                                          style(16, {hebrewFamily, sansFamily})),
         TextDirection::rtl, TextAlign::start, 240, 0, -1},
        {"Chinese", text(QStringLiteral("渡船在黎明前一个小时离开了港口，码头上的灯还亮着。海鸥还没有开始争吵。"), style(16, {cjkFamily})),
         TextDirection::ltr, TextAlign::justify, 200, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextPainter p(c.span, c.direction, c.align);
        // Given before layout, so the 30 by 20 box can take its place in the lines. The cases
        // without a placeholder get it too.
        p.setPlaceholderDimensions({PlaceholderDimensions{QSizeF(30, 20), PlaceholderAlignment::baseline}});
        p.layout(0, c.first);
        // The second layout replaces the first, so what is recorded below belongs to this width,
        // and a painter shaping again must come back to it and not to the earlier one.
        if (c.second > 0) {
            p.layout(c.second, c.second);
        }
        if (c.justified >= 0) {
            p.justifyLine(c.justified);
        }
        // Everything to compare with is recorded here, while the painter still has its shaping.
        const QString lines = dumpLines(p);
        const int length = int(p.plainText().size());
        const auto boxes = p.getBoxesForSelection({0, length});
        std::vector<TextPosition> positions;
        for (double y = 0; y < p.height(); y += 7) {
            // The grid starts 5 to the left of the text and runs past its right edge, so points
            // outside the lines are compared as well.
            for (double x = -5; x < p.width() + 5; x += 11) {
                positions.push_back(p.getPositionForOffset(QPointF(x, y)));
            }
        }
        const QImage before = render(p);
        const double width = p.width();
        const double height = p.height();

        // From here on the shaping is let go before each kind of question, so that painting,
        // lines, boxes and positions must each bring it back by themselves.
        p.releaseShaping();
        EXPECT_EQ(p.heldBytes(), 0u);
        EXPECT_EQ(p.width(), width);
        EXPECT_EQ(p.height(), height);
        EXPECT_EQ(p.heldBytes(), 0u) << "sizes are kept without shaping again";
        // The pixels must be identical, with no tolerance: shaping again has to give the very same
        // glyphs in the same places.
        EXPECT_EQ(maxDifference(render(p), before), 0);
        EXPECT_GT(p.heldBytes(), 0u);
        p.releaseShaping();
        EXPECT_EQ(dumpLines(p), lines);
        // An ASSERT, because the loop below indexes both lists up to the old size.
        ASSERT_EQ(p.getBoxesForSelection({0, length}).size(), boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(p.getBoxesForSelection({0, length})[i].rect, boxes[i].rect);
        }
        p.releaseShaping();
        size_t k = 0;
        for (double y = 0; y < p.height(); y += 7) {
            for (double x = -5; x < p.width() + 5; x += 11) {
                // The index k follows the order in which the grid was recorded, so both pairs of
                // loops must keep the same steps and bounds. The bounds agree because width and
                // height were found unchanged above.
                EXPECT_EQ(p.getPositionForOffset(QPointF(x, y)), positions[k++]);
            }
        }
        // Laid out anew after letting go, it is an ordinary painter again.
        p.releaseShaping();
        // This may be another width than the one recorded, 300 instead of 220 in the first case,
        // so the old answers no longer apply and just the held bytes are checked.
        p.layout(0, c.first);
        EXPECT_GT(p.heldBytes(), 0u);
        p.dispose();
    }
}

// Of the painters let go of, only the last few used again keep what that made: about two
// megabytes, however many are painted.
TEST_F(TextPainterPaint, OnlyTheLastFewPaintersUsedAfterLettingGoHoldTheirShaping)
{
    QString words;
    for (int i = 0; i < 60; ++i) {
        words += QStringLiteral("window of a long paragraph ");
    }
    std::vector<std::unique_ptr<TextPainter>> painters;
    for (int i = 0; i < 60; ++i) {
        // The number at the end gives each painter a text of its own, after 60 * 27 = 1620 shared
        // characters.
        painters.push_back(std::make_unique<TextPainter>(text(words + QString::number(i), style(16))));
        painters.back()->layout(0, 200);
        // All sixty start without shaping, so what they hold later comes from being painted again.
        painters.back()->releaseShaping();
    }
    // Adds up the bytes and counts the painters that hold any. Asking for heldBytes() does not
    // shape the text, so measuring leaves the state as it is.
    const auto held = [&] {
        size_t bytes = 0;
        size_t holding = 0;
        for (const auto& painter : painters) {
            bytes += painter->heldBytes();
            holding += painter->heldBytes() > 0 ? 1 : 0;
        }
        return std::make_pair(bytes, holding);
    };
    for (const auto& painter : painters) {
        (void)render(*painter);
    }
    const size_t one = painters.back()->heldBytes();
    // Makes sure the limit is really put to the test: sixty painters at more than 40,000 bytes
    // would hold over 2,400,000, more than the 2,097,152 allowed below.
    ASSERT_GT(one, 40'000u) << "the one used last";
    // The painter used last may come on top of the two megabytes, hence the extra share of one.
    EXPECT_LE(held().first, (size_t(2) << 20) + one);
    EXPECT_LT(held().second, painters.size());
    // Painters disposed or destroyed leave the others' account as it was.
    painters.back()->dispose();
    // Destroys the last ten, among them the one just disposed, and leaves fifty.
    painters.erase(painters.begin() + 50, painters.end());
    // Painting the rest twice would bring out a wrong account. Bytes still charged for the
    // painters that are gone would leave too little room for the others, and bytes taken off twice
    // would let the total grow past the limit.
    for (int round = 0; round < 2; ++round) {
        for (const auto& painter : painters) {
            (void)render(*painter);
        }
    }
    EXPECT_LE(held().first, (size_t(2) << 20) + one);
    // More than one painter must still hold its shaping, so the limit is not met by simply
    // dropping all but the newest.
    EXPECT_GT(held().second, 1u);
}
