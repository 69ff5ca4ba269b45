#include "app/user_page/book_info_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_info_page_controller.h"
#include "app/page_controller/book_notes_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_book_controller.h"
#include "app/page_controller/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/service/book_info_stream_services.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/service/theme_color_service.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/serise.h"
#include "app/user_page/book_info_page_layout.h"
#include "app/user_widget/book_detail_content.h"
#include "app/user_widget/book_detail_scroll_view.h"
#include "app/user_widget/book_detail_style.h"
#include "app/user_widget/book_note_card.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "app/user_widget/small_widget/book_info_data.h"
#include "platform/async_timers.h"
#include "app/ui/library/series_book_info_pager.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// A remote book on the details page: its colour, open modes, streaming read and cached copy.

namespace {

bool hasStreamColour(const StreamBook& row)
{
    return row.themeColor != QLatin1String("null");
}

QCoro::Task<std::optional<StreamBook>> rereadStreamRow(BookInfoStreamServices* services, QString uniqueId)
{
    const QList<QVariantMap> rows = co_await services->queryStreamBookByUniqueId(uniqueId);
    std::optional<StreamBook> found;
    if (!rows.isEmpty()) {
        found = StreamBook::fromMap(rows.first());
    }
    co_return found;
}

// The colour of a cover file; empty when it cannot be read.
QCoro::Task<QString> coverThemeColour(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return QString();
    }
    const QByteArray bytes = file.read(64LL * 1024 * 1024);
    const QString colour = co_await ThemeColorService::extractThemeColor(bytes);
    co_return colour;
}

// The sync calls report their own failures; only their outcome is left.

} // namespace

QCoro::Task<> BookInfoPage::refreshStreamBookCacheState()
{
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (!canManageStreamCache() || !pageStreamBook_ || !services) {
        co_return;
    }
    streamCached_ = services->cachedFilePath(pageStreamBook_->uniqueId, pageStreamBook_->type).has_value();
    rebuild();
}

QCoro::Task<> BookInfoPage::extractThemeColorIfNeeded()
{
    if (!pageStreamBook_) {
        co_return;
    }
    co_await ensureStreamThemeColor(*pageStreamBook_);
}

QCoro::Task<StreamBook> BookInfoPage::ensureStreamThemeColor(StreamBook row)
{
    QPointer<BookInfoPage> self(this);
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (hasStreamColour(row)) {
        if (!streamThemeColor_) {
            streamThemeColor_ = QColor::fromRgba(row.themeColorValue());
            rebuild();
        }
        co_return row;
    }
    if (!services) {
        co_return row;
    }
    if (streamThemeColor_) {
        std::optional<StreamBook> found = services->getCachedMetadata(row.uniqueId);
        if (!found || !hasStreamColour(*found)) {
            found = co_await rereadStreamRow(services, row.uniqueId);
        }
        StreamBook answer = found && hasStreamColour(*found) ? *found : row;
        co_return answer;
    }
    std::optional<QString> cover = streamCoverPath_ ? streamCoverPath_ : input_.coverPath;
    if (!cover) {
        cover = services->refreshCoverPath(row.uniqueId);
    }
    if (!cover || !QFileInfo::exists(*cover)) {
        co_return row;
    }
    std::optional<quint32> value;
    QString colour;
    try {
        colour = co_await coverThemeColour(*cover);
    } catch (const std::exception&) {
        // The file-type colour stays.
        co_return row;
    }
    if (!self || colour.isEmpty() || colour == ThemeColorService::fallbackColor) {
        // The grey default is never stored.
        co_return row;
    }
    bool ok = false;
    value = colour.mid(2).toUInt(&ok, 16);
    if (!ok) {
        co_return row;
    }
    std::optional<qint64> id = row.streamBookId;
    if (!id) {
        const std::optional<StreamBook> again = co_await rereadStreamRow(services, row.uniqueId);
        id = again ? again->streamBookId : std::nullopt;
    }
    if (id) {
        QVariantMap values;
        values.insert(QStringLiteral("themeColor"), colour);
        co_await services->updateStreamBook(*id, values);
    }
    services->updateCachedThemeColor(row.uniqueId, colour);
    if (self) {
        streamThemeColor_ = QColor::fromRgba(*value);
        rebuild();
    }
    std::optional<StreamBook> found = services->getCachedMetadata(row.uniqueId);
    if (!found || !hasStreamColour(*found)) {
        found = co_await rereadStreamRow(services, row.uniqueId);
    }
    StreamBook answer = found ? *found : row;
    co_return answer;
}

