#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_style_interner.h"
#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/css/css_font_face.h"
#include "reader_core/src/css/css_rule.h"
#include "reader_core/src/css/css_source_reader.h"
#include "reader_core/src/css/memo_node_pool.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class ReaderDocument;
class ReaderNode;
class ReaderPublication;

namespace detail {
class CssRuleIndex;
struct PublicationStyleCache;

// Elements the style code has scanned, cascaded or let go of on this thread so far: what
// tests bound the work between two checkpoints by, in place of a clock.
quint64 styleSteps();
void countStyleSteps(quint64 steps);
} // namespace detail

// A caller's cooperative yield, asked between batches of elements: none to go on, or a
// task to await first. It may throw to end the work.
using CssCheckpoint = std::function<std::optional<QCoro::Task<>>()>;

// The CSS of one section document: the rules of its link and style elements (imports
// and @media blocks included), its font faces, the problems met while loading, and the
// memo of the styles computed from it. The parsed content is shared through a cache per
// publication; only the memo and the error list belong to this object.
class ReaderStyleSheet {
public:
    using Rules = std::vector<detail::CssRule>;
    using Defaults = std::vector<std::pair<QString, QString>>;

    // Collects the document's style sources in document order, reads and parses linked
    // files once per publication and reuses the sheet of the same sources. The document
    // is walked in batches with `checkpoint` between them.
    static QCoro::Task<std::shared_ptr<ReaderStyleSheet>> load(std::shared_ptr<ReaderPublication> publication,
                                                               const ReaderDocument& document,
                                                               CssCheckpoint checkpoint = {});
    // The same over any source of style files; `owner` keys the caches and their life.
    static QCoro::Task<std::shared_ptr<ReaderStyleSheet>> load(std::shared_ptr<CssSourceReader> source,
                                                               const ReaderDocument& document,
                                                               std::shared_ptr<const void> owner = {},
                                                               CssCheckpoint checkpoint = {});

    const Rules& rules() const { return *rules_; }
    const std::vector<CssFontFace>& fontFaces() const { return *fontFaces_; }
    const QStringList& errors() const { return errors_; }
    const QString& basePath() const { return basePath_; }

    // A quick pre-test for ::before and ::after boxes: some rule of the pseudo-element is
    // filed under a key the element has (selectors and media are not tested).
    bool hasPseudoCandidates(const ReaderNode& element, const QString& pseudo) const;

    // The memoised style of the element (or of its pseudo-element): `parent` is the
    // parent element's style, or for a pseudo-element the element's own.
    CssComputedStylePtr compute(const ReaderNode& element, const CssEnvironment& environment,
                                const CssComputedStylePtr& parent = {},
                                const std::optional<QString>& pseudo = std::nullopt);
    // Empties the memo in batches with `checkpoint` between them: the styles of a long
    // section are thousands of small objects, too many to free in one go.
    QCoro::Task<> releaseMemo(CssCheckpoint checkpoint);
    // One batch of that; answers whether any of the memo is left.
    bool releaseMemoBatch();
    // Room in the memo for this many more styles at once: filled element by element, a
    // long section's memo would otherwise grow by rehashing all of it, in one step each.
    // The room is made a few shards of the memo per step, `checkpoint` asked between
    // them: a long section's is megabytes of fresh buckets.
    QCoro::Task<> reserveMemo(std::size_t styles, CssCheckpoint checkpoint = {});
    // The buckets the memo has room in, over all its shards.
    std::size_t memoRoom() const;
    static constexpr std::size_t kMemoShards = 16;
    // The same without the memo.
    CssComputedStylePtr computeUncached(const ReaderNode& element, const CssEnvironment& environment,
                                        const CssComputedStylePtr& parent,
                                        const std::optional<QString>& pseudo);

    // The built-in defaults of an element, later entries replacing earlier ones.
    static Defaults defaults(const ReaderNode& element);
    // The text with its var() references replaced, or none when one cannot be resolved.
    static std::optional<QString> variables(const QString& text, const CssValueMap& values, QSet<QString>& substituting);

    const detail::CssRuleIndex& index() const;

    // An empty sheet, for documents that have no styles at all and for tests.
    ReaderStyleSheet();
    ReaderStyleSheet(std::shared_ptr<const Rules> rules, std::shared_ptr<const std::vector<CssFontFace>> fontFaces,
                     QStringList errors, QString basePath);
    ~ReaderStyleSheet();

private:
    struct CacheKey {
        const ReaderNode* node;
        const CssComputedStyle* parent;
        CssEnvironment environment;
        QString pseudo;
        bool hasPseudo;
        bool operator==(const CacheKey&) const = default;
    };
    struct CacheKeyHash {
        size_t operator()(const CacheKey& key) const;
    };

    friend struct detail::PublicationStyleCache;
    static QCoro::Task<std::shared_ptr<ReaderStyleSheet>> loadShared(std::shared_ptr<CssSourceReader> publication,
                                                                     std::vector<std::pair<QString, QString>> sources,
                                                                     std::shared_ptr<detail::PublicationStyleCache> cache,
                                                                     bool inPass);

