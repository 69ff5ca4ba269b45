/*
 * Loads images, SVG drawings and book fonts in coroutines and keeps the graphics in a
 * least-recently-used cache. A request passes through cachedOrLoad, which returns the cached
 * graphic, joins a load in flight or starts a new one that reads, decodes and stores. Everything
 * works on one shared state, which loads in flight hold too, so it can outlive the ReaderAssets
 * object. The state may close during a wait, so loads look at `closed` again before they cache a
 * graphic. Retained graphics stay out of reach of the trim; released ones can be evicted and
 * disposed.
 */
#include "reader_core/src/layout/reader_assets/reader_assets.h"

#include "platform/shared_future.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/system_font_changes.h"
#include "reader_core/src/layout/reader_assets/deferred_reader_graphic.h"
#include "reader_core/src/layout/reader_assets/reader_image_decoder.h"
#include "reader_core/src/layout/reader_assets/reader_inline_images.h"
#include "reader_core/src/layout/reader_assets/svg_markup.h"
#include "reader_core/src/layout/reader_font_fallback/reader_book_fonts.h"
#include "reader_core/src/layout/reader_font_fallback/reader_font_fallback.h"
#include "reader_core/src/publication/data_url.h"
#include "reader_core/src/publication/publication_text.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>

// Lets the parsed picture travel inside a QVariant, from parseSvgAside on the worker back to
// parseSvg.
Q_DECLARE_METATYPE(std::shared_ptr<ReaderSvgPicture>)

namespace detail {

// An entry's `used` number is also its key in `order` and, while nothing references the graphic,
// in `unreferenced`. Whoever changes one must change the others in the same step, or the trim
// works from stale keys.
struct ReaderAssetsState {
    struct Entry {
        ReaderGraphicPtr graphic;
        quint64 used = 0;
    };

    ReaderPunctuationMetrics punctuationMetrics;
    std::unique_ptr<ReaderTextRuleWorker> textRuleWorker = std::make_unique<ReaderTextRuleWorker>();
    std::shared_ptr<ReaderPublication> publication;
    int imageCacheSize = ReaderAssets::kDefaultImageCacheSize;
    // A section can hold thousands of pictures at once, all referenced: every step below
    // costs a lookup, never a walk of the cache.
    QHash<QString, Entry> graphics;
    // Every cached key by its last use, and the ones no layout references, oldest first.
    std::map<quint64, QString> order;
    std::map<quint64, QString> unreferenced;
    // Leads from a graphic back to its cache key, so a change of references needs no search. The
    // pointers own nothing; `graphics` keeps the objects alive.
    QHash<const ReaderGraphic*, QString> keyOf;
    // Goes up by one for each store and each cache hit, so no two entries share a number and the
    // maps ordered by it never collide.
    quint64 clock = 0;
    // Cache entries looked at, inserted or let go.
    qint64 steps = 0;
    QHash<QString, SharedFuture<ReaderGraphicPtr>> pendingGraphics;
    // The sizes of the inline images read so far: a chapter of thousands laid out again
    // (counted, or after its layout was let go) reads none of them again.
    QHash<QString, QSize> inlineSizes;
    ReaderBookFonts fonts;
    QHash<const ReaderGraphic*, int> references;
    std::shared_ptr<ReaderInlineImages> inlineImages;
    bool closed = false;
    BroadcastStream<int>::Subscription fontChanges;

    // Glyph measurements may change with the fonts.
    void fontsChanged() { punctuationMetrics.clear(); }

    void checkOpen() const
    {
        if (closed) {
            throw StateError(QStringLiteral("Reader assets are closed"));
        }
    }

    // Makes the entry the newest: with the clock at 7, an entry last used at 3 moves to 8. Returns
    // null when the key is not cached.
    ReaderGraphicPtr touch(const QString& key)
    {
        ++steps;
        const auto found = graphics.find(key);
        if (found == graphics.end()) {
            return nullptr;
        }
        order.erase(found->used);
        // The erase count tells whether the entry was unreferenced, so it goes back into that map
        // only if it was there before.
        const bool free = unreferenced.erase(found->used) > 0;
        found->used = ++clock;
        order.emplace(found->used, key);
        if (free) {
            unreferenced.emplace(found->used, key);
        }
        return found->graphic;
    }

