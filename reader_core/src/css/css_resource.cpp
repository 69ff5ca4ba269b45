/*
 * Checks the two fixed prefixes before any link resolving, then prefers the link's URI over its
 * path when it has one.
 */
#include "reader_core/src/css/css_resource.h"

#include "reader_core/src/publication/publication_link.h"

QString resolveCssResource(const QString& basePath, const QString& reference)
{
    if (reference.startsWith(QLatin1String("kindle:")) || reference.startsWith(QLatin1String("data:"))) {
        return reference;
    }
    const PublicationLink link = PublicationLink::resolve(basePath, reference);
    if (link.uri) {
        return link.uri->toString();
    }
    return link.path;
}
