#pragma once

#include <QString>
#include <QVariantMap>

// One entry of the error log: when, what (a file or an operation) and why.
struct ImportErrorLog {
    QString time;
    QString fileName;
    QString reason;

    QVariantMap toMap() const;
    // FormatError unless "time", "fileName" and "reason" are all texts.
    static ImportErrorLog fromMap(const QVariantMap& map);
};
