#pragma once

#include "platform/cancel_token.h"
#include "reader_core/src/zip/zip_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

// One folder of an archive's page tree: its path ("" at the root, "a/b" without a
// trailing slash) and its image entries in page order.
struct StreamArchiveFolder {
    QString path;
    QList<ZipEntry> images;
};

// What the remote comic readers ask of an archive on a server, ZIP or RAR alike. Entry
// names come from the server: they are shown, never used to build a local path.
// A reader lives until its calls have ended; it is used on one thread.
class StreamArchiveReader {
public:
    virtual ~StreamArchiveReader() = default;

    // In archive order.
    virtual QCoro::Task<QList<ZipEntry>> getEntries() = 0;
    // None when the entry cannot be read or checked.
    virtual QCoro::Task<std::optional<QByteArray>> readEntry(ZipEntry entry, bool rethrowDecodeErrors = false) = 0;
    // The same read, stopped also by its own token (one page of many); a reader whose reads
    // cannot be stopped alone reads as readEntry does.
    virtual QCoro::Task<std::optional<QByteArray>> readEntryUnder(ZipEntry entry, CancelToken token)
    {
        (void)token;
        return readEntry(std::move(entry));
    }
    // One result per entry, in the same order.
    virtual QCoro::Task<QList<std::optional<QByteArray>>> readEntries(QList<ZipEntry> entries) = 0;
    // A different password forgets the one that worked before.
    virtual void setPassword(std::optional<QString> password) = 0;

    // The image pages, in natural name order: no folders, no nested archives.
    QCoro::Task<QList<ZipEntry>> getImageEntries();
    // The image pages by folder, folders in the order of their first page.
    QCoro::Task<QList<StreamArchiveFolder>> getDirectoryTree();
    QCoro::Task<std::optional<QString>> readEntryAsString(ZipEntry entry, bool rethrowDecodeErrors = false);

    static QList<ZipEntry> imageEntriesOf(const QList<ZipEntry>& entries);
    static QList<StreamArchiveFolder> directoryTreeOf(const QList<ZipEntry>& images);
    // ".zip", ".epub", ".cbz", ".rar", ".cbr" or ".7z", any case.
    static bool isNestedArchive(const QString& name);

    // Why the last read from the server failed (readEntry answers none then), so a page
    // can say why it is missing; taken once.
    std::exception_ptr takeReadFailure() { return std::exchange(readFailure_, nullptr); }
    // The archive's own records disagree about what it holds (its listing was cut short).
    bool listingDamaged() const { return listingDamaged_; }

protected:
    std::exception_ptr readFailure_;
    bool listingDamaged_ = false;
};
