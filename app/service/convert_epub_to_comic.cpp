/*
 * Unpacks an EPUB into a working folder, reads its package document and copies the pictures its
 * pages refer to into numbered files. The convert method drives this in a fixed order: unpacking,
 * analyzeOpfFile for the spine and the book's details, parseToc for the chapter list, then
 * organizeByChapters, which walks the spine and copies. The const helpers share two mutable
 * members, the resolved_ cache and the document budget, which convert prepares before any of them
 * runs. Errors in the package itself are thrown, while a missing page or contents document merely
 * yields nothing.
 */
#include "app/service/convert_epub_to_comic.h"

#include "app/service/archive/local_zip_extractor.h"
#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/metadata/book_metadata_parser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QUrl>

#include <exception>
#include <vector>

using detail::EpubComicTocEntry;
namespace Files = ComicConversionFiles;

namespace {

// Extensions that imageExtension keeps without opening the file; anything else is identified by
// its first bytes.
const QStringList kImageExtensions = {u".jpg"_qs,  u".jpeg"_qs, u".png"_qs,  u".gif"_qs, u".bmp"_qs,
                                      u".webp"_qs, u".avif"_qs, u".heic"_qs, u".tiff"_qs};
// Extensions that make a cover reference or a spine item a picture in its own right. HEIC and TIFF
// are absent here, so those count as pages only when an HTML document refers to them.
const QStringList kCoverImageExtensions = {u".jpg"_qs, u".jpeg"_qs, u".png"_qs, u".gif"_qs,
                                           u".bmp"_qs, u".webp"_qs, u".avif"_qs};

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Cannot read a book file"), path, file.errorString());
    }
    // Malformed UTF-8 turns into replacement characters instead of an error, so it is the parser
    // that meets the bad text.
    return QString::fromUtf8(file.readAll());
}

// Lets both read and parse errors through to the caller; tryParse is the variant that turns them
// into null.
ReaderDocumentPtr parseXmlFile(const QString& path, const QString& mediaType = u"application/xml"_qs)
{
    return ReaderDocument::parse(readText(path), path, mediaType);
}

