/*
 * Handles a remote book on the details page: it finds a theme colour, streams the book into the
 * reader, keeps or deletes a cached copy, and edits its information and cover. The longer
 * operations are coroutines on the page, which may be destroyed while they are suspended, so they
 * take a QPointer first and test it before touching members again. Streaming and downloading share
 * the received_ and total_ counters, and a streaming read does not start while streamLoading_ or
 * caching_ is set. Each of the two keeps its own cancel token, dropped when the work ends with the
 * page still present. Failures are turned into dialogs or toasts here, after which the page is
 * rebuilt from its members.
 */
#include "app/user_page/book_info_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_info_page_controller.h"
#include "app/page_controller/book_notes_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/service/book_info_stream_services.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/errors/cloud_http_error.h"
#include "app/service/archive/archive_error_message.h"
#include "app/service/launch_splash_coordinator.h"
#include "app/service/main_controller.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/service/theme_color_service.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_page_settings.h"
#include "app/user_page/edit_book_info_page.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/ui/library/mounted_book_menu.h"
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

// The text "null" stands for a row without a colour, so the test is on that string and not on
// emptiness.
bool hasStreamColour(const StreamBook& row)
{
    return row.themeColor != QLatin1String("null");
}

// Converts the first row found under the id; an empty result becomes nullopt, which lets the
// caller keep the row it already holds.
QCoro::Task<std::optional<StreamBook>> rereadStreamRow(BookInfoStreamServices* services, QString uniqueId)
{
    const QList<QVariantMap> rows = co_await services->queryStreamBookByUniqueId(uniqueId);
    std::optional<StreamBook> found;
    if (!rows.isEmpty()) {
        found = StreamBook::fromMap(rows.first());
    }
    co_return found;
}

// The sync calls report their own failures; only their outcome is left.

} // namespace

// When a guard fails, streamCached_ keeps its previous value instead of turning false. A cached
// copy is looked up by id and type together.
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
    // The row goes in by value, so pageStreamBook_ may be replaced while this is suspended. The
    // returned row is dropped because the page reads the colour from streamThemeColor_.
    co_await ensureStreamThemeColor(*pageStreamBook_);
}

// Returns a row that carries its colour where one can be had, and otherwise the row it was given.
// It tries the row itself, then a stored newer row if the page already has a colour, and last the
// cover image.
QCoro::Task<StreamBook> BookInfoPage::ensureStreamThemeColor(StreamBook row)
{
    QPointer<BookInfoPage> self(this);
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (hasStreamColour(row)) {
        // The rebuild happens only when the page had no colour yet, so repeated calls with a
        // coloured row cost nothing.
        if (!streamThemeColor_) {
            streamThemeColor_ = QColor::fromRgba(row.themeColorValue());
            rebuild();
        }
        co_return row;
    }
    if (!services) {
        co_return row;
    }
    // The page has a colour but this row does not, so the cover is not processed again. Cached
    // metadata is asked first and the query runs only if that has no colour either.
    if (streamThemeColor_) {
        std::optional<StreamBook> found = services->getCachedMetadata(row.uniqueId);
        if (!found || !hasStreamColour(*found)) {
            found = co_await rereadStreamRow(services, row.uniqueId);
        }
        StreamBook answer = found && hasStreamColour(*found) ? *found : row;
        co_return answer;
    }
    // The cover tracked by the page wins over the one it was opened with; refreshCoverPath is the
    // last resort. A path whose file is not on disk ends the attempt with the row unchanged.
    std::optional<QString> cover = streamCoverPath_ ? streamCoverPath_ : input_.coverPath;
    if (!cover) {
        cover = services->refreshCoverPath(row.uniqueId);
    }
    if (!cover || !QFileInfo::exists(*cover)) {
        co_return row;
    }
    const std::optional<QString> colour = co_await StreamBookOpenService::storeCoverThemeColor(row, *cover);
    // The services are looked up again because the installed instance may have changed during the
    // wait.
    services = BookInfoStreamServices::installed();
    if (!colour || !services) {
        co_return row;
    }
    if (self) {
        // Skips a two-character prefix and reads the rest as hexadecimal ARGB: 0xff336699 becomes
        // ff336699, that is alpha 255, red 51, green 102 and blue 153.
        streamThemeColor_ = QColor::fromRgba(colour->mid(2).toUInt(nullptr, 16));
        rebuild();
    }
    std::optional<StreamBook> found = services->getCachedMetadata(row.uniqueId);
    if (!found || !hasStreamColour(*found)) {
        found = co_await rereadStreamRow(services, row.uniqueId);
    }
    StreamBook answer = found ? *found : row;
    co_return answer;
}

