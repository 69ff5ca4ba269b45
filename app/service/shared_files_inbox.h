#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The folder that files shared to the application pass through. The library import
// removes each file it has handled; it only ever removes what lies in here, so a file
// shared from the user's own folders is never deleted.
class SharedFilesInbox {
public:
    // At most this many files are taken from one share.
    static constexpr int maxFiles = 1000;

    static QString dir();
    // Puts a copy of each regular file of `originals` into the inbox and answers the
    // copies' paths, each under its original file name. A file that cannot be copied in
    // (a full disk) is answered as it is, so none is lost; what is no regular file is
    // skipped with a debug line.
    static QCoro::Task<QStringList> receive(QStringList originals);
    // Whether `path` really lies inside the inbox (links and ".." resolved).
    static bool contains(const QString& path);
    // Deletes a handled file when it lies inside the inbox; any other path is left alone.
    // Answers whether a file was deleted.
    static bool remove(const QString& path);
    // Deletes what copies a process before this one left behind (an import ended by a
    // crash or a kill owns none any more); copies this process made stay. Answers how
    // many folders went.
    static int sweepStale();
};
