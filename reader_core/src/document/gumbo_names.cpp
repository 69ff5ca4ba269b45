/*
 * Translates the names and namespaces that Gumbo stores for elements and attributes into the
 * spelling used in markup, and supplies the options for the parse.
 */
#include "reader_core/src/document/gumbo_names.h"

#include <gumbo.h>

QString gumboElementName(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
            // Works on a copy because the next call trims the piece in place to the bare name. The
            // piece points into the parsed source, which must still be alive. "foreignObject" is
            // found here; a name without special casing gives null and falls through.
            GumboStringPiece original = element.original_tag;
            gumbo_tag_from_original_text(&original);
            if (const char* adjusted = gumbo_normalize_svg_tagname(&original)) {
                return QString::fromUtf8(adjusted);
            }
        }
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    }
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    return QString::fromUtf8(original.data, static_cast<qsizetype>(original.length)).toLower();
}

QString gumboAttributeName(const GumboAttribute& attribute)
{
    const QString local = QString::fromUtf8(attribute.name);
    // A name that already has a prefix must not get a second one.
    if (local.contains(QLatin1Char(':'))) {
        return local;
    }
    switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + local;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + local;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return local == QLatin1String("xmlns") ? local : QStringLiteral("xmlns:") + local;
    default:
        return local;
    }
}

GumboOptions gumboParseOptions()
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    return options;
}
