// Imports from a mount: the chosen remote files come down into a temporary folder, one at
// a time and cancellable, and go on to the import of picked files.
#include "app/page_controller/book_room_page_controller.h"

#include "app/generated/l10n.h"
#include "app/service/cloud/cloud_interface.h"
#include "app/service/import_log_service.h"
#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <exception>

namespace {

// The counter is one-based, so callers pass k + 1. The heading ends in a line break, which puts
// the percentage or byte counts on a line of their own below the name.
QString cloudImportHeading(int index, int count, const QString& name)
{
    return S::texts().downloadingFiles() + QStringLiteral(" （") + QString::number(index) + QLatin1Char('/') +
           QString::number(count) + QStringLiteral("）\n") + name + QLatin1Char('\n');
}

// Shown until the transfer makes its first progress report.
QString cloudImportStartText(int index, int count, const QString& name)
{
    return cloudImportHeading(index, count, name) + QStringLiteral("0%");
}

QString cloudImportProgressText(int index, int count, const QString& name, qint64 done, qint64 total)
{
    QString text = cloudImportHeading(index, count, name);
    // Guards the division: a total of zero or less gives byte counts alone. With 512 of 2048 bytes
    // the text is "512 B / 2.0 KB  25%". The percentage is rounded, so 999 of 1000 bytes already
    // reads "100%".
    if (total >= 1) {
        const double percent = double(done) / double(total) * 100.0;
        text += BookRoomPageController::formatCloudBytes(done) + QStringLiteral(" / ") +
                BookRoomPageController::formatCloudBytes(total) + QStringLiteral("  ") +
                QString::number(percent, 'f', 0) + QLatin1Char('%');
    } else {
        const QString received = BookRoomPageController::formatCloudBytes(done);
        text += received + QStringLiteral("  ") + received;
    }
    return text;
}

} // namespace

// A cloud run deletes this whole folder both before and after its work, so nothing that must last
// may be stored here.
QString BookRoomPageController::cloudTempDir()
{
    return AppPaths::documentsDir() + QStringLiteral("/cloud_import_temp");
}

// The result is a single path component, usable below a numbered download folder. "a:b?.epub"
// becomes "a_b_.epub"; an empty name with the path "/x/b.epub" gives "b.epub", and a path ending
// in "/" leaves nothing, so "_" is used.
QString BookRoomPageController::cloudSafeName(const CloudFileInfo& file)
{
    QString name = file.name;
    if (name.isEmpty()) {
        name = file.path.section(QLatin1Char('/'), -1);
    }
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) {
        name.replace(c, QLatin1Char('_'));
    }
    // "." and ".." would name the folder itself or its parent.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        name = QStringLiteral("_");
    }
    return name;
}

