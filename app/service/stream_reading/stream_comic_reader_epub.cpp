// The page list of an EPUB comic on a server: the images its spine documents show, named
// by the chapter the contents give them, all read through the ZIP reader by ranges.

#include "app/service/stream_reading/stream_comic_reader_service.h"

#include "app/service/archive/comic_file_sorter.h"
#include "app/service/comic_epub_document_budget.h"
#include "app/service/stream_reading/stream_zip_reader.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

using ComicEpubDocument = std::shared_ptr<const ReaderDocument>;

// Strict XML (with the HTML entities XHTML books use) within the comic's budget; none when
// it is not well-formed or over a document's bound.
ComicEpubDocument comicEpubParseXml(ComicEpubDocumentBudget& budget, const QString& text, const QString& path)
{
    return budget.parse(text, path);
}

// Turns "page%201.png" into "page 1.png", the form in which the archive names its entries. The
// UTF-8 step lets letters that were never escaped come through unchanged. A decoding that ends up
// empty falls back to the path as written.
QString comicEpubDecodedPath(const QString& path)
{
    const QString decoded = QUrl::fromPercentEncoding(path.toUtf8());
    return decoded.isEmpty() ? path : decoded;
}

// "OEBPS/text/p1.xhtml" gives "OEBPS/text", with no slash at the end. A name at the archive's root
// gives an empty folder, which comicEpubResolvePath reads as "resolve from the root".
QString comicEpubParentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// The archive path of a reference from a folder: "." and ".." folded, never above the root.
QString comicEpubResolvePath(const QString& folder, const QString& reference)
{
    // A reference with a leading "/" counts from the archive's root and ignores the folder.
    // Otherwise the two are joined and folded part by part: "OEBPS/text" with "../images/1.jpg"
    // becomes "OEBPS/images/1.jpg". Empty parts are dropped, so a doubled or leading slash leaves
    // no trace and the result can be looked up as an entry name.
    QString joined = reference.startsWith(QLatin1Char('/')) || folder.isEmpty() ? reference : folder + QLatin1Char('/') + reference;
    QStringList parts;
    for (const QString& part : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
            continue;
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

// Must run before percent decoding: in "a%231.png#x" the first "#" is then the fragment's, and the
// escaped one survives to become part of the name "a#1.png". The callers below keep that order.
QString comicEpubWithoutFragment(const QString& href)
{
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    return hash < 0 ? href : href.left(hash);
}

// Compares local names, so a prefixed element such as "opf:manifest" is found as "manifest". Null
// when the document has no such element; callers test for it before going on.
const ReaderNode* comicEpubFirstElement(const ReaderDocument& document, QStringView localName)
{
    for (const ReaderNode* node : document.nodes()) {
        if (node->isElement() && node->localName() == localName) {
            return node;
        }
    }
    return nullptr;
}

// Looks one level down and no further. The contents walks depend on this: items of a nested list
// must not turn up among those of the outer one.
QList<const ReaderNode*> comicEpubChildElements(const ReaderNode& parent, QStringView localName)
{
    QList<const ReaderNode*> found;
    for (const ReaderNode* child : parent.children()) {
        if (child->isElement() && child->localName() == localName) {
            found.append(child);
        }
    }
    return found;
}

// Searches below the given node, which is not itself a candidate. Children are pushed in reverse,
// so the leftmost is popped first and the match returned is the first in document order, not the
// shallowest.
const ReaderNode* comicEpubFirstDescendant(const ReaderNode& top, QStringView localName)
{
    // An explicit stack: the depth of a document never becomes ours.
    QList<const ReaderNode*> stack;
    for (auto it = top.children().rbegin(); it != top.children().rend(); ++it) {
        stack.append(*it);
    }
    while (!stack.isEmpty()) {
        const ReaderNode* node = stack.takeLast();
        if (!node->isElement()) {
            continue;
        }
        if (node->localName() == localName) {
            return node;
        }
        for (auto it = node->children().rbegin(); it != node->children().rend(); ++it) {
            stack.append(*it);
        }
    }
    return nullptr;
}

// One line of the contents. The href is already an archive path without fragment, so it can be
// compared directly with the spine's paths.
struct ComicEpubTocItem {
    QString title;
    QString href;
};

// Walks nested ol/li (nav) or navPoint (NCX) lists in document order, parents first.
QList<ComicEpubTocItem> comicEpubNavEntries(ComicEpubDocumentBudget& budget, const QString& text, const QString& folder)
{
    QList<ComicEpubTocItem> entries;
    const ComicEpubDocument document = comicEpubParseXml(budget, text, folder);
    if (!document) {
        return entries;
    }
    // A nav marked as "toc" wins wherever it stands; failing that, the first nav of the document
    // is taken, so an unmarked contents list still gives chapters.
    const ReaderNode* nav = nullptr;
    const ReaderNode* firstNav = nullptr;
    for (const ReaderNode* node : document->nodes()) {
        if (!node->isElement() || node->localName() != u"nav") {
            continue;
        }
        if (!firstNav) {
            firstNav = node;
        }
        if (node->attribute(u"epub:type") == QStringLiteral("toc") || node->attribute(u"type") == QStringLiteral("toc")) {
            nav = node;
            break;
        }
    }
    if (!nav) {
        nav = firstNav;
    }
    const ReaderNode* list = nav ? comicEpubFirstDescendant(*nav, u"ol") : nullptr;
    if (!list) {
        return entries;
    }
    // Pre-order over lists: each list's items in order, a nested list right after its item.
    QList<std::pair<const ReaderNode*, int>> walk{{list, 0}};
    while (!walk.isEmpty()) {
        // These are references into the stack's last element. Raising next through them is what
        // lets an outer list resume at its following item once a nested one is done. They must not
        // be used after the append further down, which may move the elements.
        auto& [ol, next] = walk.last();
        const QList<const ReaderNode*> items = comicEpubChildElements(*ol, u"li");
        if (next >= items.size()) {
            walk.removeLast();
            continue;
        }
        const ReaderNode* li = items[next++];
        const QList<const ReaderNode*> links = comicEpubChildElements(*li, u"a");
        // An item without a direct link, or with an empty title or target, adds no entry, yet its
        // nested lists are still walked, so a plain heading does not hide the chapters under it.
        if (!links.isEmpty()) {
            const QString title = links.front()->textContent().trimmed();
            const QString href = comicEpubWithoutFragment(links.front()->attribute(u"href").value_or(QString()));
            if (!title.isEmpty() && !href.isEmpty()) {
                entries.append({title, comicEpubResolvePath(folder, comicEpubDecodedPath(href))});
            }
        }
        const QList<const ReaderNode*> nested = comicEpubChildElements(*li, u"ol");
        // Pushed in reverse so that the first nested list ends on top and is walked first.
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
            walk.append({*it, 0});
        }
    }
    return entries;
}

// The NCX counterpart of comicEpubNavEntries, with the same result: titles with resolved paths,
// parents before children. Each stack element holds a level's navPoints and the position of the
// next one. Without a navMap, or when the text does not parse, the list is empty and the caller
// goes on to its next candidate.
QList<ComicEpubTocItem> comicEpubNcxEntries(ComicEpubDocumentBudget& budget, const QString& text, const QString& folder)
{
    QList<ComicEpubTocItem> entries;
    const ComicEpubDocument document = comicEpubParseXml(budget, text, folder);
    const ReaderNode* navMap = document ? comicEpubFirstElement(*document, u"navMap") : nullptr;
    if (!navMap) {
        return entries;
    }
    QList<std::pair<QList<const ReaderNode*>, int>> walk{{comicEpubChildElements(*navMap, u"navPoint"), 0}};
    while (!walk.isEmpty()) {
        auto& [points, next] = walk.last();
        if (next >= points.size()) {
            walk.removeLast();
            continue;
        }
        const ReaderNode* point = points[next++];
        const QList<const ReaderNode*> labels = comicEpubChildElements(*point, u"navLabel");
        const QList<const ReaderNode*> contents = comicEpubChildElements(*point, u"content");
        // A point lacking a label or a target is passed over, but its child points are still
        // visited below.
        if (!labels.isEmpty() && !contents.isEmpty()) {
            const QList<const ReaderNode*> texts = comicEpubChildElements(*labels.front(), u"text");
            const QString title = texts.isEmpty() ? QString() : texts.front()->textContent().trimmed();
            const QString source = comicEpubWithoutFragment(contents.front()->attribute(u"src").value_or(QString()));
            if (!title.isEmpty() && !source.isEmpty()) {
                entries.append({title, comicEpubResolvePath(folder, comicEpubDecodedPath(source))});
            }
        }
        QList<const ReaderNode*> children = comicEpubChildElements(*point, u"navPoint");
        if (!children.isEmpty()) {
            walk.append({std::move(children), 0});
        }
    }
    return entries;
}

// The pages one spine document shows, in the order findImageElements gives its images. References
// are resolved from the document's own folder, and one that names no archive entry is skipped. An
// image shown twice gives two pages. An empty list means the document did not parse or shows no
// image of the archive.
QList<ZipEntry> comicEpubDocumentImages(ComicEpubDocumentBudget& budget, const QString& text, const QString& documentPath,
                                      const QHash<QString, ZipEntry>& entryMap, bool ignoreMagnification)
{
    QList<ZipEntry> pages;
    const ComicEpubDocument document = comicEpubParseXml(budget, text, documentPath);
    if (!document) {
        return pages;
    }
    const QString folder = comicEpubParentPath(documentPath);
    for (const ReaderNode* element : BookMetadataParser::findImageElements(*document, ignoreMagnification)) {
        const std::optional<QString> source = BookMetadataParser::getImageElementSource(*element);
        if (!source) {
            continue;
        }
        // "p1.png#frag" names the file p1.png.
        const QString path = comicEpubResolvePath(folder, comicEpubDecodedPath(comicEpubWithoutFragment(*source)));
        if (const auto found = entryMap.constFind(path); found != entryMap.cend()) {
            // Counted before the page is added, so the budget covers pages as well as parsed text.
            budget.keepPages(1);
            pages.append(*found);
        }
    }
    return pages;
}

// Makes a contents title usable as part of a folder name: "Ch. 1: A/B" becomes "Ch. 1_ A_B".
// Control characters are replaced before whitespace is collapsed, so a tab inside a title turns
// into "_", not a space. The second trim is for a cut at 100 characters that leaves a space at the
// end.
QString comicEpubChapterName(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
        out.append(c.unicode() < 0x20 || forbidden.contains(c) ? QLatin1Char('_') : c);
    }
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    out = out.replace(spaces, QStringLiteral(" ")).trimmed();
    if (out.size() > 100) {
        out = out.left(100).trimmed();
    }
    return out;
}

} // namespace

