#pragma once

#include <QSet>
#include <QString>

// One manifest item: a file of the book by its path from the book's root.
struct PublicationResource {
    QString path;
    QString mediaType;
    QSet<QString> properties;
    // Bytes as the container reports them (uncompressed size for ZIP entries).
    qint64 size = 0;

    bool operator==(const PublicationResource& other) const = default;
};
