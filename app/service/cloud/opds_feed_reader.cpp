/*
 * Turns OPDS Atom documents and OpenSearch descriptions into plain structs, and answers what a
 * link or an entry is good for. parseFeed makes one forward pass with an explicit stack and
 * resolves link addresses as it reads, so the link and entry methods work on the parsed values
 * without needing the document. openSearchTemplate picks a search template and buildSearchUrl
 * fills it in; resolveHref joins the two by carrying the placeholder braces through address
 * resolution. The one piece of shared state is a step counter per thread, which both parsers reset
 * when they start.
 */
#include "app/service/cloud/opds_feed_reader.h"

#include "platform/tarvo_error.h"

#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// checkToken raises it and both parsers set it to zero first, so it describes one document. Being
// thread_local, it does not mix the counts of parses running on different threads.
thread_local qint64 opdsSteps = 0;

// The role of an open element on parseFeed's stack. Other stands for whatever is not used, such as
// a title directly under the feed, and doubles as "no text is being gathered" in the capturing
// variable.
enum class OpdsNode { Other, Root, Entry, Title, Author, AuthorName, Summary, Content, Updated };

// An entry under construction. Each flag records that the element was already taken, so the first
// one wins even when it is empty: after an empty title, a second title is ignored.
struct EntryState {
    OpdsEntry entry;
    bool title = false;
    bool author = false;
    bool authorName = false;
    bool summary = false;
    bool content = false;
    bool updated = false;
    // Held apart until the entry closes, because content may come before the summary that takes
    // precedence over it.
    QString contentText;
};

// Compares local names, so a namespace prefix does not matter, and the first match wins. Through
// present a caller can tell an absent attribute from an empty one; it is written on both paths, so
// one variable can serve several calls.
QString attribute(const QXmlStreamAttributes& attributes, QLatin1String name, bool* present = nullptr)
{
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.name() == name) {
            if (present) {
                *present = true;
            }
            return attribute.value().toString();
        }
    }
    if (present) {
        *present = false;
    }
    return {};
}

// rel and type stay unset when the attribute is missing, but an attribute written as empty gives
// an empty string.
OpdsLink readLink(const QXmlStreamAttributes& attributes, const QString& baseUrl)
{
    OpdsLink link;
    link.href = OpdsFeedReader::resolveHref(attribute(attributes, QLatin1String("href")), baseUrl);
    bool present = false;
    const QString rel = attribute(attributes, QLatin1String("rel"), &present);
    if (present) {
        link.rel = rel;
    }
    const QString type = attribute(attributes, QLatin1String("type"), &present);
    if (present) {
        link.type = type;
    }
    const QString length = attribute(attributes, QLatin1String("length"), &present);
    bool ok = false;
    // Absent, "12 KB" and "-1" all leave the length unset: the first two fail to parse and the
    // third fails the range check. A reader of length therefore gets a usable number or none.
    const qint64 parsed = length.trimmed().toLongLong(&ok);
    if (present && ok && parsed >= 0) {
        link.length = parsed;
    }
    return link;
}

[[noreturn]] void refuse(const QString& why)
{
    throw FormatError(QStringLiteral("Unreadable OPDS document: ") + why);
}

// The common checks of every token: no DTD, no entity, bounded nesting.
void checkToken(const QXmlStreamReader& xml, QXmlStreamReader::TokenType token, int depth)
{
    // Counted before the refusals, so the token that ends a parse is included.
    ++opdsSteps;
    if (token == QXmlStreamReader::DTD) {
        refuse(QStringLiteral("it declares a DTD"));
    }
    if (token == QXmlStreamReader::EntityReference) {
        refuse(QStringLiteral("it uses an entity"));
    }
    // Callers pass the number of open elements plus one, the depth this element would take. With
    // 64 open the value is 65 and the element is refused; the 64th itself still passes.
    if (token == QXmlStreamReader::StartElement && depth > OpdsFeedReader::maxDepth) {
        refuse(QStringLiteral("it nests too deeply"));
    }
    Q_UNUSED(xml);
}

} // namespace

// A type of "application/atom+xml;kind=navigation" gives "application/atom+xml". An absent type
// gives an empty string, so callers can compare without a check.
QString OpdsLink::normalizedType() const
{
    return type ? type->section(QLatin1Char(';'), 0, 0).trimmed().toLower() : QString();
}

QStringList OpdsLink::relationTokens() const
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return rel ? rel->trimmed().toLower().split(space, Qt::SkipEmptyParts) : QStringList();
}

