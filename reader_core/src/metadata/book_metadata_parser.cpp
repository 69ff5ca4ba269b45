/*
 * Reads book metadata from ComicInfo, OPF, HTML and generic XML text, finds cover and image
 * references, and recognises image formats by their leading bytes. Functions that take text parse
 * it inside noThrow(), so malformed input gives none; parseOpfDocumentMetadata() and
 * opfManifestItems() work on a document the caller already parsed and do not catch exceptions. The
 * record parsers finish with unlessEmpty(), which keeps empty records from reaching callers. Node
 * pointers are borrowed from the document, so it must stay alive while they are in use.
 */
#include "reader_core/src/metadata/book_metadata_parser.h"

#include "platform/tarvo_error.h"

#include <QRegularExpression>
#include <QSet>

#include <exception>

namespace {

using Document = std::shared_ptr<const ReaderDocument>;

// Strict XML: malformed text throws, and the callers turn that into none.
Document parseXml(const QString& text)
{
    return ReaderDocument::parse(text, QString(), QStringLiteral("application/xml"));
}

// The body must return a std::optional, since a failure is reported as std::nullopt; that is why
// the lambdas below spell out their return type. Exceptions not derived from std::exception still
// pass through.
template <typename F>
auto noThrow(F&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A ComicInfo that holds nothing but a Number, for example, ends as none here.
std::optional<BookMetadata> unlessEmpty(BookMetadata record)
{
    if (record.isEmpty()) {
        return std::nullopt;
    }
    return record;
}

// Gives an empty string, not none, for an element without text, so callers test isEmpty().
QString elementText(const ReaderNode& element)
{
    return BookMetadata::trim(element.textContent());
}

// The first element of the whole document (the root included) with exactly this name.
const ReaderNode* firstNamed(const ReaderDocument& document, QAnyStringView name)
{
    for (const ReaderNode* node : document.nodes()) {
        if (node->isElement() && QAnyStringView::equal(node->name(), name)) {
            return node;
        }
    }
    return nullptr;
}

// The first element below `top` (excluded) with exactly this name.
const ReaderNode* firstNamedBelow(const ReaderNode& top, QAnyStringView name)
{
    for (const ReaderNode* node : top.descendants()) {
        if (node->isElement() && QAnyStringView::equal(node->name(), name)) {
            return node;
        }
    }
    return nullptr;
}

// The order of the names is the order of preference, whatever the order in the document. For each
// name just the first element is looked at: if the first "title" is blank, a second "title" is not
// tried and the search moves on to the next name. Names are compared whole, so "dc:title" has to
// be listed separately.
std::optional<QString> findElementTextByNames(const ReaderDocument& document, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (const ReaderNode* element = firstNamed(document, QLatin1String(name))) {
            QString text = elementText(*element);
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

// Compares whole tokens and is case-sensitive: "svg cover-image" contains "cover-image" but not
// "cover". A missing attribute contains nothing.
bool tokenListContains(const std::optional<QString>& list, QStringView token)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    if (!list) {
        return false;
    }
    const QStringList tokens = list->split(space, Qt::SkipEmptyParts);
    return std::any_of(tokens.begin(), tokens.end(), [token](const QString& t) { return t == token; });
}

// None means the attribute is absent; one that is present but blank gives an empty string. Pass
// lower where the value is to be compared without regard to case.
std::optional<QString> trimmedAttribute(const ReaderNode& node, QStringView name, bool lower)
{
    std::optional<QString> value = node.attribute(name);
    if (!value) {
        return std::nullopt;
    }
    QString trimmed = BookMetadata::trim(*value);
    return lower ? trimmed.toLower() : trimmed;
}

// Matches direct children by local name, so both "dc:title" and "title" are found under "title",
// whatever prefix the package uses.
QList<const ReaderNode*> childElements(const ReaderNode& parent, QStringView localName)
{
    QList<const ReaderNode*> out;
    for (const ReaderNode* child : parent.children()) {
        if (child->isElement() && child->localName() == localName) {
            out.append(child);
        }
    }
    return out;
}

// Unlike findElementTextByNames(), this goes on to the next element of the same name when one is
// blank: an empty dc:title followed by one with "Dune" gives "Dune".
std::optional<QString> firstChildText(const ReaderNode& metadata, QStringView localName)
{
    for (const ReaderNode* child : childElements(metadata, localName)) {
        QString text = elementText(*child);
        if (!text.isEmpty()) {
            return text;
        }
    }
    return std::nullopt;
}

// EPUB 2 metas carry their value in the content attribute, EPUB 3 metas in the element text. A
// content attribute that is present wins even when it is blank; the text is then not consulted.
QString metaValue(const ReaderNode& meta)
{
    if (std::optional<QString> content = meta.attribute(u"content")) {
        return BookMetadata::trim(*content);
    }
    return elementText(meta);
}

// The name is not empty. The position is unset when the collection has no group-position or it is
// not a number.
struct Collection {
    QString name;
    std::optional<double> position;
};

// Returns the first named collection that is a series or has no stated type. For example, a
// belongs-to-collection meta with id "c1" and text "Dune", refined through "#c1" by
// collection-type "series" and group-position "2", gives Dune at position 2. With collection-type
// "set" it is passed over and the next collection is tried.
std::optional<Collection> epubCollectionSeries(const QList<const ReaderNode*>& metas)
{
    for (const ReaderNode* meta : metas) {
        if (trimmedAttribute(*meta, u"property", true) != QLatin1String("belongs-to-collection")) {
            continue;
        }
        const QString name = metaValue(*meta);
        if (name.isEmpty()) {
            continue;
        }
        std::optional<QString> type;
        std::optional<double> position;
        const std::optional<QString> id = trimmedAttribute(*meta, u"id", false);
        // Refining metas point at an id, so a collection without one keeps its type and position
        // unset and is accepted below as a series.
        if (id && !id->isEmpty()) {
            const QString target = u'#' + *id;
            // Scans the whole list again because a refining meta may stand before or after its
            // collection. If a property is repeated, the last one counts.
            for (const ReaderNode* refining : metas) {
                if (trimmedAttribute(*refining, u"refines", false) != target) {
                    continue;
                }
                const std::optional<QString> property = trimmedAttribute(*refining, u"property", false);
                const QString value = metaValue(*refining);
                if (property == QLatin1String("collection-type")) {
                    // A blank type is treated as not stated, which lets the collection pass as a
                    // series.
                    type = value.isEmpty() ? std::nullopt : std::optional<QString>(value.toLower());
                } else if (property == QLatin1String("group-position")) {
                    position = BookMetadata::parseSeriesIndex(value);
                }
            }
        }
        if (!type || *type == QLatin1String("series")) {
            return Collection{name, position};
        }
    }
    return std::nullopt;
}

} // namespace

// Goes by content alone and returns a short format name, or none when no signature matches. The
// minimum of four bytes covers the checks at the start of the data; those that reach further test
// for twelve bytes first.
std::optional<QString> BookMetadataParser::detectImageType(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    if (n < 4) {
        return std::nullopt;
    }
    // Plain char may be signed, in which case byte 0xFF would read as -1 and never equal 0xFF.
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    // sliced() requires the range to lie inside the data, so the length must be checked before a
    // call. With four bytes, text(1, "PNG") reads bytes 1 to 3 and just fits.
    const auto text = [&bytes](qsizetype offset, const char* literal) {
        const QByteArrayView expected(literal);
        return bytes.sliced(offset, expected.size()) == expected;
    };
    if (at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) {
        return QStringLiteral("jpg");
    }
    if (at(0) == 0x89 && text(1, "PNG")) {
        return QStringLiteral("png");
    }
    if (text(0, "GIF")) {
        return QStringLiteral("gif");
    }
    if (at(0) == 'B' && at(1) == 'M') {
        return QStringLiteral("bmp");
    }
    if (n >= 12 && text(0, "RIFF") && text(8, "WEBP")) {
        return QStringLiteral("webp");
    }
    if (n >= 12 && text(4, "ftyp")) {
        // AVIF names its brand in the ftyp box: the major brand at offset 8, compatible brands
        // from offset 16. The scan takes four bytes at a time and ends at byte 64 or the end of
        // the data. With n = 20 it looks at offsets 8, 12 and 16; the minor version at 12 is
        // compared as well.
        const qsizetype limit = std::min<qsizetype>(n, 64);
        for (qsizetype offset = 8; offset + 4 <= limit; offset += 4) {
            const QByteArrayView brand = bytes.sliced(offset, 4);
            if (brand == QByteArrayView("avif") || brand == QByteArrayView("avis")) {
                return QStringLiteral("avif");
            }
        }
    }
    return std::nullopt;
}

// For XML of no particular schema: each field takes the first non-blank match from a list of
// likely element names, at any depth. No series index is read.
std::optional<BookMetadata> BookMetadataParser::parseGenericBookMetadata(const QString& xml)
{
    return noThrow([&]() -> std::optional<BookMetadata> {
        const Document document = parseXml(xml);
        BookMetadata record;
        record.title = findElementTextByNames(*document, {"title", "Title", "dc:title"});
        record.author =
            findElementTextByNames(*document, {"author", "Author", "creator", "dc:creator", "writer", "Writer"});
        record.description =
            findElementTextByNames(*document, {"description", "Description", "dc:description", "summary", "Summary"});
        // Tags come from one element, the first non-blank match. A file with both "tags" and
        // "genre" gives just the contents of "tags", split at the separators.
        record.tags = BookMetadata::metadataValues(
            {findElementTextByNames(*document, {"tags", "Tags", "tag", "Tag", "genre", "Genre", "subject", "Subject",
                                                "dc:subject", "categories", "Categories"})});
        record.series =
            BookMetadata::nonEmpty(findElementTextByNames(*document, {"series", "Series", "collection", "Collection"}));
        return unlessEmpty(std::move(record));
    });
}

std::optional<BookMetadata> BookMetadataParser::parseComicInfoMetadata(const QString& xml)
{
    return noThrow([&]() -> std::optional<BookMetadata> {
        const Document document = parseXml(xml);
        const ReaderNode* root = firstNamed(*document, u"ComicInfo");
        if (!root) {
            return std::nullopt;
        }
        // Finds the element at any depth below the root. A missing element gives none and a blank
        // one an empty string; value_or() below folds the two together where the difference does
        // not matter.
        const auto text = [root](QStringView name) -> std::optional<QString> {
            const ReaderNode* element = firstNamedBelow(*root, name);
            return element ? std::optional<QString>(elementText(*element)) : std::nullopt;
        };
        const QString title = text(u"Title").value_or(QString());
        const QString series = text(u"Series").value_or(QString());
        const QString number = text(u"Number").value_or(QString());

        BookMetadata record;
        if (!title.isEmpty()) {
            // With series "Saga", number "3" and title "Dawn" the book title becomes "Saga - 3 -
            // Dawn", or "Saga - Dawn" without a number. A title equal to the series stands alone,
            // so the name is not doubled.
            if (!series.isEmpty() && series != title) {
                record.title = number.isEmpty() ? series + QStringLiteral(" - ") + title : series + QStringLiteral(" - ") + number + QStringLiteral(" - ") + title;
            } else {
                record.title = title;
            }
        } else if (!series.isEmpty()) {
            // Without a title, the same series and number give "Saga #3".
            record.title = number.isEmpty() ? series : series + QStringLiteral(" #") + number;
        }
        const QString writer = text(u"Writer").value_or(QString());
        const QString penciller = text(u"Penciller").value_or(QString());
        if (!writer.isEmpty()) {
            record.author = writer;
        } else if (!penciller.isEmpty()) {
            record.author = penciller;
        }
        // May hold an empty string when Summary is blank; isEmpty() and toLegacyMap() treat that
        // as unset.
        record.description = text(u"Summary");
        if (const ReaderNode* pages = firstNamedBelow(*root, u"Pages")) {
            for (const ReaderNode* page : pages->descendants()) {
                if (page->isElement() && page->name() == QLatin1String("Page") &&
                    page->attribute(u"Type") == QLatin1String("FrontCover")) {
                    record.coverPageIndex = page->attribute(u"Image");
                    // The first FrontCover page decides, even if it has no Image attribute and
                    // leaves the index unset.
                    break;
                }
            }
        }
        record.tags = BookMetadata::metadataValues({text(u"Genre"), text(u"Tags")});
        record.series = BookMetadata::nonEmpty(text(u"Series"));
        record.seriesIndex = BookMetadata::parseSeriesIndex(text(u"Number"));
        return unlessEmpty(std::move(record));
    });
}

// The map has no place for tags, so a ComicInfo with nothing but a Genre gives a record from
// parseComicInfoMetadata() but none here.
std::optional<QMap<QString, QString>> BookMetadataParser::parseComicInfoXml(const QString& xml)
{
    const std::optional<BookMetadata> record = parseComicInfoMetadata(xml);
    if (!record) {
        return std::nullopt;
    }
    QMap<QString, QString> map = record->toLegacyMap();
    if (map.isEmpty()) {
        return std::nullopt;
    }
    return map;
}

// The text goes through the strict XML parser, so HTML that is not well-formed, such as a page
// with an unclosed meta element, gives none.
std::optional<BookMetadata> BookMetadataParser::parseHtmlBookMetadata(const QString& html)
{
    return noThrow([&]() -> std::optional<BookMetadata> {
        const Document document = parseXml(html);
        BookMetadata record;
        // This is the starting value; a later meta named "title" or "dc.title" replaces it.
        if (const ReaderNode* title = firstNamed(*document, u"title")) {
            record.title = BookMetadata::nonEmpty(elementText(*title));
        }
        QList<std::optional<QString>> tagTexts;
        QString series;
        for (const ReaderNode* node : document->nodes()) {
            if (!node->isElement() || node->name() != QLatin1String("meta")) {
                continue;
            }
            const std::optional<QString> name = node->attribute(u"name");
            const std::optional<QString> content = node->attribute(u"content");
            // Skipping empty content keeps an empty meta from wiping a value set earlier. Among
            // metas for the same field, the last one wins.
            if (!name || !content || content->isEmpty()) {
                continue;
            }
            const QString key = name->toLower();
            if (key == QLatin1String("author") || key == QLatin1String("dc.creator")) {
                record.author = *content;
            } else if (key == QLatin1String("description") || key == QLatin1String("dc.description")) {
                record.description = *content;
            } else if (key == QLatin1String("title") || key == QLatin1String("dc.title")) {
                record.title = *content;
            } else if (key == QLatin1String("keywords") || key == QLatin1String("tags") || key == QLatin1String("genre") ||
                       key == QLatin1String("dc.subject")) {
                // Collected over the whole document and split together afterwards, so a tag
                // repeated in "keywords" and "genre" is kept once.
                tagTexts.append(*content);
            } else if (key == QLatin1String("series") || key == QLatin1String("calibre:series")) {
                series = BookMetadata::trim(*content);
            } else if (key == QLatin1String("calibre:series_index")) {
                record.seriesIndex = BookMetadata::parseSeriesIndex(*content);
            }
        }
        record.tags = BookMetadata::metadataValues(tagTexts);
        record.series = BookMetadata::nonEmpty(series);
        return unlessEmpty(std::move(record));
    });
}

std::optional<BookMetadata> BookMetadataParser::parseOpfBookMetadata(const QString& opf)
{
    return noThrow([&]() -> std::optional<BookMetadata> {
        const Document document =
            ReaderDocument::parse(opf, QString(), QStringLiteral("application/oebps-package+xml"));
        return parseOpfDocumentMetadata(*document);
    });
}

// Fills the record from the first metadata element at any depth, matching local names so that
// prefixed packages work as well. The calibre series metas take precedence over EPUB 3
// collections. Gives none when there is no metadata element.
std::optional<BookMetadata> BookMetadataParser::parseOpfDocumentMetadata(const ReaderDocument& package)
{
    const ReaderNode* metadata = nullptr;
    for (const ReaderNode* node : package.root().descendants()) {
        if (node->isElement() && node->localName() == QLatin1String("metadata")) {
            metadata = node;
            break;
        }
    }
    if (!metadata) {
        return std::nullopt;
    }
    BookMetadata record;
    record.title = firstChildText(*metadata, u"title");
    record.author = firstChildText(*metadata, u"creator");
    record.description = firstChildText(*metadata, u"description");
    QList<std::optional<QString>> tagTexts;
    for (const ReaderNode* subject : childElements(*metadata, u"subject")) {
        // Needs no trimming here: metadataValues() trims and splits, so a subject "Fantasy; Magic"
        // becomes two tags.
        tagTexts.append(subject->textContent());
    }
    const QList<const ReaderNode*> metas = childElements(*metadata, u"meta");
    std::optional<QString> series;
    std::optional<double> seriesIndex;
    for (const ReaderNode* meta : metas) {
        const std::optional<QString> name = trimmedAttribute(*meta, u"name", true);
        const std::optional<QString> property = trimmedAttribute(*meta, u"property", true);
        const QString value = metaValue(*meta);
        // Passing over blank metas keeps an empty calibre:series from taking the place of a later
        // one with a value.
        if (value.isEmpty()) {
            continue;
        }
        // The calibre series keys are accepted in either the name or the property attribute; both
        // were lowercased above.
        const auto is = [&](const char* key) { return name == QLatin1String(key) || property == QLatin1String(key); };
        if (name == QLatin1String("calibre:tags")) {
            tagTexts.append(value);
        } else if (is("calibre:series")) {
            if (!series) {
                series = value;
            }
        } else if (is("calibre:series_index")) {
            // The first index that parses is kept. One that does not parse leaves the value unset,
            // so a later meta can still supply it.
            if (!seriesIndex) {
                seriesIndex = BookMetadata::parseSeriesIndex(value);
            }
        }
    }
    // Name and index are taken from the same source. A calibre index without a calibre series is
    // dropped, and a collection brings its own position instead of borrowing that index.
    if (series) {
        record.series = series;
        record.seriesIndex = seriesIndex;
    } else if (std::optional<Collection> collection = epubCollectionSeries(metas)) {
        record.series = collection->name;
        record.seriesIndex = collection->position;
    }
    record.tags = BookMetadata::metadataValues(tagTexts);
    return unlessEmpty(std::move(record));
}

// Tries three places in turn: a manifest item with the cover-image property, a meta named "cover"
// that gives the id of a manifest item, and a guide reference of type "cover". The href is
// returned as written, not resolved against the package path. Candidates with an empty href are
// passed over.
std::optional<QString> BookMetadataParser::parseOpfCoverHref(const QString& opf)
{
    return noThrow([&]() -> std::optional<QString> {
        const Document document = parseXml(opf);
        // Checked first because opfManifestItems() throws when there is no manifest.
        if (!firstNamed(*document, u"manifest")) {
            return std::nullopt;
        }
        const QList<const ReaderNode*> items = opfManifestItems(*document);
        const auto href = [](const ReaderNode* item) -> std::optional<QString> {
            std::optional<QString> value = item->attribute(u"href");
            return value && !value->isEmpty() ? value : std::nullopt;
        };
        for (const ReaderNode* item : items) {
            if (tokenListContains(item->attribute(u"properties"), u"cover-image")) {
                if (std::optional<QString> value = href(item)) {
                    return value;
                }
            }
        }
        if (const ReaderNode* metadata = firstNamed(*document, u"metadata")) {
            // Searches at any depth, since metas may be nested inside another element of the
            // metadata.
            for (const ReaderNode* meta : metadata->descendants()) {
                if (!meta->isElement() || meta->name() != QLatin1String("meta") ||
                    meta->attribute(u"name").value_or(QString()).toLower() != QLatin1String("cover")) {
                    continue;
                }
                const QString content = BookMetadata::trim(meta->attribute(u"content").value_or(QString()));
                if (content.isEmpty()) {
                    continue;
                }
                // For example, content "img1" selects the item with id "img1" and returns its
                // href. Ids are compared exactly, including case.
                for (const ReaderNode* item : items) {
                    if (item->attribute(u"id") == content) {
                        if (std::optional<QString> value = href(item)) {
                            return value;
                        }
                        // The first item with this id decides; if it has no href, the search
                        // continues with the next cover meta.
                        break;
                    }
                }
            }
        }
        const ReaderNode* guide = firstNamed(*document, u"guide");
        if (!guide) {
            return std::nullopt;
        }
        // Guide references usually name a content document, so this last result may be a page and
        // not an image.
        for (const ReaderNode* reference : guide->children()) {
            if (reference->isElement() && reference->name() == QLatin1String("reference") &&
                tokenListContains(reference->attribute(u"type"), u"cover")) {
                if (std::optional<QString> value = href(reference)) {
                    return value;
                }
            }
        }
        return std::nullopt;
    });
}

// Returns the manifest's items first, then items that stand directly under metadata. With a and b
// in the manifest and b and c in metadata, the result is a, b, c. Throws FormatError when there is
// no manifest.
QList<const ReaderNode*> BookMetadataParser::opfManifestItems(const ReaderDocument& document)
{
    const ReaderNode* manifest = firstNamed(document, u"manifest");
    if (!manifest) {
        throw FormatError(QStringLiteral("EPUB package has no manifest"));
    }
    QList<const ReaderNode*> items;
    QSet<QString> ids;
    for (const ReaderNode* child : manifest->children()) {
        if (child->isElement() && child->name() == QLatin1String("item")) {
            // Manifest items are kept as they are, including those without an id or with a
            // repeated one; the conditions below apply just to items from metadata.
            items.append(child);
            if (std::optional<QString> id = child->attribute(u"id")) {
                ids.insert(*id);
            }
        }
    }
    if (const ReaderNode* metadata = firstNamed(document, u"metadata")) {
        for (const ReaderNode* child : metadata->children()) {
            if (!child->isElement() || child->name() != QLatin1String("item")) {
                continue;
            }
            const QString id = child->attribute(u"id").value_or(QString());
            // An item outside the manifest must have an id and an href, and must not repeat an id
            // already taken, so it cannot shadow a manifest entry.
            if (id.isEmpty() || child->attribute(u"href").value_or(QString()).isEmpty() || ids.contains(id)) {
                continue;
            }
            ids.insert(id);
            items.append(child);
        }
    }
    return items;
}

// Local names cover both the HTML img element and the SVG image element, with or without a prefix.
// The flag leaves out elements whose class list has the token "target-mag"; a class such as
// "target-mag-large" does not count.
QList<const ReaderNode*> BookMetadataParser::findImageElements(const ReaderDocument& document,
                                                              bool ignoreKindleMagnificationImages)
{
    QList<const ReaderNode*> images;
    for (const ReaderNode* node : document.nodes()) {
        if (!node->isElement() || (node->localName() != QLatin1String("img") && node->localName() != QLatin1String("image"))) {
            continue;
        }
        if (ignoreKindleMagnificationImages && tokenListContains(node->attribute(u"class"), u"target-mag")) {
            continue;
        }
        images.append(node);
    }
    return images;
}

// Returns the first non-empty src or href, comparing names without prefix or case, so "xlink:href"
// on an SVG image and "SRC" both match. "data-src" has no colon and is compared whole, so it does
// not match. The value is returned unchanged.
std::optional<QString> BookMetadataParser::getImageElementSource(const ReaderNode& element)
{
    for (const auto& [name, value] : element.attributes()) {
        const qsizetype colon = name.lastIndexOf(u':');
        const QString local = (colon < 0 ? name : name.mid(colon + 1)).toLower();
        if ((local == QLatin1String("src") || local == QLatin1String("href")) && !value.isEmpty()) {
            return value;
        }
    }
    return std::nullopt;
}
