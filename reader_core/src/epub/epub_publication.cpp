/*
 * Turns an EPUB archive into a navigable book. Opening reads container, package, manifest, spine,
 * encryption list and contents in that order, because later steps look up what earlier ones
 * stored. Afterwards sections are parsed on demand, kept in a small cache ordered by last use, and
 * a section already being parsed is shared between its callers. Resource reads by path undo two
 * kinds of masking whose key comes from the book identifier. Locations, written as CFIs or as path
 * links, resolve to a section and a point in its tree, and locationFor makes the CFI for the way
 * back. The closed flag is tested when a load starts and again when its parse ends.
 */
#include "reader_core/src/epub/epub_publication.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/epub/epub_document_parser.h"
#include "reader_core/src/epub/zip_publication_resources.h"
#include "reader_core/src/location/document_cfi.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace {

const QString kXhtml = QStringLiteral("application/xhtml+xml");
const QString kXml = QStringLiteral("application/xml");
const QString kOpsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");
// These two algorithms are the ones readResource can undo; a path listed with a different one
// makes it throw UnsupportedError.
const QString kIdpfObfuscation = QStringLiteral("http://www.idpf.org/2008/embedding");
const QString kAdobeObfuscation = QStringLiteral("http://ns.adobe.com/pdf/enc#RC");

// An absent attribute and a blank one both give an empty list, so callers can test contains()
// without checking for the attribute first.
QStringList tokens(const std::optional<QString>& text)
{
    return text ? text->split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts) : QStringList();
}

QString trimmedText(const ReaderNode* node)
{
    return node ? node->textContent().trimmed() : QString();
}

// Documents without a body fall back to their root element, so a caller always has a node to point
// at.
const ReaderNode* bodyOrRoot(const ReaderDocument& document)
{
    const ReaderNode* body = document.body();
    return body ? body : &document.root();
}

// Reads one ol level and recurses into nested ones. An item without an id is named by its parent's
// id and its position among the kept entries: the first top item becomes "0" and its second child
// "0.1". Each returned item has a link, its own or one borrowed from its first child.
QList<PublicationTocItem> navigationList(const ReaderNode* list, const QString& navPath, const QString& prefix,
                                        int depth = 1)
{
    // Top-level entries are depth 1. The test comes before any work, so it bounds the recursion
    // however deeply the lists are nested.
    if (depth > PublicationTocItem::depthLimit) {
        throw FormatError(QStringLiteral("Navigation is nested too deeply"), navPath);
    }
    QList<PublicationTocItem> entries;
    for (const ReaderNode* li : list->elements()) {
        if (li->localName() != u"li") {
            continue;
        }
        // A direct a child is preferred over a span; an item with neither rejects the whole
        // navigation document.
        const ReaderNode* label = li->firstElement(u"a");
        if (!label) {
            label = li->firstElement(u"span");
        }
        if (!label) {
            throw FormatError(QStringLiteral("Navigation item has no label"), navPath);
        }
        const QString id = li->attribute(u"id").value_or(prefix + QString::number(entries.size()));
        QList<PublicationTocItem> children;
        if (const ReaderNode* nested = li->firstElement(u"ol")) {
            children = navigationList(nested, navPath, id + QLatin1Char('.'), depth + 1);
        }
        const auto href = label->attribute(u"href");
        // A heading with no link and no kept children leads nowhere and is dropped. It does not
        // use up a number, so the next item without an id gets the one it would have had.
        if (!href && children.isEmpty()) {
            continue;
        }
        std::optional<PublicationLink> link;
        if (href) {
            link = PublicationLink::resolve(navPath, *href);
        } else {
            // An unlinked heading opens where its first child does. That child has a link by the
            // same rule one level down.
            link = children.front().href;
        }
        entries.append(PublicationTocItem{id, trimmedText(label), link, children});
    }
    return entries;
}

// Unlike navigationList, each navPoint must have its own target here, and the target text doubles
// as the id when none is given. A point without a navLabel is kept with an empty title.
QList<PublicationTocItem> ncxPoints(const ReaderNode* parent, const QString& ncxPath, int depth = 1)
{
    if (depth > PublicationTocItem::depthLimit) {
        throw FormatError(QStringLiteral("NCX is nested too deeply"), ncxPath);
    }
    QList<PublicationTocItem> entries;
    for (const ReaderNode* point : parent->elements()) {
        if (point->localName() != u"navPoint") {
            continue;
        }
        const ReaderNode* content = point->firstElement(u"content");
        const auto src = content ? content->attribute(u"src") : std::nullopt;
        if (!src) {
            throw FormatError(QStringLiteral("NCX item has no target"), ncxPath);
        }
        entries.append(PublicationTocItem{point->attribute(u"id").value_or(*src), trimmedText(point->firstElement(u"navLabel")),
                                          PublicationLink::resolve(ncxPath, *src), ncxPoints(point, ncxPath, depth + 1)});
    }
    return entries;
}

