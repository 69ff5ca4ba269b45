#pragma once

#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/reader/reader_text_style.h"
#include "reader_core/src/layout/reader_assets/reader_graphic.h"
#include "reader_core/src/layout/reader_text_rule/reader_rule_work_budget.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <QColor>
#include <QHash>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <array>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class ReaderTextPainter;
class ReaderTextRuleWorker;
class ReaderTypography;

namespace detail {

class UnitSteps;

// A stretch of code units [start, end) with one style, link and outline.
struct InlineRun {
    int start = 0;
    int end = 0;
    // Never null, and shared with the spans made of the run: a long section keeps hundreds
    // of thousands of runs, and a style is some 300 bytes.
    std::shared_ptr<const TextStyle> shared;
    std::optional<QString> href;
    std::optional<ReaderTextStroke> stroke;

    const TextStyle& style() const { return *shared; }
    void setStyle(TextStyle style) { shared = std::make_shared<const TextStyle>(std::move(style)); }
};

struct InlineBorderSide {
    double width = 0;
    QColor color;
    QString style = QStringLiteral("none");
    bool present() const { return width > 0 && style != u"none" && style != u"hidden"; }
};

// An inline element with padding or border. Sides are in the line's frame.
struct InlineBox {
    SourceRange range;
    std::array<InlineBorderSide, 4> border;  // top, right, bottom, left
    QMarginsF padding;                        // left, top, right, bottom
    QHash<QString, QString> borderStyles;
    TextStyle style;
    ReaderTextDirection direction = ReaderTextDirection::ltr;
    std::optional<QString> href;

    const InlineBorderSide& top() const { return border[0]; }
    const InlineBorderSide& right() const { return border[1]; }
    const InlineBorderSide& bottom() const { return border[2]; }
    const InlineBorderSide& left() const { return border[3]; }
};

// What stands in a line as one placeholder character: an image, ruby, a superscript or
// subscript, the edge of an inline box, an ideographic space or an upright glyph.
struct InlineObject {
    int index = 0;
    QSizeF size;
    std::optional<SourcePoint> start;
    std::optional<SourcePoint> end;
    ReaderGraphicPtr graphic;
    std::shared_ptr<ReaderTextPainter> rubyBase;
    std::shared_ptr<ReaderTextPainter> rubyText;
    std::shared_ptr<ReaderTextPainter> painter;
    std::shared_ptr<const class InlineText> scriptText;
    std::optional<QString> href;
    const ReaderNode* footnoteNode = nullptr;
    std::shared_ptr<ReaderTextPainter> glyphPainter;
    bool verticalLr = false;
    int quarterTurns = 0;
    std::optional<QRectF> inkBounds;
    bool countOnly = false;
    bool attachesBefore = false;
    bool spaceGlyph = false;
    std::shared_ptr<const InlineBox> edgeBox;
    bool startEdge = false;
    std::optional<ReaderCornerRadii> cornerRadius;
    // A vertical ruby: its glyph fragments, the block's top-left corner as origin.
    std::shared_ptr<const std::vector<ReaderPaintFragmentPtr>> block;
    PlaceholderAlignment alignment = PlaceholderAlignment::bottom;
    std::optional<double> baselineOffset;

    PlaceholderDimensions dimensions() const { return {size, alignment, TextBaseline::alphabetic, baselineOffset}; }
};

// The inline content of one block: UTF-16 text with the source points where each code
// unit starts and ends, style runs, objects on U+FFFC and inline boxes. Built by
// appending; once lines are broken it is only read, and every rewrite gives a new text.
// Source points are kept per stretch (a piece of one node mapped unit by unit, or units
// that all share one start and one end), so a paragraph costs a few words per node.
class InlineText : public std::enable_shared_from_this<InlineText> {
public:
    using Ptr = std::shared_ptr<const InlineText>;

