/*
 * Lays out short texts in pinned fonts and compares the line metrics, boundaries, selection boxes
 * and hit positions with widths measured separately, with ICU's break positions or with numbers
 * worked out from the font's metrics. Expected widths come from a second, unconstrained layout of
 * the same characters, so most checks hold the painter to its own shaping rather than to
 * hard-coded pixels. Each test builds its painters, sets placeholder sizes where the text has
 * placeholders, calls layout, and only then asks questions; querying before a successful layout or
 * after disposal is expected to throw. Offsets are UTF-16 code units throughout, so positions in a
 * QString, in ICU and in the painter can be compared directly.
 */
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/line_breaker.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <unicode/brkiter.h>

#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace paragraph_test;

namespace {

class TextPainterLayout : public ::testing::Test {
protected:
    // Expected numbers below, such as 1901 and 483 units of a 2048-unit em, hold only for the
    // pinned faces, so the fonts must be fixed before any painter shapes text.
    void SetUp() override { pinFonts(); }
};

// Lays the string out without a width limit and takes its intrinsic width, which counts trailing
// spaces too. A caller comparing with a line's width, where trailing spaces hang, has to trim them
// first.
double advanceOf(const QString& s, const TextStyle& st)
{
    TextPainter p(text(s, st));
    p.layout();
    return p.maxIntrinsicWidth();
}

// ICU's break positions for the root locale, as a sorted set so that upper_bound finds the next
// opportunity after an offset. It holds both 0 and the text's length, because first() reports the
// start as a boundary; tests that compare it with LineBreaker erase the 0.
std::set<int> icuLineBreaks(const QString& s)
{
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), error));
    // The iterator refers to this string instead of owning the text, so it has to stay alive and
    // unchanged until the loop below is done.
    icu::UnicodeString u(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
    it->setText(u);
    std::set<int> out;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        out.insert(b);
    }
    return out;
}

}  // namespace

TEST_F(TextPainterLayout, DumpsTheLineBoxesOfAWrappedParagraph)
{
    TextPainter p(text(QStringLiteral("The quick brown fox jumps over the lazy dog.\nSecond"), style(20)));
    p.layout(0, 200);
    // DejaVu Sans at 20 px: ascent 18.56, descent 4.72, so every line is 23.28 high.
    EXPECT_EQ(dumpLines(p).toStdString(),
              std::string("line 0: [0,16) top=0.00 baseline=18.56 height=23.28 width=165.17 left=0.00\n"
                          "line 1: [16,35) top=23.28 baseline=41.85 height=23.28 width=187.82 left=0.00\n"
                          "line 2: [35,44) top=46.56 baseline=65.13 height=23.28 width=90.49 left=0.00 hard\n"
                          "line 3: [45,51) top=69.84 baseline=88.41 height=23.28 width=73.60 left=0.00 hard\n"));
    // Four lines of 20 * 2384 / 2048 = 23.28125 px make 93.125 px; the dump's two decimals would
    // hide a small rounding error that this tolerance catches.
    EXPECT_NEAR(p.height(), 4 * 20 * (1901 + 483) / 2048.0, 1e-9);
    EXPECT_NEAR(p.alphabeticBaseline(), 18.56, 0.01);
    // On one line the first sentence would be wider than 200, so the painter takes the full
    // maximum width and not that of its longest line, 187.82.
    EXPECT_DOUBLE_EQ(p.width(), 200);
}

