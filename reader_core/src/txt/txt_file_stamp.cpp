/*
 * Takes a file's length and modification time from a single `stat` call, and turns a failure into
 * an exception carrying the path and the system's error text.
 */
#include "reader_core/src/txt/txt_file_stamp.h"

#include "platform/file_system_error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

TxtFileStamp TxtFileStamp::of(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        throw FileSystemError(QStringLiteral("Cannot get file status"), path,
                              QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(", errno = ")
                                  + QString::number(errno));
    }
    // Nanoseconds are cut, not rounded: 1 s and 2,900 ns give 1,000,002.
    return {static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000 + static_cast<qint64>(info.st_mtim.tv_nsec / 1000)};
}