// XORs the first `count` bytes with the key, repeating it: with a 20-byte key, byte 20 uses key[0]
// again. A shorter resource is processed to its end and later bytes stay as they are. The key must
// not be empty, since its size is the divisor of the index. Applying the function twice gives back
// the input.
QByteArray deobfuscate(QByteArray bytes, const QByteArray& key, qsizetype count)
{
    const qsizetype limit = std::min(count, bytes.size());
    // The non-const data() detaches the array, so other holders of the same bytes do not see the
    // change.
    char* data = bytes.data();
    for (qsizetype i = 0; i < limit; ++i) {
        data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
    }
    return bytes;
}

} // namespace

// Reads nothing; fromResources runs openSteps before handing the object out. Loading and resolving
// call shared_from_this, so the object has to be owned by a shared_ptr.
EpubPublication::EpubPublication(std::shared_ptr<PublicationResources> resources) : resources_(std::move(resources)) {}

QCoro::Task<std::shared_ptr<EpubPublication>> EpubPublication::open(QString path)
{
    std::shared_ptr<PublicationResources> store = co_await ZipPublicationResources::open(path);
    co_return co_await fromResources(std::move(store));
}

// From here on the publication answers for closing the resources: if opening fails they are closed
// before the error reaches the caller.
QCoro::Task<std::shared_ptr<EpubPublication>> EpubPublication::fromResources(std::shared_ptr<PublicationResources> resources)
{
    auto publication = std::make_shared<EpubPublication>(resources);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // resources are closed after the handler has ended.
    std::exception_ptr failure;
    try {
        co_await publication->openSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        publication->closed_ = true;
        try {
            co_await resources->close();
        } catch (...) {
            // The opening error is the one worth reporting.
        }
        std::rethrow_exception(failure);
    }
    co_return publication;
}

// Parses one document by the cheapest route its storage allows. Only XHTML in a zip store with no
// encryption entry is read in pieces; the rest goes through readResource, which unmasks or refuses
// encrypted paths. While openSteps has not yet filled encryption_, no path counts as encrypted.
QCoro::Task<ReaderDocumentPtr> EpubPublication::loadDocument(QString path, QString mediaType)
{
    QByteArray bytes;
    auto* zip = dynamic_cast<ZipPublicationResources*>(resources_.get());
    if (zip && mediaType == kXhtml && !encryption_.contains(path)) {
        // Handed over in pieces that the parse frees as it goes, so the bytes of a large
        // section do not sit beside its finished tree.
        QByteArrayList pieces = co_await zip->readDocumentPieces(path);
        // A null result means the pieces did not yield a document. They have been moved away by
        // then, so the bytes are read again below and parsed in one go.
        if (ReaderDocumentPtr document = co_await parseXmlPiecesOffThread(std::move(pieces), path, mediaType)) {
            co_return document;
        }
        bytes = co_await zip->readDocument(path);
    } else {
        bytes = co_await readResource(path);
    }
    co_return co_await parseDocumentOffThread(std::move(bytes), std::move(path), std::move(mediaType));
}