QString BookInfoPage::openModeName(const QString& mode)
{
    if (mode == QLatin1String("comic")) {
        return S::texts().comicMode();
    }
    if (mode == QLatin1String("pdf")) {
        return QStringLiteral("PDF");
    }
    return S::texts().novelMode();
}

void BookInfoPage::selectOpenMode(const QString& mode)
{
    if (!availableModes_.contains(mode)) {
        return;
    }
    selectedOpenMode_ = mode;
    modeChosen_ = true;
    rebuild();
}

QString BookInfoPage::streamLoadingButtonText(qint64 received, qint64 total)
{
    const std::optional<double> value = buttonProgressValue(received, total);
    if (!value) {
        return S::texts().loading();
    }
    return QString::number(std::lround(*value * 100)) + QLatin1Char('%');
}

void BookInfoPage::setStreamProgress(qint64 received, qint64 total)
{
    const QString before = streamLoadingButtonText(received_, total_);
    received_ = std::max<qint64>(0, received);
    total_ = std::max<qint64>(0, total);
    // Transfers report every chunk; the page is rebuilt only when the percentage moves.
    if (streamLoadingButtonText(received_, total_) != before) {
        rebuild();
    }
}

QCoro::Task<> BookInfoPage::handleStreamBookNotFound(StreamBook row)
{
    QPointer<BookInfoPage> self(this);
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (services && !row.uniqueId.isEmpty()) {
        co_await services->forgetMissingStreamBook(row);
    }
    showDefaultToast(S::texts().bookNotExist());
    if (self) {
        closeSheet();
    }
}

QCoro::Task<> BookInfoPage::startStreamRead()
{
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (!isStream() || streamLoading_ || caching_) {
        co_return;
    }
    if (!services) {
        showErrorDialog(S::texts().cloudNotConnected());
        co_return;
    }
    QPointer<BookInfoPage> self(this);
    QString mode = selectedOpenMode_;
    // A server-followed library opens in the file's own mode until the user picks one.
    if (!modeChosen_ && isBookServer()) {
        const QString own = services->defaultOpenModeForStreamFile(*input_.remoteFile, input_.mount, pageStreamBook_);
        if (availableModes_.contains(own)) {
            mode = own;
        }
    }
    streamLoading_ = true;
    loadCancelled_ = false;
    received_ = 0;
    total_ = 0;
    const CancelToken token;
    streamCancel_ = token;
    rebuild();
    const QPointer<QWidget> host = input_.host ? input_.host : QPointer<QWidget>(window());
    const BookInfoStreamServices::TransferProgress progress = [self](qint64 received, qint64 total) {
        if (self) {
            self->setStreamProgress(received, total);
        }
    };
    const std::optional<StreamBook> row = pageStreamBook_;
    std::optional<QString> failure;
    bool missing = false;
    bool opened = false;
    try {
        QCoro::Task<bool> connecting = services->ensureMountConnected(input_.mount);
        const bool connected = co_await std::move(connecting);
        if (!connected) {
            failure = S::texts().cloudNotConnected();
        } else if (self && !token.isCancelled()) {
            co_await services->startStreamRead(host, *input_.remoteFile, input_.mount, row, mode, token, progress);
            opened = !token.isCancelled();
        }
    } catch (const CancelledError&) {
    } catch (const StreamFileNotFoundError&) {
        missing = true;
    } catch (const std::exception& error) {
        failure = S::texts().loadFailed() + QStringLiteral(": ") + errorText(error);
    }
    if (!self) {
        co_return;
    }
    streamLoading_ = false;
    streamCancel_.reset();
    if (missing) {
        rebuild();
        co_await handleStreamBookNotFound(row.value_or(StreamBook{}));
        co_return;
    }
    if (failure) {
        showErrorDialog(*failure);
    }
    if (opened) {
        closeSheet();
        co_return;
    }
    rebuild();
}

