/*
 * Flattens the tree of folders and images into the ordered lines a scrolling view can place and
 * hit-test one by one. currentFolders finds the folders around the current image, and its result
 * goes into build as the highlight set, while a separate set decides which folders are open. build
 * walks the tree depth first with its own stack, and currentRow then searches the finished list.
 * Nothing is kept between calls, so a change of expansion or column count means building the list
 * again. Folders are identified by href throughout, so two with the same href open and light up
 * together.
 */
#include "app/ui/reader/comic_toc_flat_list.h"

#include <QFileInfo>

#include <vector>

namespace {

using Item = ComicTocFlatList::Item;
using Image = ComicTocFlatList::Image;

// The index must lie within paths; build checks it for tree images before calling. Only the last
// extension is dropped, so "010.v2.jpg" is named "010.v2".
Image imageAt(const QStringList& paths, int index, int currentIndex)
{
    const QString& path = paths[index];
    return Image{index, path, QFileInfo(path).completeBaseName(), index == currentIndex};
}

// Cuts the run into rows and empties it for the next images: 7 images at 3 columns give rows of 3,
// 3 and 1. An empty run adds no row. The column count must be at least 1, or the loop would not
// advance.
void emitRows(QList<Item>& out, QList<Image>& run, int depth, int columns)
{
    for (qsizetype start = 0; start < run.size(); start += columns) {
        Item row;
        row.type = Item::Type::imageRow;
        row.depth = depth;
        row.images = run.mid(start, columns);
        out.append(std::move(row));
    }
    run.clear();
}

} // namespace

bool ComicTocFlatList::isPathUnderFolder(const QString& path, const QString& href)
{
    if (path.isEmpty() || href.isEmpty()) {
        return false;
    }
    const QString p = QString(path).replace(u'\\', u'/');
    const QString h = QString(href).replace(u'\\', u'/');
    // The added slash keeps sibling names apart: "a/b" holds "a/b/1.jpg" but not "a/bc/1.jpg".
    return p == h || p.startsWith(h + u'/');
}

QSet<QString> ComicTocFlatList::currentFolders(const ImageTocNode& root, int currentIndex, const QString& currentPath)
{
    struct Frame {
        const ImageTocNode* node;
        qsizetype next = 0;
        bool holds = false;
    };
    QSet<QString> folders;
    std::vector<Frame> stack{{&root}};
    while (!stack.empty()) {
        // The reference is valid only until the next push or pop, since either may move or destroy
        // the frame.
        Frame& frame = stack.back();
        if (frame.next < frame.node->children.size()) {
            const ImageTocNode& child = frame.node->children[frame.next++];
            if (child.isFolder()) {
                stack.push_back({&child});
            } else if (child.index == currentIndex) {
                frame.holds = true;
            }
            continue;
        }
        // Copied because the pop destroys the frame while its result is still needed.
        const Frame done = frame;
        stack.pop_back();
        if (stack.empty()) {
            break; // the root is no folder of its own
        }
        if (done.holds || isPathUnderFolder(currentPath, done.node->href)) {
            folders.insert(done.node->href);
            // Passes the find up one level, so each enclosing folder is added in turn when its own
            // children are done.
            stack.back().holds = true;
        }
    }
    return folders;
}

QList<Item> ComicTocFlatList::build(bool showAllPages, const ImageTocNode& root, const QStringList& imagePaths, int currentIndex,
                                    const ImageTocLayout& layout, const QSet<QString>& expanded, const QSet<QString>& current)
{
    QList<Item> out;
    if (showAllPages) {
        QList<Image> all;
        for (int i = 0; i < imagePaths.size(); ++i) {
            all.append(imageAt(imagePaths, i, currentIndex));
        }
        emitRows(out, all, 0, layout.columnsAtDepth(0));
        return out;
    }
    struct Frame {
        const ImageTocNode* node;
        int depth;
        qsizetype next = 0;
        QList<Image> run;
    };
    std::vector<Frame> stack;
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.node->children.size()) {
            emitRows(out, frame.run, frame.depth, layout.columnsAtDepth(frame.depth));
            stack.pop_back();
            continue;
        }
        const ImageTocNode& child = frame.node->children[frame.next++];
        if (child.isFolder()) {
            // The images gathered so far must come out before the header, which keeps reading
            // order and starts a new row after the folder.
            emitRows(out, frame.run, frame.depth, layout.columnsAtDepth(frame.depth));
            Item header;
            header.type = Item::Type::header;
            header.title = child.title;
            header.href = child.href;
            header.depth = frame.depth;
            header.current = current.contains(child.href);
            header.expanded = expanded.contains(child.href);
            out.append(header);
            // The children of a closed folder are not visited, so their images get no lines at
            // all.
            if (header.expanded) {
                const int depth = frame.depth + 1;
                stack.push_back({&child, depth}); // `frame` is not used past this point
            }
        } else if (child.index >= 0 && child.index < imagePaths.size()) {
            // Indexes outside the path list are skipped, so a folder may show fewer images than it
            // has nodes.
            frame.run.append(imageAt(imagePaths, child.index, currentIndex));
        }
    }
    return out;
}

// The result is -1 too when the current image lies in a closed folder, because build made no row
// for it.
int ComicTocFlatList::currentRow(const QList<Item>& items)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].type == Item::Type::imageRow) {
            for (const Image& image : items[i].images) {
                if (image.current) {
                    return i;
                }
            }
        }
    }
    return -1;
}
