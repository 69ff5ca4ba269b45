/*
 * Renders Markdown to HTML, parses that with gumbo and writes the tree back out as the files of an
 * EPUB, all in memory. The order inside build() matters: headings get their ids first, then the
 * body is split into chapters, and only then is it known which chapter a contents entry or link
 * must name. Generated ids and new link targets sit in maps keyed by node pointer, so the parsed
 * tree stays unchanged and the serializer looks them up while writing. Those pointers are valid
 * only while the gumbo output lives.
 */
#include "reader_core/src/markdown/markdown_book_builder.h"

#include "platform/random_access_file.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/gumbo_names.h"
#include "reader_core/src/markdown/gumbo_node_text.h"
#include "reader_core/src/markdown/markdown_html_renderer.h"
#include "reader_core/src/publication/publication_text.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <gumbo.h>

#include <cctype>
#include <memory>
#include <vector>

// Goes unescaped into the style element of each chapter, so it must stay free of "<" and "&".
const QString MarkdownBookBuilder::kStyleSheet = QStringLiteral(
    "code { font-family: monospace; } pre { white-space: pre-wrap; text-indent: 0; }"
    "table { border-collapse: collapse; } th, td { border: 1px solid; padding: .25em; }"
    "hr { border-top: 1px solid; margin: 1em 0; }");

namespace {

const QString kXhtmlNamespace = QStringLiteral("http://www.w3.org/1999/xhtml");

// These names serve as keys of the result, as manifest hrefs and as link targets, so all three
// must come from here to agree.
QString chapterFile(int index)
{
    return QStringLiteral("chapter-%1.xhtml").arg(index);
}

// A gumbo node keeps its data in a union: v.element may be read only for these two types, and the
// code below relies on this test before it touches tags, attributes or children.
bool isElement(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

int headingLevel(const GumboNode* node)
{
    if (!isElement(node) || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        return 0;
    }
    switch (node->v.element.tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
    }
}

QList<const GumboNode*> childrenOf(const GumboNode* node)
{
    QList<const GumboNode*> children;
    if (isElement(node)) {
        const GumboVector& vector = node->v.element.children;
        children.reserve(vector.length);
        for (unsigned int i = 0; i < vector.length; ++i) {
            children.append(static_cast<const GumboNode*>(vector.data[i]));
        }
    }
    return children;
}

// The elements below (and with) `top` in document order, without recursion.
QList<const GumboNode*> elementsOf(const GumboNode* top)
{
    QList<const GumboNode*> elements;
    std::vector<const GumboNode*> pending{top};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        if (!isElement(node)) {
            continue;
        }
        elements.append(node);
        const GumboVector& children = node->v.element.children;
        for (unsigned int i = children.length; i > 0; --i) {
            pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
    }
    return elements;
}

const GumboAttribute* attributeOf(const GumboNode* element, const char* name)
{
    return gumbo_get_attribute(&element->v.element.attributes, name);
}

QString elementName(const GumboNode* node)
{
    return gumboElementName(node->v.element);
}

bool isVoidElement(const GumboNode* node)
{
    if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        return false;
    }
    switch (node->v.element.tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR: case GUMBO_TAG_KEYGEN:
        return true;
    default:
        return false;
    }
}

// HTML keeps the text of these elements literal, so write() must not escape it: "a && b" in a
// script would turn into "a &amp;&amp; b". A null parent counts as no.
bool holdsRawText(const GumboNode* node)
{
    if (!node || !isElement(node) || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
        return false;
    }
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_NOSCRIPT:
        return true;
    default:
        return false;
    }
}

// The no-break space becomes a numeric reference because XML does not predefine the name nbsp.
// Quotes are escaped only in attributes, where they would end the value.
QString escapeText(QStringView text, bool attribute)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out.append(QLatin1String("&amp;")); break;
        case u'<': out.append(QLatin1String("&lt;")); break;
        case u'>': out.append(QLatin1String("&gt;")); break;
        case 0x00A0: out.append(QLatin1String("&#160;")); break;
        case u'"':
            out.append(attribute ? QLatin1String("&quot;") : QLatin1String("\""));
            break;
        default: out.append(c);
        }
    }
    return out;
}