    // Takes the entry out of the maps but does not dispose the graphic; trim does that itself
    // after calling this.
    void remove(const QString& key)
    {
        ++steps;
        const auto found = graphics.find(key);
        if (found == graphics.end()) {
            return;
        }
        order.erase(found->used);
        unreferenced.erase(found->used);
        // If the graphic has been stored under another key since, `keyOf` names that key and has
        // to stay.
        if (keyOf.value(found->graphic.get()) == key) {
            keyOf.remove(found->graphic.get());
        }
        graphics.erase(found);
    }

    // Evicts unreferenced graphics, oldest first, until the cache fits its size. With a size of 2
    // and entries a, b and c used at 1, 2 and 3, a goes; if a is referenced, b goes instead. When
    // too few are unreferenced the cache stays above its size.
    void trim(const ReaderGraphic* keep)
    {
        auto next = unreferenced.begin();
        while (graphics.size() > imageCacheSize && next != unreferenced.end()) {
            ++steps;
            const QString key = next->second;
            // This copy of the pointer keeps the graphic alive past remove(), so that it can still
            // be disposed.
            const ReaderGraphicPtr graphic = graphics.value(key).graphic;
            if (graphic.get() == keep) {
                ++next;
                continue;
            }
            // Erased here first to get a valid next iterator. The erase inside remove() then finds
            // nothing under that number and leaves `next` intact.
            next = unreferenced.erase(next);
            remove(key);
            graphic->dispose();
        }
    }

    void store(const QString& key, const ReaderGraphicPtr& graphic)
    {
        remove(key);
        const quint64 used = ++clock;
        graphics.insert(key, Entry{graphic, used});
        order.emplace(used, key);
        keyOf.insert(graphic.get(), key);
        // References are counted by graphic, not by cache entry, so one that is already held must
        // not become open to eviction here.
        if (!references.contains(graphic.get())) {
            unreferenced.emplace(used, key);
        }
        // The new graphic has not reached its caller yet, so nobody could retain it. Were it not
        // kept, a cache full of referenced graphics would dispose it at once.
        trim(graphic.get());
    }

    // A graphic's first reference takes it out of reach of the trim, its last puts it back.
    void referenced(const ReaderGraphic* graphic, bool held)
    {
        ++steps;
        const auto key = keyOf.constFind(graphic);
        // References may also be counted for graphics that are not in the cache; there is then
        // nothing to move.
        if (key == keyOf.cend()) {
            return;
        }
        const auto found = graphics.constFind(*key);
        if (found == graphics.cend()) {
            return;
        }
        if (held) {
            unreferenced.erase(found->used);
        } else {
            // Goes back at its old last use, not as the newest: a graphic last used at 5 and let
            // go when the clock is at 40 is evicted before one used at 6.
            unreferenced.emplace(found->used, *key);
        }
    }
};

} // namespace detail

