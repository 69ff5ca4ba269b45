#pragma once

#include <QtGlobal>

// `length` bytes of a file from `position`: what a reader is about to read.
struct PdfByteSpan {
    qint64 position = 0;
    qint64 length = 0;
};