// Any mode other than comic or pdf gets the novel label, including an empty or unknown one.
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

// A mode that is not offered for this book is ignored. modeChosen_ records that the mode was
// picked here, and startStreamRead passes it on next to the mode.
void BookInfoPage::selectOpenMode(const QString& mode)
{
    if (!availableModes_.contains(mode)) {
        return;
    }
    selectedOpenMode_ = mode;
    modeChosen_ = true;
    rebuild();
}

QString BookInfoPage::streamLoadingButtonText(qint64 received, qint64 total, const std::optional<QString>& label)
{
    return StreamBookOpenService::progressText(received, total, label);
}

// Also true when no load is running, because streamCancel_ is empty then. The answer therefore
// means "do not go on", not "the user pressed cancel".
bool BookInfoPage::streamLoadCancelled() const
{
    return loadCancelled_ || !streamCancel_ || streamCancel_->isCancelled();
}

// Negative amounts are stored as 0, so a total of -1 is kept as 0. Calling without a label clears
// the previous one.
void BookInfoPage::setStreamProgress(qint64 received, qint64 total, std::optional<QString> label)
{
    const QString before = streamLoadingButtonText(received_, total_, progressLabel_);
    received_ = std::max<qint64>(0, received);
    total_ = std::max<qint64>(0, total);
    progressLabel_ = std::move(label);
    // Transfers report every chunk; the page is rebuilt only when the text moves.
    if (streamLoadingButtonText(received_, total_, progressLabel_) != before) {
        rebuild();
    }
}

// Only signals the cancel: streamLoading_ stays set until startStreamRead resumes and clears it.
// loadCancelled_ makes a second press do nothing, so the toast appears once per load.
void BookInfoPage::cancelStreamLoading()
{
    if (!streamLoading_ || loadCancelled_) {
        return;
    }
    loadCancelled_ = true;
    if (streamCancel_) {
        streamCancel_->cancel();
    }
    showDefaultToast(S::texts().downloadCancelled());
    rebuild();
}

QCoro::Task<> BookInfoPage::handleStreamBookNotFound(StreamBook row)
{
    QPointer<BookInfoPage> self(this);
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    // With neither an id nor a remote path there is nothing to forget. The toast still appears,
    // and the page still closes if it exists.
    if (services && (!row.uniqueId.isEmpty() || !row.remotePath.isEmpty())) {
        co_await services->forgetMissingStreamBook(row);
    }
    showDefaultToast(S::texts().bookNotExist());
    if (self) {
        closeSheet();
    }
}