TEST_F(TextPainterLayout, BreaksOnlyWhereTheUnicodeRulesAllowAndFillsGreedily)
{
    const QStringList texts = {
        QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor (incididunt) ut."),
        QStringLiteral("日本語の文章は、どこでも改行できる。しかし句読点の前では改行しない「かぎかっこ」も同様です。"),
        QStringLiteral("Mixed 混在 text with 中文字符 and well-known hyphen-ated words."),
    };
    // Walks every line of every text at each width, carrying start from one line's end to the
    // next. That the boundary at start begins exactly there shows that no line overlaps or skips
    // text.
    for (const QString& s : texts) {
        const std::set<int> allowed = icuLineBreaks(s);
        for (double width : {60.0, 97.5, 150.0, 333.0}) {
            TextPainter p(text(s, style(16, {sansFamily, cjkFamily})));
            p.layout(0, width);
            const auto lines = p.computeLineMetrics();
            int start = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                const TextRange r = p.getLineBoundary({start});
                ASSERT_EQ(r.start, start) << s.toStdString() << " width " << width;
                SCOPED_TRACE(s.mid(r.start, r.end - r.start).toStdString());
                // The first opportunity strictly after the line's start ends its first unbreakable
                // piece. Dereferencing it is valid because the set contains the text's length,
                // which lies beyond the start of any line that has text.
                auto firstBreak = allowed.upper_bound(r.start);
                // A piece wider than the line is split between graphemes, where ICU allows no
                // break, so the two checks below apply only when the piece fits. It is trimmed
                // because spaces at its end would hang and take no room.
                const bool wordFits
                    = advanceOf(s.mid(r.start, *firstBreak - r.start).trimmed(), style(16, {sansFamily, cjkFamily}))
                    <= width;
                // The last line ends where the text does, not where the width forced it to, so
                // greedy filling says nothing about it.
                if (i + 1 < lines.size() && wordFits) {
                    EXPECT_TRUE(allowed.count(r.end)) << "break at " << r.end;
                    EXPECT_LE(lines[i].width, width + 1e-6);
                    // Greedy: the next break opportunity would not have fitted.
                    auto next = allowed.upper_bound(r.end);
                    // The text's length is the last opportunity, and a line before the last ends
                    // short of it, so there must be a next one.
                    ASSERT_NE(next, allowed.end());
                    QString longer = s.mid(r.start, *next - r.start);
                    // Spaces at the end of the longer candidate would hang outside the width;
                    // counting them could make a piece that does fit look too wide and hide a line
                    // broken too early.
                    while (!longer.isEmpty() && longer.back().isSpace()) {
                        longer.chop(1);
                    }
                    EXPECT_GT(advanceOf(longer, style(16, {sansFamily, cjkFamily})), width - 1e-6);
                }
                start = r.end;
                // Steps over any spaces a boundary leaves out at a wrap, so that start is where
                // the next line's text begins.
                while (start < s.size() && s.at(start) == u' ') {
                    ++start;
                }
            }
            // Ending at the text's length proves that the lines together cover the whole text.
            EXPECT_EQ(start, s.size());
        }
    }
}

// Plain words are broken without asking ICU: the opportunities must still be exactly
// ICU's, next to every kind of ASCII punctuation, digits, quotes, brackets, marks,
// joiners and a few characters past ASCII, before and after runs of spaces.
TEST_F(TextPainterLayout, FindsExactlyIcusBreakOpportunitiesAroundPlainWords)
{
    // Characters are drawn one UTF-16 unit at a time, so the emoji's two surrogates mostly turn up
    // alone, and the breaker must agree with ICU on such broken text as well. The run of six
    // spaces makes a space a likelier draw than any other character.
    const QString alphabet = QStringLiteral("abcXYZ      ()[]{}\"'.,;:!?-/%$+#&*0123456789\u00E9\u2014\u201C\u00A0\u3002"
                                            "\u65E5\n\t\u0301\u200B\u2060\u00AD\U0001F600\u05D0\u0663");
    // A fixed seed gives the same strings on each run, so a failure can be repeated. The generator
    // relies on unsigned wrap-around and uses the upper bits, since the low bits of such a
    // sequence repeat after short periods.
    quint32 seed = 5;
    const auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(range));
    };
    for (int round = 0; round < 400; ++round) {
        QString s;
        const int length = 1 + next(40);
        // Each pass appends at least the one character from the alphabet, so the loop ends and the
        // string is never empty. The last pass may overshoot the length, by up to five letters and
        // a space.
        while (s.size() < length) {
            // Mostly whole words, as prose has them, so that plain stretches meet everything.
            if (next(3) > 0) {
                for (int k = 1 + next(5); k > 0; --k) {
                    s += QChar(u'a' + char16_t(next(26)));
                }
            }
            if (next(4) == 0) {
                s += u' ';
            }
            s += alphabet.at(next(int(alphabet.size())));
        }
        const detail::LineBreaker breaker(s);
        std::set<int> found;
        for (const detail::BreakOpportunity& o : breaker.opportunities()) {
            found.insert(o.position);
            // Looking at the unit before the position is valid only because the breaker never
            // reports 0. The line feed is the only character of the alphabet expected to force a
            // break; the separators U+001C to U+001E, which also end lines, are not in it.
            const bool hard = o.position == s.size() || s.at(o.position - 1) == u'\n';
            EXPECT_EQ(o.hard, hard) << s.toStdString() << " at " << o.position;
        }
        std::set<int> expected = icuLineBreaks(s);
        expected.erase(0);
        EXPECT_EQ(found, expected) << s.toStdString();
    }
}

