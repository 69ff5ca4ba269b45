#pragma once

#include <QDateTime>
#include <QString>

// One entry of a mount's listing: a file or a folder.
struct CloudFileInfo {
    QString name;
    QString path;
    bool isFolder = false;
    qint64 size = 0;
    QDateTime modifiedTime;
};
