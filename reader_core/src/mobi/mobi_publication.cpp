/*
 * Presents a MOBI book as a publication of numbered sections, while a worker does the reading and
 * answers named requests. open asks for the manifest, builds metadata, sections and contents from
 * it, and for versions below 8 derives contents from links in the book's own text. resolve turns
 * locations in several notations into a section and a point, and locationFor makes a CFI for the
 * way back. Sections pass through loadSection, which shares a small document cache and a table of
 * running loads with fetch. After close, loading, resolving and making locations fail.
 */
#include "reader_core/src/mobi/mobi_publication.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/location/document_cfi.h"
#include "reader_core/src/publication/publication_link.h"

#include <QRegularExpression>

namespace {
constexpr size_t kDocumentLimit = 4;
const QString kClosed = QStringLiteral("MOBI publication is closed");

QString unescape(const QString& text)
{
    // In HTML the content of a textarea has its character references decoded while tags stay plain
    // text, so "Q &amp; A" becomes "Q & A".
    const ReaderDocumentPtr document = ReaderDocument::parse(QStringLiteral("<textarea>") + text + QStringLiteral("</textarea>"),
                                                             QString(), QStringLiteral("text/html"));
    const ReaderNode* body = document->body();
    return (body ? body : &document->root())->textContent();
}

PublicationTocItem tocItem(const QVariantMap& map)
{
    PublicationTocItem item;
    item.id = map.value(QStringLiteral("id")).toString();
    item.label = unescape(map.value(QStringLiteral("label")).toString());
    item.href = PublicationLink::raw(map.value(QStringLiteral("href")).toString());
    for (const QVariant& child : map.value(QStringLiteral("children")).toList())
        item.children.append(tocItem(child.toMap()));
    return item;
}

const ReaderNode* bodyOrRoot(const ReaderDocument& document)
{
    const ReaderNode* body = document.body();
    return body ? body : &document.root();
}

const ReaderNode* firstWithAttribute(const ReaderNode& node, const QString& name, const QString& value)
{
    if (node.isElement() && node.attribute(name) == value)
        return &node;
    for (const ReaderNode* below : node.descendants())
        if (below->isElement() && below->attribute(name) == value)
            return below;
    return nullptr;
}

QList<const ReaderNode*> collect(const ReaderNode& node, const QString& localName)
{
    QList<const ReaderNode*> out;
    if (node.isElement() && node.localName() == localName)
        out.append(&node);
    for (const ReaderNode* below : node.elementsNamed(localName))
        out.append(below);
    return out;
}

struct LegacyEntry {
    QVariantMap map;
    // Indexes into the entry list rather than pointers, since that list grows while the tree is
    // built.
    QList<int> children;
    // 1 for a top-level entry.
    int nesting = 1;
};
}

QCoro::Task<std::shared_ptr<MobiPublication>> MobiPublication::open(QString path)
{
    std::shared_ptr<MobiPublication> publication(new MobiPublication());
    publication->worker_ = co_await detail::MobiWorker::open(path);
    // C++ does not allow co_await inside a catch block, so the exception is kept, the publication
    // is closed below, and then the exception is thrown again.
    std::exception_ptr failure;
    try {
        const QVariantMap manifest = (co_await publication->worker_->request(QStringLiteral("manifest"))).toMap();
        if (manifest.value(QStringLiteral("resources")).typeId() != QMetaType::QVariantMap)
            throw FormatError(QStringLiteral("Invalid MOBI manifest"));
        publication->build(manifest);
        // This has to follow build, which sets the version and fills the section list that
        // loadSection checks.
        if (publication->version_ < 8)
            co_await publication->loadLegacyToc();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await publication->close();
        std::rethrow_exception(failure);
    }
    co_return publication;
}

