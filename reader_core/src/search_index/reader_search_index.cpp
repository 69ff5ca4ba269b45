/*
 * Walks a section's tree depth first and gathers its visible text into one segment per stretch
 * between block borders. A block closes the segment before it and, through a marker on the stack,
 * the one inside it, so text before, in and after a nested block stays apart. Whitespace is
 * collapsed as text goes in, while the writer records which node each piece came from; flush trims
 * and stores the segment.
 */
#include "reader_core/src/search_index/reader_search_index.h"

#include <algorithm>


namespace {

bool isSkipped(QStringView name)
{
    static const QStringView names[] = {u"head", u"script", u"style", u"rt", u"rp", u"noscript", u"nav"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool isBlock(QStringView name)
{
    static const QStringView names[] = {u"p",  u"div", u"section", u"article", u"blockquote", u"li",
                                        u"h1", u"h2",  u"h3",      u"h4",      u"h5",         u"h6",
                                        u"pre", u"td", u"th",      u"figcaption"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// With endMarker set, the entry stands for the end of a block and only causes a flush.
struct Entry {
    const ReaderNode* node;
    bool preformatted;
    bool endMarker;
};

// Builds one segment at a time. The runs cover the buffer without gaps, and endsWithBreak_ starts
// out true so that collapsed whitespace at the start of a segment is dropped.
class SegmentWriter {
public:
    void append(QStringView piece, const ReaderNode& node, int nodeOffset)
    {
        if (piece.isEmpty()) {
            return;
        }
        const int before = static_cast<int>(buffer_.size());
        buffer_ += piece;
        runs_.push_back({before, static_cast<int>(buffer_.size()), node.documentIndex(), nodeOffset, !node.isText()});
        endsWithBreak_ = piece.back() == u' ' || piece.back() == u'\n';
    }

    bool endsWithBreak() const { return endsWithBreak_; }

    void flush()
    {
        qsizetype length = buffer_.size();
        while (length > 0 && (buffer_.at(length - 1) == u' ' || buffer_.at(length - 1) == u'\n')) {
            --length;
        }
        if (length > 0) {
            buffer_.truncate(length);
            // Runs wholly inside the trimmed tail go and the last one left is shortened. A length
            // above 0 means the run starting at 0 survives, so back() is valid.
            std::erase_if(runs_, [&](const ReaderSearchRun& run) { return run.start >= length; });
            runs_.back().end = std::min(runs_.back().end, static_cast<int>(length));
            segments_.push_back({std::move(buffer_), std::move(runs_)});
        }
        // Clearing also brings the moved-from buffer and runs back to a known empty state.
        buffer_.clear();
        runs_.clear();
        endsWithBreak_ = true;
    }

    std::vector<ReaderSearchSegment> take() { return std::move(segments_); }

private:
    std::vector<ReaderSearchSegment> segments_;
    QString buffer_;
    std::vector<ReaderSearchRun> runs_;
    bool endsWithBreak_ = true;
};

bool isWhitespace(QChar c)
{
    return c == u'\t' || c == u'\r' || c == u'\n' || c == u' ';
}

// Words and spaces go in with their own node offsets, so positions stay exact after collapsing: "a
// b" gives "a" at 0, a space at 1 and "b" at 3.
void appendText(SegmentWriter& writer, const ReaderNode& node)
{
    const QString& text = node.text();
    const qsizetype size = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        if (!isWhitespace(text.at(i))) {
            ++i;
            continue;
        }
        writer.append(QStringView(text).sliced(start, i - start), node, static_cast<int>(start));
        const qsizetype space = i;
        while (i < size && isWhitespace(text.at(i))) {
            ++i;
        }
        // The writer is asked, not this node, so whitespace split over two nodes still gives one
        // space.
        if (!writer.endsWithBreak()) {
            writer.append(u" ", node, static_cast<int>(space));
        }
        start = i;
    }
    writer.append(QStringView(text).sliced(start), node, static_cast<int>(start));
}

} // namespace

QCoro::Task<std::vector<ReaderSearchSegment>> ReaderSearchIndex::build(ReaderDocumentPtr document,
                                                                       Checkpoint checkpoint, HiddenTest hidden)
{
    SegmentWriter writer;
    const ReaderNode* top = document->body();
    std::vector<Entry> stack{{top ? top : &document->root(), false, false}};
    int steps = 0;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        if (++steps % 128 == 0 && !co_await checkpoint()) {
            co_return std::vector<ReaderSearchSegment>{};
        }
        if (entry.endMarker) {
            writer.flush();
            continue;
        }
        const ReaderNode& node = *entry.node;
        if (node.isText()) {
            if (entry.preformatted) {
                writer.append(node.text(), node, 0);
            } else {
                appendText(writer, node);
            }
            continue;
        }
        const QStringView name = node.localName();
        // Nothing is pushed, so the whole subtree is left out, and nothing is flushed, so text on
        // both sides stays in one segment.
        if (isSkipped(name) || node.attribute(u"hidden") || (hidden && hidden(node))) {
            continue;
        }
        if (name == u"br") {
            // Several breaks in a row give a single line feed.
            if (!writer.endsWithBreak()) {
                writer.append(u"\n", node, 0);
            }
            continue;
        }
        if (isBlock(name)) {
            writer.flush();
            // Pushed before the children, so it is popped after all of them.
            stack.push_back({&node, false, true});
        }
        const bool preformatted = entry.preformatted || name == u"pre";
        const auto& children = node.children();
        // Reversed, so that the first child is on top of the stack.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back({*child, preformatted, false});
        }
    }
    writer.flush();
    std::vector<ReaderSearchSegment> segments = writer.take();
    co_return segments;
}
