#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// A target inside the book (path and fragment, both percent-decoded), outside it (a URI),
// or a raw target of a format's own kind kept exactly as written.
struct PublicationLink {
    QString path;
    QString fragment;
    std::optional<QUrl> uri;
    std::optional<QString> href;

    // Resolves an href written in the resource at basePath, by RFC 3986. Dot segments
    // never climb above the book's root.
    static PublicationLink resolve(const QString& basePath, const QString& href);
    static PublicationLink raw(QString href);

    bool isExternal() const { return uri.has_value(); }
    // The text the reader session hands back to `resolve` of a publication.
    QString toString() const;

    bool operator==(const PublicationLink& other) const = default;
};
