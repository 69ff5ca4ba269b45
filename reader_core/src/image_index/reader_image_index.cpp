/*
 * Scans a publication section by section and yields each distinct image once per scan. A scan
 * replays the entries already found, then loads the next unfinished section and walks its nodes in
 * document order. All progress lives in a shared state, so a new scan goes on where the last one
 * stopped. A generation number in that state tells a running scan that it was cancelled or
 * replaced, which it checks after its waits. Closing waits for a section load in progress before
 * it clears the results.
 */
#include "reader_core/src/image_index/reader_image_index.h"

#include "platform/async_timers.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

// Nodes visited before the walk gives the event loop a turn, so a long section does not block the
// UI thread.
constexpr int kNodesPerYield = 128;

bool isLive(int generation, bool closed, int current)
{
    return !closed && generation == current;
}

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

std::optional<QString> nonEmpty(std::optional<QString> value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

// A plain `href` wins over `xlink:href` whenever it is present, even when it is empty.
std::optional<QString> imageHref(const ReaderNode& image)
{
    std::optional<QString> href = image.attribute(u"href");
    return href ? href : image.attribute(u"xlink:href");
}

// The reference an element shows as an image, or none.
std::optional<QString> referenceOf(const ReaderNode& element)
{
    const QStringView name = element.localName();
    if (name == u"img") {
        return nonEmpty(element.attribute(u"src"));
    }
    if (name == u"image") {
        return nonEmpty(imageHref(element));
    }
    if (name == u"object" && element.attribute(u"type").value_or(QString()).startsWith(u"image/")) {
        return nonEmpty(element.attribute(u"data"));
    }
    return std::nullopt;
}

struct Found {
    QString key;
    QString path;
    std::optional<QString> markup;
};

// Returns the image an element stands for, with the key that tells duplicates apart. Referenced
// files use their resolved path as key, so two elements showing the same file count as one image.
std::optional<Found> imageOf(const ReaderNode& element, const QString& documentPath)
{
    if (const std::optional<QString> reference = referenceOf(element)) {
        const QString path = resolveCssResource(documentPath, *reference);
        return Found{path, path, std::nullopt};
    }
    if (element.localName() != u"svg") {
        return std::nullopt;
    }
    std::vector<const ReaderNode*> childElements;
    for (const ReaderNode* child : element.children()) {
        if (child->isElement()) {
            childElements.push_back(child);
        }
    }
    std::vector<const ReaderNode*> images;
    for (const ReaderNode* node : element.elementsNamed(QStringLiteral("image"))) {
        images.push_back(node);
    }
    // An svg whose one child element is also its one image is a mere wrapper and counts as that
    // file. Text around the child, such as line breaks, does not matter, since just elements were
    // collected.
    if (childElements.size() == 1 && images.size() == 1 && childElements.front() == images.front()) {
        if (const std::optional<QString> href = imageHref(*images.front())) {
            const QString path = resolveCssResource(documentPath, *href);
            return Found{path, path, std::nullopt};
        }
    }
    const QString markup = ReaderImageIndex::svgMarkup(element);
    // The markup hash alone is not enough: the same relative reference can name different files
    // from different documents. The resolved paths are therefore joined to it, as in
    // `svg:<hash>|<path>|<path>`.
    QStringList key{QStringLiteral("svg:")
                    + QString::fromLatin1(QCryptographicHash::hash(markup.toUtf8(), QCryptographicHash::Sha256).toHex())};
    for (const ReaderNode* image : images) {
        key << resolveCssResource(documentPath, imageHref(*image).value_or(QString()));
    }
    return Found{key.join(u'|'), documentPath, markup};
}

} // namespace

ReaderImageIndex::ReaderImageIndex(std::shared_ptr<ReaderPublication> publication)
    : state_(std::make_shared<State>())
{
    state_->publication = std::move(publication);
}

void ReaderImageIndex::cancel()
{
    // The new generation stops a running scan at its next check; the signal below wakes one that
    // is waiting for the index.
    ++state_->generation;
    // `run` can leave a completed signal behind when the index is closed, and it must not be
    // completed twice.
    if (state_->cancelSignal && !state_->cancelSignal->isCompleted()) {
        state_->cancelSignal->complete();
    }
    state_->cancelSignal.reset();
}

QCoro::Task<> ReaderImageIndex::close()
{
    // A local share keeps the state alive across the await, even if this object goes away.
    std::shared_ptr<State> state = state_;
    state->closed = true;
    cancel();
    if (state->jobs > 0) {
        state->jobsDone = Completer<void>();
        SharedFuture<void> done = state->jobsDone->future();
        co_await done;
    }
    state->entries.clear();
    state->seenKeys.clear();
}

QCoro::AsyncGenerator<ReaderImageEntry> ReaderImageIndex::scan(bool skipUnreadableSections)
{
    // The generator gets the shared state and not `this`, so it does not depend on the lifetime of
    // the index object.
    return run(state_, skipUnreadableSections);
}

