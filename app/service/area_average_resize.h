#pragma once

#include <QImage>

// Reduces an image by averaging the source pixels each target pixel covers (partly
// covered ones by their share), as page measuring wants: a one-pixel line of content
// still darkens the column it falls in. Own code, since only OpenCV's core and DNN
// modules are linked.
class AreaAverageResize {
public:
    // The image in Format_RGBA8888 (straight alpha) at the size; a null image for a null
    // source or a size below 1. Enlarging is not averaging: the source comes back as is.
    static QImage reduce(const QImage& source, int width, int height);
};
