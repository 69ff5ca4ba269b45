/*
 * Turns a text range into the session's selection and works out whether a tapped link leads to a
 * note that can be shown on its own. The note lookup runs from cheap evidence to costly: text
 * carried inline by the tapped node, then a target inside marked footnote markup, then a guess
 * from the link's semantics and computed styles. Results point into a parsed document, so each
 * note is returned together with the document that owns its node. Selection requires a document
 * that is currently visible and shares the session's cached selection texts.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/chinese_conversion/reader_chinese_conversion.h"
#include "reader_core/src/css/reader_computed_styles.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/image_index/reader_image_index.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/publication_link.h"
#include "reader_core/src/publication/reader_publication.h"
#include "reader_core/src/text/reader_selection_text.h"
#include "reader_core/src/text/reader_semantic_text.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

const QString kOpsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");

// An absent or blank attribute gives an empty list, so callers can test tokens without checking
// for presence. " noteref  backlink " gives two tokens.
QStringList words(const std::optional<QString>& value)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return value ? value->split(space, Qt::SkipEmptyParts) : QStringList();
}

// Compares whole tokens, case-sensitively: a class "footnote-ref" does not match "footnote".
bool containsAny(const QStringList& tokens, std::initializer_list<const char*> wanted)
{
    for (const char* word : wanted) {
        if (tokens.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

// The search starts at the node itself, so it works for a tapped text node as well as for the link
// element.
const ReaderNode* nearestLink(const ReaderNode* node)
{
    for (; node; node = node->parent()) {
        if (node->isElement() && node->localName() == u"a") {
            return node;
        }
    }
    return nullptr;
}

// Tells whether an element is set like a superscript note mark. A vertical-align that starts with
// a digit, such as "0.5em" or "30%", counts as raised; "-2px" starts with a minus and does not.
bool isRaised(const ReaderNode& element, ReaderComputedStyles& styles)
{
    if (element.localName() == u"sup") {
        return true;
    }
    const QString align = styles.of(element)->operator[](u"vertical-align").value_or(QString());
    return align == u"super" || align == u"top" || align == u"text-top" || (!align.isEmpty() && align.front().isDigit());
}

bool isBlockDisplay(const QString& display)
{
    // Table cells and inline blocks are not listed, so a climb from inside a cell goes on to its
    // row and yields the whole row.
    static const QStringList blocks = {QStringLiteral("block"),      QStringLiteral("list-item"),
                                       QStringLiteral("table"),      QStringLiteral("table-row"),
                                       QStringLiteral("flex"),       QStringLiteral("grid"),
                                       QStringLiteral("table-caption"), QStringLiteral("flow-root")};
    return blocks.contains(display);
}

// A one-paragraph document holding the text of an inline note.
ReaderDocumentPtr inlineNoteDocument(const QString& path, const QString& text)
{
    const QString xhtml = QStringLiteral("http://www.w3.org/1999/xhtml");
    ReaderNode::Children paragraphText;
    paragraphText.push_back(ReaderNode::text(text));
    ReaderNode::Children bodyChildren;
    bodyChildren.push_back(ReaderNode::element(QStringLiteral("p"), std::move(paragraphText), xhtml));
    // The tree is built from the inside out because each element takes ownership of its finished
    // child list.
    ReaderNode::Children htmlChildren;
    htmlChildren.push_back(ReaderNode::element(QStringLiteral("body"), std::move(bodyChildren), xhtml));
    return std::make_shared<const ReaderDocument>(
        path, ReaderNode::element(QStringLiteral("html"), std::move(htmlChildren), xhtml));
}

} // namespace

ReaderSelection NativeReaderSession::select(const SourceRange& range)
{
    // The document is found from the range's start, and both ends must lie in it; a range across
    // two documents is refused.
    const ReaderDocument* document = ReaderDocument::ownerOf(range.start().node());
    if (!document || !document->contains(range.start().node()) || !document->contains(range.end().node())) {
        throw ArgumentError(QStringLiteral("Selection belongs to another document"));
    }
    // A document that is loaded but not on screen has no section here, so selecting in it throws.
    const std::map<int, const ReaderDocument*> visible = visibleDocuments();
    std::optional<int> section;
    for (const auto& [index, shown] : visible) {
        if (shown == document) {
            section = index;
            break;
        }
    }
    if (!section) {
        throw StateError(QStringLiteral("No element"));
    }
    // Texts of documents no longer shown are dropped before the lookup below, which keeps the
    // cache no larger than the set of visible documents.
    std::erase_if(selectionTexts_, [&](const auto& entry) {
        return std::none_of(visible.begin(), visible.end(), [&](const auto& shown) { return shown.second == entry.first; });
    });
    std::shared_ptr<ReaderSelectionText>& text = selectionTexts_[document];
    if (!text) {
        text = std::make_shared<ReaderSelectionText>(*document);
    }
    // The location and range refer to the unconverted source; just the text handed out goes
    // through Chinese conversion.
    selection_ = ReaderSelection{publication_->locationFor(*section, range),
                                 ReaderChineseConversion::convert(text->textFor(range), settings_.chineseConversion),
                                 range};
    notify();
    return *selection_;
}

ReaderImageIndex& NativeReaderSession::imageIndex()
{
    // Built on first use and then shared by later calls.
    if (!imageIndex_) {
        imageIndex_ = std::make_shared<ReaderImageIndex>(publication_);
    }
    return *imageIndex_;
}

void NativeReaderSession::clearSelection()
{
    selection_.reset();
    notify();
}

QCoro::Task<std::optional<ReaderFootnote>> NativeReaderSession::footnote(std::optional<QString> target,
                                                                        const ReaderNode* tapped)
{
    const ReaderDocument* tappedDocument = tapped ? ReaderDocument::ownerOf(tapped) : nullptr;
    if (!tappedDocument) {
        throw StateError(QStringLiteral("Reader session is not open"));
    }
    // Inline note text wins over any target. It is wrapped in a small document of its own, under
    // the tapped document's path, so callers get the same node-and-owner pair as for a linked
    // note.
    if (const std::optional<QString> text = ReaderSemanticText::inlineFootnoteText(*tapped)) {
        ReaderDocumentPtr note = inlineNoteDocument(tappedDocument->path(), *text);
        co_return ReaderFootnote{note->body()->firstChild(), note};
    }
    if (!target) {
        co_return std::nullopt;
    }
    const ReaderNode* link = nearestLink(tapped);
    // The namespaced attribute is tried first, then the literal "epub:type" name, which covers
    // markup where the prefix was not bound to the namespace.
    const QStringList types =
        link ? words(link->attributeInNamespace(kOpsNamespace, u"type").has_value()
                         ? link->attributeInNamespace(kOpsNamespace, u"type")
                         : link->attribute(u"epub:type"))
             : QStringList();
    const QStringList roles = link ? words(link->attribute(u"role")) : QStringList();
    // A backlink leads from a note to the text that cites it, so its target is not a note.
    if (types.contains(u"backlink") || roles.contains(u"doc-backlink")) {
        co_return std::nullopt;
    }
    // Position targets in these books are not relative paths, so they are kept raw instead of
    // being resolved against the tapped document's path.
    const bool mobi = dynamic_cast<const MobiPublication*>(publication_.get()) != nullptr;
    const PublicationLink resolved = mobi && (target->startsWith(u"kindle:pos:") || target->startsWith(u"filepos:"))
                                         ? PublicationLink::raw(*target)
                                         : PublicationLink::resolve(tappedDocument->path(), *target);
    if (resolved.isExternal()) {
        co_return std::nullopt;
    }
    // The publication and style environment are copied before the first suspension, so the steps
    // after it do not read them from a session that may be gone; the guarded pointer reveals that
    // case.
    QPointer<NativeReaderSession> self(this);
    const std::shared_ptr<ReaderPublication> publication = publication_;
    const CssEnvironment environment = settings_.environment();
    const PublicationPosition position = co_await publication->resolve(resolved.toString());
    const ReaderNode* targetNode = position.start.point.node();
    // A target inside marked footnote markup is accepted whatever the link looks like, and the
    // enclosing note element is returned rather than the inner node.
    for (const ReaderNode* node = targetNode; node; node = node->parent()) {
        if (node->isElement() && ReaderSemanticText::isFootnote(*node)) {
            co_return ReaderFootnote{node, position.start.document};
        }
    }
    if (!link || !self) {
        co_return std::nullopt;
    }
    auto tappedSheet = co_await ReaderStyleSheet::load(publication, *tappedDocument);
    ReaderComputedStyles tappedStyles(tappedSheet, environment);
    const QStringList classes = words(link->attribute(u"class"));
    const ReaderNode* parent = link->parent();
    std::vector<const ReaderNode*> childElements;
    // Text children are skipped, so a link holding a single sup element plus some white space
    // still counts as raised.
    for (const ReaderNode* child : link->children()) {
        if (child->isElement()) {
            childElements.push_back(child);
        }
    }
    // Without marked footnote markup, one sign is enough: a note role or type, a note class, or
    // raised setting on the link, its parent or its sole child element.
    const bool noteLike = containsAny(types, {"noteref", "biblioref", "glossref"})
                          || containsAny(roles, {"doc-noteref", "doc-biblioref", "doc-glossref"})
                          || containsAny(classes, {"duokan-footnote", "footnote"}) || isRaised(*link, tappedStyles)
                          || (parent && isRaised(*parent, tappedStyles))
                          || (childElements.size() == 1 && isRaised(*childElements.front(), tappedStyles));
    if (!noteLike) {
        co_return std::nullopt;
    }
    const ReaderDocumentPtr targetDocument = position.start.document;
    std::shared_ptr<ReaderStyleSheet> targetSheet = tappedSheet;
    // A note in the same document reuses the sheet already loaded.
    if (targetDocument.get() != tappedDocument) {
        targetSheet = co_await ReaderStyleSheet::load(publication, *targetDocument);
    }
    ReaderComputedStyles targetStyles(targetSheet, environment);
    const ReaderNode* block = targetNode;
    // Climbs from the target to the nearest block, so an anchor on an inline span yields its
    // paragraph. With no block on the way, it ends at the root, which is rejected below.
    for (const ReaderNode* node = targetNode; node; node = node->parent()) {
        block = node;
        if (!node->parent()) {
            break;
        }
        if (node->isElement() && isBlockDisplay(targetStyles.of(*node)->operator[](u"display").value_or(QString()))) {
            break;
        }
    }
    const QStringView name = block->localName();
    static const QStringList headings = {"h1", "h2", "h3", "h4", "h5", "h6", "nav"};
    // Landing on the body, the root, a heading or a nav means the link leads to a place in the
    // book, not to a note.
    if (block == targetDocument->body() || block == &targetDocument->root() || headings.contains(name)) {
        co_return std::nullopt;
    }
    co_return ReaderFootnote{block, targetDocument};
}
