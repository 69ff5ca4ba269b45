/*
 * Works out the page order of a comic folder and keeps a finished order in a JSON file. For the
 * tree, sortedTree lists a folder, takes an order from its metadata where parseMetadataOrder finds
 * one, falls back on cover-first name order, and repeats this for the sub-folders. A second route
 * walks HTML pages from one "next" link to the following one and adds the images the walk did not
 * meet. References found in text are joined to a base folder by joinPath and must pass Containment
 * before they are used. The coroutines at the end run the Sync methods on the pool.
 */
#include "app/service/archive/comic_file_sorter.h"

#include "app/service/archive/natural_sort.h"
#include "app/service/archive/pool_task.h"

#include "platform/file_system_error.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace {

QString lowerExtension(const QString& fileName)
{
    // The result keeps its dot, and a dot in first place starts no extension: "P1.JPG" gives
    // ".jpg", while ".jpg" gives an empty string.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot <= 0 ? QString() : fileName.mid(dot).toLower();
}

bool isHtmlName(const QString& fileName)
{
    const QString extension = lowerExtension(fileName);
    return extension == u".html" || extension == u".xhtml" || extension == u".htm";
}

QString joinPath(const QString& base, const QString& relative)
{
    // An absolute reference replaces the base altogether, and ".." is resolved in the text alone:
    // "/c/ops" with "../img/1.png" gives "/c/img/1.png". The result can therefore lie outside the
    // base, which is why callers ask Containment afterwards.
    if (QDir::isAbsolutePath(relative)) {
        return QDir::cleanPath(relative);
    }
    return QDir::cleanPath(base + u'/' + relative);
}

QString baseName(const QString& fileName)
{
    // Uses the same rule as lowerExtension: "a.b.png" becomes "a.b", and a name with its only dot
    // in front stays whole.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot <= 0 ? fileName : fileName.left(dot);
}

// Strict UTF-8: a page that is not UTF-8 gives no order.
std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy and does its work when converted to a QString, so the type must be spelled
    // out here and hasError() asked only afterwards. Bad bytes would otherwise just turn into
    // replacement characters.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The folder every kept path must stay inside, by canonical path.
class Containment {
public:
    explicit Containment(const QString& root) : root_(QFileInfo(root).canonicalFilePath()) {}

    // For a path that exists: its real location lies inside. For one that does not: its
    // cleaned form does.
    bool contains(const QString& path) const
    {
        // canonicalFilePath() is empty for a folder that does not exist. Without this test the
        // prefix below would be a bare slash, which every absolute path starts with.
        if (root_.isEmpty()) {
            return false;
        }
        const QFileInfo info(path);
        const QString real = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
        // The added slash makes the match end at a folder boundary: root "/c/a" accepts
        // "/c/a/1.png" but not "/c/ab/1.png". The root itself is not contained either.
        return real.startsWith(root_ + u'/');
    }

private:
    QString root_;
};

struct Listing {
    QList<QFileInfo> files;
    QList<QFileInfo> folders;
};

Listing listFolder(const QString& folder)
{
    const QDir dir(folder);
    // An empty result would look like a folder without pages, so a folder that cannot be read
    // throws. Callers that want a missing folder to give an empty answer test for it first.
    if (!dir.isReadable()) {
        throw FileSystemError(QStringLiteral("Directory listing failed"), folder);
    }
    Listing listing;
    // Hidden and system entries are listed too, so a page with a hidden name is not lost. Broken
    // links and device files may turn up as well, but they pass neither isDir() nor isFile()
    // below.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            // Folder links could lead anywhere, loops included.
            if (!info.isSymLink() && info.fileName().toLower() != u"__macosx") {
                listing.folders.append(info);
            }
        } else if (info.isFile()) {
            // isFile() follows links, so a link to a file is listed here. Whether its target lies
            // inside the comic is for the callers to test with Containment.
            listing.files.append(info);
        }
    }
    return listing;
}

// Three-way result for sorting: a lone cover goes first whatever its name, so "zcover.jpg"
// precedes "a.jpg". Two covers, or two pages that are not covers, are compared by file name.
int coverFirstCompare(const QFileInfo& a, const QFileInfo& b)
{
    const bool coverA = ComicFileSorter::isCoverFile(a.filePath());
    const bool coverB = ComicFileSorter::isCoverFile(b.filePath());
    if (coverA != coverB) {
        return coverA ? -1 : 1;
    }
    return NaturalSort::compare(a.fileName(), b.fileName());
}