    static std::shared_ptr<InlineText> create() { return std::make_shared<InlineText>(); }
    // Scripts in scripts nest as deep as a book's markup: the chain is let go one link at
    // a time, never through nested destructors.
    ~InlineText();
    InlineText() = default;
    InlineText(const InlineText&) = default;
    InlineText(InlineText&&) = default;
    InlineText& operator=(const InlineText&) = default;
    InlineText& operator=(InlineText&&) = default;

    const QString& value() const { return text_; }
    const QString& text() const { return text_; }
    int length() const { return int(text_.size()); }
    const std::vector<InlineRun>& runs() const { return runs_; }
    const std::vector<InlineObject>& objects() const { return objects_; }
    const std::vector<std::shared_ptr<const InlineBox>>& boxes() const { return boxes_; }
    bool hasSpaceObjects() const { return hasSpaceObjects_; }
    bool hasEdgeSpacers() const { return hasEdgeSpacers_; }
    bool afterSpace() const { return afterSpace_; }
    // The object whose placeholder is code unit i; a U+FFFC of the book's text has none.
    const InlineObject* objectAt(int i) const;
    // The run that holds code unit i, the last one past them.
    const InlineRun* runAt(int i) const;

    // RangeError outside [0, length).
    SourcePoint starts(int i) const;
    SourcePoint ends(int i) const;
    const ReaderDocument* document() const;

    // Appends a text node, collapsing white space as the style says. `convert` gives the
    // node's text in the reader's Chinese script (same length). A long node may come in
    // pieces: its units [begin, end), in order, give the same text as the whole node.
    void node(const ReaderNode& textNode, const ReaderTextStyle& style, const std::optional<QString>& link,
              const QString& converted, bool trim = false, int begin = 0, int end = INT_MAX);
    void add(QStringView text, const SourcePoint& start, const SourcePoint& end, const TextStyle& style,
             const std::optional<QString>& link, const std::optional<ReaderTextStroke>& stroke = std::nullopt);
    void object(InlineObject object, const TextStyle& style);
    // Room for `count` more objects, when their number is known beforehand.
    void reserveObjects(size_t count) { objects_.reserve(objects_.size() + count); }
    void addBox(std::shared_ptr<const InlineBox> box) { boxes_.push_back(std::move(box)); }
    void setBoxes(std::vector<std::shared_ptr<const InlineBox>> boxes) { boxes_ = std::move(boxes); }
    // Makes this a new empty text that keeps the room of its units, stretches and runs (up
    // to 64 KiB each) for the block's next paragraph: a count fills tens of thousands.
    void emptyKeepingRoom();
    // Replaces every run's style (scripts: their own line height and size).
    template <typename Edit>
    void editRunStyles(Edit&& edit)
    {
        for (InlineRun& run : runs_) {
            edit(run);
        }
    }

    // From the start of unit `start` to the end of unit `end - 1`; none when empty.
    std::optional<SourceRange> range(int start, int end) const;
    std::shared_ptr<const InlineSpan> span(int startOffset = 0, std::optional<int> endOffset = std::nullopt,
                                           const QSet<int>& protectedSpaces = {}) const;
    // Placeholder dimensions of the objects in [start, end), in order.
    std::vector<PlaceholderDimensions> dimensions(int start = 0, std::optional<int> end = std::nullopt) const;
    bool hasObjectsIn(int start, int end) const;
    Ptr slice(int start, std::optional<int> end = std::nullopt) const;
    // The rewrites walk the text a stretch per step of `steps`.
    QCoro::Task<Ptr> withBoxEdges(UnitSteps& steps) const;
    // Whether withBoxEdges would change the text; asked first, a paragraph without boxes
    // makes no coroutine frame.
    bool needsBoxEdges() const { return !boxes_.empty() && !hasEdgeSpacers_; }
    std::optional<std::pair<int, int>> boxRange(const InlineBox& box) const;
    // The same, the units compared a stretch per step where it must.
    QCoro::Task<std::optional<std::pair<int, int>>> boxRangeInSteps(const InlineBox& box, UnitSteps& steps) const;
    QCoro::Task<Ptr> withoutBlankLines(const QSet<int>& protectedIndexes, UnitSteps& steps) const;
    // The same text with every code unit replaced by `rewritten`'s (same length).
    Ptr rewritten(const QString& rewritten) const;
    QCoro::Task<Ptr> applyRules(QList<ReaderTextRule> rules, const ReaderNode& element, ReaderTextRuleWorker& worker,
                                ReaderLayoutCheckpoint checkpoint) const;
    QCoro::Task<Ptr> horizontalPunctuation(const ReaderTypography& typography, UnitSteps& steps) const;

