/*
 * Writes extracted entries below one destination through directory descriptors instead of full
 * paths. The folder object opens the root once, walks to an entry's parent with openFolder and
 * gives each output file its own descriptor of that parent. The file gathers its bytes in a part
 * file until commit renames it; otherwise its destructor removes the part. System failures are
 * thrown with the path concerned.
 */
#include "app/service/archive/archive_output_folder.h"

#include "app/service/archive/outside_destination_error.h"

#include "platform/file_system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Reads errno, so it has to run before any cleanup call that could overwrite it.
QString osError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Resetting the descriptor to -1 makes a repeated call do nothing, which discard and the
// destructors rely on.
void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

[[noreturn]] void outside(const QString& path)
{
    throw OutsideDestinationError(QStringLiteral("Path leads outside the destination"), path);
}

} // namespace

ArchiveOutputFolder::ArchiveOutputFolder(const QString& destination)
{
    const QString absolute = QFileInfo(destination).absoluteFilePath();
    if (!QDir().mkpath(absolute)) {
        throw FileSystemError(QStringLiteral("Cannot create directory"), absolute);
    }
    // The folder must exist by now, since canonicalFilePath is empty for a missing path. Links
    // within the destination's own path are resolved here; the refusal of links applies to the
    // segments below it.
    root_ = QFileInfo(absolute).canonicalFilePath();
    rootFd_ = ::open(QFile::encodeName(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        throw FileSystemError(QStringLiteral("Cannot open directory"), absolute, osError());
    }
}

ArchiveOutputFolder::~ArchiveOutputFolder()
{
    closeFd(cachedFd_);
    closeFd(rootFd_);
}

qint64 ArchiveOutputFolder::freeBytes() const
{
    struct statvfs status {};
    if (::fstatvfs(rootFd_, &status) != 0) {
        throw FileSystemError(QStringLiteral("Cannot read free disk space"), root_, osError());
    }
    // The product can exceed 64 bits: 2^52 free blocks of 4096 bytes make 2^64. It is computed in
    // 128 bits and capped at the largest qint64.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(status.f_bavail) * status.f_frsize;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<qint64>(bytes);
}

QStringList ArchiveOutputFolder::segmentsOf(const QString& relativePath)
{
    // A system call would end the name at the NUL, and so use a different name from the one
    // checked here.
    if (relativePath.contains(QChar(0))) {
        outside(relativePath);
    }
    QStringList segments;
    // "/a//./b/" gives "a" and "b": a leading slash is dropped too, so an absolute entry name
    // still lands below the root.
    for (const QString& segment : relativePath.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u"..") {
            outside(relativePath);
        }
        if (segment != u".") {
            segments.append(segment);
        }
    }
    return segments;
}

// The returned descriptor belongs to the cache: callers must not close it, and a later call for
// another folder does.
int ArchiveOutputFolder::openFolder(const QStringList& segments, qsizetype count)
{
    const QStringList wanted = segments.first(count);
    if (cachedFd_ >= 0 && wanted == cachedSegments_) {
        return cachedFd_;
    }
    // The walk closes each descriptor it leaves behind, so it starts from a duplicate and rootFd_
    // stays open. With no segments the duplicate itself becomes the cached folder.
    int fd = ::dup(rootFd_);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Cannot open directory"), root_, osError());
    }
    QString path = root_;
    for (const QString& segment : wanted) {
        path += u'/' + segment;
        const QByteArray name = QFile::encodeName(segment);
        // EEXIST is no failure here; the openat below decides whether what stands there is a real
        // folder.
        if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) {
            const QString error = osError();
            closeFd(fd);
            throw FileSystemError(QStringLiteral("Cannot create directory"), path, error);
        }
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept aside because closing the previous folder may change errno.
        const int openError = errno;
        closeFd(fd);
        if (next < 0) {
            if (openError == ELOOP || openError == ENOTDIR) {
                outside(path);
            }
            errno = openError;
            throw FileSystemError(QStringLiteral("Cannot open directory"), path, osError());
        }
        fd = next;
    }
    // The cache is replaced only after the whole walk succeeded, so an exception on the way leaves
    // the earlier entry usable.
    closeFd(cachedFd_);
    cachedFd_ = fd;
    cachedSegments_ = wanted;
    return fd;
}

