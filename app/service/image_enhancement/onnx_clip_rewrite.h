#pragma once

#include <QByteArray>

// OpenCV 4.6 imports Clip only in its old form, bounds as attributes. Newer models give
// the bounds as inputs (constant tensors); this rewrites such nodes to the attribute form
// and leaves every other byte as it was. A bound that is not a constant float is dropped
// (the clip then lets it through; the callers clamp anyway). Throws FormatError on bytes
// that are no well-formed model; the work is bounded by the length of the input.
QByteArray rewriteOnnxClipBounds(const QByteArray& model);
