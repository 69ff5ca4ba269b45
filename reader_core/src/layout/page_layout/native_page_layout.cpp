#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/page_finishing.h"
#include "reader_core/src/layout/page_layout/page_spans_in_steps.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/layout/page_layout/reader_page_background.h"
#include "reader_core/src/layout/paragraph/shaping_cache.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/text/reader_semantic_text.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

namespace {

// The font families that visible text and generated content use, walked in document
// order without recursion.
QCoro::Task<QSet<QString>> collectFamilies(const ReaderDocument& document, ReaderStyleSheet& sheet,
                                           const ReaderLayoutSettings& settings, const ReaderLayoutCheckpoint& checkpoint,
                                           bool includeFootnotes)
{
    QSet<QString> families;
    QSet<QString> seen;
    const auto collect = [&](const CssComputedStyle& style) {
        const auto value = style[u"font-family"];
        if (!value || seen.contains(*value)) {
            return;
        }
        seen.insert(*value);
        for (const QString& part : splitCssWords(*value, QChar(u','))) {
            families.insert(cssUnquote(part).toLower());
        }
    };
    const CssEnvironment environment = settings.environment();
    QHash<const ReaderNode*, CssComputedStylePtr> styles;
    int skipThrough = -1;
    for (const ReaderNode* node : document.nodes()) {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        if (node->documentIndex() <= skipThrough) {
            continue;
        }
        const CssComputedStylePtr parent = node->parent() ? styles.value(node->parent()) : CssComputedStylePtr();
        if (node->isText()) {
            const bool visibleText = std::any_of(node->text().begin(), node->text().end(), [](QChar c) {
                return !(c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f');
            });
            if (visibleText && parent && parent->visible()) {
                collect(*parent);
            }
            continue;
        }
        if ((!includeFootnotes && ReaderSemanticText::isFootnote(*node)) || (node->parent() && !parent)) {
            skipThrough = node->lastDescendantOrSelf()->documentIndex();
            continue;
        }
        const CssComputedStylePtr style = sheet.compute(*node, environment, parent);
        if (style->hidden()) {
            skipThrough = node->lastDescendantOrSelf()->documentIndex();
            continue;
        }
        if (node->localName() == u"svg" || node->localName() == u"img") {
            skipThrough = node->lastDescendantOrSelf()->documentIndex();
            continue;
        }
        for (const QString& pseudo : {QStringLiteral("before"), QStringLiteral("after")}) {
            if (!sheet.hasPseudoCandidates(*node, pseudo)) {
                continue;
            }
            const CssComputedStylePtr generated = sheet.compute(*node, environment, style, pseudo);
            const auto content = (*generated)[u"content"];
            if (!generated->hidden() && generated->visible() && content && *content != u"none" && *content != u"normal") {
                collect(*generated);
            }
        }
        styles.insert(node, style);
    }
    co_return families;
}

// A long section's shaping cache holds tens of thousands of runs: when the pass alone
// holds it, they are freed a batch between checkpoints rather than with the builder.
// The cache stays with the caller, for a pass given up here to leave to the loop.
QCoro::Task<> releaseShapingInSteps(std::shared_ptr<ShapingCache>& shaping, ReaderLayoutCheckpoint checkpoint)
{
    if (!shaping || shaping.use_count() > 1) {
        shaping.reset();
        co_return;  // painters still shape through it
    }
    // Asked first too: the builder was taken apart just before, in a step of its own.
    do {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        shaping->trim(0);
        mergeFreedBlocks();
    } while (shaping->retiredEntries() > 0);
    shaping.reset();
}

// What a pass given up still holds. It unwinds where it cannot wait, and a long section's
// pages, painters and styles take milliseconds to free: they go a batch per later turn of
// the event loop, on the UI thread, which shares them (styles, fonts, graphics).
struct GivenUpPass {
    std::shared_ptr<ReaderLayout> layout;  // finished or counted, taken by nobody
    std::unique_ptr<detail::LayoutBuilder> builder;
    std::shared_ptr<ShapingCache> shaping;
    std::shared_ptr<ReaderTypography> typography;

    // Pages of a layout, and shaping trims, a turn.
    static constexpr int kLayoutSteps = 4;

    // One batch; false once only the typography is left.
    bool releaseBatch()
    {
        if (layout) {
            if (!layout->releaseSome(kLayoutSteps)) {
                layout.reset();
            }
            return true;
        }
        if (builder) {
            if (!builder->releaseGivenUpSome()) {
                if (!shaping) {
                    shaping = builder->takeShapingCache();
                }
                builder.reset();
            }
            return true;
        }
        if (shaping) {
            // Painters handed out early still shape through it.
            if (shaping.use_count() == 1) {
                shaping->trim(0);
            }
            if (shaping.use_count() > 1 || shaping->retiredEntries() == 0) {
                shaping.reset();
            }
            return true;
        }
        return false;
    }
};

void releaseLater(std::shared_ptr<GivenUpPass> pass)
{
    QObject* context = QCoreApplication::instance();
    if (!context || context->thread() != QThread::currentThread()) {
        while (pass->releaseBatch()) {
        }
        return; // let go of here, at once
    }
    // Posted as ReaderTypography::releaseLater is: a batch waits for all that was waiting.
    QMetaObject::invokeMethod(
        context,
        [pass = std::move(pass)]() mutable {
            if (pass->releaseBatch()) {
                mergeFreedBlocks();
                releaseLater(std::move(pass));
            } else {
                ReaderTypography::releaseLater(std::move(pass->typography));
            }
        },
        Qt::QueuedConnection);
}

void releaseLater(GivenUpPass pass)
{
    releaseLater(std::make_shared<GivenUpPass>(std::move(pass)));
}

} // namespace

QCoro::Task<std::shared_ptr<ReaderLayout>> NativePageLayout::layout(ReaderDocumentPtr document,
                                                                    ReaderLayoutSettings settings,
                                                                    ReaderLayoutCheckpoint checkpoint,
                                                                    const ReaderNode* root, bool includeFootnotes,
                                                                    ReaderEarlyPages early)
{
    auto result = co_await run(std::move(document), std::move(settings), std::move(checkpoint), false, root,
                               includeFootnotes, std::move(early));
    co_return result;
}

QCoro::Task<std::vector<int>> NativePageLayout::countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                           ReaderLayoutCheckpoint checkpoint)
{
    const auto counted = co_await run(std::move(document), std::move(settings), checkpoint, true, nullptr, false);
    std::vector<int> spans;
    try {
        spans = co_await pageSpansInSteps(counted, checkpoint);
        // A page per checkpoint: a big table's counted fragments, let go of at once, would
        // hold the thread for tens of milliseconds.
        while (counted->releaseSome(1)) {
            if (auto wait = passCheckpoint(checkpoint)) {
                co_await std::move(*wait);
            }
        }
    } catch (...) {
        releaseLater(GivenUpPass{counted, nullptr, nullptr, nullptr});
        throw;
    }
    co_return spans;
}

