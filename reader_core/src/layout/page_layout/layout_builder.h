#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/containing_block.h"
#include "reader_core/src/layout/page_layout/inline_text.h"
#include "reader_core/src/layout/page_layout/list_marker.h"
#include "reader_core/src/layout/page_layout/measured_block.h"
#include "reader_core/src/layout/page_layout/reader_border.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"
#include "reader_core/src/layout/paragraph/shaping_cache.h"
#include "reader_core/src/layout/reader/reader_text_style.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class ReaderAssets;
class ReaderTextPainter;
class ReaderTypography;

namespace detail {

// The units of work releaseSome has done on this thread so far: what tests bound a
// builder's teardown by, in place of a clock.
quint64 builderReleaseUnits();

// The state of one layout pass: pages made so far, the flow position in the current
// column, the insets of the open blocks, and everything the pass made that must be
// disposed (painters) or released (graphics).
class LayoutBuilder {
public:
    LayoutBuilder(ReaderDocumentPtr document, ReaderLayoutSettings settings, std::shared_ptr<ReaderTypography> typography,
                  std::shared_ptr<ReaderAssets> assets, ReaderLayoutCheckpoint checkpoint, bool countOnly,
                  bool includeFootnotes, bool paginated, bool verticalLr, bool vertical);
    // A nested builder for content laid out on its own at `boxWidth`: the parent's
    // document, settings and assets, not paginated. `decorate` off leaves out the box
    // decoration of the element it renders.
    LayoutBuilder(const LayoutBuilder& parent, double boxWidth, bool isMeasuredBlock, bool decorate);
    ~LayoutBuilder();

    // Lays the node and its subtree out. The walk keeps its open blocks on a stack of its
    // own, so the book's nesting depth never reaches the call stack.
    // `computed` replaces the node's own computed style.
    QCoro::Task<> render(const ReaderNode& node, CssComputedStylePtr computed = nullptr);
    // Takes over what a finished nested builder made: its painters, its graphics (retained
    // once here) and its warnings. With `rest` the painters let go of their shaping until
    // they are painted (a big table's cells would otherwise hold it all).
    void adopt(LayoutBuilder& nested, bool rest = false);

    void space(double amount);
    void room(double amount);
    void advanceColumn();
    double width() const;
    double columnLeft() const;
    double length(const std::optional<QString>& value, double fontSize, std::optional<double> reference = std::nullopt) const;
    double pageY(double flowY) const;
    // The four border sides of an element, widths against the current width.
    ReaderBorder border(const CssComputedStyle& style, const ReaderTextStyle& textStyle) const;
    // Loads and retains a graphic once per pass; a broken image becomes a warning and none.
    QCoro::Task<ReaderGraphicPtr> graphic(QString source);

    // Adds a graphic made elsewhere (inline SVG) to the pass's set, retained once.
    void keep(const ReaderGraphicPtr& graphic);
    void warn(const QString& warning) { warnings_.append(warning); }
    ReaderTextStyle textStyleOf(const CssComputedStyle& style) const;

    // What every page of the pass carries behind its content; with `promote` the html and
    // body boxes leave their own backgrounds to it.
    void setPageBackground(std::optional<QColor> color, ReaderPageBackgrounds backgrounds, bool promote);

    // Drops empty pages at the end, keeping one. `finish` trims too.
    void trim();
    // The layout of the pages; `settings` replaces the pass's own (the caller's, for a
    // page laid out turned).
    std::shared_ptr<ReaderLayout> finish(QString writingMode = QStringLiteral("horizontal-tb"),
                                         std::optional<ReaderLayoutSettings> settings = std::nullopt);
    void dispose();
    // A layout of finished pages made while the pass goes on (PageFinishing::early).
    std::shared_ptr<ReaderLayout> partialLayout(std::vector<ReaderLayoutPage> pages, QString writingMode,
                                                ReaderLayoutSettings settings) const;