namespace {

using State = detail::ReaderAssetsState;
using StatePtr = std::shared_ptr<State>;

// Keeps inlining from turning a few bytes of markup into gigabytes: one image used
// thousands of times is refused rather than copied thousands of times.
constexpr qsizetype kMaxInlinedSvgSize = 64 * 1024 * 1024;

// The parameters are taken by value because the coroutine can be suspended while its caller's
// variables go away. Data URLs are decoded in place and need no publication.
QCoro::Task<QByteArray> readSource(StatePtr state, QString source)
{
    if (source.startsWith(QLatin1String("data:"))) {
        co_return decodeDataUrl(source);
    }
    if (!state->publication) {
        throw StateError(QStringLiteral("Reader assets have no publication"));
    }
    co_return co_await state->publication->readResource(source);
}

// Replaces each image reference with a data URL, going down into SVG images first so that their
// own references are inlined too. `inProgress` holds the paths on the way down to this markup, and
// each level gets its own copy.
QCoro::Task<QString> inlineSvgMarkup(StatePtr state, QString markup, QString basePath, QSet<QString> inProgress)
{
    const QStringList references = detail::svgImageReferences(markup, basePath);
    QStringList replacements;
    qsizetype total = markup.size();
    for (const QString& reference : references) {
        const QString path = resolveCssResource(basePath, reference);
        // Only a path that is still open further up is a cycle. If a.svg uses b.svg and b.svg uses
        // a.svg, then b and a are entered, and the second meeting with b throws instead of
        // recursing without end.
        if (inProgress.contains(path)) {
            throw FormatError(QStringLiteral("Cyclic SVG image reference"), basePath);
        }
        inProgress.insert(path);
        QByteArray bytes = co_await readSource(state, path);
        const QString type = detail::imageMimeType(bytes);
        if (type == u"image/svg+xml") {
            const QString inner = co_await inlineSvgMarkup(state, decodePublicationText(bytes), path, inProgress);
            bytes = inner.toUtf8();
        }
        QString url = QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
        // Base64 turns 3 bytes into 4 characters, so a 3 MiB image adds 4 MiB here. Sixteen such
        // references, with their prefixes and the markup, pass the limit of 64 MiB and the load
        // fails before the text is put together.
        total += url.size();
        if (total > kMaxInlinedSvgSize) {
            throw FormatError(QStringLiteral("SVG is too large with its images inlined"), basePath);
        }
        // One replacement per reference, in the same order, as rewriteSvg gets only the list and
        // no paths to match them by.
        replacements.append(std::move(url));
        // The path is closed again, so a later reference to the same image in this markup is not
        // taken for a cycle.
        inProgress.remove(path);
    }
    co_return detail::rewriteSvg(markup, replacements, basePath);
}

// Any one sign is enough: the content, the media type within a data URL, or the file ending in
// either case.
bool isSvgSource(const QByteArray& bytes, const QString& source)
{
    return detail::looksLikeSvg(bytes) || source.contains(QLatin1String("image/svg+xml"))
           || source.toLower().endsWith(QLatin1String(".svg"));
}

// SVG is parsed on a thread of its own: librsvg's first use loads the library, and a
// drawing can take longer than a frame to read.
void parseSvgAside(WorkerPort& port, WorkerMessage message)
{
    const QVariantMap request = message.toMap();
    auto picture = ReaderSvgPicture::fromMarkup(request.value(QStringLiteral("markup")).toString(),
                                                request.value(QStringLiteral("source")).toString());
    port.send(QVariant::fromValue(std::move(picture)));
}

QCoro::Task<std::shared_ptr<ReaderSvgPicture>> parseSvg(QString markup, QString source)
{
    // Named values only around the await: the compiler mishandles temporaries there.
    QVariantMap request;
    request.insert(QStringLiteral("markup"), markup);
    request.insert(QStringLiteral("source"), source);
    QString name = QStringLiteral("svg-parse");
    const QVariant answer = co_await runWorkerJob(parseSvgAside, std::move(name), std::move(request));
    std::shared_ptr<ReaderSvgPicture> picture = answer.value<std::shared_ptr<ReaderSvgPicture>>();
    co_return picture;
}

// Pictures this large decode on a thread of their own: a book's full-page image takes
// longer than a frame, and a whole-book count meets every one of them.
constexpr qint64 kDecodedAsidePixels = 256 * 256;

// Runs on the worker. A request without "target" gives an invalid QVariant, which means decoding
// at full size.
void decodeAside(WorkerPort& port, WorkerMessage message)
{
    const QVariantMap request = message.toMap();
    const QVariant target = request.value(QStringLiteral("target"));
    port.send(ReaderImageDecoder::decode(request.value(QStringLiteral("bytes")).toByteArray(),
                                         target.isValid() ? std::optional<QSize>(target.toSize()) : std::nullopt));
}

// Works out the target size from the header before any pixels are decoded. For a 4000 by 3000
// image and a limit of 1000 the scale is 0.25 and the target 1000 by 750. An image already within
// the limit gets no target, so it is never enlarged.
QCoro::Task<ReaderGraphicPtr> decodeRaster(QByteArray bytes, QString source, std::optional<int> maxDimension)
{
    std::exception_ptr failure;
    QImage image;
    QSize header;
    try {
        header = ReaderImageDecoder::encodedSize(bytes);
        double scale = 1;
        if (maxDimension) {
            const int larger = header.height() < header.width() ? header.width() : header.height();
            scale = double(*maxDimension) / larger;
        }
        std::optional<QSize> target;
        if (scale < 1) {
            // A limit below 1 would give std::clamp an upper bound under its lower one, which is
            // undefined. The lower bound of 1 matters for thin images: 4000 by 1 at a limit of
            // 1000 would otherwise round to a height of 0.
            const int limit = std::max(1, *maxDimension);
            target = QSize(std::clamp(int(std::lround(header.width() * scale)), 1, limit),
                           std::clamp(int(std::lround(header.height() * scale)), 1, limit));
        }
        // The decoded size decides, not the encoded one: 4000 by 3000 reduced to 200 by 150 is
        // 30000 pixels, below 65536, and decodes right here.
        const QSize decoded = target.value_or(header);
        if (qint64(decoded.width()) * decoded.height() < kDecodedAsidePixels) {
            image = ReaderImageDecoder::decode(bytes, target);
        } else {
            // Named values only around the await: the compiler mishandles temporaries there.
            QVariantMap request;
            request.insert(QStringLiteral("bytes"), bytes);
            if (target) {
                request.insert(QStringLiteral("target"), *target);
            }
            QString name = QStringLiteral("image-decode");
            const QVariant answer = co_await runWorkerJob(decodeAside, std::move(name), std::move(request));
            image = answer.value<QImage>();
        }
    } catch (const FormatError& error) {
        // Bad image data is reported again with the name of its source; other kinds of exception
        // pass through unchanged.
        failure = std::make_exception_ptr(
            FormatError(QStringLiteral("Cannot decode image ") + source + QStringLiteral(": ") + error.message()));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The header size goes along even when the pixels were reduced.
    co_return ReaderGraphic::raster(std::move(image), source, header);
}

QCoro::Task<ReaderGraphicPtr> loadGraphic(StatePtr state, QString key, QString source, std::optional<int> maxDimension)
{
    // The pending entry goes whatever happens, so a failed load is tried again.
    struct PendingGuard {
        // A plain pointer is enough: the guard is a local of the coroutine and is destroyed before
        // the `state` parameter that keeps the object alive.
        State* state;
        QString key;
        ~PendingGuard() { state->pendingGraphics.remove(key); }
    } guard{state.get(), key};

    ReaderGraphicPtr graphic;
    // A request with a limit wants reduced pixels, so a known size does not help it and it takes
    // the full path below.
    if (!maxDimension) {
        if (const auto known = state->inlineSizes.constFind(source); known != state->inlineSizes.cend()) {
            // An inline image laid out before: its size is all a layout needs of it.
            graphic = DeferredReaderGraphic::create(state->inlineImages, source, *known);
            // Nothing has waited since cachedOrLoad checked that the state is open, so no second
            // look at `closed` is needed on this path.
            state->store(key, graphic);
            co_return graphic;
        }
    }
    const QByteArray bytes = co_await readSource(state, source);
    // SVG is tested before the inline case, so an inline SVG becomes a vector graphic and never a
    // deferred one.
    if (isSvgSource(bytes, source)) {
        const QString markup = co_await inlineSvgMarkup(state, decodePublicationText(bytes), source, {});
        auto picture = co_await parseSvg(markup, source);
        graphic = ReaderGraphic::vector(std::move(picture), source, markup);
    } else if (!maxDimension && state->publication && state->publication->isInlineImage(source)) {
        // Inline images of the book decode when first painted, within the budget.
        QSize header;
        try {
            header = ReaderImageDecoder::encodedSize(bytes);
        } catch (const FormatError& error) {
            throw FormatError(QStringLiteral("Cannot decode image ") + source + QStringLiteral(": ") + error.message());
        }
        graphic = DeferredReaderGraphic::create(state->inlineImages, source, header);
        state->inlineSizes.insert(source, header);
    } else {
        graphic = co_await decodeRaster(bytes, source, maxDimension);
    }
    // The state may have closed during one of the waits. dispose() has already gone through the
    // cache by then, so a graphic stored now would be disposed by nobody.
    if (state->closed) {
        graphic->dispose();
        throw StateError(QStringLiteral("Reader assets closed during image decode"));
    }
    state->store(key, graphic);
    co_return graphic;
}

QCoro::Task<ReaderGraphicPtr> loadInlineSvg(StatePtr state, QString key, QString markup, QString documentPath)
{
    struct PendingGuard {
        State* state;
        QString key;
        ~PendingGuard() { state->pendingGraphics.remove(key); }
    } guard{state.get(), key};

    // References in the markup are resolved against the document it stands in, as it has no path
    // of its own.
    const QString inlined = co_await inlineSvgMarkup(state, markup, documentPath, {});
    auto picture = co_await parseSvg(inlined, documentPath);
    if (state->closed) {
        picture.reset();
        throw StateError(QStringLiteral("Reader assets closed during SVG decode"));
    }
    auto graphic = ReaderGraphic::vector(std::move(picture), documentPath, inlined);
    state->store(key, graphic);
    co_return graphic;
}

// The cached graphic, the load in flight, or a new load; shared by every request.
QCoro::Task<ReaderGraphicPtr> cachedOrLoad(StatePtr state, QString key, std::function<QCoro::Task<ReaderGraphicPtr>()> load)
{
    state->checkOpen();
    if (auto cached = state->touch(key)) {
        co_return cached;
    }
    SharedFuture<ReaderGraphicPtr> pending = state->pendingGraphics.value(key);
    // A second request for the key finds the future of the first and waits on it, so the bytes are
    // read and decoded once.
    if (!pending.isValid()) {
        pending = share(load());
        // A load that needed no wait is already over and has nothing to share.
        if (!pending.isDone()) {
            // The load's guard removes this entry when it ends. For a load that is already over
            // the guard has run, and an entry added now would stay for good, answering later
            // requests with an old result.
            state->pendingGraphics.insert(key, pending);
        }
    }
    co_return co_await pending;
}

QCoro::Task<QByteArray> preview(StatePtr state, ReaderGraphicPtr graphic)
{
    state->checkOpen();
    // A graphic without a picture is a raster image: its source is read again and returned still
    // encoded, so a deferred image needs no decoded pixels for this.
    if (!graphic->picture()) {
        co_return co_await readSource(state, graphic->source());
    }
    QImage image = graphic->picture()->render();
    QByteArray png;
    if (!image.isNull()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            // A failed save may have written part of the file. Clearing it sends this case to the
            // same error as an SVG that rendered to nothing.
            png.clear();
        }
    }
    if (png.isEmpty()) {
        throw StateError(QStringLiteral("Cannot encode SVG preview: ") + graphic->source());
    }
    co_return png;
}

// The name a family's files are registered under is a digest of their bytes: a book's
// fonts are megabytes, milliseconds of hashing, so it is worked out on a worker.
QCoro::Task<QString> registeredFamilyInBackground(QList<QByteArray> files)
{
    // The result sits in a shared string that both sides own. The worker writes it before it
    // sends, and the coroutine reads it only after the job is over, so the two never touch it at
    // once.
    auto registered = std::make_shared<QString>();
    WorkerEntry entry = [registered, files = std::move(files)](WorkerPort& port, WorkerMessage) {
        *registered = ReaderBookFonts::registeredFamily(files);
        port.send(true);
    };
    co_await runWorkerJob(std::move(entry), QStringLiteral("book-font-name"));
    QString out = *registered;
    co_return out;
}

// Handles the rules in groups, each under the family name of its first face: collect one readable
// file per face, name the set by its bytes, register it if that name is new, then remember the
// outcome under the group's signature. A source that cannot be read or a file that holds no font
// does not end the load.
QCoro::Task<> loadFontGroups(StatePtr state, std::vector<CssFontFace> faces)
{
    state->checkOpen();
    for (const std::vector<CssFontFace>& group : ReaderBookFonts::groups(faces)) {
        const QString signature = ReaderBookFonts::signature(group);
        const QString family = group.front().family;
        // A group loaded before reads no files; only the family name is tied to the known result.
        if (const auto known = state->fonts.loaded(signature)) {
            state->fonts.remember(signature, family, *known, false);
            continue;
        }
        QList<QByteArray> files;
        QSet<QString> readPaths;
        for (const CssFontFace& face : group) {
            // The sources are alternatives in order of preference. The first one that reads is
            // taken and the rest are left alone.
            for (const QString& source : face.sources) {
                if (state->fonts.hasFailed(source)) {
                    continue;
                }
                // Another face of the group already brought in this file. The face counts as
                // served, and the file is not added twice.
                if (readPaths.contains(source)) {
                    break;
                }
                QByteArray bytes;
                try {
                    bytes = co_await readSource(state, source);
                } catch (const FormatError&) {
                    // Remembered so that later faces and later calls go straight to the next
                    // source instead of reading this one again.
                    state->fonts.markFailed(source);
                    continue;
                }
                if (state->closed) {
                    throw StateError(QStringLiteral("Reader assets closed while loading fonts"));
                }
                readPaths.insert(source);
                files.append(bytes);
                break;
            }
        }
        if (files.isEmpty()) {
            state->fonts.remember(signature, family, QString(), false);
            continue;
        }
        const QString registered = co_await registeredFamilyInBackground(files);
        if (state->closed) {
            throw StateError(QStringLiteral("Reader assets closed while loading fonts"));
        }
        // The name comes from the bytes, so the same files used by another book are already there
        // under it and need no second registration.
        if (!FontRegistry::instance().hasFamily(registered)) {
            FontRegistry::PreparedFamily prepared = co_await FontRegistry::prepareInBackground(files);
            if (state->closed) {
                throw StateError(QStringLiteral("Reader assets closed while loading fonts"));
            }
            try {
                // Another book's load may have registered the same files meanwhile.
                if (!FontRegistry::instance().hasFamily(registered)) {
                    FontRegistry::instance().registerFamily(registered, std::move(prepared));
                }
            } catch (const FormatError&) {
                // Bytes that hold no font: the family's name reaches the system fonts.
                state->fonts.remember(signature, family, QString(), false);
                continue;
            }
        }
        state->fontsChanged();
        // Every file must look handwritten. The list cannot be empty here, which matters because
        // std::all_of is true for an empty range.
        const bool handwritten = std::all_of(files.cbegin(), files.cend(), &ReaderFontFallback::isHandwritten);
        state->fonts.remember(signature, family, registered, handwritten);
    }
}

} // namespace

