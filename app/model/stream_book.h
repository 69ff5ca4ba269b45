#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// A remote book of a mount: the columns of its StreamBooks row that the readers use.
struct StreamBook {
    std::optional<qint64> streamBookId;
    QString uniqueId;
    QString name;
    QString remotePath;
    QString type;
    qint64 fileSize = 0;
    std::optional<QString> md5;
    std::optional<QString> filePassword;

    static StreamBook fromMap(const QVariantMap& row);
};
