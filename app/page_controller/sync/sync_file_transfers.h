#pragma once

#include "app/model/book.h"
#include "app/model/stream_book.h"
#include "app/page_controller/sync/sync_run_result.h"
#include "app/service/cloud/cloud_file_info.h"
#include "platform/serial_chain.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class SyncServiceController;

// The file side of sync: the books, covers and fonts of this device go up to the server,
// covers come down for the merges, and comics travel packed into one ZIP. Every transfer
// runs on the controller's backend with its cancel token and reports to its progress
// board; the controller owns one, so that one comic is packed at a time.
class SyncFileTransfers {
public:
    explicit SyncFileTransfers(SyncServiceController& sync) : sync_(sync) {}

    // The run's file stage: every "local" book, then every font. A book that fails stays
    // "local" and is listed, and the others go on; a font that fails ends the stage, as
    // does a cancellation.
    QCoro::Task<QList<SyncItemFailure>> syncFile();
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // The names the server's cover folder held when a stage began; none when it was not
    // listed, and then each cover missing here is asked about on its own.
    using CoverNames = std::shared_ptr<const QSet<QString>>;
    QCoro::Task<> syncBook(Book book, int itemIndex, int itemCount, QString taskKey, CoverNames serverCovers = {});
    QCoro::Task<> packageBook(qint64 bookId, Progress onProgress);
    // The book's cover and its backup under its md5; a cover missing here is removed there,
    // when `serverCovers` (if given) has it: one put there after that listing is another
    // device's, and stays.
    QCoro::Task<> uploadCover(qint64 bookId, QString md5, QString name, int itemIndex, int itemCount, double overallStart = 0.0,
                              double overallWeight = 1.0, std::optional<QString> taskKey = std::nullopt,
                              CoverNames serverCovers = {});
    QCoro::Task<> downloadCover(QString md5, qint64 bookId, QString label, int itemIndex, int itemCount,
                                std::optional<QString> taskKey = std::nullopt);
    void deleteCover(qint64 bookId);
    void deleteBookFile(qint64 bookId, const QString& type);
    QCoro::Task<> syncFont(QString fileId, QString taskKey);
    // Uploads under a staging name and publishes it, so no partial file has the final name.
    // The staging name is cleared after a failure; a publication moves it away itself.
    QCoro::Task<> uploadStaged(QString remotePath, QString localPath, Progress onProgress);
    QCoro::Task<> deleteCloudFileIfExists(QString remotePath);
    // The server's record of the file; none when it is not there.
    QCoro::Task<std::optional<CloudFileInfo>> remoteFileInfo(QString remotePath);

    // The custom covers of stream books in the snapshot the run publishes, uploaded; the
    // rows come back for `unusedMountedCovers`.
    QCoro::Task<QList<StreamBook>> uploadMountedCovers(QString snapshotPath);
    // The server's custom covers ("stream_KEY_HASH.jpg") that none of the rows uses.
    QCoro::Task<QStringList> unusedMountedCovers(QList<StreamBook> rows);

    // The progress of one upload on its item of the board. A try that starts again from 0
    // after it had sent something is a retry: the label says which, "Retrying (2 of 3)",
    // rather than stand still at the last try's figure.
    Progress uploadProgressFor(QString taskKey, QString label, double start, double weight);

private:
    QCoro::Task<> syncBookItem(Book book, int index, int count, CoverNames serverCovers, QList<SyncItemFailure>* failures);
    // The cover folder's names, listed once when enough books of `books` lack a cover
    // file here; none when few do (each is asked about) or the listing failed.
    QCoro::Task<CoverNames> listServerCovers(QList<Book> books);

    SyncServiceController& sync_;
    SerialChain packageSemaphore_; // one comic packed at a time
};