TEST_F(TextPainterLayout, BreaksAlikeOnEveryThreadAtOnce)
{
    // Each thread breaks with its own copy of the process's first iterator; two threads
    // breaking at the same time must neither share one nor disturb each other's text.
    const std::vector<QString> texts = {QStringLiteral("\u6F22\u5B57\u3001\u304B\u306A\u3002\u300C\u30AB\u30CA\u300D\u6F22"),
                                        QStringLiteral("Plain words, (brackets) and co-operation.\nNext line"),
                                        QStringLiteral("\uD55C\uAD6D\uC5B4 \u0627\u0644\u0639\u0631\u0628\u064A\u0629 e\u0301\U0001F600x")};
    // Returns the positions of 200 rounds over the three texts in a fixed order, so entry i of the
    // first three belongs to texts[i], which the comparison with ICU below relies on.
    const auto positions = [&texts] {
        std::vector<std::vector<int>> out;
        for (int round = 0; round < 200; ++round) {
            for (const QString& s : texts) {
                const detail::LineBreaker breaker(s);
                std::vector<int> found;
                for (const detail::BreakOpportunity& o : breaker.opportunities()) {
                    found.push_back(o.position);
                }
                out.push_back(std::move(found));
            }
        }
        return out;
    };
    std::vector<std::vector<int>> there;
    // The lambda writes there on the other thread while this thread runs the same work; there may
    // be read only after join, which also orders that write before the comparison.
    std::thread other([&] { there = positions(); });
    const std::vector<std::vector<int>> here = positions();
    other.join();
    ASSERT_EQ(there.size(), here.size());
    EXPECT_EQ(there, here);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::set<int> expected = icuLineBreaks(texts[i]);
        expected.erase(0);
        EXPECT_EQ(std::set<int>(here[i].begin(), here[i].end()), expected) << texts[i].toStdString();
    }
}

TEST_F(TextPainterLayout, KeepsClosingPunctuationOffTheLineStart)
{
    const QString s = QStringLiteral("漢字漢字漢字。漢字");
    const double em = advanceOf(QStringLiteral("漢"), style(20, {cjkFamily}));
    TextPainter p(text(s, style(20, {cjkFamily})));
    // The extra half pixel keeps rounding in the sum of six advances from pushing the sixth
    // ideograph out, so only the punctuation rule can move it.
    p.layout(0, em * 6 + 0.5);
    // Six ideographs fit, but "。" may not begin a line, so the sixth moves down with it.
    EXPECT_EQ(p.getLineBoundary({0}), (TextRange{0, 5}));
    EXPECT_EQ(p.getLineBoundary({5}), (TextRange{5, 9}));
}

TEST_F(TextPainterLayout, BreaksAWordLongerThanTheLineAtGraphemes)
{
    // "e" with a combining acute stays whole.
    const QString s = QStringLiteral("abcde\u0301fghijklmnop");
    // The accent is a code unit of its own at offset 5, so the first line must end at 6; an end at
    // 5 would put the accent on the next line without its letter.
    TextPainter p(text(s, style(20)));
    const double w = advanceOf(QStringLiteral("abcde\u0301"), style(20));
    p.layout(0, w + 0.01);
    EXPECT_EQ(p.getLineBoundary({0}), (TextRange{0, 6}));
    const auto lines = p.computeLineMetrics();
    ASSERT_GE(lines.size(), 3u);
    // A break forced inside a word is still a soft one, so a justified paragraph would stretch
    // such a line.
    EXPECT_FALSE(lines[0].hardBreak);
    // A width below one grapheme still places one grapheme per line.
    TextPainter narrow(text(QStringLiteral("abc"), style(20)));
    // At 1 px no letter fits, yet each line has to take one grapheme or layout would never
    // advance: "abc" gives three lines.
    narrow.layout(0, 1);
    EXPECT_EQ(narrow.computeLineMetrics().size(), 3u);
}

TEST_F(TextPainterLayout, HangsTrailingSpacesAndCountsThemInTheIntrinsicWidth)
{
    // The width is clamped to the intrinsic one, the word plus three spaces, not to 200. The
    // right-aligned word therefore starts three spaces in, and the boxes of the spaces begin at
    // the paragraph's right edge.
    TextPainter p(text(QStringLiteral("word   "), style(20)), TextDirection::ltr, TextAlign::right);
    p.layout(0, 200);
    const auto line = p.computeLineMetrics().at(0);
    const double word = advanceOf(QStringLiteral("word"), style(20));
    const double space = advanceOf(QStringLiteral(" "), style(20));
    EXPECT_NEAR(line.width, word, 1e-9);
    EXPECT_NEAR(p.maxIntrinsicWidth(), word + 3 * space, 1e-9);
    // Right aligned: the word ends at the right edge, the spaces hang beyond it.
    EXPECT_NEAR(line.left, p.width() - word, 1e-9);
    const auto boxes = p.getBoxesForSelection({4, 7});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].rect.left(), p.width(), 1e-9);
}