// Runs once, before the publication is handed out. The order matters: the manifest must be filled
// before the spine refers to it, the encryption list before the contents documents are loaded, and
// the sections before the guide page is looked up among them.
QCoro::Task<> EpubPublication::openSteps()
{
    // Path to length for what the archive holds. It supplies resource sizes and tells whether a
    // manifest path really exists.
    const QMap<QString, qint64> entries = resources_->entries();

    // Container.
    ReaderDocumentPtr container = co_await loadDocument(QStringLiteral("META-INF/container.xml"), kXml);
    // The first rootfile with the package media type wins; further renditions are ignored.
    const ReaderNode* rootfile = nullptr;
    for (const ReaderNode* node : container->root().elementsNamed(QStringLiteral("rootfile"))) {
        if (node->attribute(u"media-type") == QLatin1String("application/oebps-package+xml")) {
            rootfile = node;
            break;
        }
    }
    if (!rootfile) {
        throw FormatError(QStringLiteral("EPUB container has no package"));
    }
    packagePath_ = rootfile->attribute(u"full-path").value_or(QString());
    if (packagePath_.isEmpty()) {
        throw FormatError(QStringLiteral("EPUB container has no package path"));
    }

    // Package.
    packageDocument_ = co_await loadDocument(packagePath_, QStringLiteral("application/oebps-package+xml"));
    // The node pointers below point into this tree. packageDocument_ keeps it alive across the
    // awaits, and later for CFI lookups and the guide.
    const ReaderNode& package = packageDocument_->root();
    const ReaderNode* metadata = package.firstElement(u"metadata");
    const ReaderNode* manifest = package.firstElement(u"manifest");
    const ReaderNode* spine = package.firstElement(u"spine");
    if (!manifest || !spine) {
        throw FormatError(QStringLiteral("EPUB package has no manifest or spine"));
    }

    // Metadata.
    QString identifier;
    const ReaderNode* identifierNode = nullptr;
    // The identifier named by the package is preferred, then the first one in the metadata. The
    // choice matters beyond display, because readResource derives the unmasking keys from it.
    if (const auto uniqueId = package.attribute(u"unique-identifier")) {
        identifierNode = packageDocument_->getElementById(*uniqueId);
    }
    if (!identifierNode && metadata) {
        identifierNode = metadata->firstElement(u"identifier");
    }
    identifier = trimmedText(identifierNode);
    QStringList authors;
    QMap<QString, QString> rendition;
    if (metadata) {
        for (const ReaderNode* creator : metadata->elementsNamed(QStringLiteral("creator"))) {
            authors << trimmedText(creator);
        }
        for (const ReaderNode* meta : metadata->elementsNamed(QStringLiteral("meta"))) {
            const QString property = meta->attribute(u"property").value_or(QString());
            if (property.startsWith(QLatin1String("rendition:"))) {
                // Ten is the length of "rendition:", so "rendition:layout" is stored under
                // "layout". A repeated property keeps its last value.
                rendition.insert(property.mid(10), trimmedText(meta));
            }
        }
    }
    std::optional<QString> direction = spine->attribute(u"page-progression-direction");
    // Any other value, such as "default", counts as no stated direction.
    if (direction != QLatin1String("ltr") && direction != QLatin1String("rtl")) {
        direction.reset();
    }
    metadata_ = PublicationMetadata(metadata ? trimmedText(metadata->firstElement(u"title")) : QString(), authors, identifier,
                                    metadata ? trimmedText(metadata->firstElement(u"description")) : QString(), direction,
                                    rendition);

    // Manifest, with items some tools misplace inside metadata.
    QList<const ReaderNode*> items;
    QSet<QString> itemIds;
    for (const ReaderNode* item : manifest->elements()) {
        if (item->localName() == u"item") {
            items << item;
            itemIds.insert(item->attribute(u"id").value_or(QString()));
        }
    }
    if (metadata) {
        for (const ReaderNode* item : metadata->elements()) {
            const QString id = item->attribute(u"id").value_or(QString());
            // A misplaced item is taken only if it has an id and an href and its id is new, so a
            // proper manifest item is never replaced by one from the metadata. Manifest items get
            // no such leniency: a missing id or href there fails the opening below.
            if (item->localName() == u"item" && !id.isEmpty() && !item->attribute(u"href").value_or(QString()).isEmpty()
                && !itemIds.contains(id)) {
                items << item;
                itemIds.insert(id);
            }
        }
    }
    // Ids in document order, which the search for nav, NCX and cover walks later.
    QList<QString> order;
    for (const ReaderNode* item : items) {
        const auto id = item->attribute(u"id");
        const auto href = item->attribute(u"href");
        if (!id || !href) {
            throw FormatError(QStringLiteral("Invalid EPUB manifest item"), packagePath_);
        }
        const PublicationLink link = PublicationLink::resolve(packagePath_, *href);
        // Items outside the archive are left out, so spine entries that name them are skipped too.
        if (link.isExternal()) {
            continue;
        }
        const QStringList properties = tokens(item->attribute(u"properties"));
        PublicationResource resource{link.path, item->attribute(u"media-type").value_or(QStringLiteral("application/octet-stream")),
                                     QSet<QString>(properties.begin(), properties.end()), entries.value(link.path, 0)};
        // A repeated id keeps its first place in the order, while the insert below replaces the
        // resource with the later one.
        if (!manifest_.contains(*id)) {
            order << *id;
        }
        manifest_.insert(*id, resource);
    }
    for (const PublicationResource& resource : manifest_) {
        if (resource.mediaType == kXhtml) {
            // readResource uses this set to choose readDocument over a plain read.
            documentPaths_.insert(resource.path);
        }
    }

    // Spine.
    for (const ReaderNode* itemref : spine->elements()) {
        if (itemref->localName() != u"itemref") {
            continue;
        }
        const auto idref = itemref->attribute(u"idref");
        // A spine entry with an unknown id or a file absent from the archive is skipped, so the
        // book still opens as long as one section is left.
        if (!idref || !manifest_.contains(*idref) || !entries.contains(manifest_.value(*idref).path)) {
            continue;
        }
        // Items whose hrefs differ only in a fragment (converters split one file that way)
        // name the same document: read it once; the contents keep their fragments into it.
        if (!sections_.isEmpty() && sections_.last().resource.path == manifest_.value(*idref).path) {
            continue;
        }
        const QStringList properties = tokens(itemref->attribute(u"properties"));
        PublicationSection section;
        section.idref = *idref;
        section.resource = manifest_.value(*idref);
        // The CFI of the itemref in the package document. locationFor puts it before the position
        // inside the section, and sectionForCfi follows it back to the idref.
        section.baseCfi = DocumentCfi::fromPoint(*packageDocument_, SourcePoint(itemref, 0));
        // A missing attribute means linear; only an explicit "no" takes the section out of the
        // main reading order.
        section.linear = itemref->attribute(u"linear") != QLatin1String("no");
        section.properties = QSet<QString>(properties.begin(), properties.end());
        sections_ << section;
    }
    if (sections_.isEmpty()) {
        throw FormatError(QStringLiteral("EPUB spine is empty"));
    }

    // Encryption.
    if (entries.contains(QStringLiteral("META-INF/encryption.xml"))) {
        ReaderDocumentPtr encryption = co_await loadDocument(QStringLiteral("META-INF/encryption.xml"), kXml);
        for (const ReaderNode* data : encryption->root().elementsNamed(QStringLiteral("EncryptedData"))) {
            const ReaderNode* method = data->elementsNamed(QStringLiteral("EncryptionMethod")).first();
            const ReaderNode* reference = data->elementsNamed(QStringLiteral("CipherReference")).first();
            if (!method || !reference) {
                continue;
            }
            const auto algorithm = method->attribute(u"Algorithm");
            const auto uri = reference->attribute(u"URI");
            if (algorithm && uri) {
                // The empty base makes the URI count from the archive root, as manifest paths do
                // once resolved, so both can be compared. From this point loadDocument sends these
                // paths through readResource.
                encryption_.insert(PublicationLink::resolve(QString(), *uri).path, *algorithm);
            }
        }
    }

    // Contents sources and cover.
    std::optional<PublicationResource> nav;
    std::optional<PublicationResource> ncx;
    if (const auto tocId = spine->attribute(u"toc"); tocId && manifest_.contains(*tocId)) {
        ncx = manifest_.value(*tocId);
    }
    // An NCX named by the spine's toc attribute is final. Without one, the first manifest item of
    // the NCX type is taken.
    const bool ncxNamed = ncx.has_value();
    bool coverFound = false;
    for (const QString& id : order) {
        const PublicationResource& resource = manifest_[id];
        if (resource.properties.contains(QStringLiteral("nav"))) {
            // When several items carry the nav or cover-image property, the last one in document
            // order wins, whereas the NCX search stops at its first match.
            nav = resource;
        }
        if (!ncxNamed && !ncx && resource.mediaType == QLatin1String("application/x-dtbncx+xml")) {
            ncx = resource;
        }
        if (resource.properties.contains(QStringLiteral("cover-image"))) {
            coverPath_ = resource.path;
            coverFound = true;
        }
    }
    // Older packages name the cover by manifest id in a meta element. Only the first such element
    // counts, even when its id is unknown, in which case no cover is set.
    if (!coverFound && metadata) {
        for (const ReaderNode* meta : metadata->elementsNamed(QStringLiteral("meta"))) {
            if (meta->attribute(u"name") == QLatin1String("cover")) {
                const QString content = meta->attribute(u"content").value_or(QString());
                if (manifest_.contains(content)) {
                    coverPath_ = manifest_.value(content).path;
                }
                break;
            }
        }
    }

    // Contents: nav, else NCX, else completed from the guide.
    if (nav && !entries.contains(nav->path)) {
        // Treating a nav file absent from the archive as no nav at all lets the NCX and the guide
        // take over.
        nav.reset();
    }
    QList<PublicationTocItem> contents;
    if (nav) {
        ReaderDocumentPtr navDocument = co_await loadDocument(nav->path, nav->mediaType);
        // Tries the attribute as literally written first, then by namespace, which also finds it
        // under a different prefix.
        const auto epubType = [](const ReaderNode* node) {
            auto type = node->attribute(u"epub:type");
            if (!type) {
                type = node->attributeInNamespace(kOpsNamespace, u"type");
            }
            return tokens(type);
        };
        // The first toc nav is the one used, even if it has no list. An element typed both toc and
        // landmarks is read as landmarks only if a toc came before it.
        bool tocSeen = false;
        for (const ReaderNode* node : navDocument->root().elementsNamed(QStringLiteral("nav"))) {
            const QStringList types = epubType(node);
            if (!tocSeen && types.contains(QStringLiteral("toc"))) {
                tocSeen = true;
                if (const ReaderNode* list = node->firstElement(u"ol")) {
                    contents = navigationList(list, nav->path, QString());
                }
            } else if (types.contains(QStringLiteral("landmarks"))) {
                int seen = 0;
                for (const ReaderNode* anchor : node->elementsNamed(QStringLiteral("a"))) {
                    // Two bounds apply: anchors examined in this nav, counting those skipped
                    // below, and distinct target files over all landmark navs.
                    if (++seen > kMaxLandmarks || landmarks_.size() >= kMaxLandmarks) {
                        break;
                    }
                    const std::optional<QString> href = anchor->attribute(u"href");
                    const QStringList kinds = epubType(anchor);
                    if (!href || kinds.isEmpty()) {
                        continue;
                    }
                    const PublicationLink target = PublicationLink::resolve(nav->path, *href);
                    if (!target.isExternal()) {
                        // Keyed by path without the fragment, so anchors into different parts of
                        // one file pool their types.
                        landmarks_[target.path].append(kinds);
                    }
                }
            }
        }
    }
    // Also reached when a nav exists but gave no entries.
    if (contents.isEmpty() && ncx) {
        ReaderDocumentPtr ncxDocument = co_await loadDocument(ncx->path, kXml);
        if (const ReaderNode* navMap = ncxDocument->root().firstElement(u"navMap")) {
            contents = ncxPoints(navMap, ncx->path);
        }
    }
    const bool nested = std::any_of(contents.cbegin(), contents.cend(),
                                    [](const PublicationTocItem& item) { return !item.children.isEmpty(); });
    // The guide is consulted only for a flat list with no nav behind it; contents that already
    // have levels are kept as they are.
    if (!nav && !nested) {
        contents = co_await completeFromGuide(contents);
    }
    toc_ = contents;
    // Collects the targets of all levels, fragments included. fallbackTarget uses them to open a
    // section at its top when a contents link names a fragment the document lacks.
    for (const PublicationTocItem& item : toc_) {
        if (item.href) {
            tocLocations_.insert(item.href->toString());
        }
        for (const PublicationTocItem* below : item.descendants()) {
            if (below->href) {
                tocLocations_.insert(below->href->toString());
            }
        }
    }
}