void MobiPublication::build(const QVariantMap& manifest)
{
    QStringList authors;
    for (const QString& author : manifest.value(QStringLiteral("authors")).toStringList())
        authors.append(unescape(author));
    // EXTH 527 as the book declares it: "rtl" turns the pages the other way. The worker
    // says "ltr" for a book without the record too, so only "rtl" is a declaration.
    std::optional<QString> direction;
    if (manifest.value(QStringLiteral("direction")).toString() == QLatin1String("rtl"))
        direction = QStringLiteral("rtl");
    metadata_.emplace(unescape(manifest.value(QStringLiteral("title")).toString()), authors,
                      manifest.value(QStringLiteral("identifier")).toString(),
                      unescape(manifest.value(QStringLiteral("description")).toString()), std::move(direction),
                      QMap<QString, QString>{{QStringLiteral("layout"), manifest.value(QStringLiteral("fixed")).toBool()
                                                                            ? QStringLiteral("pre-paginated")
                                                                            : QStringLiteral("reflowable")}});
    version_ = manifest.value(QStringLiteral("version")).toInt();
    const QVariantList sections = manifest.value(QStringLiteral("sections")).toList();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const QVariantMap entry = sections.at(i).toMap();
        PublicationSection section;
        section.idref = QString::number(i);
        section.resource.path = QStringLiteral("mobi/") + QString::number(i);
        section.resource.mediaType = version_ < 8 ? QStringLiteral("text/html") : QStringLiteral("application/xhtml+xml");
        section.resource.size = entry.value(QStringLiteral("size")).toLongLong();
        // Section 0 gets the CFI base /6/2 and section 3 gets /6/8; cfiSection does the reverse.
        section.baseCfi = EpubCfi(CfiPath{CfiPart{CfiStep(6), CfiStep(int(2 * i + 2))}});
        section.linear = entry.value(QStringLiteral("linear")).toBool();
        sections_.append(section);
    }
    for (const QVariant& item : manifest.value(QStringLiteral("toc")).toList())
        toc_.append(tocItem(item.toMap()));
}

// Builds the contents of an older book from a page of links: a toc reference in the first section
// names the page, and the indentation of the links there gives the nesting. Without such a
// reference the contents stay as build left them.
QCoro::Task<> MobiPublication::loadLegacyToc()
{
    if (sections_.isEmpty())
        co_return;
    const ReaderDocumentPtr first = co_await loadSection(0);
    const QList<const ReaderNode*> references = collect(first->root(), QStringLiteral("reference"));
    std::optional<QString> filepos;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const ReaderNode* reference : references) {
        // The type may hold several words, so "toc text" matches too.
        if (reference->attribute(u"type").value_or(QString()).split(space).contains(QStringLiteral("toc"))) {
            filepos = reference->attribute(u"filepos");
            break;
        }
    }
    if (!filepos)
        co_return;
    const PublicationPosition position = co_await resolve(QStringLiteral("filepos:") + *filepos);
    const ReaderDocumentPtr page = co_await loadSection(position.start.section);

    // The links are raw pointers into page, so page has to stay alive until the loop ends. They
    // come from the whole section, including any that stand before the toc position.
    const QList<const ReaderNode*> links = collect(page->root(), QStringLiteral("a"));
    std::vector<LegacyEntry> entries;
    QList<int> top;
    int previousLevel = 0;
    double previousDepth = 0.0;
    int previous = -1;
    QHash<double, int> levelOfDepth;
    QHash<int, int> parentOfLevel;
    for (const ReaderNode* link : links) {
        const auto value = link->attribute(u"filepos");
        if (!value)
            continue;
        // Indentation is summed over the ancestors: a link in a paragraph inside a blockquote has
        // 3.5. Sums of 1.5 and 2.0 are exact in a double, so equal indentation gives equal keys in
        // levelOfDepth.
        double depth = 0.0;
        for (const ReaderNode* up = link->parent(); up; up = up->parent()) {
            if (up->localName() == QLatin1String("p"))
                depth += 1.5;
            else if (up->localName() == QLatin1String("blockquote"))
                depth += 2.0;
        }
        // Links of depth 0, 2, 4, 0 get levels 0, 1, 2, 0. When the indentation shrinks to a depth
        // not met before, as in 0, 4, 2, the link steps back one level, here to 0.
        int level = previousLevel;
        // Past the contents depth limit a deeper link stays a sibling.
        if (depth > previousDepth
            && (previous < 0 || entries[size_t(previous)].nesting < PublicationTocItem::depthLimit))
            level = previousLevel + 1;
        else if (depth < previousDepth)
            level = levelOfDepth.contains(depth) ? levelOfDepth.value(depth) : std::max(0, previousLevel - 1);
        const int index = int(entries.size());
        entries.push_back({QVariantMap{{QStringLiteral("id"), *value},
                                       {QStringLiteral("label"), link->textContent().trimmed()},
                                       {QStringLiteral("href"), QStringLiteral("filepos:") + *value}},
                           {}});
        // A deeper link hangs under the one before it, which becomes the parent for that level, so
        // later links on the same level join it. The first link has nothing before it and goes to
        // the top even when indented.
        if (level > previousLevel && previous >= 0) {
            entries[size_t(previous)].children.append(index);
            entries.back().nesting = entries[size_t(previous)].nesting + 1;
            parentOfLevel.insert(level, previous);
        } else if (parentOfLevel.contains(level)) {
            entries[size_t(parentOfLevel.value(level))].children.append(index);
            entries.back().nesting = entries[size_t(parentOfLevel.value(level))].nesting + 1;
        } else {
            top.append(index);
        }
        levelOfDepth.insert(depth, level);
        previous = index;
        previousLevel = level;
        previousDepth = depth;
    }
    std::function<QVariantMap(int)> toMap = [&](int index) {
        QVariantMap map = entries[size_t(index)].map;
        QVariantList children;
        for (int child : entries[size_t(index)].children)
            children.append(toMap(child));
        map.insert(QStringLiteral("children"), children);
        return map;
    };
    for (int index : top)
        toc_.append(tocItem(toMap(index)));
}

