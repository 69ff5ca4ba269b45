#include "reader_core/src/document/html_entity_table.h"
#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/document/markup_tree_reader.h"
#include "reader_core/src/document/xml_format_error.h"

#include <QStringDecoder>
#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstddef>
#include <span>

namespace detail {

namespace {

class HtmlEntityResolver : public QXmlStreamEntityResolver {
public:
    QString resolveUndeclaredEntity(const QString& name) override { return htmlEntityTable().value(name); }
};

// The children of every open element wait in one buffer, the innermost element's at its
// end: one growing list per element would be a few allocations each, for hundreds of
// thousands of elements a section.
struct OpenElement {
    const QString* name;
    const QString* namespaceUri;
    const ReaderNode::Attributes* attributes;
    std::size_t firstChild; // where its children start in the buffer
};

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}

// Text arrives in pieces and belongs to the innermost open element: every start and end
// tag flushes it, so one buffer serves the whole parse.
// The white space between block elements is a good part of a large section's tree: one
// shared copy of each run.
void flushText(ReaderNode::Children& children, QString& pending, ReaderNodeArena& arena)
{
    if (pending.isEmpty()) {
        return;
    }
    QString text = pending.size() <= 32 && std::all_of(pending.cbegin(), pending.cend(), isXmlSpace)
                       ? arena.intern(pending)
                       : arena.storeText(pending);
    children.push_back(ReaderNode::text(arena, std::move(text)));
    pending.resize(0);
}

void setAttribute(ReaderNode::Attributes& attributes, QString name, QString value)
{
    for (auto& entry : attributes) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    attributes.append({std::move(name), std::move(value)});
}

// The reader's own characters, valid till its next token: the arena copies what it keeps,
// and most elements repeat an attribute list it has already.
QString borrowed(QStringView text)
{
    // An empty one is the shared empty string, never a pointer into the reader.
    return text.isEmpty() ? text.toString() : QString::fromRawData(text.data(), text.size());
}

// The length of `bytes` without a character cut short at its end.
qsizetype wholeCharacters(QByteArrayView bytes)
{
    qsizetype start = bytes.size();
    while (start > 0 && bytes.size() - start < 3 && (static_cast<uchar>(bytes[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0) {
        return bytes.size();
    }
    const auto lead = static_cast<uchar>(bytes[start - 1]);
    const qsizetype expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return bytes.size() - (start - 1) < expected ? start - 1 : bytes.size();
}

// Hands the text to the reader in pieces: given all of it at once, the reader keeps a
// UTF-8 copy and a decoded copy of the whole section beside the caller's text. UTF-8 input
// is decoded a piece at a time, so no decoded copy of the whole exists either, and each of
// the caller's pieces is let go as soon as it has been read.
class ChunkFeeder {
public:
    ChunkFeeder(QXmlStreamReader& reader, const QString* text, QByteArrayList* utf8, const PieceRead* pieceRead)
        : reader_(reader), text_(text), utf8_(utf8), pieceRead_(pieceRead)
    {
    }
    // False once everything has been handed over.
    bool feed()
    {
        constexpr qsizetype chunk = 64 * 1024;
        if (utf8_) {
            while (!utf8_->isEmpty() && utf8_->constFirst().isEmpty()) {
                utf8_->removeFirst();
            }
            if (utf8_->isEmpty()) {
                if (!carry_.isEmpty()) {
                    throw FormatError(QStringLiteral("Invalid UTF-8 data"));
                }
                return false;
            }
            const QByteArray& current = utf8_->constFirst();
            const qsizetype length = std::min(chunk, current.size() - fed_);
            QByteArray bytes;
            bytes.reserve(carry_.size() + length);
            bytes.append(carry_).append(QByteArrayView(current).sliced(fed_, length));
            fed_ += length;
            carry_.clear();
            if (fed_ == current.size()) {
                const qsizetype size = current.size();
                utf8_->removeFirst();
                fed_ = 0;
                if (pieceRead_ && *pieceRead_) {
                    (*pieceRead_)(size);
                }
            }
            // A character cut between two pieces waits for the rest; one cut short at the
            // very end is an error of the decoder.
            if (fed_ > 0 || !utf8_->isEmpty()) {
                const qsizetype whole = wholeCharacters(bytes);
                carry_ = bytes.sliced(whole);
                bytes.truncate(whole);
            }
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            QString piece = decoder.decode(bytes);
            if (decoder.hasError()) {
                throw FormatError(QStringLiteral("Invalid UTF-8 data"));
            }
            if (first_ && piece.startsWith(QChar(0xFEFF))) {
                piece.remove(0, 1);
            }
            first_ = false;
            attributes_.scan(piece);
            reader_.addData(piece);
            return true;
        }
        if (fed_ >= text_->size()) {
            return false;
        }
        qsizetype length = std::min(chunk, text_->size() - fed_);
        // A surrogate pair stays in one piece.
        if (fed_ + length < text_->size() && text_->at(fed_ + length - 1).isHighSurrogate()) {
            --length;
        }
        const QStringView piece = QStringView(*text_).sliced(fed_, length);
        attributes_.scan(piece);
        reader_.addData(piece.toString());
        fed_ += length;
        return true;
    }

private:
    QXmlStreamReader& reader_;
    const QString* text_;
    QByteArrayList* utf8_;
    const PieceRead* pieceRead_;
    qsizetype fed_ = 0;
    QByteArray carry_;
    bool first_ = true;
    // Before the reader, whose own check of each attribute against the others is quadratic.
    MarkupBounds::XmlAttributeCounter attributes_;
};

ParsedTree readTree(const QString* text, QByteArrayList* utf8, const PieceRead* pieceRead, bool htmlEntities,
                    qsizetype maxElements);

} // namespace

ParsedTree readXmlTree(const QString& text, bool htmlEntities, qsizetype maxElements)
{
    return readTree(&text, nullptr, nullptr, htmlEntities, maxElements);
}

ParsedTree readUtf8XmlTree(QByteArrayList& utf8, bool htmlEntities, const PieceRead& pieceRead)
{
    return readTree(nullptr, &utf8, &pieceRead, htmlEntities, MarkupBounds::kMaxElements);
}

namespace {

ParsedTree readTree(const QString* text, QByteArrayList* utf8, const PieceRead* pieceRead, bool htmlEntities,
                    qsizetype maxElements)
{
    ParsedTree tree{std::make_unique<ReaderNodeArena>(), nullptr};
    ReaderNodeArena& arena = *tree.arena;
    QString pending;
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(true);
    ChunkFeeder feeder(reader, text, utf8, pieceRead);
    feeder.feed();
    HtmlEntityResolver resolver;
    if (htmlEntities) {
        reader.setEntityResolver(&resolver);
    }
    ReaderNode::Attributes attributes;
    std::vector<OpenElement> open;
    ReaderNode::Children children;
    // Content documents keep the depth the HTML reader keeps, and lose no content to it. An
    // element that opens deeper waits on top as a leaf: closed holding only text it stays
    // whole (a picture, a paragraph, a style sheet); given a child element it is flattened:
    // its content joins its parent's, and where its tags did something an empty copy
    // stands in (MarkupBounds::flattenedBreaksLine). XML ends elements in order, so one
    // entry per flattened element is enough.
    struct Flattened {
        const QString* name = nullptr; // null: foreign, no marker
        const QString* namespaceUri = nullptr;
        bool breaks = false;
    };
    bool leafOnTop = false;
    Flattened leaf;
    bool leafHasId = false;
    bool textBeforeLeaf = false;
    std::vector<Flattened> flattened;
    bool textSinceBreak = false;
    // A stand-in for a flattened element, at `position` in the buffer (its end by default).
    constexpr std::size_t atEnd = std::size_t(-1);
    const auto marker = [&](const Flattened& element, const ReaderNode::Attributes* elementAttributes, bool hasId,
                            std::size_t position) {
        if (element.name && ((element.breaks && textSinceBreak) || hasId)) {
            flushText(children, pending, arena);
            children.insert(children.begin() + std::ptrdiff_t(position == atEnd ? children.size() : position),
                            ReaderNode::element(arena, element.name, std::span<std::unique_ptr<ReaderNode>>(),
                                                element.namespaceUri, elementAttributes));
            textSinceBreak = textSinceBreak && !element.breaks;
        }
    };
    qsizetype elements = 0;
    qsizetype characters = 0;
    while (true) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && feeder.feed()) {
                continue;
            }
            break;
        }
        if (token == QXmlStreamReader::EndDocument) {
            break;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (htmlEntities && ++elements > maxElements) {
                throw FormatError(QStringLiteral("The section has more elements than the reader can lay out"));
            }
            if (leafOnTop) {
                // The leaf's children, at the buffer's end, become its parent's as they are.
                const OpenElement element = open.back();
                open.pop_back();
                flushText(children, pending, arena);
                const bool textInLeaf = textSinceBreak;
                textSinceBreak = textBeforeLeaf;
                marker(leaf, element.attributes, leafHasId, element.firstChild);
                textSinceBreak = textSinceBreak || textInLeaf;
                flattened.push_back(leaf);
                leafOnTop = false;
            }
            if (!open.empty()) {
                flushText(children, pending, arena);
            }
            attributes.clear();
            // Read through const lists: a loop over the reader's shared copy would detach it.
            const QXmlStreamNamespaceDeclarations declarations = reader.namespaceDeclarations();
            const QXmlStreamAttributes elementAttributes = reader.attributes();
            for (const auto& declaration : declarations) {
                const QString key = declaration.prefix().isEmpty()
                                        ? QStringLiteral("xmlns")
                                        : QStringLiteral("xmlns:") + declaration.prefix().toString();
                setAttribute(attributes, key, declaration.namespaceUri().toString());
            }
            for (const auto& attribute : elementAttributes) {
                setAttribute(attributes, borrowed(attribute.qualifiedName()), borrowed(attribute.value()));
            }
            open.push_back(OpenElement{&arena.intern(reader.qualifiedName()), &arena.intern(reader.namespaceUri()),
                                       arena.storeAttributes(attributes), children.size()});
            if (htmlEntities && open.size() > size_t(MarkupBounds::kMaxDepth)) {
                const bool html = reader.namespaceUri().isEmpty() || reader.namespaceUri() == u"http://www.w3.org/1999/xhtml";
                leafOnTop = true;
                leaf = {html ? open.back().name : nullptr, open.back().namespaceUri,
                        html && MarkupBounds::flattenedBreaksLine(reader.name())};
                leafHasId = html && elementAttributes.hasAttribute(QStringLiteral("id"));
                textBeforeLeaf = std::exchange(textSinceBreak, false);
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            if (!leafOnTop && !flattened.empty()) {
                marker(flattened.back(), nullptr, false, atEnd);
                flattened.pop_back();
                break;
            }
            if (leafOnTop) {
                leafOnTop = false;
                textSinceBreak = true;
            }
            const OpenElement element = open.back();
            open.pop_back();
            flushText(children, pending, arena);
            auto node = ReaderNode::element(arena, element.name,
                                            std::span(children).subspan(element.firstChild), element.namespaceUri,
                                            element.attributes);
            children.resize(element.firstChild);
            if (open.empty()) {
                tree.root = std::move(node);
            } else {
                children.push_back(std::move(node));
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (open.empty()) {
                break;
            }
            characters += reader.text().size();
            MarkupBounds::checkMarkupLength(characters);
            textSinceBreak = textSinceBreak || !reader.isWhitespace();
            if (reader.isCDATA()) {
                flushText(children, pending, arena);
                children.push_back(ReaderNode::text(arena, arena.storeText(reader.text())));
            } else {
                pending += reader.text();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty()) {
                flushText(children, pending, arena);
            }
            break;
        case QXmlStreamReader::EntityReference:
            throw XmlFormatError(QStringLiteral("Undeclared entity '%1'").arg(reader.name().toString()), std::nullopt,
                                 reader.characterOffset());
        default:
            break;
        }
    }
    if (reader.hasError()) {
        throw XmlFormatError(reader.errorString(), std::nullopt, reader.characterOffset());
    }
    if (!tree.root) {
        throw XmlFormatError(QStringLiteral("Missing root element"));
    }
    arena.finish();
    return tree;
}

} // namespace

} // namespace detail
