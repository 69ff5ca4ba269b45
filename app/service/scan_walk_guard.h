#pragma once

#include "app/service/cloud/cloud_file_info.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// What one scan of a mount may walk. A server can list a tree without end: a folder that
// always holds one more folder and a book, a link back to a folder above it, a redirect to
// a host that lists its own tree. The walk stops at a depth, a number of folders and a
// number of books, and does not enter a folder seen before: the same path once written
// plainly, or a listing that repeats that of a folder above it (what a link loop lists).
struct ScanWalkBounds {
    int maxDepth = 40;
    int maxFolders = 10000;
    int maxBooks = 100000;
};

class ScanWalkGuard {
public:
    enum class Stop { none, depth, folders, books };

    explicit ScanWalkGuard(ScanWalkBounds bounds = {}, const QString& root = QStringLiteral("/"));

    // The listing of a folder the walk entered: false when it repeats the listing of a
    // folder above it, and nothing of it is to be taken.
    bool admitListing(const QString& folder, const QList<CloudFileInfo>& listed);
    // A sub-folder `child` listed in `parent`: true when it is to be walked.
    bool admitFolder(const QString& parent, const QString& child);
    // One more book: false once the book bound is reached.
    bool admitBook();

    // The first bound that stopped the walk, none while it ran whole.
    Stop stop() const { return stop_; }
    int repeatedFolders() const { return repeated_; }
    int folders() const { return folders_; }
    int books() const { return books_; }
    const ScanWalkBounds& bounds() const { return bounds_; }

    // "/a//b/./c" and "/a/b/c/" are one folder.
    static QString plainPath(const QString& path);

private:
    static QByteArray listingPrint(const QList<CloudFileInfo>& listed);
    void stopAt(Stop stop);

    ScanWalkBounds bounds_;
    Stop stop_ = Stop::none;
    int folders_ = 0;
    int books_ = 0;
    int repeated_ = 0;
    QHash<QString, int> depth_;         // plain path -> levels below the root
    QHash<QString, QString> parent_;    // plain path -> plain path of the folder that listed it
    QHash<QString, QByteArray> prints_; // plain path -> its listing's print
};