void MobiPublication::requireOpen() const
{
    if (closed_)
        throw StateError(kClosed);
}

// Drops just the cached copy; a load still running for the section can put its document in the
// cache afterwards.
void MobiPublication::releaseSection(int index)
{
    for (auto it = documents_.begin(); it != documents_.end();) {
        if (it->first == index) {
            ReaderDocumentPtr dropped = std::move(it->second);
            it = documents_.erase(it);
            releaseDocumentAside(std::move(dropped));
        } else {
            ++it;
        }
    }
}

QCoro::Task<ReaderDocumentPtr> MobiPublication::loadSection(int index)
{
    requireOpen();
    if (index < 0 || index >= sections_.size())
        throw RangeError(QStringLiteral("Invalid MOBI section: %1").arg(index));
    // The list runs from least to most recently used, and a hit moves to the back. With 0, 1, 2, 3
    // cached, reading 0 gives 1, 2, 3, 0, and loading 4 then drops 1.
    for (auto it = documents_.begin(); it != documents_.end(); ++it) {
        if (it->first == index) {
            auto entry = std::move(*it);
            documents_.erase(it);
            documents_.push_back(entry);
            co_return std::move(entry.second);
        }
    }
    // Callers that ask for the same section while it loads share one request.
    if (!loading_.contains(index))
        loading_.insert(index, share(fetch(index)));
    // Copied out of the table because fetch removes the entry before it delivers the result.
    SharedFuture<ReaderDocumentPtr> future = loading_.value(index);
    co_return co_await future;
}

