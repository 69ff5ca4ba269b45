#pragma once

#include <QByteArray>

// A raw render: width x height pixels of 4 bytes in B, G, R, A order, rows packed.
struct PdfRawPixels {
    QByteArray bytes;
    int width = 0;
    int height = 0;
};
