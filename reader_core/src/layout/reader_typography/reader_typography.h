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
    bool isBodyParagraph(const ReaderNode& node) const { return paragraphs_.contains(&node); }
    const TxtParagraphs& txtParagraphs();
    // The document indexes of the "ruby" and "br" elements in order, noted by `prepare`.
    const std::vector<int>& rubyAndBreakIndexes() const { return rubyAndBreak_; }

    double bodyFontSize() const { return bodyFontSize_; }
    bool isExempt(const ReaderNode& node) const { return exempt_.value(&node, false); }
    const ReaderNode* owner(const ReaderNode& node) const { return owners_.value(&node, nullptr); }
    const ReaderDocument& document() const { return *document_; }
    const ReaderLayoutSettings& settings() const { return settings_; }
    const CssEnvironment& environment() const { return environment_; }
    QStringList styleSheetErrors() const;

private:
    // One batch of `release`; answers whether anything is left.
    bool releaseBatch();
    // Hands the per-element tables (exemptions, owners, backgrounds, the node sets) to the
    // release thread: a long section's take milliseconds to free.
    void releaseElementTablesAside();
    const CssComputedStyle& styleOf(const ReaderNode& node) const;
    double sizeOf(const CssComputedStyle& style) const;
    bool isWrappedProse(const ReaderNode& node, const CssComputedStyle& style) const;
    bool isDecorativeParagraph(const ReaderNode& node, const CssComputedStyle& style) const;
    bool exempts(const ReaderNode& node, const CssComputedStyle& style) const;
    // Notes and answers the body paragraph that holds the node; parents come first.
    const ReaderNode* assignOwner(const ReaderNode& node, const QSet<const ReaderNode*>& paragraphs);
    void recolour(const ReaderNode& node, const CssComputedStyle& base, const std::optional<QString>& pseudo,
                  CssValueMap& values) const;

    std::shared_ptr<const ReaderDocument> document_;
    std::shared_ptr<ReaderStyleSheet> styleSheet_;
    ReaderLayoutSettings settings_;
    CssEnvironment environment_;
    bool prepared_ = false;

    std::vector<const ReaderNode*> elements_;
    std::vector<int> rubyAndBreak_;
    QHash<const ReaderNode*, CssComputedStylePtr> styles_;
    QHash<std::pair<const ReaderNode*, QString>, CssComputedStylePtr> computed_;
    // The tables being let go of, batch by batch from the two positions on: taken over
    // whole, since moving or clearing a long section's hundreds of thousands of entries is
    // one long step, emptied of their styles batch by batch, then freed aside.
    QHash<const ReaderNode*, CssComputedStylePtr> releasingStyles_;
    QHash<std::pair<const ReaderNode*, QString>, CssComputedStylePtr> releasingComputed_;
    QHash<const ReaderNode*, CssComputedStylePtr>::iterator releasingStylesAt_;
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
    // The last few elements' results, taken by a later one with the same name, attributes,
    // cascaded style and inputs (the cells of a table's row, a chapter's paragraphs), so
    // they share one style and what is worked out from it.
    struct LastComputed {
        const ReaderNode* node = nullptr;
        CssComputedStylePtr own;
        NodeInputs inputs;
        CssComputedStylePtr result;
    };
    std::array<LastComputed, 8> lastComputed_;
    size_t nextLastComputed_ = 0;
    QHash<const ReaderNode*, bool> exempt_;
    QHash<const ReaderNode*, const ReaderNode*> owners_;
    QSet<const ReaderNode*> paragraphs_;
    QHash<const ReaderNode*, QColor> backgrounds_;
    QSet<const ReaderNode*> imageBacked_;
    QSet<const ReaderNode*> tinted_;
    QSet<const ReaderNode*> wrappedProse_;
    // Elements with an important font size on themselves or an ancestor.
    QSet<const ReaderNode*> importantSize_;
    double bodyFontSize_ = 0;
    // Resolved font sizes by their computed text: a chapter has a handful of distinct ones,
    // and preparing asks for one per paragraph and per parent.
    mutable QHash<QString, double> sizesByText_;
    std::unique_ptr<TxtParagraphs> txtParagraphs_;
};
