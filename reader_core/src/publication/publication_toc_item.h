#pragma once

#include "reader_core/src/publication/publication_link.h"

#include <QList>

#include <optional>

// One entry of the table of contents.
struct PublicationTocItem {
    std::optional<QString> id;
    QString label;
    std::optional<PublicationLink> href;
    QList<PublicationTocItem> children;

    // Every entry below this one in pre-order, the entry itself excluded.
    QList<const PublicationTocItem*> descendants() const;
};