// Works from the container to the package, its manifest and spine, then the spine's documents, and
// last the contents. When the package cannot be used, its spine is empty or no page is found, it
// hands over to init() and returns.
QCoro::Task<> StreamComicReaderService::initEpub(bool ignoreKindleMagnificationImages)
{
    checkCancelled();
    // Keeps the service alive while the coroutine is suspended, even if its other owners let go of
    // it meanwhile.
    const auto self = shared_from_this();
    // The flag changes which images count as pages, so it is part of the key: an index saved under
    // one setting is not asked for under the other.
    const QString kind = QStringLiteral("epub:") + (ignoreKindleMagnificationImages ? QStringLiteral("true") : QStringLiteral("false"));
    if (co_await restoreParsedIndex(kind)) {
        co_return;
    }
    report(0, 1);
    const QList<ZipEntry> entries = co_await zipReader_->getEntries();
    checkCancelled();
    QHash<QString, ZipEntry> entryMap;
    QStringList entryOrder;
    // Folder entries are left out, and the first of several entries with the same name wins. The
    // separate order list is needed because a QHash does not keep the listing's order, on which
    // the search for ".opf" and ".ncx" names relies.
    for (const ZipEntry& entry : entries) {
        if (!entry.name.endsWith(QLatin1Char('/')) && !entryMap.contains(entry.name)) {
            entryMap.insert(entry.name, entry);
            entryOrder.append(entry.name);
        }
    }
    // The package: named by the container, else the first ".opf" of the listing.
    // Every document this pass reads, from the container on, spends one budget.
    const auto budget = std::make_shared<ComicEpubDocumentBudget>(fileSize_);
    std::optional<QString> opfPath;
    if (const auto container = entryMap.constFind(QStringLiteral("META-INF/container.xml"));
        container != entryMap.cend() && budget->admit(container->uncompressedSize)) {
        std::optional<QString> text;
        try {
            text = co_await zipReader_->readEntryAsString(*container);
        } catch (...) {
            // An unreadable container is tolerated, since the search for an ".opf" name can still
            // find the package. A cancellation has to get through, or the work would go on.
            if (cancelled_) {
                throw;
            }
        }
        if (const ComicEpubDocument document = text ? comicEpubParseXml(*budget, *text, container->name) : nullptr) {
            for (const ReaderNode* node : document->nodes()) {
                if (node->isElement() && node->localName() == u"rootfile") {
                    const QString full = node->attribute(u"full-path").value_or(QString());
                    if (!full.isEmpty()) {
                        opfPath = full;
                        break;
                    }
                }
            }
        }
    }
    if (!opfPath) {
        for (const QString& name : entryOrder) {
            if (name.toLower().endsWith(QLatin1String(".opf"))) {
                opfPath = name;
                break;
            }
        }
    }
    checkCancelled();
    // No package path, a path the archive does not hold, and a package over the budget are treated
    // alike. The size is admitted before the read, so an oversized package costs no transfer.
    const auto opfEntry = opfPath ? entryMap.constFind(*opfPath) : entryMap.cend();
    if (opfEntry == entryMap.cend() || !budget->admit(opfEntry->uncompressedSize)) {
        co_await init();
        co_return;
    }
    const std::optional<QString> opfText = co_await zipReader_->readEntryAsString(*opfEntry);
    checkCancelled();
    const ComicEpubDocument opf = opfText ? comicEpubParseXml(*budget, *opfText, *opfPath) : nullptr;
    if (!opf || !comicEpubFirstElement(*opf, u"manifest")) {
        co_await init();
        co_return;
    }
    const QString opfFolder = comicEpubParentPath(*opfPath);
    // Maps item ids to archive paths. Hrefs are relative to the package's folder: with
    // "OEBPS/content.opf", "text/1.xhtml" becomes "OEBPS/text/1.xhtml". On a repeated id the first
    // item stays.
    QHash<QString, QString> manifest;
    for (const ReaderNode* item : BookMetadataParser::opfManifestItems(*opf)) {
        const std::optional<QString> id = item->attribute(u"id");
        const std::optional<QString> href = item->attribute(u"href");
        if (id && href && !manifest.contains(*id)) {
            manifest.insert(*id, comicEpubResolvePath(opfFolder, comicEpubDecodedPath(*href)));
        }
    }
    const ReaderNode* spine = comicEpubFirstElement(*opf, u"spine");
    // Reading order. An itemref whose id is not in the manifest is dropped, while a document
    // referenced twice stays in twice.
    QStringList spinePaths;
    if (spine) {
        for (const ReaderNode* itemref : comicEpubChildElements(*spine, u"itemref")) {
            const auto found = manifest.constFind(itemref->attribute(u"idref").value_or(QString()));
            if (found != manifest.cend()) {
                spinePaths.append(*found);
            }
        }
    }
    if (spinePaths.isEmpty()) {
        co_await init();
        co_return;
    }
    const int n = static_cast<int>(spinePaths.size());
    // Progress runs to n + 5: 3 for the package, n for the spine, 2 for contents and structure.
    // With ten spine items it goes from 3 of 15 to 13, then 14 and 15.
    report(3, n + 5);
    // One slot for each spine item, under the same index as spinePaths. Slots can be filled in any
    // order and still join up in reading order; buildEpubChapterStructure relies on the two lists
    // matching.
    QList<QList<ZipEntry>> spinePages(n);
    QList<int> documents;
    for (int k = 0; k < n; ++k) {
        const auto entry = entryMap.constFind(spinePaths[k]);
        const QString lower = spinePaths[k].toLower();
        // A spine item that is itself an image is a page without any reading. Items that are
        // neither image nor HTML, or are missing from the archive, keep an empty slot.
        if (entry != entryMap.cend() && ComicFileSorter::isImageFile(spinePaths[k])) {
            budget->keepPages(1);
            spinePages[k] = {*entry};
        } else if (entry != entryMap.cend() &&
                   (lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".xhtml")) ||
                    lower.endsWith(QLatin1String(".htm")))) {
            documents.append(k);
        }
    }
    // Every reference is read, so each counts, and all are admitted before the first read:
    // a comic whose documents are over its budget is refused before it costs anything. One
    // too large alone shows no page, as one that is not well-formed.
    ComicEpubDocumentBudget::checkDocumentCount(documents.size());
    documents.removeIf([&](int k) { return !budget->admit(entryMap.value(spinePaths[k]).uncompressedSize); });
    // Chooses the batch size by how the documents lie in the archive. If two neighbours start more
    // than 64 KiB apart, batches hold 8, otherwise up to 1024. Starts at 0, 5000 and 90000 leave a
    // gap of 85000, so 8 is used.
    QList<qint64> offsets;
    for (int k : documents) {
        offsets.append(entryMap.value(spinePaths[k]).localHeaderOffset);
    }
    std::sort(offsets.begin(), offsets.end());
    int batchSize = 1024;
    for (qsizetype i = 1; i < offsets.size(); ++i) {
        if (offsets[i] - offsets[i - 1] > 65536) {
            batchSize = 8;
            break;
        }
    }
    // Spine items that need no read count as done from the start: with ten items and eight
    // documents to read, m begins at 2 and the report is 5 of 15.
    int m = n - static_cast<int>(documents.size());
    report(m + 3, n + 5);
    for (qsizetype start = 0; start < documents.size(); start += batchSize) {
        checkCancelled();
        const QList<int> batch = documents.mid(start, batchSize);
        QList<ZipEntry> batchEntries;
        for (int k : batch) {
            batchEntries.append(entryMap.value(spinePaths[k]));
        }
        QList<std::optional<QByteArray>> texts;
        try {
            texts = co_await zipReader_->readEntries(batchEntries);
        } catch (...) {
            if (cancelled_) {
                throw;
            }
            // A failed batch leaves its documents without pages and the loop goes on; the size
            // test below then finds no text for them.
            texts.clear();
        }
        checkCancelled();
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (i < texts.size() && texts[i]) {
                // Position i in the batch matches position i in the texts, while batch[i] is the
                // index in the spine where the pages belong.
                spinePages[batch[i]] = comicEpubDocumentImages(*budget, QString::fromUtf8(*texts[i]), spinePaths[batch[i]],
                                                               entryMap, ignoreKindleMagnificationImages);
            }
        }
        m += static_cast<int>(batch.size());
        report(m + 3, n + 5);
    }
    QList<ZipEntry> pages;
    for (const QList<ZipEntry>& list : spinePages) {
        pages.append(list);
    }
    if (pages.isEmpty()) {
        co_await init();
        co_return;
    }
    checkCancelled();
    report(n + 3, n + 5);
    // The package is passed by reference into a coroutine. That holds because it is awaited here
    // at once, while this frame still owns the document.
    const QList<EpubTocEntry> toc = co_await parseEpubToc(*opf, opfFolder, entryMap, entryOrder, budget);
    checkCancelled();
    report(n + 4, n + 5);
    // Folders, chapters and images are set with no suspension between them, so other code on this
    // thread does not see them half changed. The index is saved after that, once they agree.
    buildEpubChapterStructure(pages, spinePaths, spinePages, toc);
    images_ = pages;
    report(n + 5, n + 5);
    co_await saveParsedIndex(kind);
}

