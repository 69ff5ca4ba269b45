#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// One entry of a mount's listing: a file or a folder.
struct CloudFileInfo {
    QString name;
    QString path;
    bool isFolder = false;
    qint64 size = 0;
    QDateTime modifiedTime; // invalid when the listing gave none
    // Title and author as listed (empty when none), and a book server's own.
    QString title;
    QString author;
    QString serverTitle;
    QString serverAuthor;
    // A book server's own: the book's series and library, and its tag names.
    QString seriesId;
    QString libraryId;
    QString seriesTitle;
    QStringList tagNames;
};