// Runs one streaming open from start to end. It resets the progress, copies the page's state into
// a request, and waits for the open service, which reports back through callbacks that test the
// page pointer first.
QCoro::Task<> BookInfoPage::startStreamRead(std::optional<QString> targetLocation)
{
    if (!isStream() || streamLoading_ || caching_) {
        co_return;
    }
    QPointer<BookInfoPage> self(this);
    streamLoading_ = true;
    loadCancelled_ = false;
    received_ = 0;
    total_ = 0;
    progressLabel_.reset();
    // The page stores a copy in streamCancel_ and the request carries another, so
    // cancelStreamLoading can reach the running open.
    const CancelToken token;
    streamCancel_ = token;
    rebuild();

    BookInfoStreamServices::OpenRequest request;
    request.host = input_.host ? input_.host : QPointer<QWidget>(window());
    request.documentsPath = input_.documentsPath;
    request.file = *input_.remoteFile;
    request.mount = input_.mount;
    request.row = pageStreamBook_;
    request.mode = selectedOpenMode_;
    request.modeChosen = modeChosen_;
    request.availableModes = availableModes_;
    request.coverPath = streamCoverPath_ ? streamCoverPath_ : input_.coverPath;
    request.currentStreamSeriesId = input_.currentStreamSeriesId;
    // A location passed to this call takes precedence over the one the page was opened with.
    request.targetLocation = targetLocation ? targetLocation : input_.targetLocation;
    request.replaceCurrentReader = input_.replaceCurrentReader;
    request.readerTransition = input_.readerTransition;
    request.restoreFolderContext = input_.restoreFolderContext;
    // An automatic open shows in the global overlay, a pressed one on the button.
    request.showsOverlay = input_.autoStartRead;
    request.bookName = input_.book.name;
    request.cancel = token;
    request.onProgress = [self](qint64 done, qint64 total, std::optional<QString> label) {
        if (self) {
            self->setStreamProgress(done, total, std::move(label));
        }
    };
    // A destroyed page counts as cancelled. That test has to come first, since the last one reads
    // a member through the pointer.
    request.cancelled = [self, token]() { return !self || token.isCancelled() || self->loadCancelled_; };
    // Takes over the mode that the open settled on, if the book offers it. modeChosen_ stays as it
    // was, so this does not count as a choice made on the page.
    request.modeResolved = [self](QString mode) {
        if (self && self->availableModes_.contains(mode)) {
            self->selectedOpenMode_ = mode;
            self->rebuild();
        }
    };
    request.closeDetails = [self]() {
        if (self) {
            // Handed over to the reader: closing the sheet cancels nothing.
            self->streamLoading_ = false;
            self->closeSheet();
        }
    };
    const StreamBookOpenService::OpenEnd end = co_await StreamBookOpenService::open(std::move(request));
    // The closeDetails callback may have closed the page during the open, so no member is read
    // before this test.
    if (!self) {
        co_return;
    }
    if (end == StreamBookOpenService::OpenEnd::missing) {
        // The book was forgotten: its details have nothing left to show.
        closeSheet();
    }
    // Runs for every end value while the page exists. A streamLoading_ left set would make the
    // next startStreamRead return at once.
    streamLoading_ = false;
    streamCancel_.reset();
    progressLabel_.reset();
    rebuild();
}

void BookInfoPage::resetCachingState()
{
    caching_ = false;
    cacheCancel_.reset();
    rebuild();
}

// Connects the mount, makes sure there is a row, transfers the file and then reports. Failures
// inside the try block are only recorded in locals, since co_await is not allowed in a catch
// handler and the not-found case has to wait for its cleanup.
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
    // Without services, connected stays false and the method ends at the dialog below, so the
    // later uses of services never see null.
    if (services) {
        QCoro::Task<bool> connecting = services->ensureMountConnected(input_.mount);
        connected = co_await std::move(connecting);
    }
    if (!self) {
        co_return;
    }
    // Tested before the connection result, so a cancelled attempt ends quietly instead of showing
    // a connection error.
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
        // A book opened without a row gets one here, created with the selected mode. If there is
        // still none, it is reported as a failed save and nothing is transferred.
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
            // The transfer may return normally after a cancel, so the token decides whether the
            // copy counts as finished.
            done = !token.isCancelled();
        }
    } catch (const CancelledError&) {
    } catch (const StreamFileNotFoundError&) {
        missing = true;
    } catch (const std::exception& error) {
        failure = S::texts().loadFailed() + QStringLiteral(": ") + userErrorText(error);
    }
    if (!self) {
        co_return;
    }
    // Kept even if the transfer failed or was cancelled, so that the next attempt starts with this
    // row instead of asking for one again.
    if (row && !pageStreamBook_) {
        pageStreamBook_ = row;
    }
    if (missing) {
        co_await handleStreamBookNotFound(row.value_or(StreamBook{}));
        // The handler closes the sheet, so the page has to be tested once more before its state is
        // reset.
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
            // The deletion starts as a task of its own from the dialog's callback, and only if the
            // page still exists at that moment.
            launchShown(self->deleteStreamBookCache(), QStringLiteral("delete stream cache"));
        }
    });
}

