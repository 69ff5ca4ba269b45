/*
 * Feeds hand-made lines to TxtBlockCutter and checks where it ends blocks and which chapters it
 * reports. Lines go in by ascending byte position, finish is given the end of the text, and the
 * results are taken after that. Small block sizes keep the expected cuts easy to work out by hand.
 */
#include "reader_core/src/txt/txt_block_cutter.h"

#include <gtest/gtest.h>

namespace {

// Lines laid end to end from byte 0, one byte per code unit plus a one-byte terminator.
struct LineFeeder {
    TxtBlockCutter& cutter;
    qint64 position = 0;

    void line(const QString& text)
    {
        TxtLine l;
        l.text = text;
        l.startByte = position;
        l.contentEnd = position + text.size();
        l.endByte = l.contentEnd + 1;
        // The next line must start where this one ended, terminator included. "Chapter 1" has
        // content 0..9 and ends at 10, so the next line starts at 10.
        position = l.endByte;
        cutter.addLine(l);
    }
};

} // namespace

TEST(TxtBlockCutter, CutsBeforeHeadingsButNotBeforeTheFirstLine)
{
    // The 25 bytes fed below stay far under the block size of 100, so any cut comes from this
    // rule.
    const TxtRecognitionRules rules({TxtRecognitionRule::fromMap(
        {{"rule_id", "c"}, {"target", "chapter"}, {"source", "content"}, {"pattern", "^(Chapter \\d+)$"}})});
    TxtBlockCutter cutter(0, 100, rules);
    LineFeeder feed{cutter};
    feed.line("Chapter 1");  // 0..10
    feed.line("Chapter 2");  // 10..20, a heading right after a heading
    feed.line("text");       // 20..25
    cutter.finish(feed.position);
    EXPECT_EQ(cutter.takeBlocks(), (std::vector<TxtBlockEntry>{{0, 10, false}, {10, 25, false}}));
    EXPECT_EQ(cutter.takeChapters(), (std::vector<TxtChapterEntry>{{"Chapter 1", 0}, {"Chapter 2", 10}}));
}

TEST(TxtBlockCutter, LetsAHardWrappedParagraphRunOnUntilItsEndOrTheAllowance)
{
    const TxtRecognitionRules rules({});
    const QString wrapped(70, QLatin1Char('x'));
    {
        TxtBlockCutter cutter(0, 200, rules);
        LineFeeder feed{cutter};
        for (int i = 0; i < 4; ++i) {
            feed.line(wrapped); // 71 units each: full after the third
        }
        // Three lines end at 213, already past 200, but the fourth still continues the paragraph.
        // The cut is therefore expected at 284, in front of the indented line.
        const qint64 indentedStart = feed.position;
        feed.line("  new paragraph");
        cutter.finish(feed.position);
        const auto blocks = cutter.takeBlocks();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].endByte, indentedStart);
    }
    {
        TxtBlockCutter cutter(0, 200, rules);
        LineFeeder feed{cutter};
        // 200 + 4096 units of unbroken wrapped text: the cut falls at the allowance.
        int lines = 0;
        // Feeds at least one full line beyond the allowance, so there is text left for a second
        // block.
        while (feed.position < 200 + TxtBlockCutter::kWrapAllowance + 71) {
            feed.line(wrapped);
            ++lines;
        }
        cutter.finish(feed.position);
        const auto blocks = cutter.takeBlocks();
        ASSERT_GE(blocks.size(), 2u);
        EXPECT_GE(blocks[0].endByte - blocks[0].startByte, 200 + TxtBlockCutter::kWrapAllowance);
        // Cuts fall at line ends, so the block may pass the limit of 4296 by less than one line of
        // 71. Here 61 lines end at 4331, the first end at or above it.
        EXPECT_LT(blocks[0].endByte - blocks[0].startByte, 200 + TxtBlockCutter::kWrapAllowance + 71);
    }
}
