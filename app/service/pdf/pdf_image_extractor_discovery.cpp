/*
 * Finds the images of a PDF in reading order and hands them to a sink one at a time. The main run
 * scans the objects, opens the encryption, unpacks the object streams, and only then walks the
 * page tree from the catalog and reads the images named in the resources of the pages. Two
 * fallbacks follow when that gives nothing: image objects in file order, then JPEG data in the raw
 * bytes. The page tree walk keeps its own stack, so it can stop at a wanted page and go on later.
 */
#include "app/service/pdf/pdf_image_extractor.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace detail {

namespace {

bool isImageObj(const QByteArray& dict)
{
    return PdfImageExtractor::hasName(dict, QByteArrayLiteral("/Subtype"), QByteArrayLiteral("Image"), true);
}

bool isFormObj(const QByteArray& dict)
{
    return PdfImageExtractor::hasName(dict, QByteArrayLiteral("/Subtype"), QByteArrayLiteral("Form"), true);
}

void append(std::vector<ExtractedImage>& to, std::vector<ExtractedImage>&& from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

// Gathers what the sink version gives into a vector, so memory holds all the images at once.
std::vector<ExtractedImage> PdfImageExtractor::extract(const Progress& progress)
{
    std::vector<ExtractedImage> images;
    extract([&images](ExtractedImage image) { images.push_back(std::move(image)); }, progress);
    return images;
}

// The order of the stages matters. The scan fills the object list the others look things up in,
// and the key must be known before object streams are unpacked, because those streams may be
// encrypted too. Page dictionaries may themselves sit in object streams, so the page tree comes
// last.
qsizetype PdfImageExtractor::extract(const Sink& sink, const Progress& progress)
{
    const auto report = [&](int done, int total) {
        if (progress) {
            progress(done, total);
        }
    };
    report(0, 100);
    scanForObjects(progress);
    report(10, 100);
    tryDecryptPdf();
    report(15, 100);
    parseObjStreams(progress);
    report(25, 100);
    std::vector<qint64> pages;
    try {
        pages = pageOrder();
    } catch (const std::exception&) {
        pages.clear(); // an unreadable page tree leaves the images to the passes below
    }
    // Each page's pictures go out before the next page is read, so only one page's are held.
    qsizetype given = 0;
    // Holds the images taken from the page just before and no older ones. An object used on pages
    // 1, 2 and 3 is given for page 1, skipped on page 2 and given again for page 3, as page 2 did
    // not take it.
    QSet<qint64> previous;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QSet<qint64> taken;
        for (ExtractedImage& image : extractImagesFromPage(pages[i], taken, previous)) {
            sink(std::move(image));
            ++given;
        }
        previous = std::move(taken);
        // The pages share the range from 25 to 95. With four pages the first ends at 25 + 70 * 1 /
        // 4 = 42 and the last at 95. The product is made in 64 bits so that a large page count
        // cannot overflow it.
        report(25 + int(70 * qint64(i + 1) / qint64(pages.size())), 100);
    }
    // What counts is images given, not pages found: a readable page tree whose pages yield no
    // usable image ends up here as well.
    if (given == 0) {
        report(35, 100);
        given = extractAllImageObjects(sink);
    }
    if (given == 0) {
        report(45, 100);
        given = scanForJpegImages(sink);
    }
    report(100, 100);
    return given;
}

// Takes the first catalog in the order the object numbers were met and follows its /Pages
// reference. The exceptions end the page pass in extract, while extractByPageOrder lets them
// through to its caller.
std::vector<qint64> PdfImageExtractor::pageOrder()
{
    std::optional<qint64> catalog;
    for (const qint64 object : order_) {
        if (hasType(readObjDict(object), QByteArrayLiteral("Catalog"), true)) {
            catalog = object;
            break;
        }
    }
    if (!catalog) {
        throw std::runtime_error("No Catalog");
    }
    const std::optional<qint64> pages = resolveRef(dictVal(readObjDict(*catalog), QByteArrayLiteral("/Pages")));
    if (!pages) {
        throw std::runtime_error("No Pages ref");
    }
    return collectPages(*pages);
}

std::vector<ExtractedImage> PdfImageExtractor::extractByPageOrder()
{
    std::vector<ExtractedImage> images;
    QSet<qint64> previous;
    for (const qint64 page : pageOrder()) {
        QSet<qint64> taken;
        append(images, extractImagesFromPage(page, taken, previous));
        previous = std::move(taken);
    }
    return images;
}

// The cap counts entries into nodes, pages included: a file of 100 objects may enter 4 * 100 + 64
// = 464.
std::vector<qint64> PdfImageExtractor::collectPages(qint64 node)
{
    // A node shared by many parents is walked once per path; the visits are capped so a
    // tree of shared nodes cannot multiply the work beyond the file's size.
    return walkPageTree(node, 4 * static_cast<qint64>(order_.size()) + 64,
                        [this](qint64 object) { return readObjDict(object); });
}

std::vector<qint64> PdfImageExtractor::walkPageTree(qint64 node, qint64 maxVisits,
                                                    const std::function<QByteArray(qint64)>& dictOf)
{
    PageTreeWalk walk(node, maxVisits);
    walk.run(dictOf, std::numeric_limits<std::size_t>::max());
    return walk.pages();
}

// Visits one node: one without /Kids is a page, whatever its /Type says, and any other becomes a
// new frame on the path. Both checks come before the dictionary is read, so a refused node costs
// no lookup.
void PdfImageExtractor::PageTreeWalk::enter(qint64 node, const std::function<QByteArray(qint64)>& dictOf)
{
    if (++visits_ > maxVisits_) {
        throw PdfPageTreeDamaged("Page tree too large");
    }
    if (onPath_.contains(node)) {
        throw PdfPageTreeDamaged("Page tree refers back to an ancestor");
    }
    const std::optional<QByteArray> kids = dictVal(dictOf(node), QByteArrayLiteral("/Kids"));
    if (!kids) {
        pages_.push_back(node);
        return;
    }
    // A real tree is a few levels deep; PDF engines walk it recursively, and one
    // thousands deep keeps them busy for good.
    if (path_.size() >= std::size_t(kMaxPageTreeDepth)) {
        throw PdfPageTreeDamaged("Page tree nested too deeply");
    }
    // The node stays in onPath_ until run pops its frame. A node met again below itself is
    // therefore refused, while the same node under two separate branches is accepted.
    path_.push_back(Frame{node, references(*kids)});
    onPath_.insert(node);
}

void PdfImageExtractor::PageTreeWalk::run(const std::function<QByteArray(qint64)>& dictOf, std::size_t wanted)
{
    // Walked with a stack of its own, so a deep tree cannot exhaust the thread's stack.
    if (!started_) {
        started_ = true;
        enter(root_, dictOf);
    }
    while (!path_.empty() && pages_.size() < wanted) {
        // This reference is good only until enter is called, since a new frame can make path_
        // reallocate. The kid's number is read and the index moved on before that call.
        Frame& top = path_.back();
        if (top.next == top.kids.size()) {
            onPath_.remove(top.node);
            path_.pop_back();
            continue;
        }
        enter(top.kids[top.next++], dictOf);
    }
}

// Accepts a reference or a dictionary written in place. A reference answers the object's text even
// when that is empty, so callers may get a value with nothing in it.
std::optional<QByteArray> PdfImageExtractor::resolveDict(const QByteArray& dict, const QByteArray& key)
{
    const std::optional<QByteArray> value = dictVal(dict, key);
    if (!value) {
        return std::nullopt;
    }
    if (const std::optional<qint64> ref = resolveRef(value)) {
        return readObjDict(*ref);
    }
    if (value->startsWith("<<")) {
        return value;
    }
    return std::nullopt;
}

// PDF lets a page inherit its resources from the tree above. The direct parent is asked when the
// page itself has none.
std::vector<ExtractedImage> PdfImageExtractor::extractImagesFromPage(qint64 page, QSet<qint64>& taken,
                                                                     const QSet<qint64>& previous)
{
    const QByteArray dict = readObjDict(page);
    std::optional<QByteArray> resources = resolveDict(dict, QByteArrayLiteral("/Resources"));
    if (!resources) {
        if (const std::optional<qint64> parent = resolveRef(dictVal(dict, QByteArrayLiteral("/Parent")))) {
            resources = resolveDict(readObjDict(*parent), QByteArrayLiteral("/Resources"));
        }
    }
    return imagesOfResources(resources, true, taken, previous);
}

// Passes false for followForms, so forms inside a form are not entered. This also keeps a form
// that lists itself from recursing.
std::vector<ExtractedImage> PdfImageExtractor::extractImagesFromForm(qint64 form, QSet<qint64>& taken,
                                                                     const QSet<qint64>& previous)
{
    return imagesOfResources(resolveDict(readObjDict(form), QByteArrayLiteral("/Resources")), false, taken,
                             previous);
}

// Goes through the references in the order the /XObject text lists them. An image enters taken
// only once it could be extracted; previous is only read.
std::vector<ExtractedImage> PdfImageExtractor::imagesOfResources(const std::optional<QByteArray>& resources,
                                                                 bool followForms, QSet<qint64>& taken,
                                                                 const QSet<qint64>& previous)
{
    std::vector<ExtractedImage> images;
    if (!resources) {
        return images;
    }
    const std::optional<QByteArray> xobjects = resolveDict(*resources, QByteArrayLiteral("/XObject"));
    if (!xobjects) {
        return images;
    }
    for (const qint64 object : references(*xobjects)) {
        if (previous.contains(object)) {
            continue;
        }
        const QByteArray dict = readObjDict(object);
        if (isImageObj(dict)) {
            if (std::optional<ExtractedImage> image = extractImageFromObj(object)) {
                taken.insert(object);
                images.push_back(std::move(*image));
            }
        } else if (followForms && isFormObj(dict)) {
            append(images, extractImagesFromForm(object, taken, previous));
        }
    }
    return images;
}

std::vector<ExtractedImage> PdfImageExtractor::extractAllImageObjects()
{
    std::vector<ExtractedImage> images;
    extractAllImageObjects([&images](ExtractedImage image) { images.push_back(std::move(image)); });
    return images;
}

// Sorts by place in the file. An object without an offset counts as 0 and comes first, and the
// stable sort keeps such objects in the order they were met. The 10000 byte threshold applies to
// the finished JPEG or PNG, not to the stored stream.
qsizetype PdfImageExtractor::extractAllImageObjects(const Sink& sink)
{
    std::vector<std::pair<qint64, qint64>> found; // offset, object
    for (const qint64 object : order_) {
        if (isImageObj(readObjDict(object))) {
            found.emplace_back(offsetOf(object).value_or(0), object);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    qsizetype given = 0;
    for (const auto& [offset, object] : found) {
        std::optional<ExtractedImage> image = extractImageFromObj(object);
        if (image && image->bytes.size() > 10000) {
            sink(std::move(*image));
            ++given;
        }
    }
    return given;
}

std::vector<ExtractedImage> PdfImageExtractor::scanForJpegImages() const
{
    std::vector<ExtractedImage> images;
    scanForJpegImages([&images](ExtractedImage image) { images.push_back(std::move(image)); });
    return images;
}

qsizetype PdfImageExtractor::scanForJpegImages(const Sink& sink) const
{
    const PdfByteSource& b = source_;
    const qint64 n = b.size();
    const char marker = char(0xFF);
    qsizetype given = 0;
    qint64 i = 0;
    while (i < n - 1) {
        // The last byte is left out of the search, so the byte after a hit can always be read.
        i = b.indexOf(marker, i, n - 1);
        if (i < 0) {
            break;
        }
        if (b.at(i + 1) != char(0xD8)) {
            ++i;
            continue;
        }
        qint64 end = -1;
        for (qint64 j = b.indexOf(marker, i + 2, n - 1); j >= 0; j = b.indexOf(marker, j + 1, n - 1)) {
            if (b.at(j + 1) == char(0xD9)) {
                end = j;
                break;
            }
        }
        // A later start would search a part of the same bytes, so it could find no end marker
        // either.
        if (end < 0) {
            break;
        }
        // The two bytes of the end marker belong to the image: a start at 100 and an end marker at
        // 60100 give 60002 bytes.
        const qint64 length = end + 2 - i;
        // Each is read only when handed over, so memory holds one whatever their number.
        if (length > 50000 && length <= kMaxImageBytes) {
            sink(ExtractedImage{b.read(i, length)});
            ++given;
        }
        i = end + 2;
    }
    return given;
}

} // namespace detail