QCoro::Task<ReaderDocumentPtr> MobiPublication::fetch(int index)
{
    QVariant value;
    std::exception_ptr failure;
    std::optional<QString> unreadable;
    try {
        value = co_await worker_->request(QStringLiteral("document"), index);
    } catch (const FormatError& error) {
        // One section too large or broken to read leaves the others readable.
        unreadable = error.message();
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed before the throws below, so that the next call can try a failed load again.
    loading_.remove(index);
    // The book may have been closed during the await; stopping here keeps the cleared cache empty.
    if (closed_ && !failure)
        throw StateError(QStringLiteral("MOBI publication closed during load"));
    if (failure)
        std::rethrow_exception(failure);
    const ReaderDocumentPtr document =
        unreadable ? unreadableSection(sections_.at(index).resource.path, *unreadable) : value.value<ReaderDocumentPtr>();
    if (!document)
        throw FormatError(QStringLiteral("Invalid MOBI document reply"));
    documents_.emplace_back(index, document);
    while (documents_.size() > kDocumentLimit) {
        ReaderDocumentPtr dropped = std::move(documents_.front().second);
        documents_.erase(documents_.begin());
        releaseDocumentAside(std::move(dropped));
    }
    co_return document;
}

QCoro::Task<QByteArray> MobiPublication::readResource(QString path)
{
    const QVariant value = co_await worker_->request(QStringLiteral("resource"), path);
    if (value.typeId() != QMetaType::QByteArray)
        throw FormatError(QStringLiteral("Invalid MOBI resource reply"), path);
    co_return value.toByteArray();
}

// Accepts just a first part of two steps, 6 and then an even number from 2 up: /6/8 gives 8 / 2 -
// 1 = 3. The result is not compared with the section count here; the callers see to that.
int MobiPublication::cfiSection(const EpubCfi& cfi) const
{
    const CfiPart& spine = cfi.path().first();
    if (spine.size() != 2 || spine.at(0).index() != 6 || spine.at(1).index() < 2 || spine.at(1).index() % 2 != 0)
        throw FormatError(QStringLiteral("Invalid MOBI CFI section"));
    return spine.at(1).index() / 2 - 1;
}

// Takes a CFI, "mobi/N" with an optional fragment, or another notation such as "filepos:", which
// the worker translates into a section plus an attribute and value to look for. Except for a CFI
// that reaches inside a section, the position starts and ends at the same point.
QCoro::Task<PublicationPosition> MobiPublication::resolve(QString location)
{
    requireOpen();
    if (location.startsWith(QLatin1String("epubcfi("))) {
        // A range (a highlight, a note) resolves to the range it names; its start tells
        // the section.
        const EpubCfi cfi = EpubCfi::parse(location);
        const EpubCfi start = cfi.collapse();
        const int section = cfiSection(start);
        const ReaderDocumentPtr document = co_await loadSection(section);
        // A CFI with the section part alone names no place inside it, so it means the start of the
        // body.
        if (start.path().size() == 1) {
            const SourcePoint point(bodyOrRoot(*document), 0);
            co_return PublicationPosition{{section, point, document}, {section, point, document}};
        }
        co_return PublicationPosition::inSection(section, DocumentCfi::resolve(*document, cfi), document);
    }
    const ReaderNode* node = nullptr;
    int section = 0;
    ReaderDocumentPtr document;
    if (location.startsWith(QLatin1String("mobi/"))) {
        const PublicationLink link = PublicationLink::resolve(QString(), location);
        bool ok = false;
        section = link.path.mid(5).toInt(&ok);
        if (!ok)
            throw FormatError(QStringLiteral("Missing MOBI fragment"), location);
        document = co_await loadSection(section);
        node = link.fragment.isEmpty() ? bodyOrRoot(*document) : document->resolveFragment(link.fragment);
        if (!node)
            throw FormatError(QStringLiteral("Missing MOBI fragment"), location);
    } else {
        const QVariantMap target = (co_await worker_->request(QStringLiteral("target"), location)).toMap();
        section = target.value(QStringLiteral("section")).toInt();
        document = co_await loadSection(section);
        node = firstWithAttribute(document->root(), target.value(QStringLiteral("attribute")).toString(),
                                  target.value(QStringLiteral("value")).toString());
        if (!node)
            throw FormatError(QStringLiteral("Missing Kindle source anchor"), location);
    }
    const SourcePoint point(node, 0);
    co_return PublicationPosition{{section, point, document}, {section, point, document}};
}

QString MobiPublication::locationFor(int section, const SourceRange& range) const
{
    requireOpen();
    if (section < 0 || section >= sections_.size())
        throw RangeError(QStringLiteral("Invalid MOBI section: %1").arg(section));
    const ReaderDocument* document = ReaderDocument::ownerOf(range.start().node());
    // Compared by path rather than by object, so a range from an earlier load of the same section
    // is accepted too.
    if (!document || document->path() != sections_.at(section).resource.path)
        throw ArgumentError(QStringLiteral("Location does not belong to the requested MOBI section"));
    return sections_.at(section).baseCfi->append(DocumentCfi::fromRange(*document, range)).toString();
}

// For a CFI, "kindle:pos:" or "filepos:" location this finds the section without loading its
// document, so the bounds that loadSection would check are checked here. Both numbers of the pair
// are then the same section. Other notations go to the base class.
QCoro::Task<std::pair<int, int>> MobiPublication::sectionRange(QString location)
{
    if (location.startsWith(QLatin1String("epubcfi("))) {
        const int section = cfiSection(EpubCfi::parse(location).collapse());
        if (section < 0 || section >= sections_.size())
            throw RangeError(QStringLiteral("Invalid MOBI section: %1").arg(section));
        co_return std::pair<int, int>{section, section};
    }
    if (location.startsWith(QLatin1String("kindle:pos:")) || location.startsWith(QLatin1String("filepos:"))) {
        const QVariantMap target = (co_await worker_->request(QStringLiteral("target"), location)).toMap();
        const int section = target.value(QStringLiteral("section")).toInt();
        if (section < 0 || section >= sections_.size())
            throw RangeError(QStringLiteral("Invalid MOBI section: %1").arg(section));
        co_return std::pair<int, int>{section, section};
    }
    co_return co_await ReaderPublication::sectionRange(location);
}

QCoro::Task<QVariantMap> MobiPublication::sourceProgressFor(QStringList positions)
{
    // A reply that is not a map comes out as an empty map.
    const QVariant value = co_await worker_->request(QStringLiteral("sourceProgress"), positions);
    co_return QVariantMap(value.toMap());
}

QCoro::Task<> MobiPublication::close()
{
    if (closed_)
        co_return;
    // Set before the await, so a second call returns at once, without waiting for the worker, and
    // a load that wakes up meanwhile sees it and fails.
    closed_ = true;
    documents_.clear();
    if (worker_)
        co_await worker_->close();
}

// Lists the least recently used section first, the order in which fetch would drop them.
QList<int> MobiPublication::cachedSections() const
{
    QList<int> numbers;
    for (const auto& entry : documents_)
        numbers.append(entry.first);
    return numbers;
}
