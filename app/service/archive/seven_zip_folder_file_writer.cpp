/*
 * Cuts the continuous output of one folder into its files. The decoder pushes chunks into add(),
 * and current_ and written_ keep the place between calls, since a chunk may end in the middle of a
 * file or cover several. The list of targets is built once, on first use, and then only walked
 * forward. finish() must follow the last chunk: it creates empty files at the end of the list and
 * checks that no target is left waiting for bytes.
 */
#include "app/service/archive/seven_zip_folder_file_writer.h"

#include "app/service/archive/archive_output_folder.h"
#include "app/service/archive/outside_destination_error.h"
#include "app/service/archive/seven_zip_output_path.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <algorithm>

namespace detail {

namespace {

[[noreturn]] void failOutputSize()
{
    throw FormatError(QStringLiteral("Invalid 7z folder output size"));
}

// A link or file in the way of the path gets the same text as a name that climbs out.
template <typename Work>
auto insideOutput(const Work& work)
{
    try {
        return work();
    } catch (const OutsideDestinationError&) {
        throw FormatError(QStringLiteral("Invalid output path in 7z archive"));
    }
}

std::unique_ptr<ArchiveOutputFile> openForWriting(ArchiveOutputFolder& output, const QString& path)
{
    return insideOutput([&] { return output.createFile(path); });
}

} // namespace

QString sevenZipRelativeOutputPath(const ArchiveOutputFolder& output, const QString& entryName)
{
    const QString path = sevenZipSafeOutputPath(output.root(), entryName);
    // Cuts off the root and the separator after it: with root /out, /out/a/b.txt becomes a/b.txt.
    // An entry that resolves to the root itself gives an empty path.
    return path.size() > output.root().size() ? path.mid(output.root().size() + 1) : QString();
}

void writeEmptySevenZipFile(ArchiveOutputFolder& output, const QString& relativePath)
{
    openForWriting(output, relativePath)->commit();
}

void makeSevenZipFolder(ArchiveOutputFolder& output, const QString& relativePath)
{
    insideOutput([&] { output.makeFolder(relativePath); });
}

SevenZipFolderFileWriter::SevenZipFolderFileWriter(const SevenZipDatabase& database,
                                                   std::vector<const SevenZipFileItem*> entries,
                                                   ArchiveOutputFolder& output, SevenZipProgressReporter& reporter)
    : database_(database), entries_(std::move(entries)), output_(output),
      reporter_(reporter)
{
}

SevenZipFolderFileWriter::~SevenZipFolderFileWriter()
{
    // Only reached with a file open after a failure, which is already on its way up; the
    // part file is dropped with it.
}

const SevenZipSubStream& SevenZipFolderFileWriter::subStreamForFile(const SevenZipFileItem& entry) const
{
    // An entry without a folderIndex fails too, since an empty optional never equals a number.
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
    // Bytes are dealt out without gaps, so the entries must cover every non-empty substream of the
    // folder; a missing one would shift its data into the next file.
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(files),
                 [](const SevenZipFileItem* entry) { return entry->hasStream && !entry->isDirectory; });
    // Files must stand in the order their data leaves the decoder. Entries without a substream
    // sort first as -1 and are then refused by subStreamForFile().
    std::stable_sort(files.begin(), files.end(), [](const SevenZipFileItem* a, const SevenZipFileItem* b) {
        return a->subStreamIndex.value_or(-1) < b->subStreamIndex.value_or(-1);
    });
    for (const SevenZipFileItem* entry : files) {
        const QString path = sevenZipRelativeOutputPath(output_, entry->name);
        targets_.push_back({path, subStreamForFile(*entry).size});
    }
}

void SevenZipFolderFileWriter::skipEmptyTargets()
{
    buildTargets();
    // Empty files receive no bytes, so add() would never reach them by writing. They are created
    // when their turn comes.
    while (current_ < targets_.size() && targets_[current_].size == 0) {
        writeEmptySevenZipFile(output_, targets_[current_].path);
        reporter_.emitProgress(true);
        ++current_;
        written_ = 0;
    }
}

SevenZipFileTarget& SevenZipFolderFileWriter::nextWritableTarget()
{
    // Data is left but no file is: the folder decoded to more than its files hold.
    if (current_ >= targets_.size()) {
        failOutputSize();
    }
    return targets_[current_];
}

void SevenZipFolderFileWriter::openTarget(const SevenZipFileTarget& target)
{
    if (!file_) {
        file_ = openForWriting(output_, target.path);
    }
}

void SevenZipFolderFileWriter::finishTarget(const SevenZipFileTarget& target)
{
    // Closing at once matters, because openTarget() keeps a file that is still open and the next
    // target's bytes would go into it.
    if (written_ == target.size) {
        close();
        ++current_;
        written_ = 0;
    }
}

void SevenZipFolderFileWriter::add(const uint8_t* data, qint64 size)
{
    qint64 offset = 0;
    // With target sizes 0, 3 and 5, a chunk of 4 bytes creates the empty file, fills the second
    // and puts 1 byte into the third, which stays open with written_ at 1 for the next call.
    while (offset < size) {
        skipEmptyTargets();
        SevenZipFileTarget& target = nextWritableTarget();
        openTarget(target);
        const qint64 take = std::min(target.size - written_, size - offset);
        file_->write(reinterpret_cast<const char*>(data + offset), take);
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
    // Too little output leaves current_ on an unfilled target. Too much was already refused in
    // add().
    if (current_ != targets_.size() || written_ != 0) {
        failOutputSize();
    }
    reporter_.emitProgress(true);
}

void SevenZipFolderFileWriter::close()
{
    if (file_) {
        // Moved out first, so file_ is empty even if commit() throws, and a second close() does
        // nothing.
        const std::unique_ptr<ArchiveOutputFile> file = std::move(file_);
        file->commit();
    }
}

} // namespace detail
