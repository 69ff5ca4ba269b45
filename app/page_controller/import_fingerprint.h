#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The fingerprint in an imported book's import key: MD5 over the file's length (8 bytes,
// little-endian) and, for files above 24,576 bytes, only three 8,192-byte blocks (start,
// middle, end), so a file of any size costs three reads. Blocking: never on the UI thread.
// FileSystemError when the file cannot be opened or read.
QString computeFileFingerprint(const QString& path);
// The same on the thread pool.
QCoro::Task<QString> computeFileFingerprintOnWorker(QString path);
