#pragma once

#include <QList>
#include <QStringList>

// A comic's page list after long images were cut: every path with the index of the input
// image it came from (an image kept whole appears once with its own index).
struct SegmentResult {
    QStringList paths;
    QList<int> sourceIndexes;
};
