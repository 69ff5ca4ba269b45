#pragma once

#include <QImage>

// A near-Gaussian blur (three running-mean passes) worked on a quarter-size copy: the
// same look at a sixteenth of the work, fast enough to redo on every animation frame.
namespace ImageBlur {
// The quarter-size working copy of `source`.
QImage quarter(const QImage& source);
// `small` (a quarter-size copy) blurred as `sigma` would blur the full-size image.
QImage blurQuarter(QImage small, double sigma);
// The full-size result.
QImage gaussian(const QImage& source, double sigma);
} // namespace ImageBlur
