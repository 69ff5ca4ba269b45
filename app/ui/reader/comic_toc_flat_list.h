#pragma once

#include "app/model/image_toc_node.h"
#include "app/ui/reader/image_toc_layout.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The lines of the comic thumbnail contents: folder headers and rows of thumbnails, cut by
// the layout's columns at each depth. A folder line always ends the row before it, so
// images before and after a folder never share a row. Walks the tree without recursion:
// the tree comes from the comic's own folder names, which may nest arbitrarily deep.
class ComicTocFlatList {
public:
    struct Image {
        int index = -1;
        QString path;
        QString name; // the path's file name without its extension
        bool current = false;
    };
    struct Item {
        enum class Type { header, imageRow };
        Type type = Type::imageRow;
        QString title; // headers
        QString href;  // headers
        int depth = 0;
        bool current = false;  // headers: the folder holds the current image
        bool expanded = false; // headers
        QString trailing;      // headers: shown at the right end (none for folders)
        QList<Image> images;   // image rows
    };

    // The folders that hold the current image (by the image's index, or its path lying
    // under the folder's href), which start expanded and highlighted.
    static QSet<QString> currentFolders(const ImageTocNode& root, int currentIndex, const QString& currentPath);
    static bool isPathUnderFolder(const QString& path, const QString& href);

    static QList<Item> build(bool showAllPages, const ImageTocNode& root, const QStringList& imagePaths, int currentIndex,
                             const ImageTocLayout& layout, const QSet<QString>& expanded, const QSet<QString>& current);

    // The first image row holding the current image; -1 when none.
    static int currentRow(const QList<Item>& items);
};
