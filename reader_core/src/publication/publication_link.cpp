/*
 * Turns hrefs into links inside or outside the book and writes them back as text.
 */
#include "reader_core/src/publication/publication_link.h"

PublicationLink PublicationLink::resolve(const QString& basePath, const QString& href)
{
    QUrl base;
    // The leading slash makes the book's root the URL root: "../img/a.png" in "text/ch1.xhtml"
    // becomes "/img/a.png", stored as "img/a.png".
    base.setPath(QLatin1Char('/') + basePath, QUrl::DecodedMode);
    const QUrl resolved = base.resolved(QUrl(href, QUrl::TolerantMode));
    PublicationLink link;
    if (resolved.scheme().isEmpty() && resolved.authority().isEmpty()) {
        QString path = resolved.path(QUrl::FullyDecoded);
        while (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        link.path = path;
        link.fragment = resolved.fragment(QUrl::FullyDecoded);
    } else {
        link.uri = resolved;
    }
    return link;
}

PublicationLink PublicationLink::raw(QString href)
{
    PublicationLink link;
    link.href = std::move(href);
    return link;
}

QString PublicationLink::toString() const
{
    // A raw target is returned first and unencoded, since its path and fragment are empty.
    if (href) {
        return *href;
    }
    if (uri) {
        return uri->toString(QUrl::FullyEncoded);
    }
    QUrl built;
    built.setPath(path, QUrl::DecodedMode);
    if (!fragment.isEmpty()) {
        built.setFragment(fragment, QUrl::DecodedMode);
    }
    return built.toString(QUrl::FullyEncoded);
}
