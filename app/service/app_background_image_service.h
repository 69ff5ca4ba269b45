#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Background pictures: importing a picked file into the documents folder's "image"
// folder, and the stored form of their paths. A picture inside that folder is stored as
// "image/<file name>", so it survives a moved documents folder; any other path is stored
// as it is.
class AppBackgroundImageService {
public:
    // Copies `source` to a new "app_background_<uuid><.ext>" (or "splash_background_…")
    // in the image folder and answers the copy's absolute path. File errors reach the caller.
    static QCoro::Task<QString> importImage(QString source, bool splash = false);
    // Copies a picture file off the UI thread; a failed copy leaves no file behind and
    // reaches the caller as a FileSystemError.
    static QCoro::Task<> copyPicture(QString source, QString target);
    static QString toStoredPath(const QString& path);
    // The absolute path of an existing file, or the empty string (with a debug line) when
    // the stored picture is gone.
    static QString resolveImagePath(const QString& storedPath);
    // Forgets the decoded picture and deletes the file, but only a copy this application
    // made: a file of its own name directly in the image folder. Any other path (a
    // picture the user keeps elsewhere) is left alone.
    static QCoro::Task<> removeImage(QString path);
    // Whether `path` names a picture file this application made in its image folder.
    static bool isOwnImage(const QString& path);
    static QString imageDir();
};
