#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// One remote book as a row of `StreamBooks` reads: the fields the readers use.
struct StreamBook {
    qint64 streamBookId = 0;
    QString uniqueId;
    qint64 mountId = 0;
    QString name;
    QString remotePath;
    QString type;
    qint64 readPercent = 0;
    QString lastRead;
    QString readStatus;
    QString finishedDate;
    QString md5;
    std::optional<QString> bookStyle;

    // Missing columns keep their defaults; a row without an id raises a FormatError.
    static StreamBook fromMap(const QVariantMap& row);
};