TEST_F(TextPainterLayout, ClampsTheWidthToTheIntrinsicWidth)
{
    struct Case {
        double min, max, expected;
    };
    const double natural = advanceOf(QStringLiteral("Hello"), style(20));
    // The width is the natural one held between min and max. With a maximum of 20 the word does
    // not fit and is broken, so the width is 20; with a minimum of 100 a shorter word still gives
    // 100.
    for (const Case& c : {Case{0, 1000, natural}, Case{100, 1000, std::max(100.0, natural)}, Case{0, 20, 20},
                          Case{0, std::numeric_limits<double>::infinity(), natural}}) {
        TextPainter p(text(QStringLiteral("Hello"), style(20)));
        p.layout(c.min, c.max);
        EXPECT_NEAR(p.width(), c.expected, 1e-9) << c.min << " " << c.max;
    }
    TextPainter p(text(QStringLiteral("x"), style(20)));
    // The rejected arguments leave the painter without a layout, so asking for the width
    // afterwards throws StateError instead of giving a stale or zero value.
    EXPECT_THROW(p.layout(10, 5), ArgumentError);
    EXPECT_THROW(p.width(), StateError);
}

TEST_F(TextPainterLayout, MarksHardBreaksAndTheLastLine)
{
    TextPainter p(text(QStringLiteral("one two three four\nfive\n"), style(20)));
    p.layout(0, 90);
    const auto lines = p.computeLineMetrics();
    ASSERT_EQ(lines.size(), 5u);  // "one two", "three", "four\n", "five\n", ""
    std::vector<bool> hard;
    for (const auto& l : lines) {
        hard.push_back(l.hardBreak);
    }
    // "one two" and "three" wrap for lack of room; the other three end at a line feed or at the
    // text's end. The final line feed at offset 23 opens an empty fifth line at 24.
    EXPECT_EQ(hard, (std::vector<bool>{false, false, true, true, true}));
    // The boundary ends before the line feed; the empty last line sits after it.
    EXPECT_EQ(p.getLineBoundary({19}), (TextRange{19, 23}));
    EXPECT_EQ(p.getLineBoundary({24}), (TextRange{24, 24}));
    // The empty line has no glyphs to measure, yet it needs a height so that a caret after the
    // final line feed has somewhere to stand.
    EXPECT_GT(lines.back().height, 0);
}

TEST_F(TextPainterLayout, EndsALineAtEachInformationSeparator)
{
    // Bidi ends a paragraph at U+001C to U+001E; a line across one would lose its text.
    TextPainter p(text(QStringLiteral("one\u001Ctwo\u001Dthree\u001Efour"), style(20)));
    p.layout();
    const auto lines = p.computeLineMetrics();
    ASSERT_EQ(lines.size(), 4u);
    // The separators sit at offsets 3, 7 and 13 and are left out of these ranges. One box as wide
    // as its line shows that the whole word was placed and that the separator adds no width.
    const std::vector<TextRange> words = {{0, 3}, {4, 7}, {8, 13}, {14, 18}};
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_GT(lines[i].width, 0) << i;
        const auto boxes = p.getBoxesForSelection(words[i]);
        ASSERT_EQ(boxes.size(), 1u) << i;
        EXPECT_NEAR(boxes[0].rect.width(), lines[i].width, 1e-6) << i;
    }
    EXPECT_EQ(dumpLines(p).count(QStringLiteral(" hard")), 4);
}

TEST_F(TextPainterLayout, StopsAtMaxLines)
{
    TextPainter p(text(QStringLiteral("one two three four five six"), style(20)), TextDirection::ltr, TextAlign::start, 2);
    p.layout(0, 90);
    EXPECT_EQ(p.computeLineMetrics().size(), 2u);
    EXPECT_TRUE(p.didExceedMaxLines());
    // Offset 20 lies within "five", beyond the two lines kept, so text that was cut off yields no
    // boxes instead of boxes below the paragraph.
    EXPECT_TRUE(p.getBoxesForSelection({20, 27}).empty());
    TextPainter fits(text(QStringLiteral("one"), style(20)), TextDirection::ltr, TextAlign::start, 2);
    fits.layout(0, 90);
    EXPECT_FALSE(fits.didExceedMaxLines());
    EXPECT_THROW(TextPainter(text(QStringLiteral("x"), style(20)), TextDirection::ltr, TextAlign::start, 0),
                 ArgumentError);
}

TEST_F(TextPainterLayout, AlignsLinesByDirection)
{
    struct Case {
        TextAlign align;
        TextDirection direction;
        double expectedLeft;  // as a fraction of the free room
    };
    const double word = advanceOf(QStringLiteral("word"), style(20));
    // Start and end follow the text direction while left and right ignore it. The justified case
    // has only a last line, which is not stretched and falls back to the start edge, the right one
    // in right-to-left text.
    for (const Case& c : {Case{TextAlign::start, TextDirection::ltr, 0}, Case{TextAlign::start, TextDirection::rtl, 1},
                          Case{TextAlign::end, TextDirection::ltr, 1}, Case{TextAlign::end, TextDirection::rtl, 0},
                          Case{TextAlign::left, TextDirection::rtl, 0}, Case{TextAlign::right, TextDirection::ltr, 1},
                          Case{TextAlign::center, TextDirection::ltr, 0.5},
                          Case{TextAlign::justify, TextDirection::rtl, 1}}) {
        TextPainter p(text(QStringLiteral("word"), style(20)), c.direction, c.align);
        // An equal minimum and maximum force the width to 200; otherwise the paragraph would
        // shrink to the word and leave no free room to align in.
        p.layout(200, 200);
        EXPECT_NEAR(p.computeLineMetrics().at(0).left, (200 - word) * c.expectedLeft, 1e-9) << int(c.align);
    }
}

