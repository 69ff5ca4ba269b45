#pragma once

#include <QString>

// Stored paths of background pictures. A picture inside the documents folder's "image"
// folder is stored as "image/<file name>", so it survives a moved documents folder; any
// other path is stored as it is.
class AppBackgroundImageService {
public:
    static QString toStoredPath(const QString& path);
    // The absolute path of an existing file, or the empty string (with a debug line) when
    // the stored picture is gone.
    static QString resolveImagePath(const QString& storedPath);
    static QString imageDir();
};