    // Called as pages become final, with copies of the pages from the start that are: a
    // page is final once the flow has left it and no open block can still draw on it when
    // it closes. Called again only when that count has doubled. Past a few pages the copies
    // are made a batch per checkpoint, the call coming with the last batch. Painters of the
    // pass stay undisposed when it fails after a first call, since what the caller took
    // paints with them.
    // With `wanted`, a count reached while it answers false is handed over at the first
    // page break after it answers true.
    void setFinalPagesHook(std::function<void(LayoutBuilder&, std::vector<ReaderLayoutPage>)> hook,
                           std::function<bool()> wanted = {});
    static constexpr size_t handedPagesPerStep = 32;
    size_t finalPages() const;
    bool handedOut() const { return handedOut_; }
    // Lets go of a finished pass's memo of text styles and its list counters, at most
    // `units` of work a call (a style weighs kStyleReleaseUnits, a counter one): freed at
    // once, a long section's hundreds of styles and thousands of lists held the thread
    // for milliseconds. False once nothing is left.
    static constexpr size_t kReleaseUnitsPerStep = 1024;
    static constexpr size_t kStyleReleaseUnits = 8;
    bool releaseSome(size_t units = kReleaseUnitsPerStep);
    // The same for a pass given up: first its graphics (one each), painters (each
    // kPainterReleaseUnits; disposed unless pages went out early, which still paint with
    // them) and page fragments (one each), then what releaseSome frees. The builder
    // disposes nothing more when it dies.
    static constexpr size_t kPainterReleaseUnits = 8;
    bool releaseGivenUpSome(size_t units = kReleaseUnitsPerStep);
    // What a nested builder made when its render ended in an error or a cancellation, and
    // fragments a table being laid out held then: the pass is given up too and lets go of
    // them with its own, in the same batches.
    void adoptGivenUp(LayoutBuilder& nested);
    void holdGivenUp(std::vector<ReaderPaintFragmentPtr>&& fragments);
    // The shaping cache, taken from a finished pass (which shapes nothing more).
    std::shared_ptr<ShapingCache> takeShapingCache() { return std::move(shaping_); }

    std::vector<ReaderLayoutPage>& pages() { return pages_; }
    ReaderLayoutPage& page() { return pages_.back(); }
    const QStringList& warnings() const { return warnings_; }
    double y() const { return y_; }
    int column() const { return column_; }
    const ReaderLayoutSettings& settings() const { return settings_; }
    const ReaderDocument& document() const { return *document_; }
    ReaderAssets& assets() const { return *assets_; }
    bool vertical() const { return vertical_; }
    bool verticalLr() const { return verticalLr_; }
    bool paginated() const { return paginated_; }
    double leftInset() const { return leftInset_; }
    double rightInset() const { return rightInset_; }
    // The width a measured block was laid out for; none for a page's own flow.
    std::optional<double> boxWidth() const { return boxWidth_; }
    double declaredExtent() const { return declaredExtent_; }
    const ReaderLayoutCheckpoint& checkpoint() const { return checkpoint_; }

    // A float beside the flow, in page coordinates; only the current column's are kept.
    struct FloatArea {
        QRectF rect;
        bool isLeft = true;
    };
    std::vector<FloatArea>& floats() { return floats_; }
    // Document indices of the last subtree found to hold no float: nested wide blocks ask
    // again for every level, and the walk must not grow with the square of the depth.
    std::pair<int, int>& floatFreeRange() { return floatFreeRange_; }
    // Floats, tables, flex children and positioned boxes are laid out by nested builders;
    // past this depth they stay in the flow, so neither a book's nesting nor the
    // shrink-to-fit second measure of floats grows without bound.
    bool mayNest() const { return nesting_ + reentered_ < kMaxMeasuredNesting; }
    // Lays out a node inside another element's content (a table caption) on this builder.
    QCoro::Task<> renderWithin(const ReaderNode& node);
    ReaderTypography& typography() const { return *typography_; }
    std::shared_ptr<ReaderTextPainter> keepPainter(std::shared_ptr<const InlineSpan> span, ReaderTextDirection direction,
                                                   ReaderTextPainterOptions options = {});

private:
    static constexpr int kMaxMeasuredNesting = 6;
    struct Block;

    // Steps before the content of an element; none when it is skipped.
    std::optional<Block> open(const ReaderNode& node, CssComputedStylePtr computed = nullptr);
    QCoro::Task<> close(Block& block);
    void hr(const Block& block);
    ReaderLayoutPage& addPage();
    QCoro::Task<> addTxtParagraph(Block& block, QList<const ReaderNode*> lines);
    // A text node's text as the reader shows it (in the chosen Chinese script).
    QString shownText(const ReaderNode& text) const;
    // Lays out what the block gathered; callers skip a block with no text, whose call
    // would still make a coroutine frame.
    QCoro::Task<> flush(Block& block);
    // Block texts lent from paragraph to paragraph: a text nothing else holds once its
    // paragraph is laid out (any counted one) keeps its room for the next.
    std::shared_ptr<InlineText> takeText();
    void giveBackText(std::shared_ptr<InlineText> text);
    // Whether a child's own style makes it a block; an inline child holding a block is one
    // too (containsBlock, asked in steps).
    bool isBlockByStyle(const ReaderNode& child, const CssComputedStyle& style);
    static bool holdsElements(const ReaderNode& element);
    std::optional<QString> linkOf(const ReaderNode& child) const;