// Builds a list from the links on the book's own contents page and returns it only if it includes
// each linked target already in `contents` and is longer. With 3 known entries and a page linking
// 12 sections, those 3 among them, the result has 12; if one of the 3 is missing, the original 3
// are returned. A missing guide, page or start point also gives `contents` back unchanged.
QCoro::Task<QList<PublicationTocItem>> EpubPublication::completeFromGuide(QList<PublicationTocItem> contents)
{
    const ReaderNode* guide = packageDocument_->root().firstElement(u"guide");
    std::optional<QString> href;
    if (guide) {
        for (const ReaderNode* reference : guide->elements()) {
            if (tokens(reference->attribute(u"type")).contains(QStringLiteral("toc"))) {
                href = reference->attribute(u"href");
                break;
            }
        }
    }
    if (!href) {
        co_return contents;
    }
    const PublicationLink target = PublicationLink::resolve(packagePath_, *href);
    // The page must itself be a spine section, because it is loaded, and cached, through
    // loadSection.
    const int section = target.isExternal() ? -1 : sectionForPath(target.path);
    if (section < 0) {
        co_return contents;
    }
    ReaderDocumentPtr page;
    try {
        page = co_await loadSection(section);
    } catch (const FormatError&) {
        co_return contents;
    }
    const ReaderNode* start = target.fragment.isEmpty() ? page->body() : page->resolveFragment(target.fragment);
    if (!start) {
        co_return contents;
    }
    QList<const ReaderNode*> anchors;
    for (const ReaderNode* anchor : start->elementsNamed(QStringLiteral("a"))) {
        anchors << anchor;
    }
    // The fragment may mark something without links inside, such as a heading above the list. Then
    // the links from that point to the end of the document are used.
    if (anchors.isEmpty()) {
        for (const ReaderNode* anchor : page->root().elementsNamed(QStringLiteral("a"))) {
            if (anchor->documentIndex() >= start->documentIndex()) {
                anchors << anchor;
            }
        }
    }
    // Known entries are found by target, so those that reappear on the page keep their ids and
    // titles.
    QHash<QString, PublicationTocItem> existing;
    for (const PublicationTocItem& item : contents) {
        if (item.href) {
            existing.insert(item.href->toString(), item);
        }
    }
    QList<PublicationTocItem> built;
    QSet<QString> taken;
    for (const ReaderNode* anchor : anchors) {
        const auto anchorHref = anchor->attribute(u"href");
        const QString label = trimmedText(anchor);
        // Links without text, such as one around a picture, are passed over before their target is
        // marked as taken, so a later text link to the same place can still supply the title.
        if (!anchorHref || label.isEmpty()) {
            continue;
        }
        const PublicationLink link = PublicationLink::resolve(page->path(), *anchorHref);
        const QString text = link.toString();
        // The first labelled link to a target sets its place in the list; repeats are dropped, as
        // are links that leave the spine.
        if (link.isExternal() || sectionForPath(link.path) < 0 || taken.contains(text)) {
            continue;
        }
        taken.insert(text);
        built << existing.value(text, PublicationTocItem{QStringLiteral("guide-") + text, label, link, {}});
    }
    for (const PublicationTocItem& item : contents) {
        if (item.href && !taken.contains(item.href->toString())) {
            co_return contents;
        }
    }
    co_return built.size() > contents.size() ? built : contents;
}

