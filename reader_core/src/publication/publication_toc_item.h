#pragma once

#include "reader_core/src/publication/publication_link.h"

#include <QList>

#include <optional>

// One entry of the table of contents.
struct PublicationTocItem {
    // Contents nest at most this deep (a top-level entry is at depth 1); the tree is copied
    // and freed by recursion, so builders refuse a deeper one from a book.
    static constexpr int depthLimit = 64;

    std::optional<QString> id;
    QString label;
    std::optional<PublicationLink> href;
    QList<PublicationTocItem> children;

    // Every entry below this one in pre-order, the entry itself excluded.
    QList<const PublicationTocItem*> descendants() const;
};
