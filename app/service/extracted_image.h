#pragma once

#include <QByteArray>

namespace detail {

// One image taken out of a PDF: the whole content of a JPEG or PNG file. Data passed
// through from the file may be a view into the file's bytes.
struct ExtractedImage {
    QByteArray bytes;
};

} // namespace detail
