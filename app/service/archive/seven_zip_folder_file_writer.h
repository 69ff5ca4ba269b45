#pragma once

#include "app/service/archive/seven_zip_chunk_sink.h"
#include "app/service/archive/seven_zip_database.h"
#include "app/service/archive/seven_zip_progress_reporter.h"

#include <QString>

#include <memory>
#include <vector>

class ArchiveOutputFile;
class ArchiveOutputFolder;

namespace detail {

struct SevenZipFileTarget {
    // Below the output folder, "/"-separated.
    QString path;
    qint64 size = 0;
};

// Splits one folder's output into its files in substream order, writing straight from
// the decoder's chunks.
class SevenZipFolderFileWriter : public SevenZipChunkSink {
public:
    SevenZipFolderFileWriter(const SevenZipDatabase& database, std::vector<const SevenZipFileItem*> entries,
                             ArchiveOutputFolder& output, SevenZipProgressReporter& reporter);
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
    ArchiveOutputFolder& output_;
    SevenZipProgressReporter& reporter_;
    std::vector<SevenZipFileTarget> targets_;
    bool targetsBuilt_ = false;
    size_t current_ = 0;
    qint64 written_ = 0;
    std::unique_ptr<ArchiveOutputFile> file_;
};

// Where an entry goes below the output folder, checked as sevenZipSafeOutputPath does.
QString sevenZipRelativeOutputPath(const ArchiveOutputFolder& output, const QString& entryName);
// Creates the parent folders of the entry and an empty file there.
void writeEmptySevenZipFile(ArchiveOutputFolder& output, const QString& relativePath);
// Creates the folder of a directory entry.
void makeSevenZipFolder(ArchiveOutputFolder& output, const QString& relativePath);

} // namespace detail
