#include "reader_core/src/document/html_entity_table.h"
#include "reader_core/src/document/markup_tree_reader.h"
#include "reader_core/src/document/xml_format_error.h"

#include <QStringDecoder>
#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

#include <algorithm>

namespace detail {

namespace {

class HtmlEntityResolver : public QXmlStreamEntityResolver {
public:
    QString resolveUndeclaredEntity(const QString& name) override { return htmlEntityTable().value(name); }
};

struct OpenElement {
    const QString* name;
    const QString* namespaceUri;
    const ReaderNode::Attributes* attributes;
    ReaderNode::Children children;
};

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}

// Text arrives in pieces and belongs to the innermost open element: every start and end
// tag flushes it, so one buffer serves the whole parse.
// The white space between block elements is a good part of a large section's tree: one
// shared copy of each run.
void flushText(OpenElement& element, QString& pending, ReaderNodeArena& arena)
{
    if (pending.isEmpty()) {
        return;
    }
    QString text = pending.size() <= 32 && std::all_of(pending.cbegin(), pending.cend(), isXmlSpace)
                       ? arena.intern(pending)
                       : arena.storeText(pending);
    element.children.push_back(ReaderNode::text(arena, std::move(text)));
    pending.resize(0);
}

void setAttribute(ReaderNode::Attributes& attributes, QStringView name, QStringView value)
{
    for (auto& entry : attributes) {
        if (entry.first == name) {
            entry.second = value.toString();
            return;
        }
    }
    attributes.append({name.toString(), value.toString()});
}

// Hands the text to the reader in pieces: given all of it at once, the reader keeps a
// UTF-8 copy and a decoded copy of the whole section beside the caller's text. UTF-8 input
// is decoded a piece at a time, so no decoded copy of the whole exists either.
class ChunkFeeder {
public:
    ChunkFeeder(QXmlStreamReader& reader, const QString* text, const QByteArray* utf8)
        : reader_(reader), text_(text), utf8_(utf8)
    {
    }
    // False once everything has been handed over.
    bool feed()
    {
        constexpr qsizetype chunk = 64 * 1024;
        if (utf8_) {
            if (fed_ >= utf8_->size()) {
                return false;
            }
            qsizetype length = std::min(chunk, utf8_->size() - fed_);
            // Cut before a character's continuation bytes, so each piece decodes alone and
            // a sequence cut short at the very end is an error.
            for (int back = 0; back < 3 && fed_ + length < utf8_->size()
                               && (static_cast<uchar>(utf8_->at(fed_ + length)) & 0xC0) == 0x80;
                 ++back) {
                --length;
            }
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            QString piece = decoder.decode(QByteArrayView(*utf8_).sliced(fed_, length));
            if (decoder.hasError()) {
                throw FormatError(QStringLiteral("Invalid UTF-8 data"));
            }
            if (fed_ == 0 && piece.startsWith(QChar(0xFEFF))) {
                piece.remove(0, 1);
            }
            fed_ += length;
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
        reader_.addData(text_->mid(fed_, length));
        fed_ += length;
        return true;
    }

private:
    QXmlStreamReader& reader_;
    const QString* text_;
    const QByteArray* utf8_;
    qsizetype fed_ = 0;
};

ParsedTree readTree(const QString* text, const QByteArray* utf8, bool htmlEntities);

} // namespace

ParsedTree readXmlTree(const QString& text, bool htmlEntities)
{
    return readTree(&text, nullptr, htmlEntities);
}

ParsedTree readUtf8XmlTree(const QByteArray& utf8, bool htmlEntities)
{
    return readTree(nullptr, &utf8, htmlEntities);
}

namespace {

ParsedTree readTree(const QString* text, const QByteArray* utf8, bool htmlEntities)
{
    ParsedTree tree{std::make_unique<ReaderNodeArena>(), nullptr};
    ReaderNodeArena& arena = *tree.arena;
    QString pending;
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(true);
    ChunkFeeder feeder(reader, text, utf8);
    feeder.feed();
    HtmlEntityResolver resolver;
    if (htmlEntities) {
        reader.setEntityResolver(&resolver);
    }
    ReaderNode::Attributes attributes;
    std::vector<OpenElement> open;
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
            if (!open.empty()) {
                flushText(open.back(), pending, arena);
            }
            attributes.clear();
            for (const auto& declaration : reader.namespaceDeclarations()) {
                const QString key = declaration.prefix().isEmpty()
                                        ? QStringLiteral("xmlns")
                                        : QStringLiteral("xmlns:") + declaration.prefix().toString();
                setAttribute(attributes, key, declaration.namespaceUri());
            }
            for (const auto& attribute : reader.attributes()) {
                setAttribute(attributes, attribute.qualifiedName(), attribute.value());
            }
            open.push_back(OpenElement{&arena.intern(reader.qualifiedName()), &arena.intern(reader.namespaceUri()),
                                       arena.storeAttributes(attributes), {}});
            break;
        }
        case QXmlStreamReader::EndElement: {
            OpenElement element = std::move(open.back());
            open.pop_back();
            flushText(element, pending, arena);
            auto node = ReaderNode::element(arena, element.name, std::move(element.children), element.namespaceUri,
                                            element.attributes);
            if (open.empty()) {
                tree.root = std::move(node);
            } else {
                open.back().children.push_back(std::move(node));
            }
            break;
        }
        case QXmlStreamReader::Characters:
            if (open.empty()) {
                break;
            }
            if (reader.isCDATA()) {
                flushText(open.back(), pending, arena);
                open.back().children.push_back(ReaderNode::text(arena, arena.storeText(reader.text())));
            } else {
                pending += reader.text();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty()) {
                flushText(open.back(), pending, arena);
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
    return tree;
}

} // namespace

} // namespace detail
