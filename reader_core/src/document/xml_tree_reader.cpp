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
    QString name;
    QString namespaceUri;
    ReaderNode::Attributes attributes;
    ReaderNode::Children children;
};

// Element names repeat thousands of times in a book, and so does the white space between
// block elements, a good part of a large section's tree: one shared copy each.
class StringTable {
public:
    QString intern(QString text)
    {
        const auto it = strings_.constFind(text);
        if (it != strings_.constEnd()) {
            return *it;
        }
        strings_.insert(text);
        return text;
    }
    QString intern(QStringView text) { return intern(text.toString()); }

private:
    QSet<QString> strings_;
};

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}

// Text arrives in pieces and belongs to the innermost open element: every start and end
// tag flushes it, so one buffer serves the whole parse.
void flushText(OpenElement& element, QString& pending, StringTable& strings, ReaderNodeArena& arena)
{
    if (pending.isEmpty()) {
        return;
    }
    QString text = pending.size() <= 32 && std::all_of(pending.cbegin(), pending.cend(), isXmlSpace)
                       ? strings.intern(QStringView(pending))
                       : arena.storeText(pending);
    element.children.push_back(ReaderNode::text(arena, std::move(text)));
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
    StringTable names;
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
                flushText(open.back(), pending, names, arena);
            }
            OpenElement element;
            element.name = names.intern(reader.qualifiedName());
            element.namespaceUri = names.intern(reader.namespaceUri());
            for (const auto& declaration : reader.namespaceDeclarations()) {
                const QString key = declaration.prefix().isEmpty()
                                        ? QStringLiteral("xmlns")
                                        : QStringLiteral("xmlns:") + declaration.prefix().toString();
                setAttribute(element.attributes, key, declaration.namespaceUri().toString());
            }
            for (const auto& attribute : reader.attributes()) {
                setAttribute(element.attributes, names.intern(attribute.qualifiedName()), attribute.value().toString());
            }
            open.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::EndElement: {
            OpenElement element = std::move(open.back());
            open.pop_back();
            flushText(element, pending, names, arena);
            auto node = ReaderNode::element(arena, std::move(element.name), std::move(element.children),
                                            std::move(element.namespaceUri), std::move(element.attributes));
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
                flushText(open.back(), pending, names, arena);
                open.back().children.push_back(ReaderNode::text(arena, arena.storeText(reader.text())));
            } else {
                pending += reader.text();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty()) {
                flushText(open.back(), pending, names, arena);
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