// Tries the possible contents documents one after another and returns the entries of the first
// that has any. An empty result is not an error: the comic then gets a flat structure. The node
// pointers gathered here belong to the package document, which must outlive the call.
QCoro::Task<QList<StreamComicReaderService::EpubTocEntry>> StreamComicReaderService::parseEpubToc(
    const ReaderDocument& opf, QString opfFolder, QHash<QString, ZipEntry> entryMap, QStringList entryOrder,
    std::shared_ptr<ComicEpubDocumentBudget> budget)
{
    QList<EpubTocEntry> result;
    if (!comicEpubFirstElement(opf, u"manifest")) {
        co_return result;
    }
    const auto self = shared_from_this();
    const QList<const ReaderNode*> items = BookMetadataParser::opfManifestItems(opf);
    // Candidates in order of preference: (path, is NCX).
    QList<std::pair<QString, bool>> candidates;
    if (const ReaderNode* spine = comicEpubFirstElement(opf, u"spine")) {
        // The spine's toc attribute holds the manifest id of the NCX, not a path, so it has to be
        // looked up among the items.
        if (const std::optional<QString> toc = spine->attribute(u"toc")) {
            for (const ReaderNode* item : items) {
                if (item->attribute(u"id") == *toc) {
                    const QString href = item->attribute(u"href").value_or(QString());
                    if (!href.isEmpty()) {
                        candidates.append({comicEpubResolvePath(opfFolder, comicEpubDecodedPath(href)), true});
                    }
                    break;
                }
            }
        }
    }
    for (const ReaderNode* item : items) {
        const QString href = item->attribute(u"href").value_or(QString());
        // The properties attribute may list several values, as in "scripted nav", hence the search
        // within it.
        if (item->attribute(u"properties").value_or(QString()).contains(QLatin1String("nav")) && !href.isEmpty()) {
            candidates.append({comicEpubResolvePath(opfFolder, comicEpubDecodedPath(href)), false});
        }
    }
    for (const QString& name : entryOrder) {
        if (name.toLower().endsWith(QLatin1String(".ncx"))) {
            candidates.append({name, true});
        }
    }
    // Cuts from the end, where the least preferred candidates are.
    if (candidates.size() > ComicEpubDocumentBudget::kMaxContentsCandidates) {
        candidates.resize(ComicEpubDocumentBudget::kMaxContentsCandidates);
    }
    for (const auto& [path, isNcx] : candidates) {
        const auto entry = entryMap.constFind(path);
        // A candidate that is missing or over the budget gives way to the next, as does one that
        // cannot be read or has no entries.
        if (entry == entryMap.cend() || !budget->admit(entry->uncompressedSize)) {
            continue;
        }
        std::optional<QString> text;
        try {
            text = co_await zipReader_->readEntryAsString(*entry);
        } catch (...) {
            if (cancelled_) {
                throw;
            }
        }
        if (!text) {
            continue;
        }
        const QList<ComicEpubTocItem> found =
            isNcx ? comicEpubNcxEntries(*budget, *text, comicEpubParentPath(path))
                  : comicEpubNavEntries(*budget, *text, comicEpubParentPath(path));
        if (!found.isEmpty()) {
            for (const ComicEpubTocItem& item : found) {
                result.append({item.title, item.href});
            }
            co_return result;
        }
    }
    co_return result;
}