// Answers none instead of failing: pages, contents and the cover never fail a conversion.
ReaderDocumentPtr tryParse(const QString& path, const QString& mediaType = u"application/xml"_qs)
{
    if (!QFileInfo(path).isFile()) {
        return nullptr;
    }
    try {
        return parseXmlFile(path, mediaType);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Compares the full name, not the local one, and searches the whole document in node order rather
// than one level.
const ReaderNode* firstByQualifiedName(const ReaderDocument& document, QStringView name)
{
    for (const ReaderNode* node : document.nodes()) {
        if (node->isElement() && node->name() == name) {
            return node;
        }
    }
    return nullptr;
}

// Looks at direct children only. The contents parsers depend on that: a nested entry is reached
// through its own parent, so it is listed once and in its place.
QList<const ReaderNode*> childrenByQualifiedName(const ReaderNode& parent, QStringView name)
{
    QList<const ReaderNode*> found;
    for (const ReaderNode* child : parent.children()) {
        if (child->isElement() && child->name() == name) {
            found.append(child);
        }
    }
    return found;
}

QList<const ReaderNode*> childrenByLocalName(const ReaderNode& parent, QStringView name)
{
    QList<const ReaderNode*> found;
    for (const ReaderNode* child : parent.children()) {
        if (child->isElement() && child->localName() == name) {
            found.append(child);
        }
    }
    return found;
}

// "ch1.xhtml#p3" gives "ch1.xhtml", and "#p3" gives an empty string, which the contents parsers
// then drop.
QString beforeFragment(const QString& text)
{
    const qsizetype hash = text.indexOf(u'#');
    return hash < 0 ? text : text.left(hash);
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Picks the extension for a copied page. "P1.JPG" gives ".jpg" from the name alone; a file with an
// unlisted extension is sniffed, and a detected type "png" becomes ".png". When the file cannot be
// opened or is not recognised, its own lower-cased extension stays, even if empty.
QString imageExtension(const QString& path)
{
    const QString extension = Files::extensionOf(path).toLower();
    if (kImageExtensions.contains(extension)) {
        return extension;
    }
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (const std::optional<QString> type = BookMetadataParser::detectImageType(file.read(64))) {
            return u'.' + *type;
        }
    }
    return extension;
}

} // namespace

// The book exists as soon as analyzeOpfFile stores it, which is before pages are copied, so a
// caller asking from a progress callback can see a page list that is still growing.
const ComicBook& EpubToComicConverter::comicBook() const
{
    if (!comicBook_) {
        throw StateError(QStringLiteral("The comic is not converted yet"));
    }
    return *comicBook_;
}

QString EpubToComicConverter::safeDecodePath(const QString& reference)
{
    // The fragment is cut before decoding so that an escaped hash survives as part of the name:
    // "a%231.png" becomes "a#1.png".
    const QString cut = beforeFragment(reference);
    // A URI component decode that refuses malformed escapes and bytes that are no UTF-8.
    static const QRegularExpression escape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    // One malformed escape leaves the whole reference undecoded: "50%_a%20b.png" keeps its "%20"
    // as well.
    if (escape.match(cut).hasMatch()) {
        return cut;
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(cut.toUtf8());
    const QString text = QString::fromUtf8(decoded);
    // Encoding the text again exposes bytes that were not UTF-8. "%FF" decodes to one byte, but
    // its replacement character encodes to three, so the comparison fails and the reference is
    // returned as written.
    if (text.toUtf8() != decoded) {
        return cut;
    }
    return text;
}

std::optional<QString> EpubToComicConverter::resolve(const QString& folder, const QString& reference) const
{
    // The same relative reference means different files in different folders, so the folder
    // belongs in the key. The newline keeps folder "a" with "bc" apart from folder "ab" with "c".
    const QString key = folder + u'\n' + reference;
    // A stored none is an answer too: it records that the reference leads outside the book. Hence
    // the test on the iterator and not on the value.
    if (const auto known = resolved_.constFind(key); known != resolved_.constEnd()) {
        return *known;
    }
    // Decoding comes before cleaning, so escaped dots are collapsed as well and the folder check
    // sees the final path. From "/x/OEBPS", "../img/1.png" becomes "/x/img/1.png". The normalised
    // form also lets spine paths and contents targets be compared as plain strings. Whether the
    // file exists is left to the callers.
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(safeDecodePath(reference)));
    std::optional<QString> result;
    if (Files::isInsideFolder(path, extractDir_)) {
        result = path;
    }
    resolved_.insert(key, result);
    return result;
}

// The parameters are taken by value because the coroutine is suspended while unpacking, and
// references to a caller's temporaries could dangle by then.
QCoro::Task<> EpubToComicConverter::convert(QString epubPath, Progress onProgress, std::optional<qint64> budget)
{
    const QString documents = AppPaths::documentsDir();
    extractDir_ = documents + QStringLiteral("/temp_epub_extraction");
    // The working folder has the same path for each book, so answers cached for an earlier one
    // would match the new keys.
    resolved_.clear();
    outputDir_ = documents + QStringLiteral("/temp_epub_comic_output");
    // Leftovers of an earlier run would otherwise turn up in the recursive searches for .opf and
    // .ncx files.
    Files::removeFolder(extractDir_);
    Files::removeFolder(outputDir_);
    if (!QDir().mkpath(outputDir_)) {
        throw FileSystemError(QStringLiteral("Cannot create the working folder"), outputDir_);
    }
    LocalZipExtractor::ProgressCallback unpackProgress;
    if (onProgress) {
        // Unpacking fills the first half of the progress range by doubling the total: 10 of 10
        // entries is reported as 10 of 20. The copying loops continue from the half. Widening
        // before the caller sees the total keeps the doubling from overflowing an int.
        unpackProgress = [onProgress](int done, int total) { onProgress(done, 2 * qint64(total)); };
    }
    // A budget given by the caller replaces only the extraction allowance; the document budget on
    // the next line still follows the size of the EPUB file.
    qint64 remaining = budget.value_or(Files::extractionBudget(QFileInfo(epubPath).size()));
    // Has to be set before analyzeOpfFile, because readDocument and imagesOfResource dereference
    // it unchecked. Replacing the object also drops what a previous conversion spent.
    budget_.emplace(QFileInfo(epubPath).size());
    Files::spendExtraction(co_await LocalZipExtractor::extractToDirectoryWithProgress(
                               epubPath, extractDir_, unpackProgress, std::nullopt, ZipExtractionLimits::comicPages(remaining)),
                           remaining);

    std::optional<QString> opf;
    // The package document is found by extension, and the first match in listing order is used.
    for (const QString& file : Files::listFilesRecursively(extractDir_)) {
        if (Files::extensionOf(file).toLower() == QLatin1String(".opf")) {
            opf = file;
            break;
        }
    }
    if (!opf) {
        throw FormatError(QStringLiteral("OPF File Not Found"));
    }
    // This call must come first: it creates the comicBook_ that organizeByChapters fills.
    const QStringList spine = analyzeOpfFile(*opf);
    const QList<EpubComicTocEntry> toc = parseToc(*opf);
    organizeByChapters(spine, toc, onProgress);
    // Only after the copying is there a first page to fall back on when the package names no
    // usable cover.
    if (!comicBook_->coverImagePath && !comicBook_->imagePaths.isEmpty()) {
        comicBook_->coverImagePath = comicBook_->imagePaths.front();
    }
}

// Returns the spine as absolute paths in reading order. Repeats are kept, so a document referenced
// twice contributes its pictures twice. A missing spine fails the conversion, whereas missing
// metadata only leads to default values.
QStringList EpubToComicConverter::analyzeOpfFile(const QString& opfPath)
{
    const QString text = readText(opfPath);
    const ReaderDocumentPtr document = ReaderDocument::parse(text, opfPath, u"application/xml"_qs);
    const std::optional<BookMetadata> metadata = BookMetadataParser::parseOpfBookMetadata(text);
    const QList<const ReaderNode*> items = BookMetadataParser::opfManifestItems(*document);
    const ReaderNode* spineElement = firstByQualifiedName(*document, u"spine");
    if (!spineElement) {
        throw FormatError(QStringLiteral("EPUB package has no spine"));
    }
    // References in the package are relative to the folder of the OPF file, which need not be the
    // root of the unpacked book.
    const QString folder = folderOf(opfPath);
    // The first item of each id, found once: a spine of many references must not search the
    // manifest for each.
    QHash<QString, QString> hrefOfId;
    for (const ReaderNode* item : items) {
        // Inserting would overwrite an earlier value, so the test keeps the first: two items with
        // id "p1" for a.xhtml and b.xhtml give a.xhtml. An item without href is stored with an
        // empty one.
        if (const std::optional<QString> id = item->attribute(u"id"); id && !hrefOfId.contains(*id)) {
            hrefOfId.insert(*id, item->attribute(u"href").value_or(QString()));
        }
    }
    QStringList spine;
    qsizetype documents = 0;
    for (const ReaderNode* itemref : childrenByQualifiedName(*spineElement, u"itemref")) {
        const auto item = hrefOfId.constFind(itemref->attribute(u"idref").value_or(QString()));
        // A reference to an id the manifest lacks is passed over; it shortens the spine but does
        // not fail the book.
        if (item == hrefOfId.cend()) {
            continue;
        }
        if (const std::optional<QString> path = resolve(folder, *item)) {
            const QString extension = Files::extensionOf(*path).toLower();
            // Adds one or zero. Pictures listed directly in the spine are not counted, as they are
            // never parsed as documents.
            documents += extension == QLatin1String(".html") || extension == QLatin1String(".xhtml");
            spine.append(*path);
        }
    }
    // The count is checked here, before the pages are read, rather than after the work has been
    // done.
    ComicEpubDocumentBudget::checkDocumentCount(documents);
    ComicBook book(metadata && metadata->title ? *metadata->title : QStringLiteral("Unknown Title"),
                   metadata && metadata->author ? *metadata->author : QStringLiteral("Unknown Author"),
                   metadata && metadata->description ? *metadata->description : QString(),
                   metadata ? metadata->tags : QStringList(), metadata ? metadata->series : std::nullopt,
                   metadata ? metadata->seriesIndex : std::nullopt);
    if (const std::optional<QString> href = BookMetadataParser::parseOpfCoverHref(text)) {
        if (const std::optional<QString> path = resolve(folder, *href)) {
            book.coverImagePath = coverImage(*path);
        }
    }
    // Stored last, so an error in any step above cannot leave a half-built book behind.
    comicBook_ = std::move(book);
    return spine;
}

// The cover reference may name a picture or a page that shows one. For a page, the first picture
// that exists in the unpacked book is taken.
std::optional<QString> EpubToComicConverter::coverImage(const QString& path) const
{
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    const QString extension = Files::extensionOf(path).toLower();
    if (kCoverImageExtensions.contains(extension)) {
        return path;
    }
    if (extension != QLatin1String(".html") && extension != QLatin1String(".xhtml")) {
        return std::nullopt;
    }
    const ReaderDocumentPtr document = readDocument(path, true);
    if (!document) {
        return std::nullopt;
    }
    for (const ReaderNode* image : BookMetadataParser::findImageElements(*document)) {
        const std::optional<QString> source = BookMetadataParser::getImageElementSource(*image);
        if (!source) {
            continue;
        }
        const std::optional<QString> resolved = resolve(folderOf(path), *source);
        // A dead reference moves on to the next picture: with "gone.png" and "c.jpg" on the page
        // and only the second unpacked, the cover is "c.jpg".
        if (resolved && QFileInfo(*resolved).isFile()) {
            return resolved;
        }
    }
    return std::nullopt;
}

// Tries three sources and returns the first that yields entries: the NCX named by the spine,
// manifest items marked as navigation, then .ncx files found on disk. An empty result is a normal
// outcome and makes organizeByChapters use the flat layout.
QList<EpubComicTocEntry> EpubToComicConverter::parseToc(const QString& opfPath) const
{
    // The package is parsed a second time here, through tryParse, so it is not charged to the
    // document budget.
    const ReaderDocumentPtr document = tryParse(opfPath);
    if (!document) {
        return {};
    }
    QList<const ReaderNode*> items;
    try {
        items = BookMetadataParser::opfManifestItems(*document);
    } catch (const std::exception&) {
        return {};
    }
    const QString folder = folderOf(opfPath);
    if (const ReaderNode* spine = firstByQualifiedName(*document, u"spine")) {
        const std::optional<QString> tocId = spine->attribute(u"toc");
        for (const ReaderNode* item : items) {
            // The test of tocId matters because two empty optionals compare equal: without it, a
            // spine with no toc attribute would match the first item that has no id.
            if (tocId && item->attribute(u"id") == tocId) {
                if (const std::optional<QString> ncx = resolve(folder, item->attribute(u"href").value_or(QString()))) {
                    QList<EpubComicTocEntry> entries = parseNcx(*ncx);
                    if (!entries.isEmpty()) {
                        return entries;
                    }
                }
                // Only the first item with that id is tried. If its NCX gives nothing, the search
                // goes on with the navigation items.
                break;
            }
        }
    }
    for (const ReaderNode* item : items) {
        // A substring test, because the attribute can hold several words, as in "scripted nav".
        if (!item->attribute(u"properties").value_or(QString()).contains(QLatin1String("nav"))) {
            continue;
        }
        if (const std::optional<QString> nav = resolve(folder, item->attribute(u"href").value_or(QString()))) {
            QList<EpubComicTocEntry> entries = parseNavDocument(*nav);
            if (!entries.isEmpty()) {
                return entries;
            }
        }
    }
    qsizetype tried = 0;
    for (const QString& file : Files::listFilesRecursively(extractDir_)) {
        if (Files::extensionOf(file).toLower() == QLatin1String(".ncx")) {
            // The counter rises before parsing, so files that turn out unreadable or empty use up
            // the allowance as well.
            if (++tried > ComicEpubDocumentBudget::kMaxContentsCandidates) {
                break;
            }
            QList<EpubComicTocEntry> entries = parseNcx(file);
            if (!entries.isEmpty()) {
                return entries;
            }
        }
    }
    return {};
}

// Flattens the nested navigation points into one list in document order; the depth of an entry is
// not kept.
QList<EpubComicTocEntry> EpubToComicConverter::parseNcx(const QString& path) const
{
    QList<EpubComicTocEntry> entries;
    const ReaderDocumentPtr document = readDocument(path, false);
    if (!document) {
        return entries;
    }
    const ReaderNode* navMap = firstByQualifiedName(*document, u"navMap");
    if (!navMap) {
        return entries;
    }
    // Pre-order over nested navPoints with an explicit stack: a hostile NCX may nest deeply.
    std::vector<const ReaderNode*> stack;
    const auto pushChildren = [&stack](const ReaderNode& parent) {
        const QList<const ReaderNode*> points = childrenByQualifiedName(parent, u"navPoint");
        // Pushed last to first, so that the first child is popped first. For A with child A1,
        // followed by B, the stack gives A, A1, B.
        for (qsizetype i = points.size() - 1; i >= 0; --i) {
            stack.push_back(points[i]);
        }
    };
    pushChildren(*navMap);
    while (!stack.empty()) {
        const ReaderNode* point = stack.back();
        stack.pop_back();
        const QList<const ReaderNode*> labels = childrenByQualifiedName(*point, u"navLabel");
        const QList<const ReaderNode*> contents = childrenByQualifiedName(*point, u"content");
        if (!labels.isEmpty() && !contents.isEmpty()) {
            const QList<const ReaderNode*> texts = childrenByQualifiedName(*labels.front(), u"text");
            const QString title = texts.isEmpty() ? QString() : texts.front()->textContent().trimmed();
            const QString target = beforeFragment(contents.front()->attribute(u"src").value_or(QString()));
            if (!title.isEmpty() && !target.isEmpty()) {
                // Targets are relative to the folder of the NCX itself, which can differ from that
                // of the package.
                if (const std::optional<QString> resolved = resolve(folderOf(path), target)) {
                    entries.append({title, *resolved});
                }
            }
        }
        // Stands outside the condition above so that the children of a point without a usable
        // label or target are still visited.
        pushChildren(*point);
    }
    return entries;
}

// Prefers the nav element whose type is "toc" and otherwise takes the first nav in the document.
// Entries come from its first ordered list, nested lists included.
QList<EpubComicTocEntry> EpubToComicConverter::parseNavDocument(const QString& path) const
{
    QList<EpubComicTocEntry> entries;
    const ReaderDocumentPtr document = readDocument(path, true);
    if (!document) {
        return entries;
    }
    const ReaderNode* chosen = nullptr;
    const ReaderNode* firstNav = nullptr;
    for (const ReaderNode* node : document->nodes()) {
        if (!node->isElement() || node->localName() != QLatin1String("nav")) {
            continue;
        }
        if (!firstNav) {
            firstNav = node;
        }
        for (const auto& [name, value] : node->attributes()) {
            const qsizetype colon = name.lastIndexOf(u':');
            // Only the part after the last colon is compared, so "epub:type" matches whatever
            // prefix the book uses. The value has to be exactly "toc".
            if ((colon < 0 ? name : name.mid(colon + 1)) == QLatin1String("type") && value == QLatin1String("toc")) {
                chosen = node;
                break;
            }
        }
        if (chosen) {
            break;
        }
    }
    if (!chosen) {
        chosen = firstNav;
    }
    if (!chosen) {
        return entries;
    }
    const ReaderNode* list = nullptr;
    // Searches all descendants, since the list may sit inside a wrapper element and not directly
    // under nav.
    for (const ReaderNode* node : chosen->descendants()) {
        if (node->isElement() && node->name() == QLatin1String("ol")) {
            list = node;
            break;
        }
    }
    if (!list) {
        return entries;
    }
    std::vector<const ReaderNode*> stack;
    const auto pushItems = [&stack](const ReaderNode& ol) {
        const QList<const ReaderNode*> items = childrenByLocalName(ol, u"li");
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            stack.push_back(items[i]);
        }
    };
    pushItems(*list);
    while (!stack.empty()) {
        const ReaderNode* item = stack.back();
        stack.pop_back();
        // An item whose heading is not a direct link adds no entry of its own, but its nested
        // lists are still followed below.
        const QList<const ReaderNode*> anchors = childrenByLocalName(*item, u"a");
        if (!anchors.isEmpty()) {
            const QString title = anchors.front()->textContent().trimmed();
            const QString target = beforeFragment(anchors.front()->attribute(u"href").value_or(QString()));
            if (!title.isEmpty() && !target.isEmpty()) {
                if (const std::optional<QString> resolved = resolve(folderOf(path), target)) {
                    entries.append({title, *resolved});
                }
            }
        }
        // Nested lists follow their parent entry, in order.
        const QList<const ReaderNode*> nested = childrenByLocalName(*item, u"ol");
        // The lists are also taken in reverse, because pushItems reverses only within one list.
        // With lists [a, b] and [c], c is pushed first and the pops give a, b, c.
        for (qsizetype i = nested.size() - 1; i >= 0; --i) {
            pushItems(*nested[i]);
        }
    }
    return entries;
}

