/*
 * Keeps a MOBI book on its own thread and lets the owning side await answers from it. A request
 * travels as a map of operation and argument; runMobiWorker carries it out on the one open book
 * and replies with a value or a captured exception, which MobiWorker::request returns or rethrows.
 * For a section, the worker parses the markup and SectionPreparer copies the tree with its Kindle
 * references rewritten. Except for close, operations on the book need a successful open first.
 * Once the channel is gone or closed, the stored failure text answers each later request.
 */
#include "reader_core/src/mobi/mobi_worker.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/mobi/mobi_book.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const QString kClosed = QStringLiteral("MOBI worker is closed");
const QString kExited = QStringLiteral("MOBI worker exited");

// Text that does not parse as a number is kept as it stands, so "abc" gives "kindle:embed:abc" and
// not an error.
QString kindleEmbed(const QString& decimal)
{
    bool ok = false;
    const quint64 value = decimal.trimmed().toULongLong(&ok);
    return QStringLiteral("kindle:embed:") + (ok ? mobiBase32(value) : decimal);
}

// An inlined SVG is copied into the section once per use, so a chain of SVGs that each use
// the next one several times would grow without bound.
constexpr qsizetype kInlinedSvgNodeLimit = 1'000'000;

bool hasImageDescendant(const ReaderNode& node)
{
    for (const ReaderNode* below : node.descendants())
        if (below->isElement() && below->localName() == QLatin1String("image"))
            return true;
    return false;
}

ReaderNode::Attributes rewrittenAttributes(const ReaderNode& node)
{
    ReaderNode::Attributes attributes = node.attributes();
    // Replaces the first attribute of that name or appends a new one, so a src already present is
    // overridden and not doubled.
    auto set = [&attributes](const QString& name, const QString& value) {
        for (auto& attribute : attributes) {
            if (attribute.first == name) {
                attribute.second = value;
                return;
            }
        }
        attributes.append({name, value});
    };
    if (node.localName() == QLatin1String("img"))
        if (auto recindex = node.attribute(u"recindex"))
            set(QStringLiteral("src"), kindleEmbed(*recindex));
    // Runs after the recindex step, so an img carrying both attributes ends up with the
    // mediarecindex target.
    if (auto media = node.attribute(u"mediarecindex"))
        set(QStringLiteral("src"), kindleEmbed(*media));
    if (auto filepos = node.attribute(u"filepos"))
        set(QStringLiteral("href"), QStringLiteral("filepos:") + *filepos);
    return attributes;
}

// The Kindle SVG an "img" stands for, when that SVG holds images of its own and so has to
// be copied into the section for them to resolve.
std::optional<QString> inlinedSvg(const ReaderNode& node, const ReaderNode::Attributes& attributes)
{
    if (node.localName() != QLatin1String("img"))
        return std::nullopt;
    // Looks at the rewritten attributes, not the node's own, so a src that came from recindex is
    // judged too.
    QString src;
    for (const auto& attribute : attributes)
        if (attribute.first == QLatin1String("src"))
            src = attribute.second;
    if (src.startsWith(QLatin1String("kindle:")) && src.contains(QLatin1String("mime=image/svg+xml")))
        return src;
    return std::nullopt;
}

// Copies a section's tree with Kindle references rewritten, post-order over an explicit
// stack: a hostile book nests as deep as it likes.
class SectionPreparer {
public:
    explicit SectionPreparer(MobiBook& book) : book_(book) {}

    // Each element waits on the stack until its last child is built, then becomes a child of the
    // frame below it. For a p holding text and a b, the text is attached first, then the finished
    // b, then p itself is built.
    std::unique_ptr<ReaderNode> run(const ReaderNode& root)
    {
        // A root that is plain text pushes no frame, so there is nothing to loop over.
        if (auto leaf = enter(root, 0))
            return leaf;
        while (true) {
            // The reference holds only until enter is called: a push there can move the frames.
            // That is why next is advanced before the call and the leaf goes in through
            // stack_.back() after it.
            Frame& top = stack_.back();
            if (top.next < top.node->children().size()) {
                const ReaderNode* child = top.node->children()[top.next++];
                if (auto leaf = enter(*child, top.svgDepth))
                    stack_.back().children.push_back(std::move(leaf));
                continue;
            }
            auto done = ReaderNode::element(top.node->name(), std::move(top.children), top.node->namespaceUri(),
                                            std::move(top.attributes));
            // Popped only after the node has been read, since the frame may hold the last
            // reference to the SVG tree that node belongs to.
            stack_.pop_back();
            if (stack_.empty())
                return done;
            stack_.back().children.push_back(std::move(done));
        }
    }

private:
    struct Frame {
        const ReaderNode* node;
        ReaderNode::Attributes attributes;
        ReaderNode::Children children;
        size_t next;
        // How many entries of svgChain_ the subtree sits inside.
        size_t svgDepth;
        // Keeps an inlined SVG's tree alive while it is copied.
        ReaderDocumentPtr svg;
    };