QCoro::Task<std::shared_ptr<ReaderLayout>> NativePageLayout::run(ReaderDocumentPtr document,
                                                                 ReaderLayoutSettings settings,
                                                                 ReaderLayoutCheckpoint checkpoint, bool countOnly,
                                                                 const ReaderNode* root, bool includeFootnotes,
                                                                 ReaderEarlyPages early)
{
    if (root && !document->contains(root)) {
        throw ArgumentError(QStringLiteral("Layout root belongs to another document"));
    }
    if (!(settings.contentWidth() > 1 && settings.contentHeight() > 1 && settings.columns >= 1)) {
        throw ArgumentError(QStringLiteral("Reader viewport does not contain a usable page"));
    }
    CssCheckpoint sheetCheckpoint = checkpoint;
    std::shared_ptr<ReaderStyleSheet> sheet = co_await ReaderStyleSheet::load(publication_, *document, std::move(sheetCheckpoint));
    if (auto wait = passCheckpoint(checkpoint)) {
        co_await std::move(*wait);
    }
    QSet<QString> families;
    if (!sheet->fontFaces().empty()) {
        families = co_await collectFamilies(*document, *sheet, settings, checkpoint, includeFootnotes);
    }
    std::vector<CssFontFace> faces;
    for (const CssFontFace& face : sheet->fontFaces()) {
        if (families.contains(face.family.toLower())) {
            faces.push_back(face);
        }
    }
    co_await assets_->loadFonts(std::move(faces));

    const CssComputedStylePtr rootStyle = sheet->compute(document->root(), settings.environment());
    const ReaderNode* body = document->body();
    const CssComputedStylePtr bodyStyle = body ? sheet->compute(*body, settings.environment(), rootStyle) : rootStyle;

    std::optional<QString> mode = settings.writingMode == u"original" ? (*bodyStyle)[u"writing-mode"]
        : settings.writingMode == u"vertical"                         ? std::optional<QString>(QStringLiteral("vertical-rl"))
                                                                      : std::optional<QString>(settings.writingMode);
    const bool vertical = mode == QStringLiteral("vertical-rl") || mode == QStringLiteral("vertical-lr");
    if (!vertical && mode != QStringLiteral("horizontal-tb")) {
        mode.reset();
    }
    if (vertical && !settings.declaredDirection) {
        mode = settings.readDirection == u"ltr" ? QStringLiteral("vertical-lr") : QStringLiteral("vertical-rl");
    }
    const bool verticalLr = mode == QStringLiteral("vertical-lr");
    // Vertical text is laid out on the page turned by a quarter, in one column.
    const ReaderLayoutSettings builderSettings = !vertical ? settings : settings.copyWith([&](ReaderLayoutSettings& turned) {
        const QMarginsF p = settings.padding;
        turned.viewport = settings.viewport.transposed();
        turned.padding = verticalLr ? QMarginsF(p.top(), p.left(), p.bottom(), p.right())
                                    : QMarginsF(p.top(), p.right(), p.bottom(), p.left());
        turned.writingMode = *mode;
        turned.declaredDirection = false;
        turned.bottomAlign = false;
        turned.flowMode = QStringLiteral("paginated");
        turned.columns = 1;
    });

    auto typography = std::make_shared<ReaderTypography>(document, sheet, settings);
    std::shared_ptr<ReaderLayout> finished;
    std::shared_ptr<ShapingCache> shaping;
    bool handedOut = false;
    std::unique_ptr<detail::LayoutBuilder> builder;
    try {
        co_await typography->prepare(checkpoint);
        if (settings.reflowParagraphs) {
            co_await typography->prepareTxtParagraphs(checkpoint);
        }

        const bool paginated = settings.flowMode != u"scrolled";
        builder = std::make_unique<detail::LayoutBuilder>(document, builderSettings, typography, assets_, checkpoint,
                                                               countOnly, includeFootnotes, paginated, verticalLr, vertical);
        if (early && !countOnly && !root && !includeFootnotes && paginated) {
            // A long section shows its first pages while the rest is laid out.
            builder->setFinalPagesHook(
                [early, settings, mode](detail::LayoutBuilder& pass, std::vector<ReaderLayoutPage> pages) {
                    if (auto partial = detail::PageFinishing::early(pass, settings, mode, false, std::move(pages))) {
                        early(std::move(partial));
                    }
                },
                early.wanted);
        }
        // The builder disposes what it made when it dies unfinished: an error or a
        // cancellation that unwinds through here leaves no painter or graphic behind.
        if (!root) {
            // Named values only around the await: the compiler mishandles temporaries there.
            CssComputedStylePtr shownBody;
            if (body && !bodyStyle->hidden()) {
                shownBody = bodyStyle;
            }
            std::vector<ReaderPageBackground> collected = co_await ReaderPageBackground::collect(*builder, rootStyle, shownBody);
            auto backgrounds = std::make_shared<const std::vector<ReaderPageBackground>>(std::move(collected));
            builder->setPageBackground(ReaderPageBackground::pageColor(*rootStyle, shownBody.get()), backgrounds, true);
        }
        co_await builder->render(root ? *root : document->root());
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
        handedOut = builder->handedOut();
        std::optional<PublicationSection> section;
        const QList<PublicationSection> sections = publication_->sections();
        for (const PublicationSection& entry : sections) {
            if (entry.resource.path == document->path()) {
                section = entry;
                break;
            }
        }
        finished = detail::PageFinishing::finish(*builder, settings, mode, countOnly, root != nullptr,
                                                 section ? &*section : nullptr);
        shaping = builder->takeShapingCache();
    } catch (...) {
        // A pass given up lets go of what it made and its styles on later turns of the loop.
        releaseLater(GivenUpPass{nullptr, std::move(builder), nullptr, std::move(typography)});
        throw;
    }
    // The styles of every element go in slices too: freeing those of a long section at
    // once would hold the thread as long as a cascade.
    try {
        // A long section's builder takes milliseconds to take apart: its remembered styles
        // and list counters go a batch per checkpoint, the rest in the last batch's step.
        do {
            if (auto wait = passCheckpoint(checkpoint)) {
                co_await std::move(*wait);
            }
        } while (builder->releaseSome());
        builder.reset();
        co_await releaseShapingInSteps(shaping, checkpoint);
        co_await typography->release(checkpoint);
    } catch (...) {
        // Early pages already handed over still paint with the painters; the layout's own
        // are disposed as it goes, a few a step.
        if (handedOut) {
            finished->dispose(false);
        }
        releaseLater(GivenUpPass{std::move(finished), std::move(builder), std::move(shaping), std::move(typography)});
        throw;
    }
    co_return finished;
}