// Accepts both the short relation and its address form. A token ending in "/image" matches
// "image", while one ending in "/image/thumbnail" does not, which is what lets coverUrl tell the
// two sizes apart.
bool OpdsLink::hasRel(const QString& name) const
{
    const QString wanted = name.trimmed().toLower();
    for (const QString& token : relationTokens()) {
        if (token == wanted || token.endsWith(QLatin1Char('/') + wanted) || token.endsWith(QLatin1Char('#') + wanted)) {
            return true;
        }
    }
    return false;
}

// Searches inside the token instead of using hasRel, since the more specific relations carry a
// further segment: one ending in "/acquisition/open-access" would not match hasRel("acquisition").
bool OpdsLink::isAcquisitionLink() const
{
    for (const QString& token : relationTokens()) {
        if (token.contains(QLatin1String("acquisition"))) {
            return true;
        }
    }
    return false;
}

// Paging and search links can have an Atom type too, so they are ruled out before the type is
// looked at. Otherwise a "next" link could be shown as a folder.
bool OpdsLink::isNavigationCandidate() const
{
    for (const char* paging : {"search", "next", "prev", "previous", "first", "last"}) {
        if (hasRel(QLatin1String(paging))) {
            return false;
        }
    }
    const QString normal = normalizedType();
    return normal.contains(QLatin1String("atom+xml")) || normal.contains(QLatin1String("application/xml")) ||
           hasRel(QStringLiteral("subsection"));
}

std::optional<QString> OpdsLink::bookExtension() const
{
    // The declared type normally beats the name: EPUB type with an href ending in ".zip" gives
    // "epub". Markdown served as text/plain is the exception, because the type alone would turn
    // "notes.md" into "txt". With an unlisted type the href decides.
    const std::optional<QString> fromHref = OpdsFeedReader::bookExtensionFromHref(href);
    if (normalizedType() == QLatin1String("text/plain") && fromHref &&
        (*fromHref == QLatin1String("md") || *fromHref == QLatin1String("markdown"))) {
        return fromHref;
    }
    if (type) {
        if (const std::optional<QString> fromType = OpdsFeedReader::bookExtensionFromType(*type)) {
            return fromType;
        }
    }
    return fromHref;
}

// The first pass takes the first link that declares an acquisition relation, even if its format is
// unknown. Only when there is none does the second pass accept a link that merely looks like a
// book by type or by name.
std::optional<OpdsLink> OpdsEntry::acquisitionLink() const
{
    for (const OpdsLink& link : links) {
        if (link.isAcquisitionLink()) {
            return link;
        }
    }
    for (const OpdsLink& link : links) {
        if (OpdsFeedReader::bookExtensionFromType(link.normalizedType()) || OpdsFeedReader::bookExtensionFromHref(link.href)) {
            return link;
        }
    }
    return std::nullopt;
}

QString OpdsEntry::fileExtension() const
{
    // Uses the same link that supplies the book's address, so name and bytes belong together even
    // when an entry offers several formats.
    const std::optional<OpdsLink> link = acquisitionLink();
    const std::optional<QString> extension = link ? link->bookExtension() : std::nullopt;
    return extension ? *extension : QStringLiteral("epub");
}

// Two passes, so that a full image is preferred even when the thumbnail is listed before it.
std::optional<QString> OpdsEntry::coverUrl() const
{
    for (const OpdsLink& link : links) {
        if (link.hasRel(QStringLiteral("image")) || link.hasRel(QStringLiteral("cover"))) {
            return link.href;
        }
    }
    for (const OpdsLink& link : links) {
        if (link.hasRel(QStringLiteral("image/thumbnail")) || link.hasRel(QStringLiteral("thumbnail"))) {
            return link.href;
        }
    }
    return std::nullopt;
}

std::optional<QString> OpdsFeed::nextPageUrl() const
{
    for (const OpdsLink& link : links) {
        if (link.hasRel(QStringLiteral("next"))) {
            return link.href;
        }
    }
    return std::nullopt;
}

qint64 OpdsFeedReader::lastSteps()
{
    return opdsSteps;
}

