#include "reader_core/src/mobi/mobi_worker.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/mobi/mobi_book.h"

#include <QSet>

namespace {

const QString kClosed = QStringLiteral("MOBI worker is closed");
const QString kExited = QStringLiteral("MOBI worker exited");

QString kindleEmbed(const QString& decimal)
{
    bool ok = false;
    const quint64 value = decimal.trimmed().toULongLong(&ok);
    return QStringLiteral("kindle:embed:") + (ok ? mobiBase32(value) : decimal);
}

bool hasImageDescendant(const ReaderNode& node)
{
    for (const ReaderNode* child : node.children())
        if (child->isElement() && (child->localName() == QLatin1String("image") || hasImageDescendant(*child)))
            return true;
    return false;
}

std::unique_ptr<ReaderNode> prepare(MobiBook& book, const ReaderNode& node, const QSet<QString>& svgInUse)
{
    if (node.isText())
        return ReaderNode::text(node.text());
    ReaderNode::Attributes attributes = node.attributes();
    auto set = [&attributes](const QString& name, const QString& value) {
        for (auto& attribute : attributes) {
            if (attribute.first == name) {
                attribute.second = value;
                return;
            }
        }
        attributes.append({name, value});
    };
    const bool img = node.localName() == QLatin1String("img");
    if (img)
        if (auto recindex = node.attribute(u"recindex"))
            set(QStringLiteral("src"), kindleEmbed(*recindex));
    if (auto media = node.attribute(u"mediarecindex"))
        set(QStringLiteral("src"), kindleEmbed(*media));
    if (auto filepos = node.attribute(u"filepos"))
        set(QStringLiteral("href"), QStringLiteral("filepos:") + *filepos);
    if (img) {
        QString src;
        for (const auto& attribute : attributes)
            if (attribute.first == QLatin1String("src"))
                src = attribute.second;
        if (src.startsWith(QLatin1String("kindle:")) && src.contains(QLatin1String("mime=image/svg+xml"))) {
            if (svgInUse.contains(src))
                throw FormatError(QStringLiteral("Cyclic Kindle SVG resource"));
            const QString svgText = book.container().header().decode(book.resource(src));
            const ReaderDocumentPtr svg = ReaderDocument::parse(svgText, src, QStringLiteral("image/svg+xml"));
            if (hasImageDescendant(svg->root())) {
                QSet<QString> inner = svgInUse;
                inner.insert(src);
                return prepare(book, svg->root(), inner);
            }
        }
    }
    ReaderNode::Children children;
    for (const ReaderNode* child : node.children())
        children.push_back(prepare(book, *child, svgInUse));
    return ReaderNode::element(node.name(), std::move(children), node.namespaceUri(), std::move(attributes));
}

} // namespace

ReaderDocumentPtr mobiDocument(MobiBook& book, int section)
{
    const QString text = book.sectionText(section);
    const QString path = QStringLiteral("mobi/") + QString::number(section);
    ReaderDocumentPtr parsed;
    if (book.container().header().palmDoc() || book.container().header().version() < 8) {
        parsed = ReaderDocument::parse(text, path, QStringLiteral("text/html"));
    } else {
        try {
            parsed = ReaderDocument::parse(text, path);
        } catch (const FormatError&) {
        }
        if (!parsed || parsed->root().namespaceUri().isEmpty())
            parsed = ReaderDocument::parse(text, path, QStringLiteral("text/html"));
    }
    return std::make_shared<const ReaderDocument>(path, prepare(book, parsed->root(), {}));
}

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
        QVariantMap reply{{QStringLiteral("id"), request.value(QStringLiteral("id"))}};
        bool stop = false;
        try {
            QVariant value;
            if (operation == QLatin1String("open")) {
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
                stop = true;
            } else {
                throw StateError(QStringLiteral("Unknown MOBI worker operation"));
            }
            reply.insert(QStringLiteral("value"), value);
        } catch (const std::exception& error) {
            reply.insert(QStringLiteral("error"), errorText(error));
            reply.insert(QStringLiteral("unsupported"), dynamic_cast<const UnsupportedError*>(&error) != nullptr);
        }
        port.send(reply);
        if (stop)
            break;
    }
    if (book)
        book->close();
}

namespace detail {

QCoro::Task<std::unique_ptr<MobiWorker>> MobiWorker::open(QString path)
{
    std::unique_ptr<MobiWorker> worker(new MobiWorker());
    worker->channel_ = std::make_unique<WorkerRequestChannel>(
        WorkerThread::start(runMobiWorker, QStringLiteral("mobi-book"), QVariantList{QVariant(), path}));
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

MobiWorker::~MobiWorker()
{
    if (channel_)
        channel_->terminate();
}

void MobiWorker::fail(const QString& message)
{
    if (!failure_)
        failure_ = message;
}

QCoro::Task<QVariant> MobiWorker::request(QString operation, QVariant argument)
{
    if (failure_)
        throw StateError(*failure_);
    if (closed_ && operation != QLatin1String("close"))
        throw StateError(kClosed);
    QVariantMap message{{QStringLiteral("operation"), operation}, {QStringLiteral("argument"), argument}};
    QVariantMap reply;
    try {
        reply = co_await channel_->request(std::move(message));
    } catch (const WorkerGoneError& gone) {
        fail(gone.reason() == QLatin1String("Worker ended") ? kExited : gone.reason());
        throw StateError(*failure_);
    }
    if (reply.contains(QStringLiteral("error"))) {
        const QString text = reply.value(QStringLiteral("error")).toString();
        if (reply.value(QStringLiteral("unsupported")).toBool())
            throw UnsupportedError(text);
        throw FormatError(text);
    }
    co_return reply.value(QStringLiteral("value"));
}

QCoro::Task<> MobiWorker::close()
{
    if (closed_)
        co_return;
    closed_ = true;
    std::exception_ptr failure;
    if (!failure_ && channel_ && channel_->isOpen()) {
        try {
            co_await request(QStringLiteral("close"));
        } catch (...) {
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
