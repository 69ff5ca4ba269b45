#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"
#include "reader_core/src/layout/reader/reader_text_style.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class ReaderAssets;
class ReaderTextPainter;
class ReaderTypography;

namespace detail {

// The state of one layout pass: pages made so far, the flow position in the current
// column, the insets of the open blocks, and everything the pass made that must be
// disposed (painters) or released (graphics).
class LayoutBuilder {
public:
    LayoutBuilder(ReaderDocumentPtr document, ReaderLayoutSettings settings, std::shared_ptr<ReaderTypography> typography,
                  std::shared_ptr<ReaderAssets> assets, ReaderLayoutCheckpoint checkpoint, bool countOnly,
                  bool includeFootnotes, bool paginated, bool verticalLr, bool vertical);
    ~LayoutBuilder();

    // Lays the node and its subtree out. The walk keeps its open blocks on a stack of its
    // own, so the book's nesting depth never reaches the call stack.
    QCoro::Task<> render(const ReaderNode& node);

    void space(double amount);
    void room(double amount);
    void advanceColumn();
    double width() const;
    double columnLeft() const;
    double length(const std::optional<QString>& value, double fontSize, std::optional<double> reference = std::nullopt) const;
    double pageY(double flowY) const;
    // Loads and retains a graphic once per pass; a broken image becomes a warning and none.
    QCoro::Task<ReaderGraphicPtr> graphic(QString source);

    std::shared_ptr<ReaderLayout> finish(QString writingMode = QStringLiteral("horizontal-tb"));
    void dispose();

    std::vector<ReaderLayoutPage>& pages() { return pages_; }
    ReaderLayoutPage& page() { return pages_.back(); }
    const QStringList& warnings() const { return warnings_; }
    double y() const { return y_; }
    int column() const { return column_; }

private:
    struct Block;

    // Steps before the content of an element; none when it is skipped.
    std::optional<Block> open(const ReaderNode& node);
    void close(Block& block);
    void hr(const Block& block);
    void addTxtParagraph(Block& block, const QList<const ReaderNode*>& lines);
    QCoro::Task<> flush(Block& block);
    bool isBlockChild(const ReaderNode& child, const CssComputedStyle& style);
    std::optional<QString> linkOf(const ReaderNode& child) const;

    // Inline content (layout_builder_inline.cpp): appends a node and its subtree to the text.
    // Nested inline elements are walked on a stack of their own.
    QCoro::Task<> inlineNode(std::shared_ptr<InlineText> text, const ReaderNode& node, CssComputedStylePtr parentStyle,
                             std::optional<QString> link, bool withinScript = false);
    QCoro::Task<> inlineImage(InlineText& text, const ReaderNode& element, const CssComputedStyle& style,
                              const CssComputedStyle& parentStyle, const ReaderTextStyle& ts, std::optional<QString> href,
                              bool withinScript);
    QSizeF inlineImageSize(const ReaderGraphic& graphic, const CssComputedStyle& style, double em) const;
    QCoro::Task<> inlineRuby(InlineText& text, const ReaderNode& element, const ReaderTextStyle& ts,
                             std::optional<QString> href);
    void generated(InlineText& text, const ReaderNode& element, const QString& pseudo);
    bool containsBlock(const ReaderNode& element);
    bool holdsRubyOrBreak(const ReaderNode& element);
    QCoro::Task<> paragraph(InlineText::Ptr text, const ReaderTextStyle& style, const ReaderNode& element);

    // Line breaking (layout_builder_lines.cpp).
    QCoro::Task<> paragraphLines(InlineText::Ptr text, const ReaderTextStyle& style, const ReaderNode& element);
    InlineText::Ptr preserveIdeographicSpaces(const InlineText::Ptr& text);
    bool hasVisibleIdeographicSpace(const TextStyle& style);
    QSet<int> protectedSpaces(const ReaderTextPainter& painter, const InlineText& text, ReaderTextDirection direction);
    // The laid-out painter of one glyph (followed by a zero-width space), one per layout.
    std::shared_ptr<ReaderTextPainter> glyphPainter(const QString& glyph, const TextStyle& style,
                                                    const std::optional<ReaderTextStroke>& stroke,
                                                    ReaderTextDirection direction);
    std::shared_ptr<ReaderTextPainter> keepPainter(std::shared_ptr<const InlineSpan> span, ReaderTextDirection direction,
                                                   ReaderTextPainterOptions options = {});
    bool skipsFootnote(const ReaderNode& node) const;
    ReaderTextStyle textStyleOf(const CssComputedStyle& style) const;
    // The same, remembered for the last few styles: an element's text nodes and its
    // siblings ask for one style over and over. The entries hold their styles alive.
    const ReaderTextStyle& inlineTextStyle(const CssComputedStylePtr& style);

    ReaderDocumentPtr document_;
    ReaderLayoutSettings settings_;
    std::shared_ptr<ReaderTypography> typography_;
    std::shared_ptr<ReaderAssets> assets_;
    ReaderLayoutCheckpoint checkpoint_;
    bool countOnly_;
    bool includeFootnotes_;
    bool paginated_;
    bool verticalLr_;
    bool vertical_;

    // A float beside the flow, in page coordinates. Floats are not laid out yet, so the
    // list stays empty; the line passes already read it.
    struct FloatArea {
        QRectF rect;
        bool isLeft = true;
    };
    struct GlyphKey {
        QString text;
        TextStyle style;
        std::optional<ReaderTextStroke> stroke;
        bool operator==(const GlyphKey&) const = default;
    };
    friend size_t qHash(const GlyphKey& key, size_t seed) { return qHashMulti(seed, key.text, key.style); }

    std::vector<FloatArea> floats_;
    std::optional<std::vector<int>> rubyOrBreak_;
    QHash<GlyphKey, std::shared_ptr<ReaderTextPainter>> verticalGlyphs_;
    QHash<TextStyle, bool> ideographicSpaceCache_;
    struct RecentTextStyle {
        CssComputedStylePtr style;
        ReaderTextStyle textStyle;
    };
    std::array<RecentTextStyle, 4> recentTextStyles_;
    size_t nextRecentTextStyle_ = 0;
    std::vector<ReaderLayoutPage> pages_;
    std::vector<std::shared_ptr<ReaderTextPainter>> painters_;
    QList<ReaderGraphicPtr> graphics_;
    QStringList warnings_;
    int column_ = 0;
    double y_ = 0;
    double leftInset_ = 0;
    double rightInset_ = 0;
    double declaredExtent_ = 0;
    bool finished_ = false;
};

} // namespace detail
