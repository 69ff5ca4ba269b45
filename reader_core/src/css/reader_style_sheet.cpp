/*
 * Turns the style and link elements of a section document into flat rules, font faces and errors,
 * reading style files through a source object. load() walks the document, makes a key of the
 * sources it finds and either joins the shared sheet under that key or starts loadShared(), whose
 * SheetBuilder passes through the coroutines that parse and flatten the texts. Parsed files and
 * sheets are cached per owner as shared futures, so callers that overlap wait for one piece of
 * work. The caller then gets a sheet of its own on the shared rules and index, with an empty memo.
 */
#include "reader_core/src/css/reader_style_sheet.h"

#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/css/css_rule_index.h"
#include "reader_core/src/css/css_selector_matcher.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/css/declaration_collector.h"
#include "reader_core/src/css/publication_style_cache.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/publication/publication_text.h"
#include "reader_core/src/publication/reader_publication.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <map>

// Lets a parsed sheet travel inside a QVariant, the form in which parseAside() sends it and
// parseText() takes it out again.
Q_DECLARE_METATYPE(ParsedReaderCssPtr)

namespace detail {

std::shared_ptr<PublicationStyleCache> PublicationStyleCache::of(const std::shared_ptr<const void>& publication)
{
    struct Slot {
        std::weak_ptr<const void> owner;
        std::shared_ptr<PublicationStyleCache> cache;
    };
    // Only ever touched on the UI thread.
    static std::map<const void*, Slot> caches;
    // Entries of dead owners go first: a new object may be allocated at the address of a freed one
    // and would otherwise find that one's styles under it.
    for (auto it = caches.begin(); it != caches.end();) {
        it = it->second.owner.expired() ? caches.erase(it) : std::next(it);
    }
    Slot& slot = caches[publication.get()];
    if (!slot.cache || slot.owner.expired()) {
        slot.owner = publication;
        slot.cache = std::make_shared<PublicationStyleCache>();
    }
    return slot.cache;
}

namespace {
thread_local quint64 styleStepCount = 0;
} // namespace

quint64 styleSteps()
{
    return styleStepCount;
}

void countStyleSteps(quint64 steps)
{
    styleStepCount += steps;
}

} // namespace detail