    // Inline content (layout_builder_inline.cpp): appends a node and its subtree to the text.
    // Nested inline elements are walked on a stack of their own.
    // A book's paragraph may be one text node of megabytes: it joins the paragraph a
    // bounded piece between two checkpoints.
    static constexpr int kTextUnitsBetweenCheckpoints = 1 << 14;
    // Appends a text node's shown text when it is one such piece, and answers whether it was.
    bool shortText(InlineText& text, const ReaderNode& node, const CssComputedStylePtr& parentStyle,
                   const std::optional<QString>& link, const QString& shown);
    QCoro::Task<> inlineNode(std::shared_ptr<InlineText> text, const ReaderNode& node, CssComputedStylePtr parentStyle,
                             std::optional<QString> link, bool withinScript = false);
    QCoro::Task<> inlineImage(InlineText& text, const ReaderNode& element, const CssComputedStyle& style,
                              const CssComputedStyle& parentStyle, const ReaderTextStyle& ts, std::optional<QString> href,
                              bool withinScript);
    QSizeF inlineImageSize(const ReaderGraphic& graphic, const CssComputedStyle& style, double em) const;
    QCoro::Task<> inlineRuby(InlineText& text, const ReaderNode& element, const ReaderTextStyle& ts,
                             std::optional<QString> href);
    void generated(InlineText& text, const ReaderNode& element, const QString& pseudo);
    QCoro::Task<bool> containsBlock(const ReaderNode& element);
    bool holdsRubyOrBreak(const ReaderNode& element);
    QCoro::Task<> paragraph(InlineText::Ptr text, const ReaderTextStyle& style, const ReaderNode& element);

    // Line breaking (layout_builder_lines.cpp).
    QCoro::Task<> paragraphLines(InlineText::Ptr text, const ReaderTextStyle& style, const ReaderNode& element);
    // The band a line is placed in: its left and right edges, the indent and the width the
    // line is fitted to.
    struct LineBand {
        double left = 0;
        double right = 0;
        double indent = 0;
        double width = 0;
    };
    // Text [from, end) of `whole` that does not wrap and is one line too long for one
    // window, laid out in pieces side by side with checkpoints between them. False when a
    // new column beside floats had to be taken first and the line must be placed again.
    QCoro::Task<bool> unbrokenLine(InlineText::Ptr whole, int from, int end, const ReaderTextStyle& style, LineBand band,
                                   bool manyLines);
    // A text holding an ideographic space with each shown as one of the font's.
    QCoro::Task<InlineText::Ptr> preserveIdeographicSpaces(InlineText::Ptr text, UnitSteps& steps);
    // The width of the blanks [0, end) that open a paragraph, its typed indent.
    QCoro::Task<double> typedIndentWidth(const InlineText& text, int end, ReaderTextDirection direction);
    bool hasVisibleIdeographicSpace(const TextStyle& style);
    QSet<int> protectedSpaces(const ReaderTextPainter& painter, const InlineText& text, ReaderTextDirection direction);
    // The laid-out painter of one glyph (followed by a zero-width space), one per layout.
    std::shared_ptr<ReaderTextPainter> glyphPainter(const QString& glyph, const TextStyle& style,
                                                    const std::optional<ReaderTextStroke>& stroke,
                                                    ReaderTextDirection direction);
    // Vertical text (layout_builder_vertical.cpp): upright characters become glyph
    // objects; a ruby becomes a block of glyphs with its annotation beside the base.
    QCoro::Task<InlineText::Ptr> verticalize(InlineText::Ptr source, UnitSteps& steps);
    QCoro::Task<MeasuredBlock> verticalRuby(QString base, QString annotation, ReaderTextStyle style, SourceRange range);
    std::shared_ptr<ReaderTextPainter> uprightGlyph(const QString& character, const TextStyle& style,
                                                    const std::optional<ReaderTextStroke>& stroke);
    bool skipsFootnote(const ReaderNode& node) const;
    // The same, remembered for the last few styles: an element's text nodes and its
    // siblings ask for one style over and over. The entries hold their styles alive.
    // textStyleOf, remembered; the reference holds until the next call.
    const ReaderTextStyle& textStyleFor(const CssComputedStylePtr& style);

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

    struct GlyphKey {
        QString text;
        TextStyle style;
        std::optional<ReaderTextStroke> stroke;
        bool operator==(const GlyphKey&) const = default;
    };
    friend size_t qHash(const GlyphKey& key, size_t seed) { return qHashMulti(seed, key.text, key.style); }