TEST_F(TextPainterLayout, JustifiesEveryLineButTheLastAndHardBrokenOnes)
{
    const QString s = QStringLiteral("aa bb cc dd ee ff gg hh ii\njj kk ll mm nn oo pp qq rr ss tt");
    TextPainter p(text(s, style(20)), TextDirection::ltr, TextAlign::justify);
    p.layout(150, 150);
    for (const auto& l : p.computeLineMetrics()) {
        if (l.hardBreak) {
            EXPECT_LT(l.width, 150 - 1);
        } else {
            EXPECT_NEAR(l.width, 150, 1e-9);
            // The boxes of the line's text reach exactly from its left to its right.
            const TextRange r = p.getLineBoundary(p.getPositionForOffset({1, l.baseline}));
            double right = 0;
            // The space at a wrap hangs beyond the right edge, so it is left out of the range;
            // with it the rightmost box would end past 150.
            for (const auto& b : p.getBoxesForSelection({r.start, r.end - (s.at(r.end - 1) == u' ' ? 1 : 0)})) {
                right = std::max(right, b.rect.right());
            }
            EXPECT_NEAR(right, 150, 1e-9);
        }
    }
    // A chosen line can be justified as if it were not the last.
    TextPainter last(text(QStringLiteral("aa bb"), style(20)), TextDirection::ltr, TextAlign::justify);
    last.layout(150, 150);
    EXPECT_LT(last.computeLineMetrics().at(0).width, 100);
    last.justifyLine(0);
    EXPECT_NEAR(last.computeLineMetrics().at(0).width, 150, 1e-9);
    EXPECT_NEAR(last.getBoxesForSelection({3, 5}).at(0).rect.right(), 150, 1e-9);
    EXPECT_THROW(last.justifyLine(1), RangeError);
}

TEST_F(TextPainterLayout, JustifiesBetweenCjkCharactersButNotAtNoBreakSpaces)
{
    TextPainter cjk(text(QStringLiteral("漢字漢字漢字漢字漢字漢字"), style(20, {cjkFamily})), TextDirection::ltr,
                    TextAlign::justify);
    // Ideographs advance 20 px here, so seven take 140 of the 150. With no space in the line, the
    // remaining 10 px can only go between the characters.
    cjk.layout(0, 150);
    const auto lines = cjk.computeLineMetrics();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NEAR(lines[0].width, 150, 1e-9);

    // "a\u00A0b c" with room to spare: only the ordinary space stretches.
    const QString s = QStringLiteral("a\u00A0b c");
    auto root = std::make_shared<TextSpan>(QString(), style(20),
                                           std::vector<std::shared_ptr<const InlineSpan>>{text(s, style(20))});
    auto ph = std::make_shared<PlaceholderSpan>();
    auto withBreaker = std::make_shared<TextSpan>(
        QString(), style(20), std::vector<std::shared_ptr<const InlineSpan>>{text(s, style(20)), ph});
    TextPainter p(withBreaker, TextDirection::ltr, TextAlign::justify);
    // At 301 px the placeholder cannot share the 300 px line, so the text before it is no longer
    // the last line and gets justified. The no-break space at offset 1 must keep its advance while
    // the ordinary one at 3 takes up the room.
    p.setPlaceholderDimensions({PlaceholderDimensions{QSizeF(301, 0)}});
    p.layout(300, 300);
    const auto nbsp = p.getBoxesForSelection({1, 2}).at(0).rect.width();
    EXPECT_NEAR(nbsp, advanceOf(QStringLiteral("\u00A0"), style(20)), 1e-9);
    EXPECT_GT(p.getBoxesForSelection({3, 4}).at(0).rect.width(), 100);
}

TEST_F(TextPainterLayout, AWiderPlaceholderMakesTheTextAFullJustifiedLine)
{
    // What the engine relies on to justify one line by itself: the (W+1)-wide
    // placeholder cannot fit beside the text, so the text is a justified line of W.
    const double W = 237.25;
    auto root = std::make_shared<TextSpan>(
        QString(), style(18),
        std::vector<std::shared_ptr<const InlineSpan>>{text(QStringLiteral("short words here"), style(18)),
                                                       std::make_shared<PlaceholderSpan>(PlaceholderAlignment::bottom)});
    TextPainter p(root, TextDirection::ltr, TextAlign::justify);
    p.setPlaceholderDimensions({PlaceholderDimensions{QSizeF(W + 1, 0), PlaceholderAlignment::bottom}});
    p.layout(W, W);
    const auto lines = p.computeLineMetrics();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].width, W);
    // The placeholder is the code unit at offset 16, so a boundary of [0,16) shows that it moved
    // to the second line whole.
    EXPECT_EQ(p.getLineBoundary({0}), (TextRange{0, 16}));
}

