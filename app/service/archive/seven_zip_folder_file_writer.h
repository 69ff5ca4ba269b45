#pragma once

#include "app/service/archive/seven_zip_chunk_sink.h"
#include "app/service/archive/seven_zip_database.h"
#include "app/service/archive/seven_zip_progress_reporter.h"

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

namespace detail {

struct SevenZipFileTarget {
    QString path;
    qint64 size = 0;
};

// Splits one folder's output into its files in substream order, writing straight from
// the decoder's chunks.
class SevenZipFolderFileWriter : public SevenZipChunkSink {
public:
    SevenZipFolderFileWriter(const SevenZipDatabase& database, std::vector<const SevenZipFileItem*> entries,
                             QString outputDirectory, SevenZipProgressReporter& reporter);
    ~SevenZipFolderFileWriter() override;

    void add(const uint8_t* data, qint64 size) override;
    void finish();
    void close();

private:
    void buildTargets();
    const SevenZipSubStream& subStreamForFile(const SevenZipFileItem& entry) const;
    void skipEmptyTargets();
    SevenZipFileTarget& nextWritableTarget();
    void openTarget(const SevenZipFileTarget& target);
    void finishTarget(const SevenZipFileTarget& target);

    const SevenZipDatabase& database_;
    std::vector<const SevenZipFileItem*> entries_;
    QString outputDirectory_;
    SevenZipProgressReporter& reporter_;
    std::vector<SevenZipFileTarget> targets_;
    bool targetsBuilt_ = false;
    size_t current_ = 0;
    qint64 written_ = 0;
    std::unique_ptr<QFile> file_;
};

// Creates the parent folders of path and an empty file there.
void writeEmptySevenZipFile(const QString& path);

} // namespace detail
