#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// The text reader's own background picture. A picked file is copied into the documents
// folder's "backgrounds" folder as "reader_<uuid><.ext>" and stored by its relative path
// "backgrounds/<name>", so it keeps working after the documents folder moves.
class ReaderBackgroundImageService {
public:
    ReaderBackgroundImageService() = delete;

    static inline const QString folderName = QStringLiteral("backgrounds");
    // Stored paths arrive by presets and sync: only a regular file this small is read.
    static constexpr qint64 maxImageBytes = 64LL * 1024 * 1024;
    static bool isUsableImageFile(const QString& path);

    // Copies `source` in and answers the relative path to store. File errors reach the caller.
    static QCoro::Task<QString> importImage(QString source);
    // The existing file a stored path names, or empty. A path into a "backgrounds" or
    // "bgimage" folder is looked up in the current documents folder first; any other
    // path is used only when it is absolute and exists.
    static QString resolveImagePath(const QString& storedPath);
};