QVariantMap fileNode(const QFileInfo& info)
{
    // The name shown drops the extension, while the path keeps it. Folder nodes, built in
    // sortedTree, keep their full name.
    return {{QStringLiteral("name"), baseName(info.fileName())},
            {QStringLiteral("path"), info.filePath()},
            {QStringLiteral("type"), QStringLiteral("file")}};
}

// A reference of an OPF or a page is a URL: without its fragment and percent-decoded it
// names the file ("p%201.png#top" is "p 1.png").
QString referencedFile(const QString& reference)
{
    const qsizetype fragment = reference.indexOf(u'#');
    return QUrl::fromPercentEncoding((fragment < 0 ? reference : reference.left(fragment)).toUtf8());
}

// Gives the images in document order with repeats kept; parseMetadataOrder removes them later. A
// picture that is not on disk can still be listed, because Containment judges a missing path by
// its cleaned form; sortedTree drops it.
QStringList htmlImageOrder(const QString& text, const QString& base, const Containment& inside)
{
    static const QRegularExpression image(QStringLiteral(R"(<img[^>]+src\s*=\s*["']([^"']+)["'])"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList paths;
    for (auto it = image.globalMatch(text); it.hasNext();) {
        const QString path = joinPath(base, referencedFile(it.next().captured(1)));
        if (ComicFileSorter::isImageFile(path) && inside.contains(path)) {
            paths.append(path);
        }
    }
    return paths;
}

std::optional<QStringList> parseHtmlImageOrder(const QString& file, const QString& base, const Containment& inside)
{
    const auto text = readUtf8(file);
    if (!text) {
        return std::nullopt;
    }
    QStringList paths = htmlImageOrder(*text, base, inside);
    // A page without a usable image counts as no order at all, the same answer as for a page that
    // could not be read.
    return paths.isEmpty() ? std::nullopt : std::optional<QStringList>(paths);
}

std::optional<QStringList> parseComicInfoXml(const QString& file, const QList<QFileInfo>& folderFiles)
{
    const auto text = readUtf8(file);
    if (!text) {
        return std::nullopt;
    }
    QXmlStreamReader xml(*text);
    // Prefixes stay unresolved, so an undeclared one does not end the parse with an error. Element
    // names are then compared exactly as written.
    xml.setNamespaceProcessing(false);
    QList<QString> imageAttributes;
    bool sawPages = false;
    // Holds -1 before the first "Pages", its depth while inside, and -2 after it closed. Real
    // depths start at 1, so neither marker can equal one. With "Pages" at depth 2, the end tag of
    // a "Page" arrives at depth 3 and leaves the state alone.
    int pagesDepth = -1;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (!sawPages && xml.qualifiedName() == u"Pages") {
                sawPages = true;
                pagesDepth = depth;
            } else if (pagesDepth > 0 && xml.qualifiedName() == u"Page") {
                const auto attributes = xml.attributes();
                // A page without the attribute adds an empty string, which fails the number
                // conversion below and is skipped there.
                imageAttributes.append(attributes.hasAttribute(QStringLiteral("Image"))
                                           ? attributes.value(QStringLiteral("Image")).toString()
                                           : QString());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == pagesDepth) {
                pagesDepth = -2; // only the first "Pages" counts
            }
            --depth;
        }
    }
    // Broken XML discards everything read so far: a partial list would otherwise pass for the
    // complete page order.
    if (xml.hasError() || imageAttributes.isEmpty()) {
        return std::nullopt;
    }
    QList<QFileInfo> images;
    for (const QFileInfo& info : folderFiles) {
        if (ComicFileSorter::isImageFile(info.filePath())) {
            images.append(info);
        }
    }
    // The Image numbers count from 0 through this sorted list, so the order must not depend on how
    // the directory was read. Covers get no precedence here, unlike in the displayed tree: with
    // "a.jpg" and "cover.jpg", number 0 is "a.jpg".
    std::sort(images.begin(), images.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return NaturalSort::compare(a.fileName(), b.fileName()) < 0;
    });
    QStringList paths;
    for (const QString& attribute : std::as_const(imageAttributes)) {
        bool ok = false;
        const qlonglong index = attribute.trimmed().toLongLong(&ok);
        // A bad number costs only its own page: with three images 0 to 2 are accepted, and "3",
        // "-1" or "x" are skipped. A number given twice adds its image twice.
        if (ok && index >= 0 && index < images.size()) {
            paths.append(images[static_cast<qsizetype>(index)].filePath());
        }
    }
    return paths.isEmpty() ? std::nullopt : std::optional<QStringList>(paths);
}

