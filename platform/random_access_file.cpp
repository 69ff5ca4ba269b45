/*
 * Opens a file read-only and reads byte ranges by absolute offset through one descriptor that a
 * single object owns at a time. Moves hand the descriptor on, and closing or destruction releases
 * it; -1 marks the closed state, in which length and reads throw. The two static queries take a
 * path and need no open object.
 */
#include "platform/random_access_file.h"

#include "platform/file_system_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString osError()
{
    return QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(", errno = ") + QString::number(errno);
}

} // namespace

RandomAccessFile RandomAccessFile::open(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Cannot open file"), path, osError());
    }
    return RandomAccessFile(fd, path);
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_))
{
    // Without this, the destructors of both objects would close the same descriptor number.
    other.fd_ = -1;
}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

RandomAccessFile::~RandomAccessFile()
{
    close();
}

qint64 RandomAccessFile::length() const
{
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        // On a closed object fstat never ran, so errno would describe some earlier call; the
        // detail stays empty then.
        throw FileSystemError(QStringLiteral("Cannot get length of file"), path_, fd_ < 0 ? QString() : osError());
    }
    return static_cast<qint64>(info.st_size);
}

QByteArray RandomAccessFile::read(qint64 offset, qint64 count) const
{
    if (fd_ < 0) {
        throw FileSystemError(QStringLiteral("File closed"), path_);
    }
    if (offset < 0 || count < 0) {
        throw FileSystemError(QStringLiteral("Invalid read range"), path_);
    }
    QByteArray buffer(count, Qt::Uninitialized);
    qint64 filled = 0;
    // pread may return less than asked, so the loop runs until count is reached or the file ends:
    // 100 bytes from offset 950 of a 1000-byte file take one read of 50 and one of 0.
    while (filled < count) {
        const ssize_t got = ::pread(fd_, buffer.data() + filled, static_cast<size_t>(count - filled),
                                    static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileSystemError(QStringLiteral("Cannot read file"), path_, osError());
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    // Cuts off the part never filled, which is uninitialized memory.
    buffer.truncate(filled);
    return buffer;
}

void RandomAccessFile::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

qint64 RandomAccessFile::fileLength(const QString& path)
{
    QFileInfo info(path);
    // QFileInfo gives size 0 for a missing file, so absence has to become an error first.
    if (!info.exists()) {
        throw FileSystemError(QStringLiteral("Cannot get length of file"), path,
                              QStringLiteral("No such file or directory, errno = 2"));
    }
    return info.size();
}

QDateTime RandomAccessFile::lastModified(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists()) {
        throw FileSystemError(QStringLiteral("Cannot get modification time of file"), path,
                              QStringLiteral("No such file or directory, errno = 2"));
    }
    return info.lastModified();
}