// Returns the first match, or -1. If a file appears twice in the spine, path links lead to its
// earlier section.
int EpubPublication::sectionForPath(const QString& path) const
{
    for (int i = 0; i < sections_.size(); ++i) {
        if (sections_[i].resource.path == path) {
            return i;
        }
    }
    return -1;
}

// Listed from least to most recently used, which is the order in which they will be evicted.
QList<int> EpubPublication::cachedSections() const
{
    QList<int> indexes;
    for (const auto& entry : cache_) {
        indexes << entry.first;
    }
    return indexes;
}

// Serves a section from the cache, from a load already running, or from a new one, in that order.
QCoro::Task<ReaderDocumentPtr> EpubPublication::loadSection(int index)
{
    if (closed_) {
        throw StateError(QStringLiteral("Publication is closed"));
    }
    if (index < 0 || index >= sections_.size()) {
        throw RangeError(QStringLiteral("Invalid value (section): Not in inclusive range 0..%1: %2")
                             .arg(sections_.size() - 1)
                             .arg(index));
    }
    for (qsizetype i = 0; i < cache_.size(); ++i) {
        if (cache_[i].first == index) {
            // Moving the entry to the end marks it as most recently used, since loadAndCache
            // evicts from the front.
            auto entry = cache_.takeAt(i);
            cache_.append(entry);
            co_return std::move(entry.second);
        }
    }
    SharedFuture<ReaderDocumentPtr> future = loading_.value(index);
    if (!future.isValid()) {
        future = share(loadAndCache(index));
        // A load that finished without suspending has already removed its index from loading_.
        // Inserting it now would leave an entry that nothing clears.
        if (!future.isDone()) {
            loading_.insert(index, future);
        }
    }
    co_return co_await future;
}

