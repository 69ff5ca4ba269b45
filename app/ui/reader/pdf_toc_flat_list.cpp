/*
 * Turns a PDF outline into the flat list of header lines and thumbnail rows that the grid scrolls
 * through. The outline is walked with explicit stacks, first to find the entries that lead to the
 * current page, then to emit the lines. The two walks meet in the string from `outlineKey`, so
 * highlight and expansion belong to a key, not to a node. Nothing is kept between calls: a new
 * width or a toggled entry means building the list again.
 */
#include "app/ui/reader/pdf_toc_flat_list.h"

#include <algorithm>
#include <vector>

namespace {

using Item = PdfTocFlatList::Item;

// Every entry in reading order with the index of its parent (-1 at the top level).
struct Flat {
    // Points into the caller's outline, which must outlive the flat list and stay unchanged.
    const PdfOutlineNode* node;
    int parent;
};

// Siblings are pushed in reverse so that the first one is popped first. A parent is appended
// before its children are pushed, so its index is smaller than theirs.
std::vector<Flat> flatten(const QList<PdfOutlineNode>& outline)
{
    std::vector<Flat> flat;
    std::vector<std::pair<const PdfOutlineNode*, int>> stack;
    for (auto it = outline.crbegin(); it != outline.crend(); ++it) {
        stack.push_back({&*it, -1});
    }
    while (!stack.empty()) {
        // Copied, not referenced: the pop destroys the stack element.
        const auto [node, parent] = stack.back();
        stack.pop_back();
        const int index = static_cast<int>(flat.size());
        flat.push_back({node, parent});
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it) {
            stack.push_back({&*it, index});
        }
    }
    return flat;
}

// `from` and `to` are both included and count from 0; what lies outside the book is skipped, and
// `to` below `from` adds nothing. Seven pages in three columns give rows of 3, 3 and 1.
void addPageRows(QList<Item>& items, int from, int to, int depth, int pageCount, int currentPage, const ImageTocLayout& layout)
{
    const int columns = std::max(1, layout.columnsAtDepth(depth));
    Item row;
    row.depth = depth;
    for (int page = std::max(0, from); page <= to && page < pageCount; ++page) {
        row.images.append({page, page == currentPage});
        if (row.images.size() == columns) {
            items.append(row);
            row.images.clear();
        }
    }
    if (!row.images.isEmpty()) {
        items.append(row);
    }
}

} // namespace

QString PdfTocFlatList::outlineKey(const PdfOutlineNode& node)
{
    return node.title + QStringLiteral("_") + QString::number(node.destination.value_or(0));
}

QSet<QString> PdfTocFlatList::currentKeys(const QList<PdfOutlineNode>& outline, int currentPage)
{
    const std::vector<Flat> flat = flatten(outline);
    std::vector<bool> current(flat.size(), false);
    for (size_t i = 0; i < flat.size(); ++i) {
        // Destinations count from 1 and `currentPage` from 0, so page 4 matches destination 5. An
        // entry without a destination compares unequal and can be marked just through its
        // children.
        if (flat[i].node->destination != currentPage + 1) {
            continue;
        }
        // Up through the parents until one is already marked: each entry is marked once.
        for (int at = static_cast<int>(i); at >= 0 && !current[at]; at = flat[at].parent) {
            current[at] = true;
        }
    }
    QSet<QString> keys;
    for (size_t i = 0; i < flat.size(); ++i) {
        if (current[i]) {
            keys.insert(outlineKey(*flat[i].node));
        }
    }
    return keys;
}

// A matching leaf does not add its key, so its pages stay folded away and `currentRow` may find
// nothing at first.
QSet<QString> PdfTocFlatList::initialExpansion(const QList<PdfOutlineNode>& outline, int currentPage)
{
    const QSet<QString> current = currentKeys(outline, currentPage);
    QSet<QString> expanded;
    for (const Flat& entry : flatten(outline)) {
        const QString key = outlineKey(*entry.node);
        if (!entry.node->children.isEmpty() && current.contains(key)) {
            expanded.insert(key);
        }
    }
    return expanded;
}

QList<Item> PdfTocFlatList::build(bool showAllPages, const QList<PdfOutlineNode>& outline, int pageCount, int currentPage,
                                  const ImageTocLayout& layout, const QSet<QString>& expanded)
{
    QList<Item> items;
    if (showAllPages || outline.isEmpty()) {
        addPageRows(items, 0, pageCount - 1, 0, pageCount, currentPage, layout);
        return items;
    }
    const QSet<QString> current = currentKeys(outline, currentPage);
    struct Frame {
        const QList<PdfOutlineNode>* entries;
        int index;
        int depth;
    };
    std::vector<Frame> stack{{&outline, 0, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.index >= frame.entries->size()) {
            stack.pop_back();
            continue;
        }
        const QList<PdfOutlineNode>& entries = *frame.entries;
        // Advanced before children are pushed, so the walk resumes at the next sibling once their
        // frame is popped.
        const int i = frame.index++;
        const int depth = frame.depth;
        const PdfOutlineNode& entry = entries[i];
        Item header;
        header.type = Item::Type::header;
        header.title = entry.title;
        header.key = outlineKey(entry);
        header.depth = depth;
        header.current = current.contains(header.key);
        header.expanded = expanded.contains(header.key);
        // A destination outside the book is left out of the header, which then shows no page
        // number and offers no jump.
        if (entry.destination && *entry.destination >= 1 && *entry.destination <= pageCount) {
            header.destination = entry.destination;
            header.trailing = QString::number(*entry.destination);
        }
        items.append(header);
        if (!header.expanded) {
            continue;
        }
        if (!entry.children.isEmpty()) {
            stack.push_back({&entry.children, 0, depth + 1}); // invalidates `frame`
            continue;
        }
        // To the page before the next entry's; the last entry runs to the end of the book.
        const int from = entry.destination ? *entry.destination - 1 : 0;
        int to = pageCount - 1;
        if (i + 1 < entries.size()) {
            // Destinations 5 and then 9 give `from` 4 and `to` 7, labelled 5 to 8. A next entry on
            // the same page, or one without a destination, leaves the range empty.
            to = entries[i + 1].destination ? *entries[i + 1].destination - 2 : -1;
        }
        addPageRows(items, from, to, depth + 1, pageCount, currentPage, layout);
    }
    return items;
}

int PdfTocFlatList::currentRow(const QList<Item>& items)
{
    for (int i = 0; i < items.size(); ++i) {
        for (const Image& image : items[i].images) {
            if (image.current) {
                return i;
            }
        }
    }
    return -1;
}
