/*
 * Flattens a contents tree with an explicit stack; the result points into the tree, so it holds
 * only while the tree lives unchanged.
 */
#include "reader_core/src/publication/publication_toc_item.h"

QList<const PublicationTocItem*> PublicationTocItem::descendants() const
{
    QList<const PublicationTocItem*> result;
    QList<const PublicationTocItem*> pending;
    // Pushed last to first, so that takeLast meets the first child first.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        pending.append(&*it);
    }
    while (!pending.isEmpty()) {
        const PublicationTocItem* item = pending.takeLast();
        result.append(item);
        for (auto it = item->children.crbegin(); it != item->children.crend(); ++it) {
            pending.append(&*it);
        }
    }
    return result;
}
