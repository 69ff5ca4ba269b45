#pragma once

#include <QFile>
#include <QString>

#include <memory>

// An extracted file written beside its target and renamed over it only once the entry
// decoded and checked, so a damaged entry never leaves undecoded bytes nor destroys an
// earlier file. No fsync: an extraction is redone when interrupted, and 500 syncs would
// cost more than the work.
class PartFile {
public:
    explicit PartFile(QString path);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Starts (or starts again) an empty part file.
    void open();
    void write(const char* data, qsizetype size);
    // Renames the part over the target; a link standing there is replaced, never followed.
    void commit();
    // Drops the part file; the target is left as it was.
    void discard();

private:
    QString path_;
    QString partPath_;
    std::unique_ptr<QFile> file_;
};