std::optional<QStringList> parseOpfFile(const QString& file, const Containment& inside)
{
    const auto text = readUtf8(file);
    if (!text) {
        return std::nullopt;
    }
    QXmlStreamReader xml(*text);
    xml.setNamespaceProcessing(false);
    QList<std::pair<QString, QString>> items; // id, href
    QStringList itemrefs;
    enum class Section { none, manifest, spine, done };
    // Manifest and spine each have their own state, going from none to open to done, so a second
    // section of the same name is ignored. Ids are looked up only after the parse, so the spine
    // may also stand before the manifest.
    Section manifest = Section::none;
    Section spine = Section::none;
    int depth = 0;
    int manifestDepth = 0;
    int spineDepth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.qualifiedName();
            const auto attributes = xml.attributes();
            if (manifest == Section::none && name == u"manifest") {
                manifest = Section::manifest;
                manifestDepth = depth;
            } else if (spine == Section::none && name == u"spine") {
                spine = Section::spine;
                spineDepth = depth;
            } else if (manifest == Section::manifest && name == u"item") {
                items.append({attributes.value(QStringLiteral("id")).toString(),
                              attributes.value(QStringLiteral("href")).toString()});
            } else if (spine == Section::spine && name == u"itemref") {
                itemrefs.append(attributes.value(QStringLiteral("idref")).toString());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Compared before depth is lowered, since an end tag belongs to the level its start
            // tag opened. With the manifest at depth 2, the end of an item comes at depth 3 and
            // does not close it.
            if (manifest == Section::manifest && depth == manifestDepth) {
                manifest = Section::done;
            }
            if (spine == Section::spine && depth == spineDepth) {
                spine = Section::done;
            }
            --depth;
        }
    }
    if (xml.hasError() || manifest == Section::none || spine == Section::none) {
        return std::nullopt;
    }
    // Links in an OPF are relative to the OPF itself: in "/c/ops/book.opf", "img/1.png" means
    // "/c/ops/img/1.png".
    const QString opfFolder = QFileInfo(file).path();
    QStringList paths;
    for (const QString& idref : std::as_const(itemrefs)) {
        // If an id occurs twice in the manifest, its first item is used. An idref without an item
        // is passed over and the rest of the spine still counts.
        const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first == idref; });
        if (item == items.end()) {
            continue;
        }
        const QString path = joinPath(opfFolder, referencedFile(item->second));
        // Tested before the file is looked at, because a spine entry that is not an image is
        // opened and read below.
        if (!inside.contains(path)) {
            continue;
        }
        if (ComicFileSorter::isImageFile(path)) {
            paths.append(path);
        } else if (QFileInfo(path).isFile()) {
            // A spine entry may be a page instead of a picture. Its images take its place in the
            // order, resolved against the page's own folder and not the OPF's. A page that gives
            // none is left out.
            if (auto pageImages = parseHtmlImageOrder(path, QFileInfo(path).path(), inside)) {
                paths.append(*pageImages);
            }
        }
    }
    return paths.isEmpty() ? std::nullopt : std::optional<QStringList>(paths);
}

// Tries ComicInfo, then an OPF, then an HTML page. A source that exists but yields no order does
// not end the search; the next kind is tried.
std::optional<QStringList> parseMetadataOrder(const QString& folder, const QList<QFileInfo>& files,
                                              const Containment& inside)
{
    // The pointer leads into files, so it is valid only as long as that list is neither changed
    // nor destroyed.
    auto first = [&files](auto predicate) -> const QFileInfo* {
        const auto found = std::find_if(files.begin(), files.end(), predicate);
        return found == files.end() ? nullptr : &*found;
    };
    if (const QFileInfo* comicInfo = first([](const QFileInfo& f) { return f.fileName().toLower() == u"comicinfo.xml"; })) {
        if (auto order = parseComicInfoXml(comicInfo->filePath(), files)) {
            return order;
        }
    }
    // A book's pages may show one picture twice (a cover page and the first page): unlike
    // ComicInfo's list, that is no request to show it twice.
    if (const QFileInfo* opf = first([](const QFileInfo& f) { return lowerExtension(f.fileName()) == u".opf"; })) {
        if (auto order = parseOpfFile(opf->filePath(), inside)) {
            order->removeDuplicates();
            return order;
        }
    }
    if (const QFileInfo* html = first([](const QFileInfo& f) { return isHtmlName(f.fileName()); })) {
        if (auto order = parseHtmlImageOrder(html->filePath(), folder, inside)) {
            order->removeDuplicates();
            return order;
        }
    }
    return std::nullopt;
}