// Outer HTML of one node. Void elements close themselves ("<br />") and text is escaped
// the XML way, so a chapter usually reads as XHTML too. Ids and hrefs may be replaced.
struct Serializer {
    const QHash<const GumboNode*, QString>& ids;
    const QHash<const GumboNode*, QString>& hrefs;

    // Stops short of the closing bracket, since write() ends the tag as " />" or ">" depending on
    // the element.
    void openTag(const GumboNode* node, QString& out) const
    {
        out.append(u'<').append(elementName(node));
        const GumboVector& attributes = node->v.element.attributes;
        bool hasId = false;
        bool hasXmlns = false;
        for (unsigned int i = 0; i < attributes.length; ++i) {
            const auto& attribute = *static_cast<const GumboAttribute*>(attributes.data[i]);
            const QString name = gumboAttributeName(attribute);
            QString value = QString::fromUtf8(attribute.value);
            if (name == QLatin1String("id")) {
                hasId = true;
                value = ids.value(node, value);
            } else if (name == QLatin1String("href")) {
                value = hrefs.value(node, value);
            } else if (name == QLatin1String("xmlns")) {
                hasXmlns = true;
            }
            out.append(u' ').append(name).append(QLatin1String("=\"")).append(escapeText(value, true)).append(u'"');
        }
        // Covers a heading with no id attribute at all. An empty one was already filled in by the
        // loop above, and a second id would be malformed XML.
        if (!hasId && ids.contains(node)) {
            out.append(QLatin1String(" id=\"")).append(escapeText(ids.value(node), true)).append(u'"');
        }
        const GumboNamespaceEnum space = node->v.element.tag_namespace;
        const GumboNode* parent = node->parent;
        // The source may carry no xmlns, so the outermost element of an SVG or MathML subtree
        // declares the namespace that gumbo recorded on the node. Children in the same namespace
        // inherit it, and an xmlns already written is not repeated.
        const bool foreignRoot = space != GUMBO_NAMESPACE_HTML
                                 && (!parent || !isElement(parent) || parent->v.element.tag_namespace != space);
        if (foreignRoot && !hasXmlns) {
            out.append(space == GUMBO_NAMESPACE_SVG ? QLatin1String(" xmlns=\"http://www.w3.org/2000/svg\"")
                                                    : QLatin1String(" xmlns=\"http://www.w3.org/1998/Math/MathML\""));
        }
    }

    // Walks depth-first with its own stack, so deep nesting costs heap and not call stack. A frame
    // is an element whose start tag is written, with the index of its next child; once the
    // children run out, the end tag follows and the frame is dropped.
    void write(const GumboNode* top, QString& out) const
    {
        struct Frame {
            const GumboNode* node;
            unsigned int next;
        };
        std::vector<Frame> stack;
        auto enter = [&](const GumboNode* node) {
            switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE: {
                const QString text = QString::fromUtf8(node->v.text.text);
                out.append(holdsRawText(node->parent) ? text : escapeText(text, false));
                break;
            }
            case GUMBO_NODE_CDATA:
                out.append(QLatin1String("<![CDATA[")).append(QString::fromUtf8(node->v.text.text)).append("]]>");
                break;
            case GUMBO_NODE_COMMENT:
                out.append(QLatin1String("<!--")).append(QString::fromUtf8(node->v.text.text)).append("-->");
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                openTag(node, out);
                if (isVoidElement(node)) {
                    out.append(QLatin1String(" />"));
                } else {
                    out.append(u'>');
                    stack.push_back({node, 0});
                }
                break;
            default:
                break;
            }
        };
        enter(top);
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const GumboVector& children = frame.node->v.element.children;
            if (frame.next < children.length) {
                // enter() may push a frame and move the vector's storage, which would leave the
                // reference dangling. The index is therefore advanced before the call, and the
                // frame is not used after it.
                enter(static_cast<const GumboNode*>(children.data[frame.next++]));
                continue;
            }
            out.append(QLatin1String("</")).append(elementName(frame.node)).append(u'>');
            stack.pop_back();
        }
    }
};