// Uses caching_ as its busy flag too, which keeps downloads and streaming from starting meanwhile.
// It sets no cancel token.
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
            // Reached only when the deletion did not throw; after a failure the book still counts
            // as cached.
            streamCached_ = false;
        }
    } catch (const std::exception& error) {
        failure = S::texts().loadFailed() + QStringLiteral(": ") + userErrorText(error);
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

QCoro::Task<> BookInfoPage::editStreamBookInformation()
{
    QPointer<BookInfoPage> self(this);
    QPointer<StreamBookController> stream = input_.stream;
    if (!stream || !pageStreamBook_) {
        co_return;
    }
    const StreamBook row = *pageStreamBook_;
    // Shared by the save action and this coroutine, because the saved row must still be readable
    // after the editor has closed.
    auto written = std::make_shared<std::optional<StreamBook>>();
    const std::function<EditBookInfoPage*()> make = [stream, row, written]() {
        EditBookInfoPage::SaveAction save = [stream, row, written](QString name, QString author, QString description) {
            // The lambda captures nothing and receives everything as parameters. Parameters are
            // copied into the coroutine frame, whereas captures would live in the closure, which
            // is gone once the call returns.
            return [](QPointer<StreamBookController> on, StreamBook book, QString n, QString a, QString d,
                      std::shared_ptr<std::optional<StreamBook>> out) -> QCoro::Task<bool> {
                std::optional<StreamBook> saved;
                try {
                    if (on) {
                        saved = co_await on->updateBookMetadata(book, n, a, d);
                    }
                } catch (const std::exception& error) {
                    debugLog(QStringLiteral("edit remote book"), errorText(error));
                }
                // Covers a vanished controller, an exception and an empty result alike: the toast
                // appears and false goes back to the editor.
                if (!saved) {
                    showDefaultToast(S::texts().saveFail());
                    co_return false;
                }
                *out = saved;
                co_return true;
            }(stream, row, name, author, description, written);
        };
        return new EditBookInfoPage(row.name, row.author, row.describe, save);
    };
    co_await LibrarySheetFrame::showUntil(this, S::texts().editInformation(), 0.7, make, &EditBookInfoPage::saved);
    // Stays empty when the sheet ended without a successful save, and the page then keeps its old
    // text.
    if (!self || !*written) {
        co_return;
    }
    const StreamBook saved = **written;
    self->pageStreamBook_ = saved;
    // The page holds these texts twice, in the row and in input_.book, so both have to follow the
    // saved row.
    self->input_.book.name = saved.name;
    self->input_.book.author = saved.author;
    self->input_.book.describe = saved.describe;
    self->rebuild();
}

QCoro::Task<> BookInfoPage::editStreamBookCover()
{
    QPointer<BookInfoPage> self(this);
    QPointer<StreamBookController> stream = input_.stream;
    if (!stream || !pageStreamBook_) {
        co_return;
    }
    // Copied before the wait, so the cover is looked up under the same id even if pageStreamBook_
    // changes meanwhile.
    const QString key = pageStreamBook_->uniqueId;
    const std::optional<QString> shown = streamCoverPath_ ? streamCoverPath_ : input_.coverPath;
    co_await MountedBookMenu::editCover(this, stream->library(), key, shown, stream->documentsPath());
    if (!self || !stream) {
        co_return;
    }
    // A cleared custom cover falls back to the fetched one, or to none.
    self->streamCoverPath_ = stream->getCoverPath(key);
    // Both members must change together. Readers fall back to input_.coverPath when
    // streamCoverPath_ is empty, and an old value there would bring back the cleared cover.
    self->input_.coverPath = self->streamCoverPath_;
    self->rebuild();
}
