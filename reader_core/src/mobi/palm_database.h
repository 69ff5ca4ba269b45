#pragma once

#include "platform/random_access_file.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The Palm database a MOBI book is stored in: a header, a record list and records read
// from the file on demand.
class PalmDatabase {
public:
    static PalmDatabase open(const QString& path);

    int recordCount() const { return static_cast<int>(recordOffsets_.size()) - 1; }
    QByteArray record(int index) const;
    const QString& title() const { return title_; }
    const QString& type() const { return type_; }
    void close();

private:
    PalmDatabase(RandomAccessFile file) : file_(std::move(file)) {}

    RandomAccessFile file_;
    QList<qint64> recordOffsets_;
    QString title_;
    QString type_;
    bool closed_ = false;
};
