#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The per-book data files of the stream cache, as the PDF reader uses them to keep the
// blocks of remote files.
class StreamBookDataStore {
public:
    virtual ~StreamBookDataStore() = default;
    virtual QCoro::Task<std::optional<QByteArray>> readBookData(QString uniqueId, QString key) = 0;
    virtual QCoro::Task<> writeBookDataBatch(QString uniqueId, QMap<QString, QByteArray> entries) = 0;
};