// Units step by 1024 and the unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575,
// one byte short of a megabyte, gives "1024.0 KB".
QString BookRoomPageController::formatCloudBytes(qint64 bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < 1048576) {
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    if (bytes < 1073741824) {
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    }
    return QString::number(double(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

void BookRoomPageController::cancelCloudDownload()
{
    // Set before the token is cancelled, so that a download failing because of the cancel is
    // already seen as cancelled and not logged as a failure. The token exists only while
    // downloadCloudFiles runs; the flag stays set afterwards, until the next download clears it.
    cloudDownloadCancelled_ = true;
    if (cloudCancelToken_) {
        cloudCancelToken_->cancel();
    }
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importNovelFromCloud(
    std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files, std::optional<BookImportOptions> options)
{
    co_return co_await runCloudImport(std::move(cloud), std::move(files), std::move(options), false);
}

QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::importComicFromCloud(
    std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files, std::optional<BookImportOptions> options)
{
    co_return co_await runCloudImport(std::move(cloud), std::move(files), std::move(options), true);
}

// Downloads everything first, then hands the local paths to the run for picked files. The
// temporary folder and the cancel state are shared by all cloud runs, so one must end before
// another starts.
QCoro::Task<BookRoomPageController::ImportResult> BookRoomPageController::runCloudImport(
    std::shared_ptr<CloudInterface> cloud, QList<CloudFileInfo> files, std::optional<BookImportOptions> options,
    bool comics)
{
    QPointer<BookRoomPageController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    const int count = int(files.size());
    cloudDownloadFailures_.clear();
    main->loadingUpdate(S::texts().downloading(), S::texts().downloadingFiles());
    const QString folder = cloudTempDir();
    QDir(folder).removeRecursively(); // a run cut short leaves its folder behind
    QDir().mkpath(folder);
    std::exception_ptr failure;
    // The answer when no file came down, since the import is then skipped.
    ImportResult result{count, 0, 0};
    try {
        const QStringList downloaded = co_await downloadCloudFiles(cloud, files, folder);
        // The controller may be destroyed while the download is awaited, so this comes before any
        // member is read.
        if (!self) {
            QDir(folder).removeRecursively();
            co_return ImportResult{0};
        }
        if (cloudDownloadCancelled_) {
            main->loadingEnd();
            QDir(folder).removeRecursively();
            co_return ImportResult{0};
        }
        main->loadingUpdate(S::texts().importing(), S::texts().preparingImport());
        if (!downloaded.isEmpty()) {
            ImportResult imported;
            if (comics) {
                imported = co_await importComicFiles(downloaded, options);
            } else {
                imported = co_await importNovelFiles(downloaded, options);
            }
            if (imported.size() >= 3) {
                // The inner run was given only the files that came down, so its first number is
                // replaced by the count of files chosen.
                result = ImportResult{count, imported[1], imported[2]};
            }
        }
    } catch (...) {
        // Kept rather than rethrown here, so that success and failure share the cleanup below
        // before the caller sees the error.
        failure = std::current_exception();
    }
    QDir(folder).removeRecursively();
    main->loadingEnd();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return result;
}

QCoro::Task<QStringList> BookRoomPageController::downloadCloudFiles(std::shared_ptr<CloudInterface> cloud,
                                                                    QList<CloudFileInfo> files, QString folder)
{
    QPointer<BookRoomPageController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    const CancelToken token;
    cloudCancelToken_ = token;
    // Clears a cancel left from an earlier run, which would otherwise end the loop before its
    // first file.
    cloudDownloadCancelled_ = false;
    QStringList downloaded;
    const int count = int(files.size());
    // `self` is tested before the flag because the flag is a member and the controller may have
    // gone during the last await.
    for (int k = 0; k < count && self && !cloudDownloadCancelled_; ++k) {
        const CloudFileInfo file = files[k];
        const QString name = cloudSafeName(file);
        // A folder for each position keeps equal names apart: two files called "book.epub" land in
        // "0/book.epub" and "1/book.epub".
        const QString directory = folder + QLatin1Char('/') + QString::number(k);
        const QString target = directory + QLatin1Char('/') + name;
        // Written under another name first: a download cut short never reaches the import.
        const QString partial = target + QStringLiteral(".part");
        MainController::LoadingOptions loading;
        loading.cancelText = S::texts().cancel();
        loading.onCancel = [self]() {
            if (self) {
                self->cancelCloudDownload();
            }
        };
        main->loadingUpdate(S::texts().downloading(), cloudImportStartText(k + 1, count, name), loading);
        QDir().mkpath(directory);
        std::exception_ptr error;
        try {
            const CloudInterface::Progress progress = [self, main, k, count, name, loading](qint64 done, qint64 total) {
                // A report arriving after a cancel must not put the download text back on the
                // overlay.
                if (self && !self->cloudDownloadCancelled_) {
                    main->loadingUpdate(S::texts().downloading(), cloudImportProgressText(k + 1, count, name, done, total),
                                        loading);
                }
            };
            co_await cloud->downloadFile(file.path, partial, token, progress);
            if (!QFile::exists(partial)) {
                throw StateError(QStringLiteral("The server sent no file"));
            }
            if (!QFile::rename(partial, target)) {
                throw StateError(QStringLiteral("The downloaded file could not be kept"));
            }
            // A file that finishes just as the user cancels is not handed on.
            if (self && !cloudDownloadCancelled_) {
                downloaded.append(target);
            }
        } catch (...) {
            // The language forbids co_await inside a catch block, so the error is carried out to
            // where the log can be awaited.
            error = std::current_exception();
        }
        if (error) {
            QFile::remove(partial);
            // An error after a cancel ends the loop without being recorded; any other is listed
            // and logged, and the next file is tried.
            if (!self || cloudDownloadCancelled_) {
                break;
            }
            cloudDownloadFailures_.append(name);
            const QString reason = QStringLiteral("Download failed: ") + errorText(error);
            co_await ImportLogService::instance().addLog(name, reason);
        }
    }
    if (self) {
        // A later cancel then finds no token of a finished download.
        cloudCancelToken_.reset();
    }
    co_return downloaded;
}
