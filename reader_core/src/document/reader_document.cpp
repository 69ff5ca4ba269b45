/*
 * Turns a section's markup into a numbered tree and answers lookups on it. Both parse routes end
 * in documentOf(), whose constructor takes over root and arena, links the root back to the
 * document and numbers the nodes in document order; contains(), ownerOf() and the fragment lookups
 * rest on that work. parseUtf8Xml() is the lean route: a null answer tells the caller to decode
 * the text and use parse(), which also has the repairs and the fallback to HTML.
 */
#include "reader_core/src/document/reader_document.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/markup_tree_reader.h"
#include "reader_core/src/document/xml_format_error.h"

#include <QRegularExpression>

#include <algorithm>

ReaderDocument::ReaderDocument(QString path, std::unique_ptr<ReaderNode> root)
    : ReaderDocument(std::move(path), std::move(root), nullptr)
{
}

ReaderDocument::~ReaderDocument() = default;

ReaderDocument::ReaderDocument(QString path, std::unique_ptr<ReaderNode> root,
                               std::unique_ptr<detail::ReaderNodeArena> arena)
    : path_(std::move(path))
{
    // A root that already has a parent or a document is refused, because setLink() below would
    // overwrite that link and leave two owners.
    if (!root || root->isText() || root->attached()) {
        throw ArgumentError(QStringLiteral("The document root must be an unattached element"));
    }
    arena_ = std::move(arena);
    root_ = std::move(root);
    // A node's link keeps flags in the low bits of the pointer, so a document's address must have
    // those bits zero.
    static_assert(alignof(ReaderDocument) > ReaderNode::kFlagMask);
    root_->setLink(this, true);
    // A node's index is its position in nodes_, which contains() relies on. For a repeated id or
    // name the first node in document order stays; an empty value is indexed like any other.
    auto number = [this](const ReaderNode* node) {
        auto* mutableNode = const_cast<ReaderNode*>(node);
        mutableNode->documentIndex_ = static_cast<int>(nodes_.size());
        nodes_.push_back(node);
        if (node->isElement()) {
            if (const auto id = node->attribute(u"id"); id && !ids_.contains(*id)) {
                ids_.insert(*id, node);
            }
            if (const auto name = node->attribute(u"name"); name && !names_.contains(*name)) {
                names_.insert(*name, node);
            }
        }
    };
    // Counted first: grown by doubling, the index of a large section would be up to twice
    // its size, and copied at every step.
    size_t count = 1;
    // descendants() leaves out the node it starts from, so the count begins at 1 and the root is
    // numbered by itself. A root with two children, one of them holding a text, counts 4 and gets
    // the indexes 0 to 3.
    for ([[maybe_unused]] const ReaderNode* node : root_->descendants()) {
        ++count;
    }
    nodes_.reserve(count);
    number(root_.get());
    for (const ReaderNode* node : root_->descendants()) {
        number(node);
    }
}