void BookInfoPage::resetCachingState()
{
    caching_ = false;
    cacheCancel_.reset();
    rebuild();
}

QCoro::Task<> BookInfoPage::downloadStreamBookCache()
{
    if (caching_ || !canManageStreamCache()) {
        co_return;
    }
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    QPointer<BookInfoPage> self(this);
    caching_ = true;
    received_ = 0;
    total_ = 0;
    const CancelToken token;
    cacheCancel_ = token;
    rebuild();
    bool connected = false;
    if (services) {
        QCoro::Task<bool> connecting = services->ensureMountConnected(input_.mount);
        connected = co_await std::move(connecting);
    }
    if (!self) {
        co_return;
    }
    if (token.isCancelled()) {
        resetCachingState();
        co_return;
    }
    if (!connected) {
        showErrorDialog(S::texts().cloudNotConnected());
        resetCachingState();
        co_return;
    }
    std::optional<StreamBook> row = pageStreamBook_;
    std::optional<QString> failure;
    bool missing = false;
    bool done = false;
    try {
        if (!row) {
            row = co_await services->ensureStreamBook(*input_.remoteFile, input_.mount, selectedOpenMode_);
        }
        if (!self) {
            co_return;
        }
        if (!row) {
            failure = S::texts().loadFailed() + QStringLiteral(": ") + S::texts().saveFail();
        } else {
            const BookInfoStreamServices::TransferProgress progress = [self](qint64 received, qint64 total) {
                if (self) {
                    self->setStreamProgress(received, total);
                }
            };
            co_await services->downloadAndCache(*row, token, progress);
            done = !token.isCancelled();
        }
    } catch (const CancelledError&) {
    } catch (const StreamFileNotFoundError&) {
        missing = true;
    } catch (const std::exception& error) {
        failure = S::texts().loadFailed() + QStringLiteral(": ") + errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (row && !pageStreamBook_) {
        pageStreamBook_ = row;
    }
    if (missing) {
        co_await handleStreamBookNotFound(row.value_or(StreamBook{}));
        if (self) {
            resetCachingState();
        }
        co_return;
    }
    if (failure) {
        showErrorDialog(*failure);
    }
    if (done) {
        streamCached_ = true;
        showDefaultToast(S::texts().downloadFinish());
    }
    resetCachingState();
}

QCoro::Task<> BookInfoPage::confirmDeleteStreamBookCache()
{
    QPointer<BookInfoPage> self(this);
    co_await showTarvoDefaultDialog(window(), S::texts().deleteLocalFile(), S::texts().deleteLocalFileHint(), [self]() {
        if (self) {
            launchShown(self->deleteStreamBookCache(), QStringLiteral("delete stream cache"));
        }
    });
}

QCoro::Task<> BookInfoPage::deleteStreamBookCache()
{
    if (caching_ || !canManageStreamCache() || !pageStreamBook_) {
        co_return;
    }
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (!services) {
        showErrorDialog(S::texts().cloudNotConnected());
        co_return;
    }
    QPointer<BookInfoPage> self(this);
    caching_ = true;
    received_ = 0;
    total_ = 0;
    rebuild();
    std::optional<QString> failure;
    try {
        co_await services->deleteCachedFile(pageStreamBook_->uniqueId);
        if (self) {
            streamCached_ = false;
        }
    } catch (const std::exception& error) {
        failure = S::texts().loadFailed() + QStringLiteral(": ") + errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        showErrorDialog(*failure);
    }
    caching_ = false;
    rebuild();
}
