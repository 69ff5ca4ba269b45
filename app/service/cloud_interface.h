#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// A connected remote storage, as far as reading a file by byte ranges goes.
class CloudInterface {
public:
    virtual ~CloudInterface() = default;
    // The bytes start..end, end included; start < 0 or end < start is an error.
    virtual QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end) = 0;
};
