#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Packs the folder of an imported comic into one stored ZIP, so that a comic travels to
// the sync backend as a single file. The archive is written under a temporary name and
// renamed once complete: the ZIP path only ever holds a whole archive.
class SyncComicPacker {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // On the calling thread. Every regular file below `source`, hidden ones included,
    // symbolic links and folders left out, in listing order; progress after every file.
    static void packageComicBookDirectory(const QString& source, const QString& temporaryPath, const QString& zipPath,
                                          const Progress& onProgress);
    // The same on a worker thread of its own; progress arrives on the caller's thread. A
    // worker that ends without an answer fails the packing.
    static QCoro::Task<> runPackageComicBookDirectory(QString source, QString temporaryPath, QString zipPath, Progress onProgress);
};