    // A text node comes back finished; an element is pushed and nullptr returned.
    std::unique_ptr<ReaderNode> enter(const ReaderNode& start, size_t svgDepth)
    {
        // Cuts off SVGs whose subtrees are finished. Two sibling images may therefore use the same
        // SVG; only one nested inside itself is still found in the chain and counts as a cycle.
        svgChain_.resize(svgDepth);
        const ReaderNode* node = &start;
        ReaderDocumentPtr svg;
        // Goes round again when an img is swapped for an SVG root, so that root gets its own
        // attributes rewritten before it is pushed.
        while (true) {
            if (node->isText())
                return ReaderNode::text(node->text());
            ReaderNode::Attributes attributes = rewrittenAttributes(*node);
            if (const auto src = inlinedSvg(*node, attributes)) {
                if (std::find(svgChain_.begin(), svgChain_.end(), *src) != svgChain_.end())
                    throw FormatError(QStringLiteral("Cyclic Kindle SVG resource"));
                const QString svgText = book_.container().header().decode(book_.resource(*src));
                ReaderDocumentPtr parsed = ReaderDocument::parse(svgText, *src, QStringLiteral("image/svg+xml"));
                if (hasImageDescendant(parsed->root())) {
                    // The total runs over the whole section and counts each copy. An SVG of
                    // 300,000 nodes passes three times at 900,000 and throws on the fourth use at
                    // 1,200,000. SVGs without inner images stay references and add nothing.
                    inlinedNodes_ += qsizetype(parsed->nodes().size());
                    if (inlinedNodes_ > kInlinedSvgNodeLimit)
                        throw FormatError(QStringLiteral("Kindle SVG resources are too large"));
                    svgChain_.push_back(*src);
                    ++svgDepth;
                    // The node pointer set next points into this document, so the document has to
                    // be held until the frame takes it over.
                    svg = std::move(parsed);
                    node = &svg->root();
                    continue;
                }
            }
            // After a swap, this is the SVG root and not the img, so the img's own attributes do
            // not reach the copy.
            stack_.push_back({node, std::move(attributes), {}, 0, svgDepth, std::move(svg)});
            return nullptr;
        }
    }

    MobiBook& book_;
    std::vector<Frame> stack_;
    std::vector<QString> svgChain_;
    qsizetype inlinedNodes_ = 0;
};

} // namespace

ReaderDocumentPtr mobiDocument(MobiBook& book, int section)
{
    const QString text = book.sectionText(section);
    const QString path = QStringLiteral("mobi/") + QString::number(section);
    ReaderDocumentPtr parsed;
    // PalmDoc books and versions below 8 go straight to the HTML parser; from version 8 on, HTML
    // is only the fallback.
    if (book.container().header().palmDoc() || book.container().header().version() < 8) {
        parsed = ReaderDocument::parse(text, path, QStringLiteral("text/html"));
    } else {
        // A FormatError is swallowed because the HTML parse below takes over. A root without a
        // namespace counts as a failed parse as well.
        try {
            parsed = ReaderDocument::parse(text, path);
        } catch (const FormatError&) {
        }
        if (!parsed || parsed->root().namespaceUri().isEmpty())
            parsed = ReaderDocument::parse(text, path, QStringLiteral("text/html"));
    }
    return std::make_shared<const ReaderDocument>(path, SectionPreparer(book).run(parsed->root()));
}