// Lists the pictures one spine item contributes. Any file that is neither a known picture nor HTML
// contributes none.
QStringList EpubToComicConverter::imagesOfResource(const QString& path) const
{
    const QString extension = Files::extensionOf(path).toLower();
    if (kCoverImageExtensions.contains(extension)) {
        return {path};
    }
    if (extension != QLatin1String(".html") && extension != QLatin1String(".xhtml")) {
        return {};
    }
    QStringList images;
    const ReaderDocumentPtr document = readDocument(path, true);
    if (!document) {
        return images;
    }
    for (const ReaderNode* image : BookMetadataParser::findImageElements(*document, true)) {
        const std::optional<QString> source = BookMetadataParser::getImageElementSource(*image);
        if (!source) {
            continue;
        }
        if (const std::optional<QString> resolved = resolve(folderOf(path), *source)) {
            // Each reference is charged before it joins the list, so the budget is consulted while
            // the list grows. Repeated pictures and references to missing files are charged too,
            // as existence is tested only when copying.
            budget_->keepPages(1);
            images.append(*resolved);
        }
    }
    return images;
}

// The gate through which page, contents and cover documents are read. Null means the file is
// missing, not admitted by the budget or unreadable. The final parse is outside the try block, so
// anything it throws goes on to the caller.
ReaderDocumentPtr EpubToComicConverter::readDocument(const QString& path, bool html) const
{
    const QFileInfo info(path);
    // The size on disk is put to the budget first, so a file that is not admitted is never loaded
    // into memory.
    if (!info.isFile() || !budget_->admit(info.size())) {
        return nullptr;
    }
    QString text;
    try {
        text = readText(path);
    } catch (const std::exception&) {
        return nullptr;
    }
    return budget_->parse(text, path, html);
}