ReaderAssets::ReaderAssets(std::shared_ptr<ReaderPublication> publication, int imageCacheSize)
    : state_(std::make_shared<detail::ReaderAssetsState>())
{
    state_->publication = std::move(publication);
    state_->imageCacheSize = imageCacheSize;
    // The state owns both the inline image store and the font subscription, whose callbacks are
    // set below. Strong pointers in them would make a cycle and the state would never be freed.
    std::weak_ptr<detail::ReaderAssetsState> weak = state_;
    state_->inlineImages = ReaderInlineImages::create([weak](QString source) -> QCoro::Task<QByteArray> {
        auto state = weak.lock();
        if (!state) {
            throw StateError(QStringLiteral("Reader assets are closed"));
        }
        return readSource(state, std::move(source));
    });
    state_->fontChanges = SystemFontChanges::instance().listen([weak]() {
        if (auto state = weak.lock()) {
            state->fontsChanged();
        }
    });
}

ReaderAssets::~ReaderAssets()
{
    dispose();
}

// A size limit makes a separate entry: "a.png" gives "a.png@null" at full size and "a.png@200"
// with a limit of 200.
QString ReaderAssets::graphicKey(const QString& source, std::optional<int> maxDimension)
{
    return source + u'@' + (maxDimension ? QString::number(*maxDimension) : QStringLiteral("null"));
}

