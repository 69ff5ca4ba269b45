#pragma once

#include <QList>
#include <QString>

// One node of a comic's contents tree: a folder (its first image as index) or an image.
// Keys are unique within one tree.
struct ComicTocNode {
    QString key;
    QString title;
    QString href;
    int index = 0;
    QList<ComicTocNode> children;
};