namespace {

using detail::PublicationStyleCache;

// Nodes scanned for style sources between two checkpoints.
constexpr int kScanBatch = 512;

// State of one loadShared() run. It lives in that coroutine's frame, and the helpers may hold
// references to it because each is awaited before the frame goes on.
struct SheetBuilder {
    std::shared_ptr<CssSourceReader> publication;
    std::shared_ptr<PublicationStyleCache> cache;
    // Paths of the files being flattened right now, from a linked sheet down to the current
    // import. A path leaves the set when its file is done, so two imports of one file side by side
    // are fine and only a loop is refused.
    QSet<QString> inProgress;
    ReaderStyleSheet::Rules rules;
    std::vector<CssFontFace> fontFaces;
    QStringList errors;
    bool inPass = false;
};

using MediaLists = std::vector<std::shared_ptr<const CssMediaQueryList>>;

// Style texts this long are parsed on a thread of their own: a book's sheet can hold
// tens of thousands of rules, too many to parse between two turns of the event loop.
constexpr qsizetype kParsedAsideChars = 16 * 1024;
// In a layout pass (a caller that gives way at checkpoints) from this length on: a
// section's own style of a few thousand characters took 2 ms, parsed first in a count's
// slice of 4.
constexpr qsizetype kParsedAsideInPassChars = 2 * 1024;

void parseAside(WorkerPort& port, WorkerMessage message)
{
    const QVariantMap request = message.toMap();
    port.send(QVariant::fromValue(ParsedReaderCss::parseCollected(request.value(QStringLiteral("text")).toString(),
                                                                  request.value(QStringLiteral("path")).toString())));
}

// A text of 3000 characters goes to the worker in a pass (limit 2048) but is parsed right here
// otherwise (limit 16384). Text and path come by value because the coroutine may outlive the
// caller's strings.
QCoro::Task<ParsedReaderCssPtr> parseText(QString text, QString path, bool inPass)
{
    if (text.size() < (inPass ? kParsedAsideInPassChars : kParsedAsideChars)) {
        co_return ParsedReaderCss::parse(text, path);
    }
    // Named values only around the await: the compiler mishandles temporaries there.
    QVariantMap request;
    request.insert(QStringLiteral("text"), text);
    request.insert(QStringLiteral("path"), path);
    QString name = QStringLiteral("css-parse");
    const QVariant answer = co_await runWorkerJob(parseAside, std::move(name), std::move(request));
    ParsedReaderCssPtr parsed = answer.value<ParsedReaderCssPtr>();
    co_return parsed;
}

QCoro::Task<ParsedReaderCssPtr> readAndParse(std::shared_ptr<CssSourceReader> publication, QString path, bool inPass)
{
    QString text = co_await publication->readCssText(path);
    co_return co_await parseText(std::move(text), std::move(path), inPass);
}

// The shared task enters the table before it is awaited, so a second request for the path finds it
// and waits for the same read and parse. The first caller's inPass decides where the text is
// parsed.
QCoro::Task<ParsedReaderCssPtr> resource(SheetBuilder& builder, const QString& path)
{
    auto& resources = builder.cache->resources;
    auto it = resources.find(path);
    if (it == resources.end()) {
        it = resources.insert(path, share(readAndParse(builder.publication, path, builder.inPass)));
    }
    // A copy of the handle: others may change the table during the await, which would leave the
    // iterator stale.
    SharedFuture<ParsedReaderCssPtr> entry = it.value();
    try {
        co_return co_await entry;
    } catch (...) {
        // A failed file is dropped so that the next request reads it again. It is looked up afresh
        // because another waiter may have removed it already, and a new attempt still running
        // under the same path must stay.
        const auto now = builder.cache->resources.constFind(path);
        if (now != builder.cache->resources.constEnd() && now.value().isDone() && now.value().hasError()) {
            builder.cache->resources.remove(path);
        }
        throw;
    }
}

// Declared ahead because addNodes() and this one call each other: an import brings in a whole
// sheet, whose statements may import again.
QCoro::Task<> addParsed(SheetBuilder& builder, ParsedReaderCssPtr parsed, QString path, MediaLists media);

void addFontFace(SheetBuilder& builder, const CssStatement& statement, const QString& path)
{
    std::vector<detail::CssDeclaration> declarations;
    detail::DeclarationCollector(path, declarations).visitDeclarations(statement.declarations);
    QHash<QString, CssValuePtr> byProperty;
    for (const auto& declaration : declarations) {
        byProperty.insert(declaration.property, declaration.value);
    }
    const auto family = byProperty.value(QStringLiteral("font-family"));
    // A face without a family is dropped without an error, since no style could name it. A missing
    // src, weight or style leaves the field as CssFontFace sets it.
    if (!family) {
        return;
    }
    CssFontFace face;
    face.family = cssUnquote(family->text());
    if (const auto src = byProperty.value(QStringLiteral("src"))) {
        face.sources = src->urls();
    }
    if (const auto weight = byProperty.value(QStringLiteral("font-weight"))) {
        face.weight = weight->text();
    }
    if (const auto style = byProperty.value(QStringLiteral("font-style"))) {
        face.style = style->text();
    }
    builder.fontFaces.push_back(std::move(face));
}

// Flattens nested statements depth first. `media` holds the condition lists around these
// statements, all of which have to match, and a nested block works on a copy with one more: a rule
// in `@media (min-width: 600px)` of a file imported for `print` carries both lists. The references
// must outlive every suspension, which addParsed() ensures by holding the parsed sheet.
QCoro::Task<> addNodes(SheetBuilder& builder, const ParsedReaderCss& parsed, const std::vector<CssStatement>& statements,
                       QString path, MediaLists media)
{
    for (const CssStatement& statement : statements) {
        switch (statement.kind) {
        case CssStatement::Kind::RuleSet: {
            ParsedReaderCss::Declarations declarations = parsed.declarationsOf(statement);
            if (!declarations) {
                auto collected = std::make_shared<std::vector<detail::CssDeclaration>>();
                detail::DeclarationCollector(path, *collected).visitDeclarations(statement.declarations);
                declarations = std::move(collected);
            }
            for (const auto& selector : statement.selectors) {
                // `h1, .note {...}` becomes two rules that share one declaration list, each with
                // the specificity of its own selector.
                builder.rules.push_back({selector, declarations, media, CssSelectorMatcher::specificity(*selector)});
            }
            break;
        }
        case CssStatement::Kind::Import: {
            const QString target = resolveCssResource(path, cssUnquote(statement.url));
            // If a.css imports b.css and that imports a.css, the path of a.css is still in the set
            // at the second import: it is skipped with an error and the rest of b.css goes on.
            if (builder.inProgress.contains(target)) {
                builder.errors.append(QStringLiteral("Cyclic CSS import: ") + target);
                break;
            }
            builder.inProgress.insert(target);
            MediaLists inner = media;
            inner.push_back(std::make_shared<const CssMediaQueryList>(statement.media));
            try {
                auto imported = co_await resource(builder, target);
                co_await addParsed(builder, imported, target, inner);
            } catch (const FormatError& error) {
                // A FormatError costs only this import, and the rules added so far stay. Any other
                // exception fails the whole sheet, once the path is out of the set.
                builder.errors.append(error.message());
            } catch (...) {
                builder.inProgress.remove(target);
                throw;
            }
            builder.inProgress.remove(target);
            break;
        }
        case CssStatement::Kind::Media: {
            MediaLists inner = media;
            inner.push_back(std::make_shared<const CssMediaQueryList>(statement.media));
            co_await addNodes(builder, parsed, statement.statements, path, inner);
            break;
        }
        case CssStatement::Kind::FontFace:
            addFontFace(builder, statement, path);
            break;
        case CssStatement::Kind::OtherAtRule:
            break;
        }
    }
}

QCoro::Task<> addParsed(SheetBuilder& builder, ParsedReaderCssPtr parsed, QString path, MediaLists media)
{
    builder.errors.append(parsed->errors());
    co_await addNodes(builder, *parsed, parsed->sheet().statements, path, std::move(media));
}

} // namespace