// `taken`: pages a folder above already placed by its metadata (an OPF beside a sub-folder
// of images names them), which the sub-folders leave out so no page is listed twice.
QVariantList sortedTree(const QString& folder, const Containment& inside, const QSet<QString>& taken = {})
{
    // Must come before listFolder, which throws for a missing folder. A sub-folder that vanished
    // since its parent was listed gets an empty list of children here.
    if (!QFileInfo(folder).isDir()) {
        return {};
    }
    Listing listing = listFolder(folder);
    std::sort(listing.folders.begin(), listing.folders.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return NaturalSort::compare(a.fileName(), b.fileName()) < 0;
    });
    QList<QFileInfo> images;
    // Only files directly in this folder are gathered; those deeper down belong to the recursive
    // calls.
    for (const QFileInfo& info : std::as_const(listing.files)) {
        if (ComicFileSorter::isImageFile(info.filePath()) && inside.contains(info.filePath()) &&
            !taken.contains(QDir::cleanPath(info.filePath()))) {
            images.append(info);
        }
    }
    std::sort(images.begin(), images.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return coverFirstCompare(a, b) < 0; });

    QVariantList ordered;
    // Starts with the pages placed further up and grows by those the metadata places here. It has
    // to be complete before the sub-folders are visited, as they receive it as their own taken
    // set.
    QSet<QString> placed = taken;
    const auto metadata = parseMetadataOrder(folder, listing.files, inside);
    const bool byMetadata = metadata && !metadata->isEmpty();
    if (byMetadata) {
        // A page the metadata names twice is shown twice, as its author asked.
        for (const QString& entry : *metadata) {
            const QString path = joinPath(folder, entry);
            const QFileInfo info(path);
            const QString clean = QDir::cleanPath(path);
            // Tests taken and not placed: a page repeated in this folder's list stays repeated,
            // while one already shown by a folder above is left out. isFile() drops names the
            // metadata gives for files that do not exist.
            if (info.isFile() && ComicFileSorter::isImageFile(path) && inside.contains(path) && !taken.contains(clean)) {
                ordered.append(fileNode(info));
                placed.insert(clean);
            }
        }
    }
    QVariantList folderNodes;
    for (const QFileInfo& sub : std::as_const(listing.folders)) {
        folderNodes.append(QVariantMap{{QStringLiteral("name"), sub.fileName()},
                                       {QStringLiteral("path"), sub.filePath()},
                                       {QStringLiteral("type"), QStringLiteral("directory")},
                                       {QStringLiteral("children"), sortedTree(sub.filePath(), inside, placed)}});
    }
    QVariantList tree;
    // With metadata its pages lead, followed by images it did not name and then the sub-folders.
    // Without it the sub-folders come first: "ch1" stands before "1.png", so flattening the tree
    // gives the pages of "ch1" first.
    if (byMetadata) {
        tree = ordered;
        for (const QFileInfo& image : std::as_const(images)) {
            // Both sides use the cleaned path, or one file spelled in two ways would be listed
            // again as a leftover.
            if (!placed.contains(QDir::cleanPath(image.filePath()))) {
                tree.append(fileNode(image));
            }
        }
        tree.append(folderNodes);
    } else {
        tree = folderNodes;
        for (const QFileInfo& image : std::as_const(images)) {
            tree.append(fileNode(image));
        }
    }
    return tree;
}