void ArchiveOutputFolder::makeFolder(const QString& relativePath)
{
    const QStringList segments = segmentsOf(relativePath);
    openFolder(segments, segments.size());
}

std::unique_ptr<ArchiveOutputFile> ArchiveOutputFolder::createFile(const QString& relativePath)
{
    const QStringList segments = segmentsOf(relativePath);
    if (segments.isEmpty()) {
        outside(relativePath);
    }
    // For "a/b/c.png" the count is 2: "a/b" is opened and "c.png" stays as the leaf.
    const int folder = openFolder(segments, segments.size() - 1);
    // The file needs a descriptor of its own, as the cached one is closed once another folder is
    // opened.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        throw FileSystemError(QStringLiteral("Cannot open directory"), root_, osError());
    }
    return std::unique_ptr<ArchiveOutputFile>(
        new ArchiveOutputFile(own, segments.last(), root_ + u'/' + segments.join(u'/'), partCounter_));
}

ArchiveOutputFile::ArchiveOutputFile(int folderFd, QString leaf, QString path, unsigned& counter)
    : folderFd_(folderFd), leaf_(std::move(leaf)), path_(std::move(path))
{
    // A short name of our own: any entry name may be as long as NAME_MAX allows, and an
    // entry that already took this name is never opened, since O_EXCL refuses it.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The counter is shared by the files of one folder object, so each attempt gets a new
        // number; the process id keeps other processes apart.
        partName_ = ".tarvo-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(++counter) + ".part";
        fd_ = ::openat(folderFd_, partName_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another attempt; any other error ends the loop and is
        // reported below.
        if (fd_ >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        const QString error = osError();
        // A constructor that throws gets no destructor call, so the folder descriptor is released
        // here.
        closeFd(folderFd_);
        throw FileSystemError(QStringLiteral("Cannot create file"), path_, error);
    }
}

ArchiveOutputFile::~ArchiveOutputFile()
{
    discard();
    closeFd(folderFd_);
}

void ArchiveOutputFile::restart()
{
    // Truncating does not move the write position. Without the seek, the next write would leave a
    // gap of zeros at the start.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, osError());
    }
}

void ArchiveOutputFile::write(const char* data, qsizetype size)
{
    // A single write may accept fewer bytes than offered, so the loop continues with the rest.
    while (size > 0) {
        const ssize_t done = fd_ >= 0 ? ::write(fd_, data, static_cast<size_t>(size)) : -1;
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileSystemError(QStringLiteral("Cannot write file"), path_, osError());
        }
        data += done;
        size -= done;
    }
}

void ArchiveOutputFile::commit()
{
    if (fd_ < 0) {
        throw FileSystemError(QStringLiteral("Cannot write file"), path_);
    }
    // Closing can report a write error that was held back, so its result is checked before the
    // part may replace the target.
    const bool closed = ::close(fd_) == 0;
    // Cleared even when closing failed, so the destructor's discard neither closes the number
    // again nor unlinks the part name.
    fd_ = -1;
    if (!closed || ::renameat(folderFd_, partName_.constData(), folderFd_, QFile::encodeName(leaf_).constData()) != 0) {
        const QString error = osError();
        ::unlinkat(folderFd_, partName_.constData(), 0);
        throw FileSystemError(QStringLiteral("Cannot write file"), path_, error);
    }
}

void ArchiveOutputFile::discard()
{
    if (fd_ >= 0) {
        closeFd(fd_);
        ::unlinkat(folderFd_, partName_.constData(), 0);
    }
}