ReaderStyleSheet::ReaderStyleSheet()
    : rules_(std::make_shared<const Rules>()), fontFaces_(std::make_shared<const std::vector<CssFontFace>>())
{
    poolMemo();
}

ReaderStyleSheet::ReaderStyleSheet(std::shared_ptr<const Rules> rules,
                                   std::shared_ptr<const std::vector<CssFontFace>> fontFaces, QStringList errors,
                                   QString basePath)
    : rules_(std::move(rules)), fontFaces_(std::move(fontFaces)), errors_(std::move(errors)), basePath_(std::move(basePath))
{
    poolMemo();
}

// Binds the shards to this object's pool. Both constructors call it before anything is memoised,
// since the assignment drops what a shard held.
void ReaderStyleSheet::poolMemo()
{
    for (MemoShard& shard : computedCache_) {
        shard = MemoShard(0, CacheKeyHash{}, std::equal_to<CacheKey>{}, MemoShard::allocator_type(&memoNodes_));
    }
}

ReaderStyleSheet::~ReaderStyleSheet()
{
    // What is still memoised goes at once.
    std::size_t memoised = 0;
    for (const MemoShard& shard : computedCache_) {
        memoised += shard.size();
    }
    // Counted as one block of work, so a sheet dropped with a full memo shows up as a large step;
    // after releaseMemo() there is nothing left to count.
    detail::countStyleSteps(quint64(memoised));
}

const detail::CssRuleIndex& ReaderStyleSheet::index() const
{
    if (!index_) {
        index_ = std::make_shared<const detail::CssRuleIndex>(*rules_);
    }
    return *index_;
}

bool ReaderStyleSheet::hasPseudoCandidates(const ReaderNode& element, const QString& pseudo) const
{
    return index().hasPseudoCandidates(element, pseudo);
}

// Works for every caller that shares the result, so it owns its arguments and takes no checkpoint.
// A source with text is a style element; an empty text stands for a file to be read from the path.
QCoro::Task<std::shared_ptr<ReaderStyleSheet>> ReaderStyleSheet::loadShared(
    std::shared_ptr<CssSourceReader> publication, std::vector<std::pair<QString, QString>> sources,
    std::shared_ptr<PublicationStyleCache> cache, bool inPass)
{
    SheetBuilder builder{publication, cache, {}, {}, {}, {}, inPass};
    for (const auto& [path, text] : sources) {
        if (!text.isEmpty()) {
            ParsedReaderCssPtr parsed = co_await parseText(text, path, inPass);
            co_await addParsed(builder, std::move(parsed), path, {});
            continue;
        }
        builder.inProgress.insert(path);
        try {
            auto parsed = co_await resource(builder, path);
            co_await addParsed(builder, parsed, path, {});
        } catch (const FormatError& error) {
            builder.errors.append(error.message());
        } catch (...) {
            builder.inProgress.remove(path);
            throw;
        }
        builder.inProgress.remove(path);
    }
    co_return std::make_shared<ReaderStyleSheet>(std::make_shared<const Rules>(std::move(builder.rules)),
                                                 std::make_shared<const std::vector<CssFontFace>>(std::move(builder.fontFaces)),
                                                 std::move(builder.errors), QString());
}

