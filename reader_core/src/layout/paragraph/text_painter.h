#pragma once

#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/paragraph/text_style.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QPainter;
class ShapingCache;

enum class TextDirection { ltr, rtl };
enum class TextAlign { start, end, left, right, center, justify };
enum class TextAffinity { upstream, downstream };

struct TextPosition {
    int offset = 0;
    TextAffinity affinity = TextAffinity::downstream;
    bool operator==(const TextPosition&) const = default;
};

struct TextRange {
    int start = 0;
    int end = 0;
    bool operator==(const TextRange&) const = default;
};

struct TextBox {
    QRectF rect;
    TextDirection direction = TextDirection::ltr;
};

// A line height every line keeps (forced) or at least reaches.
struct StrutStyle {
    QStringList fontFamilies;
    std::optional<double> fontSize;
    std::optional<double> height;
    std::optional<int> fontWeight;
    std::optional<bool> italic;
    bool forceStrutHeight = false;
};

// One laid-out line. Ascent and descent include the line height's leading, the strut
// and tall runs or placeholders; `unscaledAscent` is the fonts' own ascent.
struct LineMetrics {
    bool hardBreak = false;
    double ascent = 0;
    double descent = 0;
    double unscaledAscent = 0;
    double height = 0;
    double width = 0;  // without trailing white space
    double left = 0;   // after alignment
    double baseline = 0;
    int lineNumber = 0;
};

namespace detail {
struct ParagraphContent;
struct TextPainterState;
}

// Lays a span tree out into lines and paints them: shaping, bidirectional ordering,
// line breaking, alignment and justification, and glyph painting under any transform.
// Used on the UI thread only; the painter owns everything it made and frees it in
// `dispose` or its destructor.
class TextPainter {
public:
    // Painting a laid-out text again with another style per span; the overrides must
    // change only paint (colours, shadows, decorations, foreground), not metrics.
    using StyleOverride = std::function<TextStyle(const InlineSpan& span, const TextStyle& effective)>;

    explicit TextPainter(std::shared_ptr<const InlineSpan> text, TextDirection direction = TextDirection::ltr,
                         TextAlign textAlign = TextAlign::start, std::optional<int> maxLines = std::nullopt,
                         std::optional<StrutStyle> strutStyle = std::nullopt, double textScaleFactor = 1);
    // Painters that paint differently (layers, their own underlines) extend this one.
    virtual ~TextPainter();
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    const std::shared_ptr<const InlineSpan>& text() const { return text_; }
    TextDirection textDirection() const { return direction_; }
    TextAlign textAlign() const { return align_; }
    std::optional<int> maxLines() const { return maxLines_; }
    const std::optional<StrutStyle>& strutStyle() const { return strut_; }
    double textScaleFactor() const { return scale_; }
    // The span tree's text, one U+FFFC per placeholder.
    QString plainText() const;

    // Runs shaped by other painters of the same layout, and where this one keeps its own;
    // set before the first layout.
    void setShapingCache(std::shared_ptr<ShapingCache> cache) { shapingCache_ = std::move(cache); }
    const std::shared_ptr<ShapingCache>& shapingCache() const { return shapingCache_; }

    // A painter disposed of or let go of right after its layout (a pass of a layout or a
    // count) lays out in working arrays lent by the paragraphs before it on this thread,
    // which may be roomier than its text needs. Only until it first lets go: woken
    // again, it holds arrays of its own.
    void setShortLived(bool shortLived) { shortLived_ = shortLived; }

    // Sizes of the placeholders in span order; missing ones count as empty.
    virtual void setPlaceholderDimensions(std::vector<PlaceholderDimensions> dimensions);
    const std::vector<PlaceholderDimensions>& placeholderDimensions() const { return dimensions_; }