// The start message is ignored; the path to open arrives as an ordinary "open" request.
void runMobiWorker(WorkerPort& port, WorkerMessage)
{
    std::unique_ptr<MobiBook> book;
    auto requireBook = [&book]() -> MobiBook& {
        if (!book)
            throw StateError(QStringLiteral("MOBI book is not open"));
        return *book;
    };
    while (auto message = port.receive()) {
        const QVariantMap request = message->toMap();
        const QString operation = request.value(QStringLiteral("operation")).toString();
        const QVariant argument = request.value(QStringLiteral("argument"));
        // The id is copied before the work starts, so error replies carry it too.
        QVariantMap reply{{QStringLiteral("id"), request.value(QStringLiteral("id"))}};
        bool stop = false;
        try {
            QVariant value;
            if (operation == QLatin1String("open")) {
                // One book at a time: a second open closes the first before its replacement is
                // read.
                if (book)
                    book->close();
                book = MobiBook::open(argument.toString());
            } else if (operation == QLatin1String("manifest")) {
                value = requireBook().manifest();
            } else if (operation == QLatin1String("document")) {
                value = QVariant::fromValue(mobiDocument(requireBook(), argument.toInt()));
            } else if (operation == QLatin1String("resource")) {
                value = requireBook().resource(argument.toString());
            } else if (operation == QLatin1String("target")) {
                value = requireBook().target(argument.toString());
            } else if (operation == QLatin1String("sourceProgress")) {
                value = requireBook().sourceProgress(argument.toStringList());
            } else if (operation == QLatin1String("close")) {
                if (book)
                    book->close();
                // Only sets a flag, because the closing side is still waiting for the reply sent
                // below.
                stop = true;
            } else {
                throw StateError(QStringLiteral("Unknown MOBI worker operation"));
            }
            reply.insert(QStringLiteral("value"), value);
        } catch (const std::exception& error) {
            // The error itself crosses, so the owner throws the same kind and text once.
            reply.insert(QStringLiteral("error"), errorText(error));
            // A failed request is answered and the loop goes on, so one broken section does not
            // end the worker.
            reply.insert(QStringLiteral("exception"), QVariant::fromValue(std::current_exception()));
        }
        port.send(reply);
        if (stop)
            break;
    }
    // Also covers the loop ending because the port has no more messages, when no close request was
    // served.
    if (book)
        book->close();
}

namespace detail {

QCoro::Task<std::unique_ptr<MobiWorker>> MobiWorker::open(QString path)
{
    std::unique_ptr<MobiWorker> worker(new MobiWorker());
    worker->channel_ = std::make_unique<WorkerRequestChannel>(
        WorkerThread::start(runMobiWorker, QStringLiteral("mobi-book"), QVariantList{QVariant(), path}));
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block. The worker is then closed before the caller sees the error.
    std::exception_ptr failure;
    try {
        co_await worker->request(QStringLiteral("open"), path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await worker->close();
        std::rethrow_exception(failure);
    }
    co_return worker;
}

// Terminates without asking the book to close first; await close() for an orderly end.
MobiWorker::~MobiWorker()
{
    if (channel_)
        channel_->terminate();
}

void MobiWorker::fail(const QString& message)
{
    // The first reason stays, so a close after a crash does not hide why the worker went away.
    if (!failure_)
        failure_ = message;
}

QCoro::Task<QVariant> MobiWorker::request(QString operation, QVariant argument)
{
    if (failure_)
        throw StateError(*failure_);
    // The close operation is let through because close() sets closed_ before it sends that
    // request.
    if (closed_ && operation != QLatin1String("close"))
        throw StateError(kClosed);
    QVariantMap message{{QStringLiteral("operation"), operation}, {QStringLiteral("argument"), argument}};
    QVariantMap reply;
    try {
        reply = co_await channel_->request(std::move(message));
    } catch (const WorkerGoneError& gone) {
        // Losing the worker is permanent: the reason is stored and later requests throw it without
        // touching the channel.
        fail(gone.reason() == QLatin1String("Worker ended") ? kExited : gone.reason());
        throw StateError(*failure_);
    }
    // An error reply concerns this request alone and leaves failure_ unset, so the next request is
    // still sent.
    if (reply.contains(QStringLiteral("error")))
        rethrowWorkerError(reply);
    co_return reply.value(QStringLiteral("value"));
}

QCoro::Task<> MobiWorker::close()
{
    if (closed_)
        co_return;
    // Set before the first suspension, so a second call made meanwhile returns at once, without
    // waiting for the first to finish.
    closed_ = true;
    std::exception_ptr failure;
    if (!failure_ && channel_ && channel_->isOpen()) {
        try {
            co_await request(QStringLiteral("close"));
        } catch (...) {
            // Held back so that the channel is terminated and the closed state recorded even when
            // the book fails to close.
            failure = std::current_exception();
        }
    }
    if (channel_)
        channel_->terminate();
    fail(kClosed);
    if (failure)
        std::rethrow_exception(failure);
}

}