    // The marker of the list item opened last, until its first line takes it: it goes into
    // the first inline text of the item (passed on to a first child block while nothing
    // else came before), and an outside marker hangs before that text's first line.
    struct ListMarker {
        QString text;
        ReaderTextStyle style;
        const ReaderNode* item = nullptr;
        const ReaderNode* holder = nullptr;  // the block whose text holds it, once added
        bool outside = true;
    };
    std::optional<ListMarker> marker_;
    ListCounters listCounters_;
    void openListItem(const ReaderNode& node, const CssComputedStyle& style, const ReaderTextStyle& textStyle);
    void addListMarker(InlineText& text, const ReaderNode& holder);
    // The width an outside marker at the start of this text hangs by, once.
    double takeMarkerHang(const InlineText& text, ReaderTextDirection direction);

    std::vector<FloatArea> floats_;
    std::vector<ContainingBlock> containingBlocks_;
    std::pair<int, int> floatFreeRange_{-1, -2};
    const ReaderNode* isolated_ = nullptr;  // the root of a measured block
    int reentered_ = 0;                     // captions laid out inside tables on this builder
    std::array<std::shared_ptr<InlineText>, 8> spareTexts_;  // takeText, giveBackText
    size_t spareTextCount_ = 0;
    QHash<GlyphKey, std::shared_ptr<ReaderTextPainter>> verticalGlyphs_;
    QHash<TextStyle, bool> ideographicSpaceCache_;
    // Text styles by the computed style they come from, which each entry keeps alive, so
    // its address names it: like siblings share a computed style. The last border worked
    // out is kept too. Both are shared with nested builders: a table's cells of one style
    // each open a builder of their own.
    struct RecentStyles {
        struct KnownTextStyle {
            CssComputedStylePtr style;
            ReaderTextStyle textStyle;
        };
        std::unordered_map<const CssComputedStyle*, KnownTextStyle> textStyles;
        // Their text styles by value, for the runs and spans to share: every row of a table
        // computes its cells' styles anew, and alike.
        QHash<TextStyle, std::shared_ptr<const TextStyle>> sharedTextStyles;
        struct BorderEntry {
            CssComputedStylePtr style;
            QColor color;
            double fontSize = 0;
            double reference = 0;
            ReaderBorder border;
        } border;
    };
    std::shared_ptr<RecentStyles> recentStyles_ = std::make_shared<RecentStyles>();
    // border() for a style held alive, remembered for the last one.
    const ReaderBorder& recentBorder(const CssComputedStylePtr& style, const ReaderTextStyle& textStyle);
    std::vector<ReaderLayoutPage> pages_;
    std::vector<std::shared_ptr<ReaderTextPainter>> painters_;
    // Every painter of this layout shapes through it: passes and single lines reuse runs.
    std::shared_ptr<ShapingCache> shaping_ = std::make_shared<ShapingCache>();
    QList<ReaderGraphicPtr> graphics_;
    // The same graphics, for the membership test of each of a section's thousands of pictures.
    QSet<const ReaderGraphic*> keptGraphics_;
    QStringList warnings_;
    int column_ = 0;
    double y_ = 0;
    double leftInset_ = 0;
    double rightInset_ = 0;
    double declaredExtent_ = 0;
    std::optional<double> boxWidth_;
    bool isMeasuredBlock_ = false;
    bool decorateRoot_ = true;
    bool promoteRootBackground_ = false;
    int nesting_ = 0;                          // nested builders above this one
    const ReaderNode* undecorated_ = nullptr;  // the rendered element, when it goes undecorated
    bool finished_ = false;
    bool givenUp_ = false;  // releaseGivenUpSome took over from dispose
    std::vector<ReaderPaintFragmentPtr> givenUpFragments_;
    // Start pages of the open blocks whose close may still add to the pages since.
    std::multiset<size_t> heldFrom_;
    std::function<void(LayoutBuilder&, std::vector<ReaderLayoutPage>)> finalPagesHook_;
    std::function<bool()> finalPagesWanted_;
    size_t nextFinalPages_ = 2;
    bool handedOut_ = false;
    // Final pages being copied for the hook: how many, and those copied so far.
    size_t handingOver_ = 0;
    std::vector<ReaderLayoutPage> handedPages_;
    void stepHandOver();
    bool holdsPages(const ReaderNode& node, const CssComputedStyle& style, const ReaderTextStyle& textStyle) const;
};

} // namespace detail