    // Where a line that would end at p must end instead: a line may not end just after a
    // box opens, nor begin with a box's closing edge or a note mark. None when p stands.
    std::optional<int> attachedCharacter(int p) const;

    // The link under a local point of the painter, whose position 0 is `painterStart`.
    std::optional<ReaderHit> linkAt(const ReaderTextPainter& painter, QPointF local, int p, int start, int end,
                                    int painterStart) const;

private:
    struct Stretch {
        int textStart;
        const ReaderNode* startNode;
        int startOffset;
        const ReaderNode* endNode;
        int endOffset;
        bool step;  // unit k maps to (node, offset + k) .. (node, offset + k + 1)
    };
    const Stretch& stretchAt(int i) const;
    void pushPoints(int count, const SourcePoint& start, const SourcePoint& end);
    void pushMapped(const ReaderNode* node, int offset);
    void mergeRun(int oldLength, const TextStyle& style, const std::optional<QString>& link,
                  const std::optional<ReaderTextStroke>& stroke, const std::shared_ptr<const TextStyle>& shared = nullptr);
    // Appends unit i of `source` with its own points and the given run's look.
    void copyUnit(const InlineText& source, int i, const InlineRun& run);
    std::shared_ptr<InlineText> emptyCopy() const;

    QString text_;
    std::vector<Stretch> stretches_;
    std::vector<InlineRun> runs_;
    std::vector<InlineObject> objects_;
    std::vector<std::shared_ptr<const InlineBox>> boxes_;
    mutable std::map<const InlineBox*, std::optional<std::pair<int, int>>> boxRanges_;
    // The stretches that map to the book, by the document indexes of their points: when
    // these only grow, a box's units are found by binary search.
    struct StretchOrder {
        size_t stretchCount = 0;
        bool ordered = true;
        std::vector<int> stretch;
        std::vector<int> startIndex;
        std::vector<int> endIndex;
        std::vector<const ReaderNode*> elements;  // elements the points name
    };
    const StretchOrder& stretchOrder() const;
    // The same, worked out a stretch per unit of the steps and kept for stretchOrder.
    QCoro::Task<> stretchOrderInSteps(UnitSteps& steps) const;
    void orderStretch(StretchOrder& order, size_t k) const;
    std::optional<std::optional<std::pair<int, int>>> orderedBoxRange(const InlineBox& box) const;
    // What the cache or the ordered search knows of a box's range, remembered; none when
    // the units must be compared with the box's points.
    std::optional<std::optional<std::pair<int, int>>> knownBoxRange(const InlineBox& box) const;
    // Widens `found` by the units of [begin, limit) that lie inside the box.
    void scanBoxRange(const InlineBox& box, int begin, int limit, std::optional<std::pair<int, int>>& found) const;
    mutable std::optional<StretchOrder> stretchOrder_;
    bool hasSpaceObjects_ = false;
    bool hasEdgeSpacers_ = false;
    bool afterSpace_ = true;
};

// Code units appended to inline texts on this thread so far (what a rewrite costs, counted
// where it is done): tests bound the work between two checkpoints by it.
quint64 appendedUnits();

// Whether the element or an ancestor is a heading h1 to h6 (text rules scope by it).
bool isInHeading(const ReaderNode& element);
// The layout's checkpoint in the form the rule worker and its budget call.
ReaderRuleWorkBudget::Checkpoint ruleCheckpoint(const ReaderLayoutCheckpoint& checkpoint);

} // namespace detail
