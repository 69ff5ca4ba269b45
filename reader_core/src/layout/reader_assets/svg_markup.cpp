/*
 * Finds the image references in SVG markup, writes the markup back with them replaced, and tells
 * image types from their leading bytes. Listing and rewriting share `walk`, so both see the same
 * references in the same order. A caller lists them first, then passes one replacement for each to
 * `rewriteSvg` with the same markup.
 */
#include "reader_core/src/layout/reader_assets/svg_markup.h"

#include "platform/tarvo_error.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// "xlink:href" gives "href"; a name without a colon is returned whole. The result is a view into
// the argument's text.
QStringView localName(QStringView qualified)
{
    const qsizetype colon = qualified.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? qualified : qualified.mid(colon + 1);
}

bool isPendingReference(QStringView elementName, const QXmlStreamAttribute& attribute)
{
    return localName(elementName) == u"image" && localName(attribute.qualifiedName()) == u"href"
           && !attribute.value().startsWith(QLatin1String("data:"));
}

// One pass over the markup; with a writer it writes the rewritten document.
QStringList walk(const QString& markup, const QStringList* replacements, QXmlStreamWriter* writer, const QString& source)
{
    QXmlStreamReader reader(markup);
    // With namespaces off, undeclared prefixes are no error, and xmlns declarations arrive as
    // ordinary attributes, so the loop below copies them too.
    reader.setNamespaceProcessing(false);
    QStringList references;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = reader.qualifiedName();
            const QXmlStreamAttributes attributes = reader.attributes();
            const bool isSvg = localName(name) == u"svg";
            // The rename is skipped when the right spelling is already there, as it would produce
            // the same attribute twice.
            const bool renameViewBox = isSvg && attributes.hasAttribute(QStringLiteral("viewbox"))
                                       && !attributes.hasAttribute(QStringLiteral("viewBox"));
            if (writer) {
                writer->writeStartElement(name.toString());
            }
            for (const QXmlStreamAttribute& attribute : attributes) {
                QString attributeName = attribute.qualifiedName().toString();
                QString value = attribute.value().toString();
                if (isPendingReference(name, attribute)) {
                    // The count of references found so far is the index of this one, so the lookup
                    // must come before the append. With two replacements and three references the
                    // third keeps its value.
                    if (replacements && references.size() < replacements->size()) {
                        value = replacements->at(references.size());
                    }
                    references.append(attribute.value().toString());
                }
                if (renameViewBox && attributeName == u"viewbox") {
                    attributeName = QStringLiteral("viewBox");
                }
                if (writer) {
                    writer->writeAttribute(attributeName, value);
                }
            }
        } else if (writer) {
            switch (token) {
            // These are dropped, so the output has no XML declaration and no unresolved entity.
            // End tags take the default branch and close the elements started above.
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::EndDocument:
                break;
            default:
                writer->writeCurrentToken(reader);
                break;
            }
        }
    }
    // An error also ends the loop, so it is told from a normal end only here; `rewriteSvg` then
    // returns no partial output.
    if (reader.hasError()) {
        throw FormatError(reader.errorString(), source, reader.characterOffset());
    }
    return references;
}

} // namespace

namespace detail {

QStringList svgImageReferences(const QString& markup, const QString& source)
{
    return walk(markup, nullptr, nullptr, source);
}

QString rewriteSvg(const QString& markup, const QStringList& replacements, const QString& source)
{
    QString out;
    out.reserve(markup.size());
    QXmlStreamWriter writer(&out);
    walk(markup, &replacements, &writer, source);
    return out;
}

bool looksLikeSvg(const QByteArray& bytes)
{
    // An "<svg" that follows a longer prolog or comment is not seen.
    return QString::fromUtf8(bytes.left(256)).contains(QLatin1String("<svg"));
}

QString imageMimeType(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype n = bytes.size();
    // Each length test comes before the bytes it covers are read, so short input falls through,
    // and empty input ends at the generic type.
    if (n > 2 && b[0] == 0xFF && b[1] == 0xD8) {
        return QStringLiteral("image/jpeg");
    }
    if (n > 7 && b[0] == 0x89 && b[1] == 0x50) {
        return QStringLiteral("image/png");
    }
    if (n > 3 && bytes.startsWith("GIF")) {
        return QStringLiteral("image/gif");
    }
    if (n > 11 && bytes.mid(8, 4) == "WEBP") {
        return QStringLiteral("image/webp");
    }
    // The text search comes last, after the cheap binary signatures.
    if (looksLikeSvg(bytes)) {
        return QStringLiteral("image/svg+xml");
    }
    return QStringLiteral("application/octet-stream");
}

} // namespace detail
