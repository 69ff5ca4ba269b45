#pragma once

#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"

#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

class ReaderTextPainter;

namespace detail {

// A stretch of links in an inline text: code units [start, end).
struct InlineRun {
    int start = 0;
    int end = 0;
    std::optional<QString> href;
};

// The inline content of one block: its text with a source point before and after every
// code unit, and its link runs. Source points are kept per stretch of one text node, not
// per code unit, so a long paragraph costs a few words per node, not per character.
class InlineText {
public:
    // Appends a node's text from `nodeOffset` on; each unit maps to its place in the node.
    void appendNodeText(const ReaderNode* node, int nodeOffset, QStringView text);
    // Appends units that stand for no text of their own (a joining space): both their
    // points are `point`.
    void appendSynthetic(QStringView text, const SourcePoint& point);
    void addRun(InlineRun run) { runs_.push_back(std::move(run)); }

    const QString& text() const { return text_; }
    int length() const { return int(text_.size()); }
    const std::vector<InlineRun>& runs() const { return runs_; }
    // The points before and after code unit i; RangeError outside [0, length).
    SourcePoint starts(int i) const;
    SourcePoint ends(int i) const;
    const ReaderDocument* document() const;

    // From the start of unit `start` to the end of unit `end - 1`; none when empty.
    std::optional<SourceRange> range(int start, int end) const;
    // The link under a local point of the painter, whose position 0 is `painterStart`.
    std::optional<ReaderHit> linkAt(const ReaderTextPainter& painter, QPointF local, int p, int start, int end,
                                    int painterStart) const;

private:
    struct Stretch {
        int textStart;
        const ReaderNode* node;
        int nodeOffset;
        bool synthetic;
    };
    const Stretch& stretchAt(int i) const;

    QString text_;
    std::vector<Stretch> stretches_;
    std::vector<InlineRun> runs_;
};

} // namespace detail
