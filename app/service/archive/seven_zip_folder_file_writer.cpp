#include "app/service/archive/seven_zip_folder_file_writer.h"

#include "app/service/archive/seven_zip_output_path.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace detail {

namespace {

[[noreturn]] void failOutputSize()
{
    throw FormatError(QStringLiteral("Invalid 7z folder output size"));
}

std::unique_ptr<QFile> openForWriting(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw FileSystemError(QStringLiteral("Cannot create directory"), parent);
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, file->errorString());
    }
    return file;
}

} // namespace

void writeEmptySevenZipFile(const QString& path)
{
    openForWriting(path)->close();
}

SevenZipFolderFileWriter::SevenZipFolderFileWriter(const SevenZipDatabase& database,
                                                   std::vector<const SevenZipFileItem*> entries,
                                                   QString outputDirectory, SevenZipProgressReporter& reporter)
    : database_(database), entries_(std::move(entries)), outputDirectory_(std::move(outputDirectory)),
      reporter_(reporter)
{
}

SevenZipFolderFileWriter::~SevenZipFolderFileWriter()
{
    // Only reached with a file open after a failure, which is already on its way up.
    if (file_) {
        file_->close();
    }
}

const SevenZipSubStream& SevenZipFolderFileWriter::subStreamForFile(const SevenZipFileItem& entry) const
{
    if (!entry.subStreamIndex || *entry.subStreamIndex < 0
        || *entry.subStreamIndex >= qint64(database_.subStreams.size())
        || database_.subStreams[*entry.subStreamIndex].folderIndex != entry.folderIndex) {
        throw FormatError(QStringLiteral("Invalid 7z file stream mapping"));
    }
    return database_.subStreams[*entry.subStreamIndex];
}

void SevenZipFolderFileWriter::buildTargets()
{
    if (targetsBuilt_) {
        return;
    }
    targetsBuilt_ = true;
    std::vector<const SevenZipFileItem*> files;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(files),
                 [](const SevenZipFileItem* entry) { return entry->hasStream && !entry->isDirectory; });
    std::stable_sort(files.begin(), files.end(), [](const SevenZipFileItem* a, const SevenZipFileItem* b) {
        return a->subStreamIndex.value_or(-1) < b->subStreamIndex.value_or(-1);
    });
    for (const SevenZipFileItem* entry : files) {
        const QString path = sevenZipSafeOutputPath(outputDirectory_, entry->name);
        targets_.push_back({path, subStreamForFile(*entry).size});
    }
}

void SevenZipFolderFileWriter::skipEmptyTargets()
{
    buildTargets();
    while (current_ < targets_.size() && targets_[current_].size == 0) {
        writeEmptySevenZipFile(targets_[current_].path);
        reporter_.emitProgress(true);
        ++current_;
        written_ = 0;
    }
}

SevenZipFileTarget& SevenZipFolderFileWriter::nextWritableTarget()
{
    if (current_ >= targets_.size()) {
        failOutputSize();
    }
    return targets_[current_];
}

void SevenZipFolderFileWriter::openTarget(const SevenZipFileTarget& target)
{
    if (!file_) {
        file_ = openForWriting(target.path);
    }
}

void SevenZipFolderFileWriter::finishTarget(const SevenZipFileTarget& target)
{
    if (written_ == target.size) {
        close();
        ++current_;
        written_ = 0;
    }
}

void SevenZipFolderFileWriter::add(const uint8_t* data, qint64 size)
{
    qint64 offset = 0;
    while (offset < size) {
        skipEmptyTargets();
        SevenZipFileTarget& target = nextWritableTarget();
        openTarget(target);
        const qint64 take = std::min(target.size - written_, size - offset);
        if (file_->write(reinterpret_cast<const char*>(data + offset), take) != take) {
            throw FileSystemError(QStringLiteral("Cannot write file"), target.path, file_->errorString());
        }
        written_ += take;
        offset += take;
        reporter_.add(take);
        reporter_.emitProgress();
        finishTarget(target);
    }
}

void SevenZipFolderFileWriter::finish()
{
    skipEmptyTargets();
    close();
    if (current_ != targets_.size() || written_ != 0) {
        failOutputSize();
    }
    reporter_.emitProgress(true);
}

void SevenZipFolderFileWriter::close()
{
    if (file_) {
        const QString path = file_->fileName();
        const bool flushed = file_->flush();
        file_->close();
        file_.reset();
        if (!flushed) {
            throw FileSystemError(QStringLiteral("Cannot write file"), path);
        }
    }
}

} // namespace detail
