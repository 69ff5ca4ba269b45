#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/css/css_style_interner.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"
#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class ReaderDocument;
class ReaderNode;
class ReaderStyleSheet;
class TxtParagraphs;

// The reader's typography over one section: after `prepare` has read the section once,
// `compute` gives every element the book's style adjusted to the reader (body text at
// the reader's size, spacing, indent, weight and readable colours), while headings,
// tables of contents, verse, centred and floated blocks keep the book's typography.
class ReaderTypography {
public:
    ReaderTypography(std::shared_ptr<const ReaderDocument> document, std::shared_ptr<ReaderStyleSheet> styleSheet,
                     ReaderLayoutSettings settings);
    ~ReaderTypography();

    QCoro::Task<> prepare(ReaderLayoutCheckpoint checkpoint = {});
    // Lets go of the styles held for every element, and of the style sheet's memo, in
    // batches with `checkpoint` between them. Nothing may be asked afterwards.
    QCoro::Task<> release(ReaderLayoutCheckpoint checkpoint);
    // The same for a pass that was given up, whose checkpoint no longer gives way: a batch
    // on each later turn of this thread's event loop, the typography kept alive till then.
    static void releaseLater(std::shared_ptr<ReaderTypography> typography);

    // ArgumentError "Typography node is not a prepared element" for a node of another
    // document, a text node, or before `prepare` completed.
    CssComputedStylePtr compute(const ReaderNode& node, const std::optional<QString>& pseudo = std::nullopt);

    bool adjustsIndent(const ReaderNode& node) const;
    bool reflowsPreformatted(const ReaderNode& node) const;
    bool isVerticalSource(const ReaderNode& node) const;
    bool hasPseudoCandidates(const ReaderNode& node, const QString& pseudo) const;
    bool isBodyParagraph(const ReaderNode& node) const;
    const TxtParagraphs& txtParagraphs();
    // Analyses a TXT section's lines for `txtParagraphs` in steps of the checkpoint.
    QCoro::Task<> prepareTxtParagraphs(ReaderLayoutCheckpoint checkpoint);
    // The document indexes of the "ruby" and "br" elements in order, noted by `prepare`.
    const std::vector<int>& rubyAndBreakIndexes() const { return rubyAndBreak_; }

    double bodyFontSize() const { return bodyFontSize_; }
    bool isExempt(const ReaderNode& node) const;
    const ReaderNode* owner(const ReaderNode& node) const;
    const ReaderDocument& document() const { return *document_; }
    const ReaderLayoutSettings& settings() const { return settings_; }
    const CssEnvironment& environment() const { return environment_; }
    QStringList styleSheetErrors() const;

private:
    // One batch of `release`; answers whether anything is left.
    bool releaseBatch();
    // What `prepare` notes of each element, kept by its document index: one table instead
    // of one hash per fact, so a section's elements cost no allocation and no hashing each.
    struct ElementFacts {
        CssComputedStylePtr style;
        const ReaderNode* owner = nullptr;
        QColor background;
        bool exempt = false;
        bool paragraph = false;
        bool wrappedProse = false;
        bool tinted = false;
        bool imageBacked = false;
        // An important font size on the element itself or an ancestor.
        bool importantSize = false;
    };
    // None for a node of another document.
    const ElementFacts* factsOf(const ReaderNode& node) const;
    // What `prepare` reads of a cascaded style, worked out once per distinct style: a
    // section's thousands of elements share a few dozen.
    struct StyleFacts {
        std::optional<QColor> background;
        double size = 16;
        bool shown = true;  // visible and displayed
        bool hidden = false;  // display: none
        bool blockLevel = false;
        bool displayBlock = false;
        bool imageBacked = false;
        bool importantSize = false;
        bool shadow = false;
        // Centred, right-aligned in left-to-right text, positioned, floated or transformed.
        bool placedApart = false;
    };
    const StyleFacts& styleFacts(const CssComputedStyle& style);
    // What the typography reads off an element's name, once per distinct name.
    struct NameFacts {
        bool kept = false;  // headings, captions, code, tables, pictures, ruby text, notes' marks
        bool preOrCode = false;
        bool htmlOrBody = false;
        bool lineBreak = false;
        bool link = false;
        bool paragraphName = false;  // a name a body paragraph may have
    };
    const NameFacts& nameFacts(const ReaderNode& node);
    // Hands what is left per element (the element list) to the release thread: a long
    // section's take milliseconds to free.
    void releaseElementTablesAside();
    const CssComputedStyle& styleOf(const ReaderNode& node) const;
    double sizeOf(const CssComputedStyle& style) const;
    bool isWrappedProse(const ReaderNode& node, const CssComputedStyle& style) const;
    bool isDecorativeParagraph(const ReaderNode& node, const CssComputedStyle& style, const StyleFacts& facts);
    bool exempts(const ReaderNode& node, const CssComputedStyle& style, const ElementFacts& element);
    // Notes and answers the body paragraph that holds the node; parents come first.
    const ReaderNode* assignOwner(const ReaderNode& node, bool paragraph);
    void recolour(const ReaderNode& node, const CssComputedStyle& base, const std::optional<QString>& pseudo,
                  CssValueMap& values) const;