    std::shared_ptr<const Rules> rules_;
    std::shared_ptr<const std::vector<CssFontFace>> fontFaces_;
    QStringList errors_;
    QString basePath_;
    mutable std::shared_ptr<const detail::CssRuleIndex> index_;
    // Each entry keeps its parent style alive, so that no parent address is reused.
    struct Memo {
        CssComputedStylePtr parent;
        CssComputedStylePtr style;
    };
    // In shards by the element's place in the document, each reserved on its own; their
    // nodes come from one pool, which outlives them.
    using MemoShard = std::unordered_map<CacheKey, Memo, CacheKeyHash, std::equal_to<CacheKey>,
                                         detail::MemoNodeAllocator<std::pair<const CacheKey, Memo>>>;
    detail::MemoNodePool memoNodes_;
    std::array<MemoShard, kMemoShards> computedCache_;
    void poolMemo();
    MemoShard& memoShard(const ReaderNode& element);
    bool memoEmpty() const;
    // The memo's styles, one copy of each distinct one.
    CssStyleInterner interned_;
    // The last few elements cascaded or shared, each remembered only when no rule that may match it
    // depends on siblings or children: a later sibling with the same name and attributes
    // takes its style, since no rule could tell the two apart. The cells of a big table
    // then share one style per row, and a chapter's paragraphs one between its lists.
    struct LastCascaded {
        const ReaderNode* element = nullptr;
        CssComputedStylePtr parent;
        CssEnvironment environment;
        CssComputedStylePtr style;
        QStringList errors;  // of its style attribute, reported again for each sharer
        quint64 used = 0;    // when it was last stored or shared
    };
    std::array<LastCascaded, 16> lastCascaded_;
    quint64 cascadeClock_ = 0;
    // The remembered element `element` may share with, else none.
    LastCascaded* lastCascadedLike(const ReaderNode& element, const CssComputedStylePtr& parent,
                                   const CssEnvironment& environment);
    // Where a new cascade is remembered: over the one shared or stored longest ago.
    LastCascaded& leastRecentCascade();
    // The cascade itself; `siblingFree` tells whether no candidate rule depends on the
    // element's siblings or children, `attributeErrors` what its style attribute reported.
    // With `intern`, the style is the memo's shared copy, and one made of the same inputs
    // before is taken as it is.
    CssComputedStylePtr cascade(const ReaderNode& element, const CssEnvironment& environment,
                                const CssComputedStylePtr& parent, const std::optional<QString>& pseudo,
                                bool& siblingFree, QStringList& attributeErrors, bool intern);
    // Style attributes parsed once per text: the cells of a big table mostly repeat one.
    struct InlineStyle {
        std::vector<detail::CssDeclaration> declarations;
        QStringList errors;
    };
    std::shared_ptr<const InlineStyle> inlineStyle(const QString& text);
    QHash<QString, std::shared_ptr<const InlineStyle>> inlineStyles_;
    // The inherited values of the last parent style cascaded under: the children of one
    // parent each start from the same ones.
    struct InheritedValues {
        CssComputedStylePtr parent; // held, so that its address is not reused
        CssValueMap values;
    };
    InheritedValues inherited_;
    // Built-in defaults with their values made, per tag and the few attributes they read:
    // elements without presentational attributes mostly share a handful.
    struct DefaultValues {
        Defaults texts;
        std::vector<std::pair<QString, CssValuePtr>> values;
        bool byTag = false; // kept for all elements of the tag, not made for this one alone
    };
    // Those of an element without presentational attributes are shared by tag and by
    // whether it has href and hidden.
    std::shared_ptr<const DefaultValues> defaultValues(const ReaderNode& element);
    // Everything a cascade reads of an element and its place: the parent style, the
    // defaults, the matching rules and the style attribute. Elements that agree on all of
    // it (most of a section's paragraphs and spans) get the same style.
    struct CascadeInputs {
        CssComputedStylePtr parent;
        std::shared_ptr<const DefaultValues> defaults;
        std::shared_ptr<const InlineStyle> inlineStyle;
        CssEnvironment environment;
        QString pseudo;
        bool hasPseudo = false;
        std::vector<int> rules;
        bool operator==(const CascadeInputs&) const = default;
    };
    struct CascadeInputsHash {
        size_t operator()(const CascadeInputs& inputs) const;
    };
    std::unordered_map<CascadeInputs, CssComputedStylePtr, CascadeInputsHash> cascades_;
    // What a cascade lists afresh for each element, kept for the next: the candidate
    // rules, those that match, and their positions for looking up cascades_.
    std::vector<std::pair<int, const detail::CssRule*>> candidateScratch_;
    std::vector<std::pair<int, const detail::CssRule*>> matchedScratch_;
    std::vector<int> rulesScratch_;
};