    // Breaks lines at `maxWidth`; the painter's width is the widest unbroken line
    // clamped to [minWidth, maxWidth].
    virtual void layout(double minWidth = 0, double maxWidth = std::numeric_limits<double>::infinity());
    // Justifies one laid-out line to the full width, as if it were not the last one.
    virtual void justifyLine(int line);

    double width() const;
    double height() const;
    QSizeF size() const { return {width(), height()}; }
    double minIntrinsicWidth() const;
    double maxIntrinsicWidth() const;
    bool didExceedMaxLines() const;
    double alphabeticBaseline() const;

    std::vector<LineMetrics> computeLineMetrics() const;
    // The line holding the position, its end before a line feed that ends it.
    TextRange getLineBoundary(TextPosition position) const;
    std::vector<TextBox> getBoxesForSelection(TextRange range) const;
    std::vector<TextBox> inlinePlaceholderBoxes() const;
    TextPosition getPositionForOffset(QPointF offset) const;
    // The code unit at a position of the span tree, none outside it.
    std::optional<char16_t> codeUnitAt(int index) const;

    virtual void paint(QPainter& painter, QPointF offset) const;
    void paint(QPainter& painter, QPointF offset, const StyleOverride& restyle) const;
    // Only the laid-out lines [first, last), painted where `paint` puts them.
    void paintLines(QPainter& painter, QPointF offset, int first, int last, const StyleOverride& restyle = nullptr) const;
    // Where laid-out line `line` starts and ends; none past the last line.
    std::optional<TextRange> lineRange(int line) const;

    virtual void dispose();
    bool disposed() const { return disposed_; }

    // Lets go of the shaping and lines of the last layout, keeping its sizes: the next
    // query or paint lays the text out again exactly as it was. Of the painters let go of
    // that were used again, only the last few keep what that made, so a long paragraph's
    // windows hold their shaping only while they are shown.
    void releaseShaping();
    // Bytes of state, shaping, lines and flattened text the painter holds now; none while it rests.
    size_t heldBytes() const;

protected:
    // What `releaseShaping` lets go of; a painter that keeps more for painting lets that
    // go too. Called again whenever the painter was used and others took its place.
    virtual void letGoOfShaping() const;
    double layoutMinWidth() const { return layoutMinWidth_; }
    double layoutMaxWidth() const { return layoutMaxWidth_; }
    // The lines `justifyLine` stretched since the last layout, in order.
    const std::vector<int>& justifiedLines() const { return justifiedLines_; }

private:
    // Throws unless laid out; `lines` also brings back what `releaseShaping` let go of.
    void requireLayout(const char* what, bool lines = true) const;
    void layOut(double minWidth, double maxWidth, bool lent) const;
    // Frees the state, its arrays given back for the next short-lived layout.
    void freeState() const;
    void justify(int line) const;
    void wake() const;
    void leaveAwake() const;
    // The flattened text, brought back without a layout while the painter rests.
    const detail::ParagraphContent& content() const;

    std::shared_ptr<const InlineSpan> text_;
    TextDirection direction_;
    TextAlign align_;
    std::optional<int> maxLines_;
    std::optional<StrutStyle> strut_;
    double scale_;
    std::vector<PlaceholderDimensions> dimensions_;
    std::shared_ptr<ShapingCache> shapingCache_;
    // None while the painter rests, unless its text was asked for: a resting painter keeps
    // only its sizes, below.
    mutable std::unique_ptr<detail::TextPainterState> state_;
    struct RestingSizes {
        double width = 0;
        double height = 0;
        double minIntrinsic = 0;
        double maxIntrinsic = 0;
        bool exceeded = false;
    };
    mutable RestingSizes rested_;
    double layoutMinWidth_ = 0;
    double layoutMaxWidth_ = std::numeric_limits<double>::infinity();
    std::vector<int> justifiedLines_;
    bool disposed_ = false;
    mutable bool resting_ = false;
    mutable bool listed_ = false;  // among the painters woken after letting go
    mutable bool shortLived_ = false;
};