QString EpubToComicConverter::copyImage(const QString& source, const QString& folder, int number)
{
    const QString target = folder + u'/' + Files::pageFileName(number, imageExtension(source));
    // QFile::copy does not overwrite, so an existing file of that name would make the copy fail.
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        throw FileSystemError(QStringLiteral("Cannot copy an image"), target);
    }
    // Appended only after a successful copy, so the list names files that were really written, in
    // reading order across all chapters.
    comicBook_->imagePaths.append(target);
    return target;
}

// Groups the pictures of the spine by chapter and gives each group a folder. It falls back to the
// flat layout when there is no contents list or when no picture falls under a listed chapter.
void EpubToComicConverter::organizeByChapters(const QStringList& spine, const QList<EpubComicTocEntry>& toc,
                                              const Progress& onProgress)
{
    comicBook_->imagePaths.clear();
    // Each document is read once, whichever way its pictures are laid out.
    if (toc.isEmpty()) {
        QStringList images;
        for (const QString& document : spine) {
            images.append(imagesOfResource(document));
        }
        copyImagesFlat(images, onProgress);
        return;
    }
    QHash<QString, int> chapterOfTarget;
    for (int i = 0; i < toc.size(); ++i) {
        // The first entry for a page wins. Entries lose their fragments, so several sections of
        // one page share a target, and the page takes the title of the earliest.
        if (!chapterOfTarget.contains(toc[i].targetPath)) {
            chapterOfTarget.insert(toc[i].targetPath, i);
        }
    }
    // A sorted map, so folders are created in contents order, with the pictures that precede the
    // first chapter (key -1) in front.
    QMap<int, QStringList> groups;
    int chapter = -1;
    for (const QString& document : spine) {
        // A document the contents do not list stays in the current chapter. With the spine cover,
        // p1, p2, p3 and entries for p1 and p3, the keys are -1, 0, 0, 1.
        chapter = chapterOfTarget.value(document, chapter);
        const QStringList images = imagesOfResource(document);
        if (!images.isEmpty()) {
            groups[chapter].append(images);
        }
    }
    if (groups.isEmpty()) {
        return;
    }
    if (groups.size() == 1 && groups.firstKey() == -1) {
        copyImagesFlat(groups.first(), onProgress);
        return;
    }
    // Counts references, including those whose file is missing. Skipped files do not advance the
    // progress, so 10 references with one missing end at 19 of 20.
    qint64 total = 0;
    for (const QStringList& images : std::as_const(groups)) {
        total += images.size();
    }
    qint64 copied = 0;
    int number = 0;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        // Numbers the folders in use, not the contents entries, so chapters without pictures leave
        // no gap: keys -1, 0 and 2 become 001, 002 and 003.
        ++number;
        const QString title = it.key() < 0 ? QString() : toc[it.key()].title;
        const QString folder = outputDir_ + u'/' + buildChapterFolderName(number, title);
        if (!QDir().mkpath(folder)) {
            throw FileSystemError(QStringLiteral("Cannot create a chapter folder"), folder);
        }
        int page = 0;
        for (const QString& image : it.value()) {
            if (!QFileInfo(image).isFile()) {
                continue;
            }
            // Page numbers restart in each folder and rise only for files that exist, which keeps
            // the names consecutive.
            copyImage(image, folder, ++page);
            ++copied;
            if (onProgress) {
                onProgress(copied + total, 2 * total);
            }
        }
    }
}