// entry is set exactly while an entry element is open, and capturing names the element whose text
// is being gathered. Nothing is returned until the whole document has been read, so a document
// that breaks halfway throws instead of giving a partial feed.
OpdsFeed OpdsFeedReader::parseFeed(const QByteArray& document, const QString& baseUrl)
{
    opdsSteps = 0;
    QXmlStreamReader xml(document);
    QList<OpdsNode> stack;
    OpdsFeed feed;
    std::optional<EntryState> entry;
    bool rootIsEntry = false;
    int linkCount = 0;
    OpdsNode capturing = OpdsNode::Other;
    int captureDepth = 0;
    QString text;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        checkToken(xml, token, int(stack.size()) + 1);
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            const OpdsNode parent = stack.isEmpty() ? OpdsNode::Other : stack.last();
            OpdsNode node = OpdsNode::Other;
            if (stack.isEmpty()) {
                if (name == QLatin1String("feed")) {
                    node = OpdsNode::Root;
                } else if (name == QLatin1String("entry")) {
                    node = OpdsNode::Entry;
                    rootIsEntry = true;
                    entry.emplace();
                } else {
                    throw FormatError(QStringLiteral("Unsupported OPDS document: ") + name.toString());
                }
            } else if (capturing == OpdsNode::Other) {
                // Reached only while no text is being gathered. Markup inside a content element is
                // therefore pushed as Other, and a title within it cannot replace the entry's own
                // title.
                const bool inEntry = parent == OpdsNode::Entry;
                if (name == QLatin1String("link") && (parent == OpdsNode::Root || inEntry)) {
                    // One count for feed and entry links together, so the limit bounds the whole
                    // document. It is tested before the link is read, which spares resolving the
                    // address of a refused one.
                    if (++linkCount > maxLinks) {
                        refuse(QStringLiteral("it has too many links"));
                    }
                    OpdsLink link = readLink(xml.attributes(), baseUrl);
                    (inEntry ? entry->entry.links : feed.links).append(std::move(link));
                } else if (parent == OpdsNode::Root && name == QLatin1String("entry")) {
                    // Entries are appended when they close and cannot nest here, as the parent
                    // must be the root. The size is thus the number completed, and the start of
                    // entry 10,001 is refused.
                    if (feed.entries.size() >= maxEntries) {
                        refuse(QStringLiteral("it has too many entries"));
                    }
                    node = OpdsNode::Entry;
                    entry.emplace();
                } else if (inEntry && name == QLatin1String("title") && !entry->title) {
                    node = OpdsNode::Title;
                } else if (inEntry && name == QLatin1String("author") && !entry->author) {
                    node = OpdsNode::Author;
                } else if (parent == OpdsNode::Author && name == QLatin1String("name") && !entry->authorName) {
                    // An Author node arises only inside an entry, so entry is set here although
                    // the condition tests just the parent.
                    node = OpdsNode::AuthorName;
                } else if (inEntry && name == QLatin1String("summary") && !entry->summary) {
                    node = OpdsNode::Summary;
                } else if (inEntry && name == QLatin1String("content") && !entry->content) {
                    node = OpdsNode::Content;
                } else if (inEntry && name == QLatin1String("updated") && !entry->updated) {
                    node = OpdsNode::Updated;
                }
                if (node == OpdsNode::Title || node == OpdsNode::AuthorName || node == OpdsNode::Summary ||
                    node == OpdsNode::Content || node == OpdsNode::Updated) {
                    capturing = node;
                    // The depth of this element, used to recognise its own end tag. For feed,
                    // entry, title it is 3; a nested element closes at depth 4 and leaves the
                    // capture running.
                    captureDepth = int(stack.size()) + 1;
                    text.clear();
                }
                if (node == OpdsNode::Author) {
                    // Marked at the start tag, so a second author is ignored even when the first
                    // has no name.
                    entry->author = true;
                }
            }
            // Pushed for unknown elements too, because each end tag pops one node.
            stack.append(node);
        } else if (token == QXmlStreamReader::Characters) {
            if (capturing != OpdsNode::Other) {
                // Text can arrive in several pieces, split by nested elements, so it is appended.
                // The markup is dropped and its text kept.
                text += xml.text();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The reader reports an end tag only when it matches an open element, and a mismatch
            // as an error, so the stack has a node to give.
            const OpdsNode node = stack.takeLast();
            if (capturing != OpdsNode::Other && int(stack.size()) + 1 == captureDepth) {
                switch (capturing) {
                case OpdsNode::Title:
                    entry->title = true;
                    entry->entry.title = text;
                    break;
                case OpdsNode::AuthorName:
                    entry->authorName = true;
                    entry->entry.author = text;
                    break;
                case OpdsNode::Summary:
                    entry->summary = true;
                    entry->entry.summary = text;
                    break;
                case OpdsNode::Content:
                    entry->content = true;
                    entry->contentText = text;
                    break;
                case OpdsNode::Updated:
                    entry->updated = true;
                    // Text that is not an ISO date gives an invalid QDateTime and does not fail
                    // the feed.
                    entry->entry.updated = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
                    break;
                default:
                    break;
                }
                capturing = OpdsNode::Other;
                text.clear();
            }
            if (node == OpdsNode::Entry && entry) {
                // Tests the flag and not the text: a summary that is present but empty still keeps
                // the content out.
                if (!entry->summary) {
                    entry->entry.summary = entry->contentText;
                }
                if (rootIsEntry) {
                    // Copied before the entry is moved from just below. A document that is a
                    // single entry thus offers its links at feed level too, where paging and
                    // search look for them.
                    feed.links = entry->entry.links;
                }
                feed.entries.append(std::move(entry->entry));
                entry.reset();
            }
        }
    }
    // atEnd also turns true on an error, so malformed or cut-off input leaves the loop normally
    // and is caught here. A feed root without entries is a valid result.
    if (xml.hasError()) {
        refuse(xml.errorString());
    }
    if (stack.isEmpty() && feed.entries.isEmpty() && !rootIsEntry && document.trimmed().isEmpty()) {
        refuse(QStringLiteral("it is empty"));
    }
    return feed;
}