QCoro::AsyncGenerator<ReaderImageEntry> ReaderImageIndex::run(std::shared_ptr<State> state, bool skipUnreadable)
{
    // Cancel what runs before: the same steps as cancel(), on the shared state.
    ++state->generation;
    if (state->cancelSignal && !state->cancelSignal->isCompleted()) {
        state->cancelSignal->complete();
    }
    if (state->closed) {
        co_return;
    }
    const int generation = state->generation;
    state->cancelSignal = Completer<void>();
    auto live = [&] { return isLive(generation, state->closed, state->generation); };

    // Replay by index: entries may grow while the listener holds a replayed one.
    for (size_t i = 0; i < state->entries.size() && live(); ++i) {
        co_yield ReaderImageEntry(state->entries[i]);
    }
    ReaderPublication& publication = *state->publication;
    while (live()) {
        const int section = state->nextSection;
        if (section >= publication.sections().size()) {
            // Formats that index in the background complete this later; the others at once.
            co_await untilDoneOrCancelled(publication.waitForIndex(), state->cancelSignal->future());
            // The wait ends by completion or by cancellation. If there is still no further
            // section, the book is done; otherwise the loop goes round and loads it.
            if (!live() || section >= publication.sections().size()) {
                co_return;
            }
            continue;
        }
        ReaderDocumentPtr document;
        std::exception_ptr failure;
        // Counts loads in progress; `close` waits for this to reach zero before it clears the
        // state.
        ++state->jobs;
        try {
            document = co_await publication.loadSection(section);
        } catch (const FormatError&) {
            failure = std::current_exception();
        }
        if (--state->jobs == 0 && state->jobsDone) {
            state->jobsDone->complete();
        }
        if (failure) {
            // Rethrowing leaves `nextSection` as it is, so the next scan tries the same section
            // again.
            if (!skipUnreadable) {
                std::rethrow_exception(failure);
            }
            ++state->nextSection;
            continue;
        }
        if (!live()) {
            co_return;
        }
        const ReaderNode& root = document->root();
        const ReaderNode* top = root.localName() == u"body" ? &root : root.firstElement(u"body");
        std::vector<const ReaderNode*> stack{top ? top : &root};
        int visits = 0;
        while (!stack.empty()) {
            if (++visits % kNodesPerYield == 0) {
                co_await nextEventLoopTurn();
            }
            if (!live()) {
                co_return;
            }
            const ReaderNode& node = *stack.back();
            stack.pop_back();
            if (node.isText()) {
                continue;
            }
            const QStringView name = node.localName();
            if (name == u"head" || name == u"script" || name == u"style") {
                continue;
            }
            if (std::optional<Found> found = imageOf(node, document->path()); found && !state->seenKeys.contains(found->key)) {
                state->seenKeys.insert(found->key);
                // The title is used when `alt` is missing; an empty `alt` stays an empty
                // description.
                const QString description =
                    node.attribute(u"alt").value_or(node.attribute(u"title").value_or(QString()));
                ReaderImageEntry entry{found->path,
                                       publication.locationFor(section, SourceRange::collapsed(SourcePoint(&node, 0))),
                                       description, found->markup};
                // Stored before the yield, so an image already handed out is kept if the listener
                // stops there. The next scan walks this section again from its start, and
                // `seenKeys` holds back what was found.
                state->entries.push_back(entry);
                co_yield ReaderImageEntry(entry);
                if (!live()) {
                    co_return;
                }
            }
            // A drawing is one image as a whole, so its inner image elements are not listed
            // separately.
            if (name != u"svg") {
                const auto& children = node.children();
                // Pushed in reverse, so the first child is popped first: children a, b, c go in as
                // c, b, a and come out in reading order.
                for (auto child = children.rbegin(); child != children.rend(); ++child) {
                    stack.push_back(*child);
                }
            }
        }
        // Must come before the yield below: a scan replaced during that turn would otherwise
        // advance the counter its successor is using.
        ++state->nextSection;
        co_await nextEventLoopTurn();
    }
}

QString ReaderImageIndex::svgMarkup(const ReaderNode& svg)
{
    QString out;
    struct Step {
        const ReaderNode* node;
        bool close;
    };
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. Each
    // element is pushed again as a closing step beneath its children: an svg holding one g gives
    // `<svg ...><g></g></svg>`.
    std::vector<Step> stack{{&svg, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const ReaderNode& node = *step.node;
        if (step.close) {
            out += QLatin1String("</") + node.name() + u'>';
            continue;
        }
        if (node.isText()) {
            out += escaped(node.text());
            continue;
        }
        out += u'<' + node.name();
        for (const auto& [name, value] : node.attributes()) {
            out += u' ' + name + QLatin1String("=\"") + escaped(value) + u'"';
        }
        if (&node == &svg) {
            // Added just where missing, because a repeated attribute would make the XML malformed.
            if (!node.attribute(u"xmlns")) {
                out += QLatin1String(" xmlns=\"http://www.w3.org/2000/svg\"");
            }
            if (!node.attribute(u"xmlns:xlink")) {
                out += QLatin1String(" xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
            }
        }
        out += u'>';
        stack.push_back({&node, true});
        const auto& children = node.children();
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back({*child, false});
        }
    }
    return out;
}