// Puts all pages directly into the output folder under one running number. Progress covers the
// second half of the range: four pictures report 5 to 8 of 8.
void EpubToComicConverter::copyImagesFlat(const QStringList& images, const Progress& onProgress)
{
    const qint64 total = images.size();
    int page = 0;
    for (const QString& image : images) {
        if (!QFileInfo(image).isFile()) {
            continue;
        }
        copyImage(image, outputDir_, ++page);
        if (onProgress) {
            onProgress(page + total, 2 * total);
        }
    }
}

// Number 7 with "Act 1: Fire" gives "007_Act 1_ Fire". Three digits are a minimum, so 1234 stays
// whole.
QString EpubToComicConverter::buildChapterFolderName(int number, const QString& title)
{
    const QString prefix = QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
    if (title.isEmpty()) {
        return prefix;
    }
    QString cleaned;
    cleaned.reserve(title.size());
    for (const QChar c : title) {
        // Replaces control characters and those Windows forbids in file names. A tab or line break
        // therefore becomes an underscore before the whitespace pass below could turn it into a
        // space.
        cleaned.append(c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c) ? QChar(u'_') : c);
    }
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    cleaned = cleaned.replace(spaces, QStringLiteral(" ")).trimmed();
    // The limit applies to the title without its prefix. The cut can fall just after a space,
    // hence the second trim.
    if (cleaned.size() > 100) {
        cleaned = cleaned.left(100).trimmed();
    }
    return prefix + u'_' + cleaned;
}

// Deletes the finished pages along with the unpacked book, so the paths in comicBook_ lead nowhere
// afterwards.
QCoro::Task<> EpubToComicConverter::cleanUp()
{
    Files::removeFolder(extractDir_);
    Files::removeFolder(outputDir_);
    co_return;
}