// Looks first for a link whose class contains "next", such as class="btn-next", and only then for
// one whose text says so. The result is not checked against the comic folder;
// followHtmlNavigationChain does that before opening the page.
std::optional<QString> extractNextPageLink(const QString& text, const QString& base)
{
    static const QRegularExpression anchor(QStringLiteral(R"(<a\s[^>]*?>)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression classAttribute(QStringLiteral(R"(\bclass\s*=\s*["']([^"']*)["'])"));
    static const QRegularExpression hrefAttribute(QStringLiteral(R"(\bhref\s*=\s*["']([^"']*)["'])"));
    static const QRegularExpression nextText(
        QStringLiteral(R"(<a\s+[^>]*?href\s*=\s*["']([^"']+)["'][^>]*?>\s*(?:下一页|next(?:\s+page)?)\s*</a>)"),
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = anchor.globalMatch(text); it.hasNext();) {
        const QString tag = it.next().captured(0);
        const auto classMatch = classAttribute.match(tag);
        if (!classMatch.hasMatch() || !classMatch.captured(1).toLower().contains(u"next")) {
            continue;
        }
        const auto hrefMatch = hrefAttribute.match(tag);
        if (!hrefMatch.hasMatch()) {
            continue;
        }
        // A "next" link to something other than an HTML page does not stop the search; later links
        // are still tried.
        if (isHtmlName(hrefMatch.captured(1))) {
            return joinPath(base, hrefMatch.captured(1));
        }
    }
    const auto match = nextText.match(text);
    if (match.hasMatch() && isHtmlName(match.captured(1))) {
        return joinPath(base, match.captured(1));
    }
    return std::nullopt;
}

// Collects the images page by page until there is no next link, the next page is missing or
// outside the comic, or a page comes round again. Images gathered up to that point are kept.
std::optional<QStringList> followHtmlNavigationChain(const QString& start, const Containment& inside)
{
    QString current = start;
    QSet<QString> visited;
    QStringList images;
    while (true) {
        current = QDir::cleanPath(current);
        // Pages are compared by cleaned path, so a last page linking back to the first ends the
        // walk instead of repeating it for ever.
        if (visited.contains(current)) {
            break;
        }
        visited.insert(current);
        if (!QFileInfo(current).isFile() || !inside.contains(current)) {
            break;
        }
        const auto text = readUtf8(current);
        if (!text) {
            return std::nullopt; // a page that cannot be read discards the chain
        }
        const QString base = QFileInfo(current).path();
        // Appends the elements of the page's list, in page order; a picture shown on two pages
        // appears twice.
        images.append(htmlImageOrder(*text, base, inside));
        const auto next = extractNextPageLink(*text, base);
        if (!next) {
            break;
        }
        current = *next;
    }
    // A start page with no next link, or one that links to itself, leaves a single entry in
    // visited. That is not navigation, so it gives no order.
    if (visited.size() < 2 || images.isEmpty()) {
        return std::nullopt;
    }
    return images;
}

QList<QFileInfo> collectAllImages(const QString& folder, const Containment& inside)
{
    QList<QFileInfo> images;
    // Linked folders are not entered, as the iterator follows them only when asked to. The order
    // of results is unspecified, so the caller sorts them.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (ComicFileSorter::isImageFile(info.filePath()) && inside.contains(info.filePath())) {
            images.append(info);
        }
    }
    return images;
}

QString createdAtNow()
{
    // Written as local time without a UTC offset. loadImagePathIndexSync does not read it back.
    const QDateTime now = QDateTime::currentDateTime();
    // Qt keeps milliseconds only, so the microsecond digits are always zero and left out.
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QByteArray jsonString(const QString& text)
{
    // QJsonDocument escapes as JSON requires and leaves non-ASCII characters as they are.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // A JSON document cannot hold a bare string, hence the array around it. Cutting the first and
    // last byte removes the brackets: ["a"] becomes "a" with its quotes.
    return array.mid(1, array.size() - 2);
}

} // namespace

bool ComicFileSorter::isImageFile(const QString& path)
{
    // Decides by path alone, without opening the file. Backslashes count as separators, so names
    // written on Windows split correctly; split() returns at least one part, which makes last()
    // valid even for an empty path.
    const QStringList segments = QString(path).replace(u'\\', u'/').split(u'/');
    const QString& last = segments.last();
    // macOS stores extra file attributes under such names; "._1.png" has an image's extension but
    // holds no picture.
    if (last.startsWith(QStringLiteral("._"))) {
        return false;
    }
    for (const QString& segment : segments) {
        if (segment.toLower() == u"__macosx") {
            return false;
        }
    }
    static const QSet<QString> extensions = {".jpg", ".jpeg", ".png", ".gif", ".bmp",
                                             ".webp", ".avif", ".heic", ".tiff"};
    return extensions.contains(lowerExtension(last));
}

