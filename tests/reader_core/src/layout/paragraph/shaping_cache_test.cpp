#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"

#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/shaping_cache.h"

#include <gtest/gtest.h>

using namespace paragraph_test;

namespace {

TextStyle spaced(TextStyle s)
{
    s.letterSpacing = 2;
    return s;
}

TextStyle bold(TextStyle s)
{
    s.fontWeight = 700;
    return s;
}

}  // namespace

// A cache shared by many paragraphs must answer each exactly as shaping it alone would:
// whatever changes the glyphs is part of the key.
TEST(ShapingCache, SharedRunsShapeAsTheirParagraphAloneWould)
{
    pinFonts();
    const TextStyle sans = style(16);
    const TextStyle arabic = style(16, {arabicFamily});
    const TextStyle hebrew = style(16, {hebrewFamily});
    const TextStyle cjk = style(16, {cjkFamily});
    const QString salam = QStringLiteral("\u0633\u0644\u0627\u0645");
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        bool rtl;
    };
    // In order, through one cache: each case meets words an earlier one left in it.
    const std::vector<Case> cases = {
        {"ligatures", {{QStringLiteral("office office"), sans}}, false},
        {"letter spacing turns them off", {{QStringLiteral("office office"), spaced(sans)}}, false},
        {"another face", {{QStringLiteral("office AVA"), bold(sans)}}, false},
        {"a smaller size", {{QStringLiteral("office AVA"), style(9)}}, false},
        {"joined from the run before", {{QStringLiteral("\u0644"), arabic}, {salam, spaced(arabic)}}, true},
        {"alone after a space", {{QStringLiteral(" "), arabic}, {salam, spaced(arabic)}}, true},
        {"joined to the run after", {{salam, spaced(arabic)}, {QStringLiteral("\u0628"), arabic}}, true},
        {"Hebrew", {{QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E9\u05DC\u05D5\u05DD"), hebrew}}, true},
        {"ideographs", {{QStringLiteral("漢字、漢字。漢字"), cjk}}, false},
        {"the first again", {{QStringLiteral("office office"), sans}}, false},
    };
    ShapingCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const detail::ParagraphContent content = contentOf(c.pieces);
        const auto alone = detail::ShapedParagraph::shape(content, c.rtl);
        const auto shared = detail::ShapedParagraph::shape(content, c.rtl, &cache);
        EXPECT_EQ(glyphsOf(shared), glyphsOf(alone));
        EXPECT_EQ(shared.advances, alone.advances);
        EXPECT_EQ(shared.clusterStart, alone.clusterStart);
    }
    EXPECT_GT(cache.reusedRuns(), 0);
}

TEST(ShapingCache, PaintersOfOneLayoutShapeEachRunOnce)
{
    pinFonts();
    const auto cache = std::make_shared<ShapingCache>();
    const auto content = text(QStringLiteral("Words shaped once are laid out at every width the page asks for."), style(16));
    TextPainter first(content);
    first.setShapingCache(cache);
    first.layout(0, 400);
    const qint64 shaped = cache->shapedRuns();
    ASSERT_GT(shaped, 0);

    // Another width: nothing is shaped again, and the lines are broken for the new width.
    TextPainter second(content);
    second.setShapingCache(cache);
    second.layout(0, 120);
    TextPainter uncached(content);
    uncached.layout(0, 120);
    EXPECT_EQ(cache->shapedRuns(), shaped);
    EXPECT_GT(second.computeLineMetrics().size(), first.computeLineMetrics().size());
    EXPECT_EQ(dumpLines(second), dumpLines(uncached));

    // The rest of the paragraph after its first line, as a later pass lays it out.
    TextPainter rest(text(QStringLiteral("are laid out at every width the page asks for."), style(16)));
    rest.setShapingCache(cache);
    rest.layout(0, 120);
    EXPECT_EQ(cache->shapedRuns(), shaped);
}

// Past its budget the cache lets every entry go, but frees them a batch per later trim, so
// no paragraph pays for freeing a megabyte of words at once; what comes after is shaped as
// before.
TEST(ShapingCache, EntriesLetGoAreFreedABatchPerTrim)
{
    pinFonts();
    ShapingCache cache;
    QString words;
    for (int i = 0; i < 3000; ++i) {
        words += QString::number(i * 7919, 36) + u' ';
    }
    const detail::ParagraphContent content = contentOf({{words, style(16)}});
    detail::ShapedParagraph::shape(content, false, &cache);
    const qint64 shaped = cache.shapedRuns();
    ASSERT_GE(shaped, 3000);

    cache.trim(1);
    EXPECT_EQ(cache.bytes(), 0);
    const size_t retired = cache.retiredEntries();
    EXPECT_GE(retired, 3000u);
    // Let go of: the same words are shaped again, and alike.
    const auto again = detail::ShapedParagraph::shape(content, false, &cache);
    EXPECT_EQ(cache.shapedRuns(), 2 * shaped);
    EXPECT_EQ(glyphsOf(again), glyphsOf(detail::ShapedParagraph::shape(content, false)));
    EXPECT_EQ(cache.retiredEntries(), retired - ShapingCache::freedPerTrim) << "one batch freed by the paragraph's trim";

    int trims = 0;
    while (cache.retiredEntries() > 0 && trims < 100) {
        const size_t before = cache.retiredEntries();
        cache.trim();
        EXPECT_EQ(before - cache.retiredEntries(), std::min(before, ShapingCache::freedPerTrim));
        ++trims;
    }
    EXPECT_EQ(cache.retiredEntries(), 0u);
    EXPECT_GT(cache.bytes(), 0) << "what was shaped since stays";
}
