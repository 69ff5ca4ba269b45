/*
 * Flattens a document into one string and keeps beside it a list of runs that tie stretches of the
 * string to source nodes. The constructor passes a builder to ReaderSemanticText::walkBlocks; the
 * builder gathers a block, and flush trims it and adds it to the whole. textFor finds the runs a
 * range touches and cuts out the string between them. Its searches need the runs in document
 * order, so the builder must be fed in that order.
 */
#include "reader_core/src/text/reader_selection_text.h"

#include "reader_core/src/text/reader_semantic_text.h"

#include <algorithm>

namespace {

using detail::SelectionTextRun;

bool isCollapsibleSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// atBreak_ holds at the start of a block and after a space or line feed; collapsed white space is
// then dropped. Run positions count text_ plus block_, so they are already final for the whole
// text.
class SelectionTextBuilder {
public:
    void text(const ReaderNode& node, bool preformatted)
    {
        if (preformatted)
            append(node.text(), node, 0);
        else
            appendCollapsed(node);
    }

    bool skips(const ReaderNode&) const { return false; }

    void lineBreak(const ReaderNode& node)
    {
        if (!atBreak_)
            append(QStringLiteral("\n"), node, 0);
    }

    // Trailing spaces and line feeds go, and the runs must shrink with them. With 10 characters in
    // text_ and "ab " in block_, end is 12: a run starting at 12 is removed, one at 10 with length
    // 3 is cut to 2.
    void flush()
    {
        qsizetype kept = block_.size();
        while (kept > 0 && (block_[kept - 1] == u' ' || block_[kept - 1] == u'\n'))
            --kept;
        const int end = static_cast<int>(text_.size() + kept);
        while (!runs_.empty() && runs_.back().textStart >= end && runs_.back().textStart >= text_.size())
            runs_.pop_back();
        if (!runs_.empty() && runs_.back().textStart + runs_.back().length > end)
            runs_.back().length = end - runs_.back().textStart;
        text_ += QStringView(block_).left(kept);
        block_.clear();
        atBreak_ = true;
    }

    std::vector<SelectionTextRun> takeRuns() { return std::move(runs_); }
    QString takeText() { return std::move(text_); }

private:
    // Cuts at runs of two or more whitespace code units and at single tabs, returns and
    // line feeds; a lone space stays as it is.
    void appendCollapsed(const ReaderNode& node)
    {
        const QString& text = node.text();
        const int size = static_cast<int>(text.size());
        int pieceStart = 0;
        int i = 0;
        while (i < size) {
            if (!isCollapsibleSpace(text[i])) {
                ++i;
                continue;
            }
            int j = i + 1;
            while (j < size && isCollapsibleSpace(text[j]))
                ++j;
            if (j - i == 1 && text[i] == u' ') {
                i = j;
                continue;
            }
            // For "a  b c" this adds "a", then one space for the pair, and goes on at offset 3;
            // the lone space at 4 stays inside the last stretch "b c".
            appendStretch(node, pieceStart, i);
            if (!atBreak_)
                append(QStringLiteral(" "), node, i);
            pieceStart = j;
            i = j;
        }
        appendStretch(node, pieceStart, size);
    }

    void appendStretch(const ReaderNode& node, int from, int to)
    {
        // One test is enough, as a stretch never starts with two spaces.
        if (from < to && atBreak_ && node.text()[from] == u' ')
            ++from;
        if (from < to)
            append(node.text().mid(from, to - from), node, from);
    }

    void append(const QString& piece, const ReaderNode& node, int sourceOffset)
    {
        if (piece.isEmpty())
            return;
        const int position = static_cast<int>(text_.size() + block_.size());
        const int length = static_cast<int>(piece.size());
        // A run grows only while text and source both continue without a gap. In "a  b c" the
        // first run covers "a " from offset 0; "b c" starts at offset 3, not 2, so it gets its own
        // run.
        if (node.isText() && !runs_.empty()) {
            SelectionTextRun& last = runs_.back();
            if (last.node == &node && last.textStart + last.length == position
                && last.sourceStart + last.length == sourceOffset) {
                last.length += length;
                block_ += piece;
                atBreak_ = piece.back() == u' ' || piece.back() == u'\n';
                return;
            }
        }
        runs_.push_back({&node, position, sourceOffset, length});
        block_ += piece;
        atBreak_ = piece.back() == u' ' || piece.back() == u'\n';
    }

    std::vector<SelectionTextRun> runs_;
    QString text_;
    QString block_;
    bool atBreak_ = true;
};

SourcePoint runEnd(const SelectionTextRun& run)
{
    return SourcePoint(run.node, run.node->isText() ? run.sourceStart + run.length : run.sourceStart);
}

// An offset in dropped white space falls to the run's edge: for a run from 3 with length 3, offset
// 2 gives 0 and 4 gives 1.
int offsetInRun(const SelectionTextRun& run, int offset)
{
    return std::clamp(offset - run.sourceStart, 0, run.length);
}

} // namespace

ReaderSelectionText::ReaderSelectionText(const ReaderDocument& document)
{
    const ReaderNode* root = document.body() ? document.body() : &document.root();
    SelectionTextBuilder builder;
    ReaderSemanticText::walkBlocks(*root, builder);
    builder.flush();
    runs_ = builder.takeRuns();
    text_ = builder.takeText();
}

QString ReaderSelectionText::textFor(const SourceRange& range) const
{
    if (range.isCollapsed() || runs_.empty())
        return {};
    // Finds the first run that ends after the range's start; the second search finds the first one
    // at or past its end. For "a  b c" and offsets 1 to 4 both runs are taken, begin is 1, end is
    // 2 + 1, and the result is " b".
    const auto first = std::partition_point(runs_.begin(), runs_.end(), [&](const SelectionTextRun& run) {
        return runEnd(run).compareTo(range.start()) <= 0;
    });
    const auto after = std::partition_point(first, runs_.end(), [&](const SelectionTextRun& run) {
        return SourcePoint(run.node, run.sourceStart).compareTo(range.end()) < 0;
    });
    if (first == after)
        return {};
    const SelectionTextRun& last = *(after - 1);
    int begin = first->textStart;
    if (range.start().node() == first->node && first->node->isText())
        begin += offsetInRun(*first, range.start().offset());
    int end = last.textStart;
    if (range.end().node() == last.node && last.node->isText())
        end += offsetInRun(last, range.end().offset());
    else
        end += last.length;
    if (end <= begin)
        return {};
    return text_.mid(begin, end - begin);
}
