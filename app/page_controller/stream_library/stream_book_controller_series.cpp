// Book-server series: where the stream library stands in the server's virtual tree, the
// order of a library's series, the books of one series, the listing filters and the
// reading progress a server hears of in percent or as marks.
#include "app/page_controller/stream_library/stream_book_controller.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/archive/natural_sort.h"
#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "app/service/cloud/book_server_service.h"
#include "app/service/cloud/kavita_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

// The path is normalised before the test, so differently written paths are judged alike. A normal
// path of "/series/42" yields "42"; one that doesn't start with "/series/" yields an empty string,
// which callers must read as "not a series".
QString StreamBookController::komgaSeriesIdFromPath(const QString& path)
{
    const QString normal = normalizeKomgaVirtualPath(path);
    static const QString prefix = QStringLiteral("/series/");
    return normal.startsWith(prefix) ? normal.mid(prefix.size()) : QString();
}

bool StreamBookController::isKomgaFollowCloudLibrary(const CloudMount& mount)
{
    return mount.isBookServer() && mount.libraryType == QLatin1String("server");
}

// The title the server gave wins over the entry's own title, and the bare name is the last resort.
// The name is returned unchecked, so the result is empty when all three are.
QString StreamBookController::komgaEntryTitle(const CloudFileInfo& entry)
{
    if (!entry.serverTitle.isEmpty()) {
        return entry.serverTitle;
    }
    return !entry.title.isEmpty() ? entry.title : entry.name;
}


// An empty subSeriesId is handed on as it is, both to the member query and to the dissolve that
// follows the deletions.
QCoro::Task<> StreamBookController::deleteSubSeriesAndBooks(qint64 seriesId, std::optional<qint64> subSeriesId)
{
    co_await deleteSeriesBooks(seriesId, true, subSeriesId);
}

// Deletes the files one at a time and drops the series or sub-series afterwards, so the grouping
// outlives a run that fails halfway and can be deleted again.
QCoro::Task<> StreamBookController::deleteSeriesBooks(qint64 seriesId, bool subSeriesOnly, std::optional<qint64> subSeriesId)
{
    if (!canDeleteMountedFiles()) {
        throw StateError(QStringLiteral("Current mount does not support file deletion"));
    }
    // The controller may be destroyed while a deletion is awaited. The guard is tested after such
    // waits and before members are used again.
    QPointer<StreamBookController> self(this);
    SqlRows rows;
    if (subSeriesOnly) {
        rows = co_await SubSeriesOperations::querySubSeriesMembers(seriesId, subSeriesId, true);
    } else {
        rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamSeriesBooks(seriesId);
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    const S& texts = S::texts();
    if (main) {
        main->loadingUpdate(texts.deleting(), texts.preparingDeletion());
    }
    // Any failure is held here until the loading display has been ended, then rethrown to the
    // caller.
    std::exception_ptr failure;
    try {
        const int count = int(rows.size());
        for (int i = 0; i < count && self; ++i) {
            if (main) {
                // The counter starts at one: with 12 rows, the first pass shows 1/12.
                main->loadingUpdate(texts.deleting(), texts.deletingBooks() + QStringLiteral(" （") + QString::number(i + 1) +
                                                          QLatin1Char('/') + QString::number(count) + QStringLiteral("）"));
            }
            const StreamBook book = StreamBook::fromMap(rows[i]);
            // A local folder's book whose file is gone is forgotten by the look-up itself.
            const std::optional<CloudFileInfo> entry = co_await resolveStreamFileInfo(book);
            // A book that resolves to no entry is skipped and doesn't count as a failure, so the
            // series can still be removed.
            if (!self || !entry) {
                continue;
            }
            const std::optional<StreamBook> stored = book;
            const bool deleted = co_await deleteMountedBookFile(stored, *entry);
            // The first refused deletion ends the loop. Books deleted before it stay deleted,
            // while the grouping and the file list are left as they were.
            if (!deleted) {
                throw FileSystemError(QStringLiteral("Failed to delete series book"), entry->path);
            }
        }
        if (self) {
            if (subSeriesOnly) {
                co_await SubSeriesOperations::dissolveSubSeries(seriesId, subSeriesId, true, true);
            } else {
                co_await DatabaseControllerStreamLibraryOperations::deleteStreamSeries(seriesId);
            }
        }
        if (self) {
            co_await refreshFileList();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (main) {
        main->loadingEnd();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
