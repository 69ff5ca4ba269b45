#include "reader_core/src/document/html_entity_table.h"
#include "reader_core/src/document/markup_tree_reader.h"
#include "reader_core/src/document/xml_format_error.h"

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
    QString pendingText;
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

void flushText(OpenElement& element, StringTable& strings)
{
    if (!element.pendingText.isEmpty()) {
        QString text = std::move(element.pendingText);
        if (text.size() <= 32 && std::all_of(text.cbegin(), text.cend(), isXmlSpace)) {
            text = strings.intern(std::move(text));
        } else {
            // Appending left room to grow; a finished node never does.
            text.squeeze();
        }
        element.children.push_back(ReaderNode::text(std::move(text)));
        element.pendingText = QString();
    }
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
// UTF-8 copy and a decoded copy of the whole section beside the caller's text.
class ChunkFeeder {
public:
    ChunkFeeder(QXmlStreamReader& reader, const QString& text) : reader_(reader), text_(text) {}
    // False once everything has been handed over.
    bool feed()
    {
        constexpr qsizetype chunk = 64 * 1024;
        if (fed_ >= text_.size()) {
            return false;
        }
        qsizetype length = std::min(chunk, text_.size() - fed_);
        // A surrogate pair stays in one piece.
        if (fed_ + length < text_.size() && text_.at(fed_ + length - 1).isHighSurrogate()) {
            --length;
        }
        reader_.addData(text_.mid(fed_, length));
        fed_ += length;
        return true;
    }

private:
    QXmlStreamReader& reader_;
    const QString& text_;
    qsizetype fed_ = 0;
};

} // namespace

std::unique_ptr<ReaderNode> readXmlTree(const QString& text, bool htmlEntities)
{
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(true);
    ChunkFeeder feeder(reader, text);
    feeder.feed();
    HtmlEntityResolver resolver;
    if (htmlEntities) {
        reader.setEntityResolver(&resolver);
    }
    StringTable names;
    std::vector<OpenElement> open;
    std::unique_ptr<ReaderNode> root;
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
                flushText(open.back(), names);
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
            flushText(element, names);
            auto node = ReaderNode::element(std::move(element.name), std::move(element.children),
                                            std::move(element.namespaceUri), std::move(element.attributes));
            if (open.empty()) {
                root = std::move(node);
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
                flushText(open.back(), names);
                open.back().children.push_back(ReaderNode::text(reader.text().toString()));
            } else {
                open.back().pendingText += reader.text();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty()) {
                flushText(open.back(), names);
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
    if (!root) {
        throw XmlFormatError(QStringLiteral("Missing root element"));
    }
    return root;
}

} // namespace detail
