#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Packs a comic folder into one ZIP file for sharing.
class ComicArchiveService {
public:
    // Every regular file below `sourceFolder` (links are neither followed nor packed) becomes a
    // stored entry under its relative path, with its mode and modification time.
    // `onProgress` gets the fraction of files written, once per file, on the caller's thread.
    // On failure no ZIP file is left at `zipPath` and the first error is rethrown.
    static QCoro::Task<> createZip(QString sourceFolder, QString zipPath, std::function<void(double)> onProgress);

    // The same on the current thread; `onProgress` is called on it.
    static void createZipSync(const QString& sourceFolder, const QString& zipPath,
                              const std::function<void(double)>& onProgress);
};
