#pragma once

#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/rar_entry.h"
#include "app/service/archive/rar_entry_decoder.h"
#include "app/service/archive/rar_table_of_contents.h"
#include "platform/worker_thread.h"

#include <QVariantList>

#include <exception>
#include <memory>
#include <optional>

class ArchiveOutputFolder;

namespace detail {

// The worker side of RarArchiveReader: one long-lived thread that serves "open", "read" and
// "extract" one at a time, and asks its owner for byte ranges when the archive is remote.
//
// In:  [id, command, argument, archive path or none, archive length]
// Out: ["ready"], ["range", offset, count, reply port], ["progress", done, total],
//      ["indexProgress", percent], ["result", id, value], ["error", id, exception]
class RarWorker {
public:
    // The worker thread's entry function.
    static void run(WorkerPort& port, WorkerMessage firstMessage);

    static constexpr auto linkOrEscapeMessage = "Archive links or paths outside the extraction directory";

private:
    explicit RarWorker(WorkerPort& port);

    void serve();
    QVariant handle(const QString& command, const QVariantList& request);
    QList<RarEntry> open(const std::optional<QString>& password, const std::optional<QString>& path, qint64 length);
    QByteArray read(const QVariant& index);
    void extract(const QString& destination);
    void writeFile(int index, ArchiveOutputFolder& output, const QString& name);

    bool stopRequested() const { return port_.isStopRequested(); }
    void throwIfStopped() const;
    QByteArray fetchRange(qint64 offset, qint64 size);
    std::exception_ptr mapped(std::exception_ptr error) const;

    struct Opened {
        RarTableOfContents toc;
        QList<RarEntry> entries;
        std::unique_ptr<RarEntryDecoder> decoder;
    };

    WorkerPort& port_;
    std::optional<RarCachedSource> source_;
    std::unique_ptr<Opened> opened_;
    bool quickOpenRead_ = false;
    QString password_; // "" when none
};

// The entry name with "/" separators and without a drive, empty, "." or ".." segments.
QString rarEntryName(const QString& storedName);

} // namespace detail
