/*
 * Checks how ReaderPunctuationMetrics finds the ink rectangle of a punctuation glyph and when it
 * keeps the result. The tests hand bounds() a glyph, its style and a painter that has already been
 * laid out, run the returned task to its end and compare the rectangle with the painter's baseline
 * or box. renderCount() and size() then tell a cache hit from a fresh render. Each test makes its
 * own metrics object, so its counters start at zero.
 */
#include "reader_core/src/layout/reader_vertical_punctuation/reader_punctuation_metrics.h"

#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/async_test.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

using namespace paragraph_test;

namespace {

class ReaderPunctuationMetricsTest : public ::testing::Test {
protected:
    void SetUp() override { pinFonts(); }

    // The painter lives on this stack frame, so the task must run to its end here, before the
    // painter goes away.
    QRectF measure(ReaderPunctuationMetrics& metrics, const QString& glyph, const TextStyle& s)
    {
        TextPainter painter(text(glyph, s));
        painter.layout();
        return runTask(metrics.bounds(glyph, s, painter));
    }
};

TEST_F(ReaderPunctuationMetricsTest, FindsTheInkOfCjkPunctuationInsideItsEmSquare)
{
    ReaderPunctuationMetrics metrics;
    const TextStyle s = style(40, {cjkFamily});
    TextPainter painter(text(QStringLiteral("。"), s));
    painter.layout();
    const double baseline = painter.alphabeticBaseline();

    // The ideographic full stop sits in the lower left quarter of its square.
    const QRectF stop = measure(metrics, QStringLiteral("。"), s);
    // Half of a 40 pixel square is 20: right() below 20 keeps the ink in the left half, and a top
    // less than 20 above the baseline keeps it low.
    EXPECT_GT(stop.width(), 4);
    EXPECT_LT(stop.right(), 20);
    EXPECT_GT(stop.top(), baseline - 20);
    EXPECT_LE(stop.bottom(), baseline + 4);

    // The ideographic comma too; the left corner bracket hugs the right half and reaches up.
    const QRectF comma = measure(metrics, QStringLiteral("、"), s);
    EXPECT_LT(comma.right(), 20);
    const QRectF bracket = measure(metrics, QStringLiteral("「"), s);
    EXPECT_GT(bracket.left(), 18);
    EXPECT_LT(bracket.top(), baseline - 25);

    // Half-pixel precision: every edge is a multiple of 0.5.
    for (const QRectF& r : {stop, comma, bracket}) {
        for (double edge : {r.left(), r.top(), r.right(), r.bottom()}) {
            // Doubling turns a half-pixel edge into a whole number: 7.5 gives 15 and passes, while
            // 7.3 gives 14.6 and fails.
            EXPECT_DOUBLE_EQ(edge * 2, std::round(edge * 2)) << edge;
        }
    }
}

TEST_F(ReaderPunctuationMetricsTest, InkBeyondThePainterBoxIsReported)
{
    ReaderPunctuationMetrics metrics;
    TextStyle s = style(30);
    // The shadow lies 12 pixels left of and above the glyph, so ink falls at negative coordinates,
    // which a render cut to the painter's box would lose.
    s.shadows = QList<TextShadow>{TextShadow{QPointF(-12, -12), Qt::black, 0}};
    TextPainter painter(text(QStringLiteral("|"), s));
    painter.layout();
    const QRectF r = runTask(metrics.bounds(QStringLiteral("|"), s, painter));
    EXPECT_LT(r.left(), 0);
    EXPECT_LT(r.top(), 0);
}

TEST_F(ReaderPunctuationMetricsTest, CachesPerGlyphAndStyle)
{
    ReaderPunctuationMetrics metrics;
    const TextStyle s = style(24, {cjkFamily});
    const QRectF first = measure(metrics, QStringLiteral("，"), s);
    const QRectF again = measure(metrics, QStringLiteral("，"), s);
    EXPECT_EQ(first, again);
    EXPECT_EQ(metrics.renderCount(), 1);

    // One pixel of font size makes another key, so this renders again and both entries stay.
    measure(metrics, QStringLiteral("，"), style(25, {cjkFamily}));
    EXPECT_EQ(metrics.renderCount(), 2);
    EXPECT_EQ(metrics.size(), 2);

    // Clearing drops the entries and raises the generation, but the render count runs on: the next
    // measurement makes it 3, not 1.
    metrics.clear();
    EXPECT_EQ(metrics.size(), 0);
    EXPECT_EQ(metrics.generation(), 1);
    measure(metrics, QStringLiteral("，"), s);
    EXPECT_EQ(metrics.renderCount(), 3);
}

TEST_F(ReaderPunctuationMetricsTest, ASpaceGivesThePainterBoxAndIsNotCached)
{
    ReaderPunctuationMetrics metrics;
    const TextStyle s = style(20, {cjkFamily});
    TextPainter painter(text(QStringLiteral("\u3000"), s));
    painter.layout();
    const QRectF r = runTask(metrics.bounds(QStringLiteral("\u3000"), s, painter));
    EXPECT_EQ(r, QRectF(0, 0, painter.width(), painter.height()));
    // The blank result was not stored, so the same request renders a second time.
    runTask(metrics.bounds(QStringLiteral("\u3000"), s, painter));
    EXPECT_EQ(metrics.renderCount(), 2);
    EXPECT_EQ(metrics.size(), 0);
}

TEST_F(ReaderPunctuationMetricsTest, EvictsTheLeastRecentlyUsedAfter256Entries)
{
    ReaderPunctuationMetrics metrics;
    const QString glyph = QStringLiteral(".");
    // Steps of 0.125 are exact in binary, so each index gives its own size: 6 for 0, 37.875 for
    // 255 and 38 for 256.
    auto sized = [](int i) { return style(6 + i * 0.125); };
    for (int i = 0; i < 256; ++i) {
        measure(metrics, glyph, sized(i));
    }
    // Using the first entry again makes the second the oldest.
    measure(metrics, glyph, sized(0));
    EXPECT_EQ(metrics.renderCount(), 256);
    // The 257th style pushes out index 1. Index 0 is then still a hit at 257 renders, and asking
    // for index 1 makes 258.
    measure(metrics, glyph, sized(256));
    EXPECT_EQ(metrics.size(), 256);
    measure(metrics, glyph, sized(0));
    EXPECT_EQ(metrics.renderCount(), 257);
    measure(metrics, glyph, sized(1));
    EXPECT_EQ(metrics.renderCount(), 258);
}

TEST_F(ReaderPunctuationMetricsTest, AResultComputedAcrossAClearIsReturnedButNotStored)
{
    ReaderPunctuationMetrics metrics;
    const TextStyle s = style(30, {cjkFamily});
    TextPainter painter(text(QStringLiteral("！"), s));
    painter.layout();
    // The task is created before clear() and its result is taken after it, so storing it would put
    // an entry into a cache that was emptied meanwhile.
    QCoro::Task<QRectF> pending = metrics.bounds(QStringLiteral("！"), s, painter);
    metrics.clear();
    const QRectF r = runTask(std::move(pending));
    EXPECT_GT(r.height(), 10);
    EXPECT_EQ(metrics.size(), 0);
}

TEST_F(ReaderPunctuationMetricsTest, AReaderPainterIsMeasuredWithoutTheUnderlineShift)
{
    TextStyle s = style(30, {cjkFamily});
    s.decoration = TextDecoration{TextDecoration::underline};
    ReaderTextPainter::Options near;
    ReaderTextPainter::Options far;
    far.underlineOffset = 12;
    ReaderTextPainter a(text(QStringLiteral("「"), s), TextDirection::ltr, near);
    ReaderTextPainter b(text(QStringLiteral("「"), s), TextDirection::ltr, far);
    a.layout();
    b.layout();
    // Two separate objects, so the second measurement cannot be answered from the first one's
    // cache.
    ReaderPunctuationMetrics first;
    ReaderPunctuationMetrics second;
    const QRectF measured = runTask(first.bounds(QStringLiteral("「"), s, a));
    EXPECT_EQ(runTask(second.bounds(QStringLiteral("「"), s, b)), measured);
    // The underline is part of the ink, at its own distance below the baseline.
    EXPECT_GT(measured.bottom(), a.alphabeticBaseline() + 1.5);
    EXPECT_LT(measured.bottom(), a.alphabeticBaseline() + 6);
}

TEST_F(ReaderPunctuationMetricsTest, AStyleWithoutFontSizeOrAGiganticGlyphIsRefused)
{
    ReaderPunctuationMetrics metrics;
    TextStyle s;
    s.fontFamilies = QStringList{sansFamily};
    TextPainter painter(text(QStringLiteral("."), s));
    painter.layout();
    // The error is raised through the task, so it appears when runTask finishes it.
    EXPECT_THROW(runTask(metrics.bounds(QStringLiteral("."), s, painter)), ArgumentError);

    const TextStyle huge = style(3000);
    TextPainter hugePainter(text(QStringLiteral("."), huge));
    hugePainter.layout();
    EXPECT_THROW(runTask(metrics.bounds(QStringLiteral("."), huge, hugePainter)), ArgumentError);
    EXPECT_EQ(metrics.size(), 0);
}

}  // namespace
