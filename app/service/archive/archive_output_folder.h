#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class ArchiveOutputFile;

// The folder an extraction writes into. Every folder below it is created and entered one
// segment at a time relative to the folder before (mkdirat, then openat with O_NOFOLLOW), so
// a link already standing in the destination, or planted by an earlier entry, can never
// carry a folder or a file outside it. Used on one thread.
class ArchiveOutputFolder {
public:
    // Creates the destination with its parents; FileSystemError when that fails.
    explicit ArchiveOutputFolder(const QString& destination);
    ~ArchiveOutputFolder();
    ArchiveOutputFolder(const ArchiveOutputFolder&) = delete;
    ArchiveOutputFolder& operator=(const ArchiveOutputFolder&) = delete;

    // Bytes an unprivileged writer may still put on the destination's file system.
    qint64 freeBytes() const;
    // The canonical destination.
    const QString& root() const { return root_; }
    // "/"-separated names below the root: empty and "." segments drop out; "..", NUL or a
    // name that leaves nothing give OutsideDestinationError.
    static QStringList segmentsOf(const QString& relativePath);
    // Creates the folder with its missing parents. OutsideDestinationError when a segment
    // exists as a link or a file, FileSystemError when the file system refuses.
    void makeFolder(const QString& relativePath);
    // A file written beside its target and renamed over it on commit; its folders are made
    // as by makeFolder.
    std::unique_ptr<ArchiveOutputFile> createFile(const QString& relativePath);

private:
    // An open descriptor of the folder `segments` names, created where missing.
    int openFolder(const QStringList& segments, qsizetype count);

    QString root_;
    int rootFd_ = -1;
    // The last parent folder opened, kept since entries usually come folder by folder.
    QStringList cachedSegments_;
    int cachedFd_ = -1;
    unsigned partCounter_ = 0;

    friend class ArchiveOutputFile;
};

// One extracted file in the making: a part file with a short name of its own, made with
// O_CREAT | O_EXCL | O_NOFOLLOW beside its target, so it can neither follow a link nor clobber
// an entry already written, and renamed over the target only once the entry is checked.
// Discarded when dropped without commit.
class ArchiveOutputFile {
public:
    ~ArchiveOutputFile();
    ArchiveOutputFile(const ArchiveOutputFile&) = delete;
    ArchiveOutputFile& operator=(const ArchiveOutputFile&) = delete;

    // Empties the part file to start the entry again.
    void restart();
    void write(const char* data, qsizetype size);
    // Renames the part over the target; a link standing there is replaced, never followed.
    void commit();
    // Drops the part file; the target is left as it was.
    void discard();
    const QString& path() const { return path_; }

private:
    ArchiveOutputFile(int folderFd, QString leaf, QString path, unsigned& counter);

    int folderFd_;
    QString leaf_;
    QString path_;
    QByteArray partName_;
    int fd_ = -1;

    friend class ArchiveOutputFolder;
};