// The path is part of the key because the same markup in two documents can refer to different
// images.
QString ReaderAssets::inlineSvgKey(const QString& markup, const QString& documentPath)
{
    return QStringLiteral("inline:") + documentPath + u':'
           + QString::fromLatin1(QCryptographicHash::hash(markup.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<ReaderGraphicPtr> ReaderAssets::graphic(QString source, std::optional<int> maxDimension)
{
    const QString key = graphicKey(source, maxDimension);
    // The lambda holds copies and is called only when the graphic is neither cached nor being
    // loaded.
    auto load = [state = state_, key, source, maxDimension]() { return loadGraphic(state, key, source, maxDimension); };
    return cachedOrLoad(state_, key, std::move(load));
}

QCoro::Task<ReaderGraphicPtr> ReaderAssets::inlineSvg(QString markup, QString documentPath)
{
    const QString key = inlineSvgKey(markup, documentPath);
    auto load = [state = state_, key, markup, documentPath]() { return loadInlineSvg(state, key, markup, documentPath); };
    return cachedOrLoad(state_, key, std::move(load));
}

void ReaderAssets::retain(const QList<ReaderGraphicPtr>& graphics)
{
    QSet<const ReaderGraphic*> seen;
    for (const ReaderGraphicPtr& graphic : graphics) {
        if (graphic && !seen.contains(graphic.get())) {
            seen.insert(graphic.get());
            // Only the step from 0 to 1 takes the graphic away from the trim; further references
            // just count.
            if (++state_->references[graphic.get()] == 1) {
                state_->referenced(graphic.get(), true);
            }
        }
    }
}

void ReaderAssets::release(const QList<ReaderGraphicPtr>& graphics)
{
    QSet<const ReaderGraphic*> seen;
    for (const ReaderGraphicPtr& graphic : graphics) {
        if (!graphic || seen.contains(graphic.get())) {
            continue;
        }
        seen.insert(graphic.get());
        auto found = state_->references.find(graphic.get());
        // A graphic without references is passed over, so a count never goes below zero.
        if (found != state_->references.end() && --*found <= 0) {
            state_->references.erase(found);
            state_->referenced(graphic.get(), false);
        }
    }
    // Trims once, after the whole list is let go. If 100 pictures of one layout are all the cache
    // holds and its size is 24, the 76 least recently used are disposed here. With null no graphic
    // is spared.
    state_->trim(nullptr);
}

QCoro::Task<QByteArray> ReaderAssets::previewBytes(ReaderGraphicPtr graphic)
{
    return preview(state_, std::move(graphic));
}

QCoro::Task<> ReaderAssets::loadFonts(std::vector<CssFontFace> faces)
{
    return loadFontGroups(state_, std::move(faces));
}

QString ReaderAssets::family(const QString& name) const
{
    return state_->fonts.family(name);
}

QStringList ReaderAssets::fallbackFamilies(const QString& family) const
{
    return state_->fonts.fallbackFamilies(family);
}

ReaderPunctuationMetrics& ReaderAssets::punctuationMetrics()
{
    return state_->punctuationMetrics;
}

ReaderTextRuleWorker& ReaderAssets::textRuleWorker()
{
    return *state_->textRuleWorker;
}

ReaderInlineImages& ReaderAssets::inlineImages() { return *state_->inlineImages; }

void ReaderAssets::dispose()
{
    if (state_->closed) {
        return;
    }
    // Set before anything is torn down, so that new requests are refused and loads that wake up
    // later throw instead of filling the emptied cache.
    state_->closed = true;
    state_->inlineImages->close();
    state_->textRuleWorker->dispose();
    state_->fontChanges.cancel();
    state_->fontsChanged();
    // One graphic can stand under more than one key, and is disposed only once.
    QSet<const ReaderGraphic*> disposed;
    for (const auto& entry : std::as_const(state_->graphics)) {
        if (!disposed.contains(entry.graphic.get())) {
            disposed.insert(entry.graphic.get());
            entry.graphic->dispose();
        }
    }
    state_->graphics.clear();
    state_->inlineSizes.clear();
    state_->order.clear();
    state_->unreferenced.clear();
    state_->keyOf.clear();
    state_->references.clear();
}

bool ReaderAssets::isClosed() const
{
    return state_->closed;
}

QStringList ReaderAssets::cachedKeys() const
{
    QStringList keys;
    for (const auto& entry : state_->order) {
        keys.append(entry.second);
    }
    return keys;
}

qint64 ReaderAssets::cacheSteps() const
{
    return state_->steps;
}

int ReaderAssets::referenceCount(const ReaderGraphicPtr& graphic) const
{
    return state_->references.value(graphic.get(), 0);
}