// The one place that fills the cache. Each way out removes the index from loading_, so a later
// call can start afresh.
QCoro::Task<ReaderDocumentPtr> EpubPublication::loadAndCache(int index)
{
    // Keeps the publication alive while the parse runs, even if its owner lets go.
    const std::shared_ptr<EpubPublication> self = shared_from_this();
    ReaderDocumentPtr document;
    const QString path = self->sections_[index].resource.path;
    // Only a FormatError turns into a placeholder document. Other errors go to whoever awaits this
    // load, and nothing is cached.
    std::optional<QString> unreadable;
    try {
        document = co_await self->loadDocument(path, self->sections_[index].resource.mediaType);
    } catch (const FormatError& error) {
        // One chapter too large or broken to read leaves the others readable.
        unreadable = error.message();
    } catch (...) {
        self->loading_.remove(index);
        throw;
    }
    if (unreadable) {
        // The placeholder is cached like a real section, so the broken file is not parsed again
        // until it is evicted or released.
        document = unreadableSection(path, *unreadable);
    }
    self->loading_.remove(index);
    // close() may have run during the await and emptied the cache. Throwing here keeps a late
    // result from being put back into it.
    if (self->closed_) {
        throw StateError(QStringLiteral("Publication closed while loading"));
    }
    self->cache_.append({index, document});
    // The newest entry sits at the end, so the front one is the least recently used.
    while (self->cache_.size() > kCachedSections) {
        releaseDocumentAside(self->cache_.takeFirst().second);
    }
    co_return document;
}

