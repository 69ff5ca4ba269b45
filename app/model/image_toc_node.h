#pragma once

#include <QList>
#include <QString>

// One node of a comic's contents tree: a folder (a node with children) or an image. A
// folder's `href` is its path and its `index` the position of its first image; an image's
// `href` is its path and its `index` its position in the comic's image list (-1 unknown).
struct ImageTocNode {
    QString title;
    QString href;
    int index = -1;
    QList<ImageTocNode> children;

    bool isFolder() const { return !children.isEmpty(); }
};