TEST_F(TextPainterLayout, MeasuresAnIdeographicSpaceAsItsOwnAdvance)
{
    const double ideographicSpace = advanceOf(QStringLiteral("\u3000"), style(20, {cjkFamily}));
    EXPECT_NEAR(ideographicSpace, 20, 1e-9);  // a full em in Noto Sans CJK
    // Ideographic spaces at a line's start keep their width and do not collapse; the two merge
    // into one box of 40 px.
    TextPainter p(text(QStringLiteral("\u3000\u3000漢字"), style(20, {cjkFamily})));
    p.layout();
    const auto boxes = p.getBoxesForSelection({0, 2});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].rect.width(), 2 * ideographicSpace, 1e-9);
}

TEST_F(TextPainterLayout, BoxesOfARangeCoverExactlyItsGlyphs)
{
    const QString s = QStringLiteral("Boxes of a range, then more");
    TextPainter p(text(s, style(20)));
    p.layout(0, 120);
    double total = 0;
    for (const auto& b : p.getBoxesForSelection({0, int(s.size())})) {
        total += b.rect.width();
    }
    // The sum over the wrapped lines equals the width on one line only if the spaces hanging at
    // the wraps have boxes too.
    EXPECT_NEAR(total, advanceOf(s, style(20)), 1e-9);
    // Adjacent ranges meet without gap or overlap.
    const auto a = p.getBoxesForSelection({0, 3}).at(0).rect;
    const auto b = p.getBoxesForSelection({3, 5}).at(0).rect;
    EXPECT_DOUBLE_EQ(a.right(), b.left());
    EXPECT_NEAR(a.height(), 20 * (1901 + 483) / 2048.0, 1e-9);
}

TEST_F(TextPainterLayout, OrdersMixedDirectionsAndSplitsBoxesByDirection)
{
    // "abc " then Hebrew "אבג" then " def" in a left-to-right paragraph.
    const QString s = QStringLiteral("abc \u05D0\u05D1\u05D2 def");
    TextPainter p(text(s, style(20, {sansFamily, hebrewFamily})));
    p.layout();
    // Runs of one direction may split further by font; the directions alternate once.
    std::vector<TextDirection> directions;
    double previousRight = -1;
    // Covers "c ", the three Hebrew letters and " d". The boxes come in visual order from left to
    // right, and each must start where the one before ended; the negative start value exempts only
    // the first.
    for (const auto& box : p.getBoxesForSelection({2, 9})) {
        if (directions.empty() || directions.back() != box.direction) {
            directions.push_back(box.direction);
        }
        EXPECT_NEAR(box.rect.left(), previousRight < 0 ? box.rect.left() : previousRight, 1e-9);
        previousRight = box.rect.right();
    }
    EXPECT_EQ(directions, (std::vector<TextDirection>{TextDirection::ltr, TextDirection::rtl, TextDirection::ltr}));
    // Within the Hebrew word the first letter is drawn rightmost.
    const auto alef = p.getBoxesForSelection({4, 5}).at(0).rect;
    const auto gimel = p.getBoxesForSelection({6, 7}).at(0).rect;
    EXPECT_GT(alef.left(), gimel.left());
    // A tap on the left half of alef is the position after it.
    EXPECT_EQ(p.getPositionForOffset({alef.left() + 1, alef.center().y()}).offset, 5);
    EXPECT_EQ(p.getPositionForOffset({alef.right() - 1, alef.center().y()}).offset, 4);

    // A right-to-left paragraph starts at the right.
    TextPainter rtl(text(QStringLiteral("\u05E9\u05DC\u05D5\u05DD world"), style(20, {hebrewFamily, sansFamily})),
                    TextDirection::rtl);
    rtl.layout(300, 300);
    const auto shin = rtl.getBoxesForSelection({0, 1}).at(0).rect;
    EXPECT_NEAR(shin.right(), 300, 1e-9);
}