bool EpubPublication::isInlineImage(const QString& path) const
{
    const auto* zip = dynamic_cast<const ZipPublicationResources*>(resources_.get());
    return zip && zip->isInlineImage(path);
}

// Returns a resource ready for use, unmasked if the encryption list names its path. An algorithm
// it cannot undo is refused before any bytes are read.
QCoro::Task<QByteArray> EpubPublication::readResource(QString path)
{
    if (closed_) {
        throw StateError(QStringLiteral("Publication is closed"));
    }
    const std::optional<QString> algorithm =
        encryption_.contains(path) ? std::optional<QString>(encryption_.value(path)) : std::nullopt;
    if (algorithm && *algorithm != kIdpfObfuscation && *algorithm != kAdobeObfuscation) {
        throw UnsupportedError(QStringLiteral("Protected EPUB resource: %1 (%2)").arg(path, *algorithm));
    }
    QByteArray bytes;
    auto* zip = dynamic_cast<ZipPublicationResources*>(resources_.get());
    // Unmasked manifest XHTML goes through readDocument, the same call loadDocument falls back to;
    // encrypted paths need the raw bytes for unmasking.
    if (zip && !algorithm && documentPaths_.contains(path)) {
        bytes = co_await zip->readDocument(path);
    } else {
        bytes = co_await resources_->read(path);
    }
    if (!algorithm) {
        co_return bytes;
    }
    if (*algorithm == kIdpfObfuscation) {
        QString identifier = metadata_.identifier;
        // The key is the SHA-1 of the identifier without whitespace. It has 20 bytes, so it
        // repeats 52 times over the 1040 bytes processed.
        identifier.remove(QRegularExpression(QStringLiteral("[ \\t\\r\\n]")));
        co_return deobfuscate(bytes, QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha1), 1040);
    }
    QString identifier = metadata_.identifier;
    if (identifier.startsWith(QLatin1String("urn:uuid:"), Qt::CaseInsensitive)) {
        // Nine is the length of "urn:uuid:". Once the hyphens are gone too, a UUID leaves 32 hex
        // digits, hence a 16-byte key that repeats 64 times over 1024 bytes.
        identifier.remove(0, 9);
    }
    identifier.remove(QLatin1Char('-'));
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex.match(identifier).hasMatch()) {
        throw FormatError(QStringLiteral("Invalid Adobe font obfuscation identifier"));
    }
    co_return deobfuscate(bytes, QByteArray::fromHex(identifier.toLatin1()), 1024);
}

// The first part of the CFI path leads through the package document to an itemref. Its idref, not
// its position, is matched, because skipped spine entries make section indexes differ from itemref
// positions.
int EpubPublication::sectionForCfi(const EpubCfi& cfi, const QString& location) const
{
    const EpubCfi packageSteps(CfiPath{cfi.collapse().path().front()});
    const SourceRange reached = DocumentCfi::resolve(*packageDocument_, packageSteps);
    const auto idref = reached.start().node()->attribute(u"idref");
    for (int i = 0; idref && i < sections_.size(); ++i) {
        if (sections_[i].idref == *idref) {
            return i;
        }
    }
    throw FormatError(QStringLiteral("CFI does not identify a spine section"), location);
}

