#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Positioned reads of a file without a shared seek position, so one open file can serve
// several readers. Failures are FileSystemError.
class RandomAccessFile {
public:
    static RandomAccessFile open(const QString& path);

    RandomAccessFile(RandomAccessFile&& other) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;
    ~RandomAccessFile();

    const QString& path() const { return path_; }
    qint64 length() const;
    // Up to count bytes from offset; fewer only at the end of the file.
    QByteArray read(qint64 offset, qint64 count) const;
    bool isOpen() const { return fd_ >= 0; }
    // Later calls do nothing.
    void close();

    static qint64 fileLength(const QString& path);
    static QDateTime lastModified(const QString& path);

private:
    RandomAccessFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    QString path_;
};