// Gives each page the contents entry in force at its spine document, then groups pages by entry.
// For a spine a, b, c, d with "One" at b and "Two" at d, the pages of a get -1, those of b and c
// get 0, those of d get 1. With pages in a, b and d, the folders are "001", "002_One" and
// "003_Two".
void StreamComicReaderService::buildEpubChapterStructure(const QList<ZipEntry>& pages, const QStringList& spinePaths,
                                                         const QList<QList<ZipEntry>>& spinePages,
                                                         const QList<EpubTocEntry>& toc)
{
    const auto flat = [&]() {
        folders_ = {StreamArchiveFolder{QString(), pages}};
        chapters_ = QStringList(pages.size(), QString());
    };
    if (toc.isEmpty()) {
        flat();
        return;
    }
    // Entries lose their fragments, so several may point at one document; the first of them names
    // it.
    QHash<QString, int> firstOfHref;
    for (qsizetype t = 0; t < toc.size(); ++t) {
        if (!firstOfHref.contains(toc[t].href)) {
            firstOfHref.insert(toc[t].href, static_cast<int>(t));
        }
    }
    QList<int> pageChapter;
    int current = -1;
    for (qsizetype k = 0; k < spinePaths.size(); ++k) {
        if (const auto found = firstOfHref.constFind(spinePaths[k]); found != firstOfHref.cend()) {
            // Set even when the document has no pages, so a chapter that opens with a text-only
            // title page still covers the images after it.
            current = *found;
        }
        for (qsizetype p = 0; p < spinePages[k].size(); ++p) {
            pageChapter.append(current);
        }
    }
    // No entry matches a spine document ahead of a page, so grouping would add nothing but a lone
    // folder "001".
    if (std::all_of(pageChapter.begin(), pageChapter.end(), [](int t) { return t == -1; })) {
        flat();
        return;
    }
    QStringList chapters;
    QList<StreamArchiveFolder> folders;
    QHash<int, int> folderOfChapter;
    int counter = 0;
    for (qsizetype i = 0; i < pages.size() && i < pageChapter.size(); ++i) {
        const int t = pageChapter[i];
        // A chapter met again later, through a document repeated in the spine, goes back to its
        // existing folder. Numbers are given at a chapter's first page, so entries without pages
        // use none, and two chapters with the same title still get different names.
        auto found = folderOfChapter.find(t);
        if (found == folderOfChapter.end()) {
            ++counter;
            QString name = QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0'));
            const QString title = t < 0 ? QString() : comicEpubChapterName(toc[t].title);
            if (!title.isEmpty()) {
                name += QLatin1Char('_') + title;
            }
            found = folderOfChapter.insert(t, static_cast<int>(folders.size()));
            folders.append(StreamArchiveFolder{name, {}});
        }
        // One folder path for each page, in page order.
        chapters.append(folders[*found].path);
        folders[*found].images.append(pages[i]);
    }
    folders_ = folders;
    chapters_ = chapters;
}