// Stops at the first Atom or OPDS template, leaving the rest of the document unread; otherwise it
// reads to the end and uses the first acceptable fallback.
std::optional<QString> OpdsFeedReader::openSearchTemplate(const QByteArray& document, const QString& descriptionUrl)
{
    opdsSteps = 0;
    QXmlStreamReader xml(document);
    int depth = 0;
    std::optional<QString> fallback;
    std::optional<QString> winner;
    while (!xml.atEnd() && !winner) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        checkToken(xml, token, depth + 1);
        if (token == QXmlStreamReader::StartElement) {
            // Raised before the early continues below, so that it stays paired with the decrement
            // at the end tag.
            ++depth;
            if (xml.name() != QLatin1String("Url")) {
                continue;
            }
            const QXmlStreamAttributes attributes = xml.attributes();
            const QString templ = attribute(attributes, QLatin1String("template"));
            if (templ.trimmed().isEmpty()) {
                continue;
            }
            const QString type = attribute(attributes, QLatin1String("type")).trimmed().toLower();
            const QString rel = attribute(attributes, QLatin1String("rel")).trimmed().toLower();
            if (type.contains(QLatin1String("atom+xml")) || type.contains(QLatin1String("opds"))) {
                winner = templ;
                break;
            }
            // A fallback may have no type or a general XML one. HTML results and RSS are passed
            // over, as parseFeed accepts only feed and entry roots.
            if (!type.isEmpty() && (!type.contains(QLatin1String("xml")) || type.contains(QLatin1String("rss")))) {
                continue;
            }
            // A missing rel counts as results; others, such as "suggestions", do not lead to a
            // result list.
            if (!rel.isEmpty() && rel != QLatin1String("results") && !rel.endsWith(QLatin1String("/results"))) {
                continue;
            }
            if (!fallback) {
                fallback = templ;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // Without a winner the document was read to its end, so an error refuses it even if a fallback
    // had been found.
    if (!winner && xml.hasError()) {
        refuse(xml.errorString());
    }
    const std::optional<QString> chosen = winner ? winner : fallback;
    if (!chosen) {
        return std::nullopt;
    }
    return resolveHref(*chosen, descriptionUrl);
}

std::optional<QString> OpdsFeedReader::bookExtensionFromType(const QString& type)
{
    static const QList<std::pair<QLatin1String, QLatin1String>> table = {
        {QLatin1String("application/epub+zip"), QLatin1String("epub")},
        {QLatin1String("application/pdf"), QLatin1String("pdf")},
        {QLatin1String("application/x-mobipocket-ebook"), QLatin1String("mobi")},
        {QLatin1String("application/vnd.amazon.ebook"), QLatin1String("azw3")},
        {QLatin1String("application/x-azw3"), QLatin1String("azw3")},
        {QLatin1String("application/x-azw4"), QLatin1String("azw4")},
        {QLatin1String("application/x-cbz"), QLatin1String("cbz")},
        {QLatin1String("application/vnd.comicbook+zip"), QLatin1String("cbz")},
        {QLatin1String("application/zip"), QLatin1String("zip")},
        {QLatin1String("application/x-zip-compressed"), QLatin1String("zip")},
        {QLatin1String("application/vnd.rar"), QLatin1String("rar")},
        {QLatin1String("application/x-rar"), QLatin1String("rar")},
        {QLatin1String("application/x-rar-compressed"), QLatin1String("rar")},
        {QLatin1String("application/x-cbr"), QLatin1String("cbr")},
        {QLatin1String("application/vnd.comicbook-rar"), QLatin1String("cbr")},
        {QLatin1String("application/x-7z-compressed"), QLatin1String("7z")},
        {QLatin1String("text/plain"), QLatin1String("txt")},
        {QLatin1String("text/markdown"), QLatin1String("md")},
        {QLatin1String("text/x-markdown"), QLatin1String("md")},
    };
    // Parameters are cut before the exact comparison. A generic type such as
    // "application/octet-stream" is not in the table and gives none, which sends bookExtension to
    // the href.
    const QString normal = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    for (const auto& [mime, extension] : table) {
        if (normal == mime) {
            return QString(extension);
        }
    }
    return std::nullopt;
}

std::optional<QString> OpdsFeedReader::bookExtensionFromHref(const QString& href)
{
    static const QStringList known = {QStringLiteral("epub"), QStringLiteral("mobi"), QStringLiteral("azw"),
                                      QStringLiteral("azw2"), QStringLiteral("azw3"), QStringLiteral("azw4"),
                                      QStringLiteral("cbz"),  QStringLiteral("zip"),  QStringLiteral("7z"),
                                      QStringLiteral("rar"),  QStringLiteral("cbr"),  QStringLiteral("pdf"),
                                      QStringLiteral("txt"),  QStringLiteral("md"),   QStringLiteral("markdown")};
    const QUrl url(href);
    // Only the path counts: "/get/book.epub?name=a.pdf" gives "epub". An href that QUrl cannot
    // parse has its query and fragment cut by hand.
    const QString path = url.isValid() ? url.path() : href.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 >= path.size()) {
        return std::nullopt;
    }
    // A dot in an earlier folder does no harm: "/v1.2/book" yields "2/book", which is not a known
    // extension.
    const QString extension = path.mid(dot + 1).toLower();
    return known.contains(extension) ? std::optional<QString>(extension) : std::nullopt;
}

QString OpdsFeedReader::resolveHref(const QString& href, const QString& baseUrl)
{
    // An empty href must leave here, since resolving it would return the base address itself and
    // make a missing link look like a real one.
    if (href.isEmpty() || href.startsWith(QLatin1String("http://")) || href.startsWith(QLatin1String("https://"))) {
        return href;
    }
    const bool braces = href.contains(QLatin1Char('{')) || href.contains(QLatin1Char('}'));
    QString reference = href;
    if (braces) {
        // Escaped by hand so that the placeholders pass through QUrl, then restored after
        // resolving. "/find?q={searchTerms}" comes out with the new host in front and the same
        // braces.
        reference.replace(QLatin1Char('{'), QLatin1String("%7B")).replace(QLatin1Char('}'), QLatin1String("%7D"));
    }
    const QUrl base(baseUrl);
    const QUrl relative(reference);
    if (!base.isValid() || !relative.isValid()) {
        return href;
    }
    QString resolved = base.resolved(relative).toString(QUrl::FullyEncoded);
    if (resolved.isEmpty()) {
        return href;
    }
    // Restored only when the href had braces, so an escape that was already in a plain address
    // stays as written.
    if (braces) {
        resolved.replace(QLatin1String("%7B"), QLatin1String("{"), Qt::CaseInsensitive)
            .replace(QLatin1String("%7D"), QLatin1String("}"), Qt::CaseInsensitive);
    }
    return resolved;
}

QString OpdsFeedReader::buildSearchUrl(const QString& searchTemplate, const QString& query)
{
    // Encoding comes before the plus signs, which keeps a typed plus distinct from a space: "C++
    // basics" becomes "C%2B%2B+basics". Braces in the query are encoded too, so the replacements
    // below cannot take them for placeholders.
    QString terms = QString::fromLatin1(QUrl::toPercentEncoding(query.trimmed()));
    terms.replace(QLatin1String("%20"), QLatin1String("+"));
    const QList<std::pair<QLatin1String, QString>> parameters = {
        {QLatin1String("searchTerms"), terms},        {QLatin1String("count"), QStringLiteral("50")},
        {QLatin1String("startIndex"), QStringLiteral("1")}, {QLatin1String("startPage"), QStringLiteral("1")},
        {QLatin1String("language"), QString()},       {QLatin1String("inputEncoding"), QStringLiteral("UTF-8")},
        {QLatin1String("outputEncoding"), QStringLiteral("UTF-8")},
    };
    QString url = searchTemplate;
    for (const auto& [name, value] : parameters) {
        url.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
        // The form with "?" marks an optional parameter in OpenSearch and gets the same value.
        url.replace(QLatin1Char('{') + name + QLatin1String("?}"), value);
    }
    static const QRegularExpression other(QStringLiteral("\\{[^{}]*\\}"));
    // Runs last, after the known names are filled in. A leftover such as "author={atom:author?}"
    // becomes "author=".
    url.remove(other);
    return url;
}