TEST_F(TextPainterLayout, FindsTheCodeUnitNearestAPoint)
{
    const QString s = QStringLiteral("ab cd\nef");
    TextPainter p(text(s, style(20)));
    p.layout();
    const auto lines = p.computeLineMetrics();
    const auto b = p.getBoxesForSelection({1, 2}).at(0).rect;
    struct Case {
        QPointF point;
        int offset;
    };
    // Points outside the text snap to the nearest position. Far right of the first line gives 5,
    // before the line feed, and not 6, which would be on the next line; a point below everything
    // gives the text's end, 8.
    for (const Case& c : {Case{{-10, 5}, 0}, Case{{b.left() + 1, 5}, 1}, Case{{b.right() - 1, 5}, 2},
                          Case{{1000, 5}, 5}, Case{{1, lines[1].baseline}, 6}, Case{{1000, 1000}, 8}}) {
        EXPECT_EQ(p.getPositionForOffset(c.point).offset, c.offset) << c.point.x() << "," << c.point.y();
    }
    EXPECT_EQ(p.codeUnitAt(5), std::optional<char16_t>(u'\n'));
    EXPECT_EQ(p.codeUnitAt(8), std::nullopt);
}

TEST_F(TextPainterLayout, PlacesPlaceholdersByTheirAlignment)
{
    struct Case {
        PlaceholderAlignment alignment;
        std::optional<double> baselineOffset;
        double expectedTopFromBaseline;  // placeholder top minus baseline
    };
    // DejaVu at 20 px: ascent 18.56, descent 4.72.
    const double a = 20 * 1901 / 2048.0;
    const double d = 20 * 483 / 2048.0;
    // Negative values lie above the baseline. Without a baseline offset the 30 px height stands
    // in, so the box rests on the baseline. For the middle, the text's centre is (4.72 - 18.56) /
    // 2 = -6.92, and half the box above that gives -21.92.
    for (const Case& c : {Case{PlaceholderAlignment::baseline, 10.0, -10}, Case{PlaceholderAlignment::baseline, {}, -30},
                          Case{PlaceholderAlignment::aboveBaseline, {}, -30},
                          Case{PlaceholderAlignment::belowBaseline, {}, 0}, Case{PlaceholderAlignment::top, {}, -a},
                          Case{PlaceholderAlignment::bottom, {}, d - 30},
                          Case{PlaceholderAlignment::middle, {}, (d - a) / 2 - 15}}) {
        auto root = std::make_shared<TextSpan>(
            QStringLiteral("x"), style(20),
            std::vector<std::shared_ptr<const InlineSpan>>{std::make_shared<PlaceholderSpan>(c.alignment),
                                                           text(QStringLiteral("y"), style(20))});
        TextPainter p(root);
        p.setPlaceholderDimensions({PlaceholderDimensions{QSizeF(12, 30), c.alignment, TextBaseline::alphabetic,
                                                          c.baselineOffset}});
        p.layout();
        // A placeholder takes one code unit, U+FFFC, in the plain text, so offsets after it shift
        // by one.
        EXPECT_EQ(p.plainText(), QStringLiteral("x\uFFFCy"));
        const auto boxes = p.inlinePlaceholderBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        const auto line = p.computeLineMetrics().at(0);
        EXPECT_NEAR(boxes[0].rect.top() - line.baseline, c.expectedTopFromBaseline, 1e-9) << int(c.alignment);
        EXPECT_NEAR(boxes[0].rect.width(), 12, 1e-9);
        EXPECT_NEAR(boxes[0].rect.left(), advanceOf(QStringLiteral("x"), style(20)), 1e-9);
        // The line grows to hold the placeholder.
        EXPECT_GE(line.ascent + 1e-9, line.baseline - boxes[0].rect.top());
        EXPECT_GE(line.descent + 1e-9, boxes[0].rect.bottom() - line.baseline);
    }
}

TEST_F(TextPainterLayout, AppliesLineHeightWithEvenLeadingAndStruts)
{
    TextStyle tall = style(20);
    tall.height = 2.0;
    TextPainter p(text(QStringLiteral("Tall"), tall));
    p.layout();
    const auto line = p.computeLineMetrics().at(0);
    const double a = 20 * 1901 / 2048.0;
    const double d = 20 * 483 / 2048.0;
    // The line is 2.0 * 20 = 40 px high and the font needs 23.28, which leaves 16.72 px. Half of
    // it goes above, so the ascent becomes 18.56 + 8.36 = 26.92, while unscaledAscent keeps the
    // font's own 18.56.
    const double leading = 40 - (a + d);
    EXPECT_NEAR(line.height, 40, 1e-9);
    EXPECT_NEAR(line.ascent, a + leading / 2, 1e-9);
    EXPECT_NEAR(line.unscaledAscent, a, 1e-9);

    struct Case {
        bool forced;
        double textSize;
        double expectedHeight;
    };
    // The strut is 20 * 1.5 = 30 px high. Unforced it is a minimum: text of 10 px gets 30, but
    // text of 40 px needs 46.56 and grows the line. Forced, it fixes the height at 30 even for the
    // larger text.
    for (const Case& c : {Case{false, 10, 30}, Case{false, 40, 40 * (1901 + 483) / 2048.0}, Case{true, 40, 30}}) {
        StrutStyle strut;
        strut.fontFamilies = {sansFamily};
        strut.fontSize = 20;
        strut.height = 1.5;
        strut.forceStrutHeight = c.forced;
        TextPainter s(text(QStringLiteral("Strut"), style(c.textSize)), TextDirection::ltr, TextAlign::start,
                      std::nullopt, strut);
        s.layout();
        EXPECT_NEAR(s.computeLineMetrics().at(0).height, c.expectedHeight, 1e-9) << c.forced << " " << c.textSize;
    }
}