bool ComicFileSorter::isCoverFile(const QString& path)
{
    // Looks at the file name only, so a folder called "cover" does not turn its pages into covers.
    // The word may stand anywhere in the name, as in "001_cover.jpg".
    const QString name = baseName(QFileInfo(path).fileName()).toLower();
    return name.contains(u"cover") || name.contains(u"封面") || name.contains(u"front");
}

int ComicFileSorter::naturalCompare(const QString& a, const QString& b)
{
    return NaturalSort::compare(a, b);
}

QVariantList ComicFileSorter::sortedDirectoryContentsSync(const QString& folder)
{
    // The limit is set once, at the top folder, and handed down unchanged. Metadata in a
    // sub-folder may therefore name pages elsewhere in the same comic, for example through
    // "../images".
    return sortedTree(folder, Containment(folder));
}

// Goes depth first and keeps the order of the tree, repeated pages included. A node not marked as
// a directory is taken as a page.
QStringList ComicFileSorter::flattenImagePaths(const QVariantList& tree)
{
    QStringList paths;
    for (const QVariant& node : tree) {
        const QVariantMap map = node.toMap();
        if (map.value(QStringLiteral("type")).toString() == u"directory") {
            paths.append(flattenImagePaths(map.value(QStringLiteral("children")).toList()));
        } else {
            paths.append(map.value(QStringLiteral("path")).toString());
        }
    }
    return paths;
}