// Escapes are turned into bytes first and read as UTF-8 afterwards, because one character can span
// several of them: "%C3%A9" gives the bytes C3 A9 and then "é". The href serves only the error
// messages.
QString percentDecode(QStringView text, const QString& href)
{
    if (!text.contains(u'%')) {
        return text.toString();
    }
    const QByteArray bytes = text.toUtf8();
    QByteArray decoded;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded.append(bytes[i]);
            continue;
        }
        if (i + 2 >= bytes.size() || !std::isxdigit(static_cast<unsigned char>(bytes[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
            throw FormatError(QStringLiteral("Invalid percent encoding in link: ") + href);
        }
        decoded.append(QByteArray::fromHex(bytes.mid(i + 1, 2)));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would wait for
    // more input and hasError() would not report it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = utf8.decode(decoded);
    if (utf8.hasError()) {
        throw FormatError(QStringLiteral("Invalid UTF-8 in link: ") + href);
    }
    return result;
}

// A relative reference with a fragment: percent-encoded the way a URI writes it.
QString chapterUri(const QString& file, const QString& fragment)
{
    QUrl url;
    url.setPath(file);
    // DecodedMode takes the fragment as plain text, so a "%" in an id becomes "%25" and is not
    // read as an escape. An empty fragment leaves out the "#".
    if (!fragment.isEmpty()) {
        url.setFragment(fragment, QUrl::DecodedMode);
    }
    return url.toString(QUrl::FullyEncoded);
}

// Parents own their children through unique_ptr, so an entry's address stays the same while the
// vectors around it grow; build() relies on that for its stack of raw pointers.
struct TocEntry {
    int level = 0;
    QString label;
    QString href;
    std::vector<std::unique_ptr<TocEntry>> children;
};

void writeToc(const std::vector<std::unique_ptr<TocEntry>>& entries, QString& out)
{
    out.append(QLatin1String("<ol>"));
    for (const auto& entry : entries) {
        out.append(QLatin1String("<li><a href=\"")).append(escapeText(entry->href, true)).append(QLatin1String("\">"));
        out.append(escapeText(entry->label, false)).append(QLatin1String("</a>"));
        // Levels only grow downwards, so this nests at most six deep.
        if (!entry->children.empty()) {
            writeToc(entry->children, out);
        }
        out.append(QLatin1String("</li>"));
    }
    out.append(QLatin1String("</ol>"));
}

// Lets unique_ptr free the tree on every way out of build(), also when a bad link makes it throw.
struct GumboDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

} // namespace

QMap<QString, QByteArray> MarkdownBookBuilder::buildFile(const QString& path)
{
    QByteArray bytes;
    {
        RandomAccessFile file = RandomAccessFile::open(path);
        bytes = file.read(0, file.length());
    }
    return build(bytes, QFileInfo(path).fileName());
}

QMap<QString, QByteArray> MarkdownBookBuilder::build(const QByteArray& fileBytes, const QString& fileName)
{
    // The html buffer is declared before the parser output and so outlives it, as gumbo's nodes
    // keep pointers into the source text.
    const QByteArray html = MarkdownHtmlRenderer::render(decodePublicationText(fileBytes));
    const GumboOptions parseOptions = gumboParseOptions();
    std::unique_ptr<GumboOutput, GumboDeleter> output(
        gumbo_parse_with_options(&parseOptions, html.constData(), size_t(html.size())));
    const GumboNode* body = nullptr;
    // The body stays null if the root has none, as with a frameset. The book then gets one empty
    // chapter and takes its title from the file name.
    for (const GumboNode* child : childrenOf(output->root)) {
        if (isElement(child) && child->v.element.tag == GUMBO_TAG_BODY) {
            body = child;
        }
    }

    // Headings and their ids.
    QList<const GumboNode*> headings;
    // Filled with the ids of the whole body before the first one is generated, so that a new id
    // cannot clash with one further down.
    QSet<QString> taken;
    const QList<const GumboNode*> bodyElements = body ? elementsOf(body) : QList<const GumboNode*>();
    for (const GumboNode* element : bodyElements) {
        if (headingLevel(element) > 0) {
            headings.append(element);
        }
        if (const GumboAttribute* id = attributeOf(element, "id")) {
            taken.insert(QString::fromUtf8(id->value));
        }
    }
    QHash<const GumboNode*, QString> ids;
    // A generated id wins over the attribute; an empty result means the element has no usable id.
    auto idOf = [&ids](const GumboNode* element) {
        if (const auto found = ids.constFind(element); found != ids.cend()) {
            return *found;
        }
        const GumboAttribute* id = attributeOf(element, "id");
        return id ? QString::fromUtf8(id->value) : QString();
    };
    // The Markdown renderer already gives its headings ids, so this serves headings written as raw
    // HTML. The number is the zero-based place among all headings: if only the third lacks an id,
    // it becomes "heading-2", or "heading-2-1" if that is taken.
    for (qsizetype i = 0; i < headings.size(); ++i) {
        if (!idOf(headings[i]).isEmpty()) {
            continue;
        }
        QString id = QStringLiteral("heading-%1").arg(i);
        while (taken.contains(id)) {
            id += QLatin1String("-1");
        }
        taken.insert(id);
        ids.insert(headings[i], id);
    }

    // Title.
    QString title;
    // Only the first level-1 heading counts. If its text is blank, the title falls back to the
    // file name without its last suffix ("my.notes.md" gives "my.notes"), even when a later
    // level-1 heading has text.
    for (const GumboNode* element : bodyElements) {
        if (headingLevel(element) == 1) {
            title = gumboNodeText(element).trimmed();
            break;
        }
    }
    if (title.isEmpty()) {
        title = QFileInfo(fileName).completeBaseName();
    }

    // Chapters: every heading among the body's children starts one.
    QList<QList<const GumboNode*>> chapters{{}};
    // Keeps white space or comments ahead of the first heading from becoming a chapter of their
    // own. Some text and then two headings give three chapters; the two headings alone give two.
    // Headings nested deeper, say in a block quote, do not split.
    bool holdsContent = false;
    for (const GumboNode* child : body ? childrenOf(body) : QList<const GumboNode*>()) {
        if (headingLevel(child) > 0 && holdsContent) {
            chapters.append(QList<const GumboNode*>());
            holdsContent = false;
        }
        chapters.last().append(child);
        holdsContent = holdsContent || isElement(child)
                       || (child->type == GUMBO_NODE_TEXT && !QString::fromUtf8(child->v.text.text).trimmed().isEmpty());
    }
    if (chapters.size() > 1 && chapters.last().isEmpty()) {
        chapters.removeLast();
    }
    // Needs the generated ids to be complete. When an id occurs twice, the first element in
    // document order decides the chapter.
    QHash<QString, int> chapterOfId;
    for (int k = 0; k < chapters.size(); ++k) {
        for (const GumboNode* node : chapters[k]) {
            for (const GumboNode* element : elementsOf(node)) {
                const QString id = idOf(element);
                if (!id.isEmpty() && !chapterOfId.contains(id)) {
                    chapterOfId.insert(id, k);
                }
            }
        }
    }

    // Contents.
    std::vector<std::unique_ptr<TocEntry>> toc;
    std::vector<TocEntry*> open;
    for (const GumboNode* heading : headings) {
        const int level = headingLevel(heading);
        // What stays on top is the nearest earlier heading of a lower level number, which becomes
        // the parent. Levels 1, 3, 2 put both the 3 and the 2 under the 1; with nothing left, the
        // entry stands at the top of the contents.
        while (!open.empty() && open.back()->level >= level) {
            open.pop_back();
        }
        auto entry = std::make_unique<TocEntry>();
        entry->level = level;
        entry->label = gumboNodeText(heading).trimmed();
        const QString id = idOf(heading);
        entry->href = chapterUri(chapterFile(chapterOfId.value(id)), id);
        TocEntry* raw = entry.get();
        (open.empty() ? toc : open.back()->children).push_back(std::move(entry));
        open.push_back(raw);
    }

    // Links to fragments of this very file point into the chapters.
    static const QRegularExpression kUriParts(QStringLiteral("^(?:([^:/?#]+):)?(//[^/?#]*)?([^?#]*)(\\?[^#]*)?(#.*)?$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    QHash<const GumboNode*, QString> hrefs;
    for (const GumboNode* element : bodyElements) {
        if (element->v.element.tag != GUMBO_TAG_A) {
            continue;
        }
        const GumboAttribute* attribute = attributeOf(element, "href");
        if (!attribute) {
            continue;
        }
        const QString href = QString::fromUtf8(attribute->value);
        const QRegularExpressionMatch parts = kUriParts.match(href);
        if (!parts.hasMatch()) {
            throw FormatError(QStringLiteral("Invalid link: ") + href);
        }
        // Links with a scheme, an authority or a query stay as written. Leaving here also keeps
        // them away from percentDecode(), which throws on a malformed escape and so ends the
        // build.
        if (parts.hasCaptured(1) || parts.hasCaptured(2) || parts.hasCaptured(4)) {
            continue;
        }
        const QString path = percentDecode(parts.capturedView(3), href);
        // The path is compared after decoding: for "my notes.md", the links "#setup",
        // "my%20notes.md#setup" and "./my%20notes.md#setup" all pass. Other paths are left alone.
        if (!path.isEmpty() && path != fileName && path != QStringLiteral("./") + fileName) {
            continue;
        }
        const QString fragment = parts.hasCaptured(5) ? percentDecode(parts.capturedView(5).mid(1), href) : QString();
        // Without a fragment the link goes to the first chapter; a fragment that no chapter holds
        // leaves the link unchanged.
        int target = 0;
        if (!fragment.isEmpty()) {
            const auto found = chapterOfId.constFind(fragment);
            if (found == chapterOfId.cend()) {
                continue;
            }
            target = *found;
        }
        hrefs.insert(element, chapterUri(chapterFile(target), fragment));
    }

    QMap<QString, QByteArray> files;
    const Serializer serializer{ids, hrefs};
    for (int k = 0; k < chapters.size(); ++k) {
        QString text = QStringLiteral("<html xmlns=\"%1\"><head><style>%2</style></head><body>")
                           .arg(kXhtmlNamespace, kStyleSheet);
        for (const GumboNode* node : chapters[k]) {
            serializer.write(node, text);
        }
        text.append(QLatin1String("</body></html>"));
        files.insert(chapterFile(k), text.toUtf8());
    }

    // A reading system opens this file first and finds the package document through full-path,
    // which must match the key "book.opf" used below.
    files.insert(QStringLiteral("META-INF/container.xml"),
                 QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                   "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                                   "<rootfiles><rootfile full-path=\"book.opf\" media-type=\"application/oebps-package+xml\"/>"
                                   "</rootfiles></container>"));

    // Hashed from the raw file bytes, so the identifier survives a renaming of the file and
    // changes when its content does.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(fileBytes, QCryptographicHash::Sha256).toHex());
    // The two-argument arg() fills both places in one pass, so a "%2" inside the title stays text;
    // chained calls would replace it with the digest.
    QString opf = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">"
                                 "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>%1</dc:title>"
                                 "<dc:identifier id=\"uid\">urn:sha256:%2</dc:identifier></metadata><manifest>")
                      .arg(escapeText(title, false), digest);
    QString spine = QStringLiteral("<spine>");
    // Manifest and spine grow together: each itemref must name the id of its item, and the order
    // of the itemrefs is the reading order.
    for (int k = 0; k < chapters.size(); ++k) {
        opf.append(QStringLiteral("<item id=\"chapter-%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
                       .arg(k)
                       .arg(chapterFile(k)));
        spine.append(QStringLiteral("<itemref idref=\"chapter-%1\"/>").arg(k));
    }
    opf.append(QLatin1String("<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
                             "properties=\"nav\"/></manifest>"));
    opf.append(spine).append(QLatin1String("</spine></package>"));
    files.insert(QStringLiteral("book.opf"), opf.toUtf8());

    QString nav = QStringLiteral("<html xmlns=\"%1\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                                 "<body><nav epub:type=\"toc\">")
                      .arg(kXhtmlNamespace);
    // The hrefs are relative to nav.xhtml, which lies beside the chapters, so bare file names are
    // enough.
    writeToc(toc, nav);
    nav.append(QLatin1String("</nav></body></html>"));
    files.insert(QStringLiteral("nav.xhtml"), nav.toUtf8());
    return files;
}