TEST_F(TextPainterLayout, KeepsBaselinesEvenUnderALineHeightMultipleWithFallbackFaces)
{
    // Ideographs and emoji come from other faces than DejaVu, with other proportions.
    TextStyle spaced = style(17);
    spaced.height = 1.5;
    TextPainter p(text(QStringLiteral("Latin\n\u6F22\u5B57\nLatin\n\U0001F600 x"), spaced));
    p.layout();
    const auto lines = p.computeLineMetrics();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 1; i < lines.size(); ++i) {
        // Each line must be exactly 25.5 px high and apart; a line sized by its fallback face's
        // own ascent and descent would shift every baseline after it.
        EXPECT_NEAR(lines[i].baseline - lines[i - 1].baseline, 1.5 * 17, 1e-6) << i;
        EXPECT_NEAR(lines[i].height, 1.5 * 17, 1e-6) << i;
    }
}

TEST_F(TextPainterLayout, InheritsStylesDownTheSpanTreeAndScalesText)
{
    // Only the weight is set, so the child must take its 20 px size from the root; the comparison
    // with a bold style at 20 px fails if the child's unset size wins instead.
    TextStyle bold;
    bold.fontWeight = 700;
    auto root = std::make_shared<TextSpan>(
        QStringLiteral("a"), style(20),
        std::vector<std::shared_ptr<const InlineSpan>>{std::make_shared<TextSpan>(QStringLiteral("a"), bold)});
    TextPainter p(root);
    p.layout();
    const double regular = p.getBoxesForSelection({0, 1}).at(0).rect.width();
    const double heavy = p.getBoxesForSelection({1, 2}).at(0).rect.width();
    TextStyle boldStyle = style(20);
    boldStyle.fontWeight = 700;
    EXPECT_NEAR(heavy, advanceOf(QStringLiteral("a"), boldStyle), 1e-9);
    EXPECT_GT(heavy, regular);

    // A text scale of 2.0 doubles the font size before shaping, so 10 px text measures the same as
    // 20 px text.
    TextPainter scaled(text(QStringLiteral("abc"), style(10)), TextDirection::ltr, TextAlign::start, std::nullopt,
                       std::nullopt, 2.0);
    scaled.layout();
    EXPECT_NEAR(scaled.maxIntrinsicWidth(), advanceOf(QStringLiteral("abc"), style(20)), 1e-9);
}

TEST_F(TextPainterLayout, AddsLetterAndWordSpacingAndWidensTabs)
{
    TextStyle spaced = style(20);
    spaced.letterSpacing = 2;
    spaced.wordSpacing = 5;
    const double plain = advanceOf(QStringLiteral("ab cd"), style(20));
    // Letter spacing follows each of the five characters, the last one included, and word spacing
    // is added once for the single space: 5 * 2 + 5 = 15 px more.
    EXPECT_NEAR(advanceOf(QStringLiteral("ab cd"), spaced), plain + 5 * 2 + 5, 1e-9);
    // A tab is four spaces wide.
    EXPECT_NEAR(advanceOf(QStringLiteral("a\tb"), style(20)), advanceOf(QStringLiteral("a    b"), style(20)), 1e-9);
}

TEST_F(TextPainterLayout, LaysOutAnEmptyTextAsOneEmptyLine)
{
    TextPainter p(std::make_shared<TextSpan>(QString(), style(20)));
    p.layout(0, 100);
    const auto lines = p.computeLineMetrics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].hardBreak);
    // With no glyph to measure, the line's height comes from the span's style; the empty text
    // still has a valid position, 0, but no boxes.
    EXPECT_NEAR(lines[0].height, 20 * (1901 + 483) / 2048.0, 1e-9);
    EXPECT_EQ(p.getPositionForOffset({50, 5}).offset, 0);
    EXPECT_TRUE(p.getBoxesForSelection({0, 0}).empty());
}

TEST_F(TextPainterLayout, IsUnusableAfterDisposal)
{
    TextPainter p(text(QStringLiteral("x"), style(20)));
    p.layout();
    p.dispose();
    // disposed() is the one question still answered after disposal; laying out again does not
    // revive the painter but throws, as do queries about the old layout.
    EXPECT_TRUE(p.disposed());
    EXPECT_THROW(p.layout(), StateError);
    EXPECT_THROW(p.computeLineMetrics(), StateError);
}