const ReaderNode* EpubPublication::fallbackTarget(const ReaderDocument& document, const PublicationLink& link) const
{
    static const QRegularExpression generated(QStringLiteral("^[0-9A-Za-z]+-[0-9a-fA-F]{32}$"));
    static const QRegularExpression heading(QStringLiteral("^h[1-6]$"));
    const ReaderNode* top = bodyOrRoot(document);
    if (generated.match(link.fragment).hasMatch()) {
        for (const ReaderNode* node : top->descendants()) {
            if (node->isElement() && heading.match(node->localName()).hasMatch()) {
                return node;
            }
        }
        return top;
    }
    if (tocLocations_.contains(link.toString())) {
        return top;
    }
    return nullptr;
}

QCoro::Task<PublicationPosition> EpubPublication::resolve(QString location)
{
    if (closed_) {
        throw StateError(QStringLiteral("Publication is closed"));
    }
    // Callers may drop the publication while a section loads; this reference keeps the members
    // valid after the awaits.
    const std::shared_ptr<EpubPublication> self = shared_from_this();
    if (location.startsWith(QLatin1String("epubcfi("))) {
        const EpubCfi cfi = EpubCfi::parse(location);
        const int section = self->sectionForCfi(cfi, location);
        ReaderDocumentPtr document = co_await self->loadSection(section);
        // A CFI with a single path part names only the spine item, so it opens at the start of the
        // section.
        if (cfi.collapse().path().size() == 1) {
            co_return PublicationPosition::inSection(section, SourceRange::collapsed(SourcePoint(bodyOrRoot(*document), 0)),
                                                     document);
        }
        co_return PublicationPosition::inSection(section, DocumentCfi::resolve(*document, cfi), document);
    }
    // With an empty base the location is read as a path from the archive root, the form that
    // toString() of a stored link is compared in.
    const PublicationLink link = PublicationLink::resolve(QString(), location);
    if (link.isExternal()) {
        throw ArgumentError(QStringLiteral("External link is not a book position"));
    }
    const int section = self->sectionForPath(link.path);
    if (section < 0) {
        throw FormatError(QStringLiteral("Link does not identify a spine section"), location);
    }
    ReaderDocumentPtr document = co_await self->loadSection(section);
    const ReaderNode* target = nullptr;
    if (link.fragment.isEmpty()) {
        target = bodyOrRoot(*document);
    } else {
        target = document->resolveFragment(link.fragment);
        if (!target) {
            target = self->fallbackTarget(*document, link);
        }
    }
    if (!target) {
        throw FormatError(QStringLiteral("Missing EPUB fragment"), location);
    }
    co_return PublicationPosition::inSection(section, SourceRange::collapsed(SourcePoint(target, 0)), document);
}

// Makes a CFI that resolve() can follow back. The range's document must have the section's path,
// or the spine part and the inner part would describe different files.
QString EpubPublication::locationFor(int section, const SourceRange& range) const
{
    const ReaderDocument* owner = ReaderDocument::ownerOf(range.start().node());
    if (section < 0 || section >= sections_.size() || !owner || owner->path() != sections_[section].resource.path) {
        throw ArgumentError(QStringLiteral("Location does not belong to the requested EPUB section"));
    }
    return sections_[section].baseCfi->append(DocumentCfi::fromRange(*owner, range)).toString();
}

// For a CFI the package document alone gives the answer, so no section is loaded. Other locations
// are left to the base class.
QCoro::Task<std::pair<int, int>> EpubPublication::sectionRange(QString location)
{
    if (location.startsWith(QLatin1String("epubcfi("))) {
        const int section = sectionForCfi(EpubCfi::parse(location), location);
        co_return std::pair<int, int>{section, section};
    }
    co_return co_await ReaderPublication::sectionRange(std::move(location));
}

// Drops the section from the cache only; a load still running will add it when it finishes. Going
// backwards keeps the remaining indexes right after takeAt.
void EpubPublication::releaseSection(int index)
{
    for (qsizetype i = cache_.size() - 1; i >= 0; --i) {
        if (cache_[i].first == index) {
            releaseDocumentAside(cache_.takeAt(i).second);
        }
    }
}

QCoro::Task<> EpubPublication::close()
{
    if (closed_) {
        co_return;
    }
    // Set before the await, so loads that finish meanwhile see it and discard their result, and a
    // second close() returns at once.
    closed_ = true;
    for (auto& [index, document] : cache_) {
        releaseDocumentAside(std::move(document));
    }
    cache_.clear();
    co_await resources_->close();
}