namespace {

// The pairs go first: were single carriage returns replaced before them, each "\r\n" would become
// two line feeds. "a\r\nb\rc" comes out as "a\nb\nc".
QString normalizeLineEndings(QString text)
{
    if (!text.contains(QLatin1Char('\r'))) {
        return text;
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Some tools write "</dc:subject" without its ">" before the next tag.
QString repairPackageText(const QString& text)
{
    // The lookahead consumes nothing, so the white space and the next tag stay:
    // "</dc:subject\n<dc:date>" becomes "</dc:subject>\n<dc:date>". A tag that has its ">" does
    // not match.
    static const QRegularExpression unclosedSubject(QStringLiteral("</dc:subject(?=[ \\t\\n]*<)"));
    QString repaired = text;
    repaired.replace(unclosedSubject, QStringLiteral("</dc:subject>"));
    return repaired;
}

std::shared_ptr<const ReaderDocument> documentOf(QString path, detail::ParsedTree tree)
{
    return std::make_shared<const ReaderDocument>(std::move(path), std::move(tree.root), std::move(tree.arena));
}

} // namespace

std::shared_ptr<const ReaderDocument> ReaderDocument::parse(QString source, QString path, const QString& mediaType)
{
    const QString text = normalizeLineEndings(std::move(source));
    if (mediaType == QLatin1String("text/html")) {
        return documentOf(std::move(path), detail::readHtmlTree(text));
    }
    const bool xhtml = mediaType == QLatin1String("application/xhtml+xml");
    try {
        // The path is copied here, not moved, because the fallbacks below still need it. Only an
        // XmlFormatError leads to them; other errors go straight to the caller.
        return documentOf(path, detail::readXmlTree(text, xhtml));
    } catch (const XmlFormatError&) {
        if (mediaType == QLatin1String("application/oebps-package+xml")) {
            const QString repaired = repairPackageText(text);
            // With nothing repaired a second read would fail the same way, so the first error goes
            // on. If the repaired text fails too, that new error reaches the caller.
            if (repaired == text) {
                throw;
            }
            return documentOf(std::move(path), detail::readXmlTree(repaired, false));
        }
        if (xhtml) {
            return documentOf(std::move(path), detail::readHtmlTree(text));
        }
        throw;
    }
}

std::shared_ptr<const ReaderDocument> ReaderDocument::parseUtf8Xml(const QByteArray& bytes, QString path,
                                                                  const QString& mediaType)
{
    // The list shares the caller's bytes, so their memory stays in use for as long as the caller
    // holds them, even after the piece has left the list.
    QByteArrayList pieces{bytes};
    return parseUtf8Xml(pieces, std::move(path), mediaType);
}

std::shared_ptr<const ReaderDocument> ReaderDocument::parseUtf8Xml(QByteArrayList& pieces, QString path,
                                                                  const QString& mediaType, const PieceRead& pieceRead)
{
    // A byte order mark stands in the first bytes of the data, so empty pieces before them are
    // passed over. A list with no bytes at all counts as not UTF-16 and goes on to the reader.
    const auto first =
        std::find_if(pieces.cbegin(), pieces.cend(), [](const QByteArray& piece) { return !piece.isEmpty(); });
    const bool utf16 = first != pieces.cend() && (first->startsWith("\xFF\xFE") || first->startsWith("\xFE\xFF"));
    const bool carriageReturn =
        std::any_of(pieces.cbegin(), pieces.cend(), [](const QByteArray& piece) { return piece.contains('\r'); });
    // These checks come before any piece is taken, so the caller can still decode the whole list.
    // Carriage returns are sent back because parse() normalizes them in decoded text, which this
    // route never has.
    if (mediaType == QLatin1String("text/html") || utf16 || carriageReturn) {
        return nullptr;
    }
    try {
        const bool xhtml = mediaType == QLatin1String("application/xhtml+xml");
        return documentOf(std::move(path), detail::readUtf8XmlTree(pieces, xhtml, pieceRead));
    } catch (const XmlFormatError&) {
        // The reader may have taken some pieces already, and the rest would be a text without its
        // start. Emptying the list makes the two null answers distinguishable.
        pieces.clear();
        return nullptr;
    }
}

// Looks at the root and its direct children only; a body nested deeper is not found. Prefixes are
// ignored.
const ReaderNode* ReaderDocument::body() const
{
    if (root_->localName() == u"body") {
        return root_.get();
    }
    return root_->firstElement(u"body");
}

// The index alone proves nothing, as a node of another document may carry the same one; the
// pointer stored at that position must match too. The node is read, so it must still be alive.
bool ReaderDocument::contains(const ReaderNode* node) const
{
    if (!node) {
        return false;
    }
    const int index = node->documentIndex();
    return index >= 0 && static_cast<size_t>(index) < nodes_.size() && nodes_[static_cast<size_t>(index)] == node;
}

const ReaderDocument* ReaderDocument::ownerOf(const ReaderNode* node)
{
    return node ? node->topNode()->document() : nullptr;
}

// An id wins even over a name that comes earlier in the document. The fragment is compared as
// given: case counts and no percent-decoding is done.
const ReaderNode* ReaderDocument::resolveFragment(const QString& fragment) const
{
    if (const ReaderNode* byId = ids_.value(fragment, nullptr)) {
        return byId;
    }
    return names_.value(fragment, nullptr);
}
