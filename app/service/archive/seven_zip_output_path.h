#pragma once

#include <QString>

namespace detail {

// Where an entry goes below the output folder: backslashes are separators, empty and
// "." segments drop out, absolute names, ".." and anything resolving outside are refused.
QString sevenZipSafeOutputPath(const QString& outputDirectory, const QString& entryName);

} // namespace detail
