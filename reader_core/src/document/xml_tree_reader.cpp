#include "reader_core/src/document/html_entity_table.h"
#include "reader_core/src/document/markup_tree_reader.h"
#include "reader_core/src/document/xml_format_error.h"

#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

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

void flushText(OpenElement& element)
{
    if (!element.pendingText.isEmpty()) {
        element.children.push_back(ReaderNode::text(std::move(element.pendingText)));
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

// Element names repeat thousands of times in a book; one shared copy each.
class NameTable {
public:
    QString intern(QStringView name)
    {
        QString owned = name.toString();
        auto it = names_.constFind(owned);
        if (it != names_.constEnd()) {
            return *it;
        }
        names_.insert(owned);
        return owned;
    }

private:
    QSet<QString> names_;
};

} // namespace

std::unique_ptr<ReaderNode> readXmlTree(const QString& text, bool htmlEntities)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);
    HtmlEntityResolver resolver;
    if (htmlEntities) {
        reader.setEntityResolver(&resolver);
    }
    NameTable names;
    std::vector<OpenElement> open;
    std::unique_ptr<ReaderNode> root;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (!open.empty()) {
                flushText(open.back());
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
            flushText(element);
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
                flushText(open.back());
                open.back().children.push_back(ReaderNode::text(reader.text().toString()));
            } else {
                open.back().pendingText += reader.text();
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (!open.empty()) {
                flushText(open.back());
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