    std::shared_ptr<const ReaderDocument> document_;
    std::shared_ptr<ReaderStyleSheet> styleSheet_;
    ReaderLayoutSettings settings_;
    CssEnvironment environment_;
    bool prepared_ = false;

    std::vector<const ReaderNode*> elements_;
    std::vector<int> rubyAndBreak_;
    std::vector<ElementFacts> facts_;
    qsizetype heldStyles_ = 0;
    QHash<std::pair<const ReaderNode*, QString>, CssComputedStylePtr> computed_;
    // The tables being let go of, batch by batch from the two positions on: taken over
    // whole, since moving or clearing a long section's hundreds of thousands of entries is
    // one long step, emptied of their styles batch by batch, then freed aside.
    std::vector<ElementFacts> releasingFacts_;
    QHash<std::pair<const ReaderNode*, QString>, CssComputedStylePtr> releasingComputed_;
    size_t releasingFactsAt_ = 0;
    QHash<std::pair<const ReaderNode*, QString>, CssComputedStylePtr>::iterator releasingComputedAt_;
    qsizetype releasingLeft_ = 0;
    // The adjusted styles, one copy of each distinct one.
    CssStyleInterner interned_;
    // What `compute` reads of an element beside its cascaded style.
    struct NodeInputs {
        bool wrapped = false;
        bool owned = false;
        bool importantSize = false;
        bool paragraph = false;
        bool indent = false;
        bool tinted = false;
        bool imageBacked = false;
        QColor background;
        bool operator==(const NodeInputs&) const = default;
    };
    NodeInputs inputsOf(const ReaderNode& node) const;
    // Results by everything `compute` reads of an element besides its own style, over the
    // whole section: elements alike (the cells of a table's row, a chapter's paragraphs,
    // each with an id of its own) share one style and what is worked out from it, not built
    // and interned again. Keep it in step with what `compute` reads.
    struct AlikeKey {
        const CssComputedStyle* own;
        NodeInputs inputs;
        bool heading = false; // by name or role
        bool h2 = false;
        bool operator==(const AlikeKey&) const = default;
    };
    static bool isHeading(const ReaderNode& node);
    static AlikeKey alikeKey(const ReaderNode& node, const CssComputedStylePtr& own, const NodeInputs& inputs);
    struct AlikeKeyHash {
        size_t operator()(const AlikeKey& key) const;
    };
    struct Alike {
        CssComputedStylePtr own; // held, so that its address is not reused
        CssComputedStylePtr result;
    };
    std::unordered_map<AlikeKey, Alike, AlikeKeyHash> alikeComputed_;
    // Only while `prepare` runs, when every style it names is held by `facts_`.
    std::unordered_map<const CssComputedStyle*, StyleFacts> styleFacts_;
    // By the document's own name texts, which live as long as it does.
    std::unordered_map<const QString*, NameFacts> nameFacts_;
    double bodyFontSize_ = 0;
    // Resolved font sizes by their computed text: a chapter has a handful of distinct ones,
    // and preparing asks for one per paragraph and per parent.
    mutable QHash<QString, double> sizesByText_;
    // The values `compute` sets, one of each text: every element gets a font size and
    // spacing, mostly the same few.
    CssValuePtr plainValue(const QString& text) const;
    CssValuePtr pixelValue(double pixels) const;
    mutable QHash<QString, CssValuePtr> plainValues_;
    mutable QHash<quint64, CssValuePtr> pixelValues_;
    std::unique_ptr<TxtParagraphs> txtParagraphs_;
};
