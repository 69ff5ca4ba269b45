#pragma once

#include <QByteArray>

// Some EPUB writers leave stray bytes after the last record of a central directory entry's
// extra field. Rebuilds the directory with each extra field cut to its valid records; a
// directory that does not start with a header signature is returned unchanged.
QByteArray repairEpubZipDirectory(const QByteArray& directory);