namespace {

// Style files of an open publication: its resources, decoded as text.
class PublicationCssSource : public CssSourceReader {
public:
    explicit PublicationCssSource(std::shared_ptr<ReaderPublication> publication) : publication_(std::move(publication)) {}

    QCoro::Task<QString> readCssText(const QString& path) override
    {
        const QByteArray bytes = co_await publication_->readResource(path);
        co_return decodePublicationText(bytes);
    }

private:
    std::shared_ptr<ReaderPublication> publication_;
};

} // namespace

// The publication is the owner as well, so the caches last as long as it does and not just as long
// as the source object, which is new for each call.
QCoro::Task<std::shared_ptr<ReaderStyleSheet>> ReaderStyleSheet::load(std::shared_ptr<ReaderPublication> publication,
                                                                      const ReaderDocument& document,
                                                                      CssCheckpoint checkpoint)
{
    auto source = std::make_shared<PublicationCssSource>(publication);
    co_return co_await load(std::move(source), document, std::move(publication), std::move(checkpoint));
}

// `document` is read across suspensions and must stay alive until the walk is done; the sources
// are copied out of it for the loading that follows.
QCoro::Task<std::shared_ptr<ReaderStyleSheet>> ReaderStyleSheet::load(std::shared_ptr<CssSourceReader> publication,
                                                                      const ReaderDocument& document,
                                                                      std::shared_ptr<const void> owner,
                                                                      CssCheckpoint checkpoint)
{
    auto cache = PublicationStyleCache::of(owner ? owner : std::shared_ptr<const void>(publication));
    const QString documentPath = document.path();
    std::vector<std::pair<QString, QString>> sources;
    int scanned = 0;
    for (const ReaderNode* node : document.root().descendants()) {
        detail::countStyleSteps(1);
        if (++scanned % kScanBatch == 0 && checkpoint) {
            if (auto wait = checkpoint()) {
                co_await std::move(*wait);
            }
        }
        if (!node->isElement()) {
            continue;
        }
        const QStringView local = node->localName();
        if (local == u"style") {
            QString text = node->textContent();
            // An empty style element must not get in: an empty text in `sources` marks a linked
            // file, and the document itself would be read as CSS.
            if (!text.isEmpty()) {
                sources.emplace_back(documentPath, std::move(text));
            }
        } else if (local == u"link") {
            const auto rel = node->attribute(u"rel");
            const auto href = node->attribute(u"href");
            if (rel && href && cssHasWord(*rel, u"stylesheet")) {
                sources.emplace_back(resolveCssResource(documentPath, *href), QString());
            }
        }
    }
    // The key holds the paths and texts in full and in order, with JSON quoting to keep neighbours
    // apart. Since a style element carries the document's path, documents with different paths
    // share a sheet only if they have links alone.
    QJsonArray pairs;
    for (const auto& [path, text] : sources) {
        pairs.append(QJsonArray{path, text});
    }
    const QString key = QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact));

    SharedFuture<std::shared_ptr<ReaderStyleSheet>> entry;
    auto& sheets = cache->sheets;
    // A sheet that is found is taken out and appended again below, so the list runs from the least
    // to the most recently used and the front is the one to drop.
    for (auto it = sheets.begin(); it != sheets.end(); ++it) {
        if (it->first == key) {
            entry = it->second;
            sheets.erase(it);
            break;
        }
    }
    if (!entry.isValid()) {
        // Only whether a pass asks: a checkpoint that gives the pass up must not fail the
        // shared sheet for the next caller.
        entry = share(loadShared(publication, std::move(sources), cache, bool(checkpoint)));
    }
    sheets.emplace_back(key, entry);
    while (int(sheets.size()) > PublicationStyleCache::kMaxSheets) {
        sheets.pop_front();
    }

    std::shared_ptr<ReaderStyleSheet> shared;
    try {
        shared = co_await entry;
    } catch (...) {
        // Other loads may have reordered the list during the await, so the entry is searched
        // again. Only a finished failure is removed, which lets the next load try anew.
        for (auto it = cache->sheets.begin(); it != cache->sheets.end(); ++it) {
            if (it->first == key) {
                if (it->second.isDone() && it->second.hasError()) {
                    cache->sheets.erase(it);
                }
                break;
            }
        }
        throw;
    }
    shared->index(); // built once, on the shared sheet
    // The caller needs an object of its own because computing styles adds to the memo and the
    // error list, and because style attributes resolve their addresses against this document's
    // path.
    auto sheet = std::make_shared<ReaderStyleSheet>(shared->rules_, shared->fontFaces_, shared->errors_, documentPath);
    sheet->index_ = shared->index_;
    co_return sheet;
}
