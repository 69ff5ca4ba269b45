#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

// The files of one publication by path. Opened once, closed by its owner; `close` may be
// called again and does nothing then.
class PublicationResources {
public:
    virtual ~PublicationResources() = default;

    virtual QMap<QString, qint64> entries() const = 0;
    virtual QCoro::Task<QByteArray> read(QString path) = 0;
    virtual QCoro::Task<> close() = 0;
};