// Finds the page that would come first in the flattened tree, but stops as soon as it is met.
// Folders without images are passed over.
std::optional<QString> ComicFileSorter::findFirstImagePath(const QVariantList& tree)
{
    for (const QVariant& node : tree) {
        const QVariantMap map = node.toMap();
        const QString type = map.value(QStringLiteral("type")).toString();
        if (type == u"file") {
            return map.value(QStringLiteral("path")).toString();
        }
        if (type == u"directory") {
            if (auto found = findFirstImagePath(map.value(QStringLiteral("children")).toList())) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// Tries each HTML page directly in the folder as a start, in name order, and the first one that
// gives a chain wins. With p1 linking to p2 and p2 to p3, the walk from p1 covers them all.
std::optional<QStringList> ComicFileSorter::orderFromHtmlNavigationSync(const QString& folder)
{
    if (!QFileInfo(folder).isDir()) {
        return std::nullopt;
    }
    const Containment inside(folder);
    QList<QFileInfo> pages;
    for (const QFileInfo& file : listFolder(folder).files) {
        if (isHtmlName(file.fileName())) {
            pages.append(file);
        }
    }
    std::sort(pages.begin(), pages.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return NaturalSort::compare(a.fileName(), b.fileName()) < 0;
    });
    for (const QFileInfo& page : std::as_const(pages)) {
        const auto chain = followHtmlNavigationChain(page.filePath(), inside);
        if (!chain || chain->isEmpty()) {
            continue;
        }
        QSet<QString> inChain;
        for (const QString& path : *chain) {
            inChain.insert(QDir::cleanPath(path));
        }
        QList<QFileInfo> rest;
        // Images the chain never showed follow at the end in name order, so an incomplete set of
        // pages does not hide any of them.
        for (const QFileInfo& image : collectAllImages(folder, inside)) {
            if (!inChain.contains(QDir::cleanPath(image.filePath()))) {
                rest.append(image);
            }
        }
        std::sort(rest.begin(), rest.end(), [](const QFileInfo& a, const QFileInfo& b) {
            return NaturalSort::compare(a.fileName(), b.fileName()) < 0;
        });
        QStringList result = *chain;
        for (const QFileInfo& image : std::as_const(rest)) {
            result.append(image.filePath());
        }
        return result;
    }
    return std::nullopt;
}

void ComicFileSorter::saveImagePathIndexSync(const QString& comicFolder, const QStringList& imagePaths,
                                             const std::optional<QString>& sourceRoot)
{
    // An order file already present stays as it is. An empty list would be of no use, since
    // loading refuses one.
    if (imagePaths.isEmpty()) {
        return;
    }
    try {
        // Paths are stored relative to the folder they were taken in and joined to comicFolder on
        // loading. With source root "/tmp/x", "/tmp/x/1.png" is stored as "1.png", which remains
        // right after the folder has moved.
        const QDir root(sourceRoot.value_or(comicFolder));
        // Written by hand: the members keep this order, which a JSON object would sort.
        QByteArray json = "{\"version\":1,\"createdAt\":" + jsonString(createdAtNow()) +
                          ",\"count\":" + QByteArray::number(imagePaths.size()) + ",\"paths\":[";
        for (qsizetype i = 0; i < imagePaths.size(); ++i) {
            if (i > 0) {
                json.append(',');
            }
            json.append(jsonString(root.relativeFilePath(imagePaths[i]).replace(u'\\', u'/')));
        }
        json.append("]}");
        // QSaveFile writes to a temporary file and replaces the target only on commit(). After a
        // failed or short write commit() is not reached, so an earlier order file survives.
        QSaveFile file(QDir(comicFolder).filePath(QString::fromLatin1(indexFileName)));
        if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size()) {
            file.commit();
        }
    } catch (...) {
        // A comic without an order file has its order computed at the next opening.
    }
}

// Accepts the file as a whole or not at all: one failed check gives none, and no partial order is
// returned.
std::optional<QStringList> ComicFileSorter::loadImagePathIndexSync(const QString& comicFolder)
{
    try {
        const QDir folder(comicFolder);
        const QString indexPath = folder.filePath(QString::fromLatin1(indexFileName));
        if (!folder.exists() || !QFileInfo(indexPath).isFile()) {
            return std::nullopt;
        }
        QFile file(indexPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return std::nullopt;
        }
        const QJsonObject object = document.object();
        const QJsonValue version = object.value(QStringLiteral("version"));
        // JSON numbers arrive as doubles, so 1 and 1.0 both pass, while the string "1" does not.
        if (!version.isDouble() || version.toDouble() != 1.0) {
            return std::nullopt;
        }
        const QJsonValue pathsValue = object.value(QStringLiteral("paths"));
        if (!pathsValue.isArray() || pathsValue.toArray().isEmpty()) {
            return std::nullopt;
        }
        const Containment inside(comicFolder);
        QStringList paths;
        for (const QJsonValue& entry : pathsValue.toArray()) {
            if (!entry.isString()) {
                return std::nullopt;
            }
            const QString path = joinPath(comicFolder, entry.toString());
            // An entry leading outside the comic makes the whole file unusable.
            if (!inside.contains(path)) {
                return std::nullopt;
            }
            paths.append(path);
        }
        // Catches a list that does not match its own count, such as 12 announced and 10 present. A
        // missing count, or one that is not a whole number, is ignored.
        const QJsonValue count = object.value(QStringLiteral("count"));
        if (count.isDouble()) {
            const double number = count.toDouble();
            if (number == std::floor(number) && number != static_cast<double>(paths.size())) {
                return std::nullopt;
            }
        }
        if (!std::all_of(paths.begin(), paths.end(), [](const QString& p) { return isImageFile(p); })) {
            return std::nullopt;
        }
        const qsizetype n = paths.size();
        // Only the first, middle and last page are tested for being regular files: 0, 5 and 9 of
        // ten. The list is known not to be empty, so the positions are valid, and for a single
        // page the set shrinks to position 0.
        QSet<qsizetype> positions{0, n / 2, n - 1};
        for (qsizetype position : positions) {
            if (!QFileInfo(paths[position]).isFile()) {
                return std::nullopt;
            }
        }
        return paths;
    } catch (...) {
        return std::nullopt;
    }
}

// This and the coroutines below take their arguments by value: the frame needs its own copies, as
// a reference could dangle once the coroutine is suspended.
QCoro::Task<QVariantList> ComicFileSorter::getSortedDirectoryContents(QString folder)
{
    co_return co_await runOnPool(&ComicFileSorter::sortedDirectoryContentsSync, folder);
}

QCoro::Task<std::optional<QStringList>> ComicFileSorter::getOrderFromHtmlNavigation(QString folder)
{
    co_return co_await runOnPool(&ComicFileSorter::orderFromHtmlNavigationSync, folder);
}

QCoro::Task<> ComicFileSorter::saveImagePathIndex(QString comicFolder, QStringList imagePaths,
                                                  std::optional<QString> sourceRoot)
{
    co_await runOnPool(&ComicFileSorter::saveImagePathIndexSync, comicFolder, imagePaths, sourceRoot);
}

QCoro::Task<std::optional<QStringList>> ComicFileSorter::loadImagePathIndex(QString comicFolder)
{
    co_return co_await runOnPool(&ComicFileSorter::loadImagePathIndexSync, comicFolder);
}
