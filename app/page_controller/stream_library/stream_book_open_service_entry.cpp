// The ways into an open of a remote book, and how it ends: the connection first, then the
// reading (stream_book_open_service.cpp), then what the user is told. Nothing here is a
// widget: the details page shows the progress on its button, everything else in the global
// loading overlay.
#include "app/page_controller/stream_library/stream_book_open_service.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/main_controller.h"
#include "app/service/theme_color_service.h"
#include "app/service/user_error_text.h"
#include "app/service/user_notice.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The global loading overlay of one open that nothing else shows.
struct OpenOverlay {
    // Shown as the file name in the overlay; open() copies it from the request.
    QString bookName;
    CancelToken token;
    // Set only by the overlay's own cancel button. open() reads it through the wrapped
    // request.cancelled, so a press there counts the same as a cancel by the caller.
    bool cancelled = false;
    bool closed = false; // handed over to the reader, or cancelled: nothing more to show
    // Both counts are held at zero or more by the progress wrapper in open(). A total of 0 means
    // the size is not known, and then no fraction is given to the overlay.
    qint64 done = 0;
    qint64 total = 0;
    std::optional<QString> label;

    static MainController* main() { return ControllerRegistry::instance().tryFind<MainController>(); }

    // Takes the shared pointer to this same object so the cancel button can hold a weak one. Once
    // cancelled or closed it does nothing, so a late progress report cannot bring the overlay back
    // over the reader.
    void update(const std::shared_ptr<OpenOverlay>& self) const
    {
        MainController* controller = main();
        if (cancelled || closed || !controller) {
            return;
        }
        MainController::LoadingOptions options;
        if (total > 0) {
            options.progress = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
        }
        options.fileName = bookName;
        options.cancelText = S::texts().cancelOpen();
        // The callback is handed to the main controller. A strong pointer in it would keep this
        // object alive for as long as the controller keeps the options.
        const std::weak_ptr<OpenOverlay> weak = self;
        options.onCancel = [weak]() {
            if (const std::shared_ptr<OpenOverlay> overlay = weak.lock()) {
                overlay->cancel();
            }
        };
        // Before any step has reported, the start text is shown instead of "0%", which
        // progressText would give for 0 of 0 without a label.
        const QString text =
            total == 0 && !label ? S::texts().startRead() : StreamBookOpenService::progressText(done, total, label);
        controller->loadingUpdate(S::texts().loading(), text, options);
    }
    void cancel()
    {
        if (cancelled || closed) {
            return;
        }
        // Both flags go up before the token is cancelled: the token's callback registered in
        // open() tests `closed`, and would otherwise end the overlay a second time as an ended
        // open. The splash is left alone here, since open() reports the end itself when it
        // finishes.
        cancelled = true;
        closed = true;
        end(false);
        token.cancel();
        UserNotice::current().showToast(S::texts().downloadCancelled());
    }
    // `openEnded`: no reader is coming, so the launch splash stops waiting for one.
    static void end(bool openEnded)
    {
        // Passing false takes down the overlay only, for a hand-over to the reader or a pressed
        // cancel.
        if (MainController* controller = main()) {
            if (openEnded) {
                controller->launchSplash().restoreFinished();
            }
            controller->loadingEnd();
        }
    }
};

// Derived from the remote path and not from row.name, because openModesOf picks the modes of an
// ordinary file from this name. The row's own name is used for the overlay.
QString openRowFileName(const StreamBook& row)
{
    return StreamBookController::getFolderName(row.remotePath, QString());
}

} // namespace

// The fraction is held between 0 and 1, so 5 of 4 gives "100%"; 1 of 8 is 12.5 and rounds to
// "13%". With a total of 0 a label stands alone, and without a label the text is "0%".
QString StreamBookOpenService::progressText(qint64 done, qint64 total, const std::optional<QString>& label)
{
    const double value = total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
    const QString percent = QString::number(std::lround(value * 100)) + QLatin1Char('%');
    if (!label) {
        return percent;
    }
    return total > 0 ? *label + QLatin1Char(' ') + percent : *label;
}

QStringList StreamBookOpenService::openModesOf(const CloudFileInfo& file, const std::optional<StreamBook>& row)
{
    // Either sign is enough: a described folder, or a stored row marked as an image-folder comic
    // even when the description does not say folder. Such a book has the single mode "comic".
    const bool imageFolder = file.isFolder || (row && StreamBookController::isImageFolderComicBook(*row));
    return imageFolder ? QStringList{QStringLiteral("comic")} : StreamBookController::getAvailableOpenModes(file.name);
}

QString StreamBookOpenService::firstOpenMode(const CloudFileInfo& file, const std::optional<CloudMount>& mount,
                                             const std::optional<StreamBook>& row, const QStringList& modes)
{
    // The saved mode wins only while the file still offers it; a stale one falls through to the
    // rules below. Without installed services the first offered mode is taken, which is an empty
    // string when the list is empty.
    if (row && !row->openMode.isEmpty() && modes.contains(row->openMode)) {
        return row->openMode;
    }
    if (file.isFolder || (row && StreamBookController::isImageFolderComicBook(*row))) {
        return QStringLiteral("comic");
    }
    if (BookInfoStreamServices* services = installed()) {
        return services->defaultOpenModeForStreamFile(file, mount, row);
    }
    return modes.value(0);
}

QCoro::Task<std::optional<QString>> StreamBookOpenService::storeCoverThemeColor(StreamBook row, QString coverPath)
{
    std::optional<QString> stored;
    BookInfoStreamServices* services = installed();
    QFile file(coverPath);
    if (!services || !file.open(QIODevice::ReadOnly)) {
        co_return stored;
    }
    // At most 64 MiB of the cover are read into memory.
    const QByteArray bytes = file.read(64LL * 1024 * 1024);
    file.close();
    QString colour;
    try {
        colour = co_await ThemeColorService::extractThemeColor(bytes);
    } catch (const std::exception&) {
        co_return stored; // the file type's colour stays
    }
    // The first two characters are skipped and the rest must be a hexadecimal number of at most 32
    // bits: "0xff336699" leaves "ff336699", which passes. An empty or non-hexadecimal rest is
    // refused.
    bool readable = false;
    colour.mid(2).toUInt(&readable, 16);
    // The grey default is never stored.
    if (colour.isEmpty() || colour == ThemeColorService::fallbackColor || !readable) {
        co_return stored;
    }
    // The services are looked up again after every wait in this function, because they may have
    // been uninstalled while it was suspended and the earlier pointer must not be used then.
    services = installed();
    if (!services) {
        co_return stored;
    }
    // A row without an id is looked up by its unique id. When the database has none either, only
    // the listing's copy gets the colour, and the colour is still returned.
    std::optional<qint64> id = row.streamBookId;
    if (!id) {
        const QList<QVariantMap> rows = co_await services->queryStreamBookByUniqueId(row.uniqueId);
        id = rows.isEmpty() ? std::nullopt : StreamBook::fromMap(rows.first()).streamBookId;
        services = installed();
        if (!services) {
            co_return stored;
        }
    }
    if (id) {
        QVariantMap values;
        values.insert(QStringLiteral("themeColor"), colour);
        co_await services->updateStreamBook(*id, values);
        services = installed();
        if (!services) {
            co_return stored;
        }
    }
    services->updateCachedThemeColor(row.uniqueId, colour);
    stored = colour;
    co_return stored;
}

// Runs in a fixed order: wrap the callbacks for the overlay, connect, read, then settle the
// outcome. Failures inside the try block are only noted there; messages and the forgetting of a
// missing book follow after it, when it is known whether the user had cancelled.
QCoro::Task<StreamBookOpenService::OpenEnd> StreamBookOpenService::open(OpenRequest request)
{
    std::shared_ptr<OpenOverlay> overlay;
    if (request.showsOverlay) {
        overlay = std::make_shared<OpenOverlay>();
        overlay->bookName = request.bookName;
        overlay->token = request.cancel;
        // The caller's three callbacks are kept and called from inside the wrappers, so the
        // overlay adds to them and replaces none.
        const auto shown = request.onProgress;
        request.onProgress = [overlay, shown](qint64 done, qint64 total, std::optional<QString> label) {
            overlay->done = std::max<qint64>(0, done);
            overlay->total = std::max<qint64>(0, total);
            overlay->label = label;
            overlay->update(overlay);
            if (shown) {
                shown(done, total, std::move(label));
            }
        };
        const auto asked = request.cancelled;
        request.cancelled = [overlay, asked]() { return overlay->cancelled || (asked && asked()); };
        const auto closing = request.closeDetails;
        request.closeDetails = [overlay, closing]() {
            // Handed over to the reader: the overlay goes, cancelling nothing.
            overlay->closed = true;
            OpenOverlay::end(false);
            if (closing) {
                closing();
            }
        };
        // Cancelled from elsewhere (the details went away): the overlay goes at once.
        const std::weak_ptr<OpenOverlay> weak = overlay;
        // An overlay already closed by its button or by the hand-over is skipped here. The weak
        // pointer keeps the token's callback from holding the overlay.
        request.cancel.onCancel([weak]() {
            if (const std::shared_ptr<OpenOverlay> shown = weak.lock(); shown && !shown->closed) {
                shown->closed = true;
                OpenOverlay::end(true);
            }
        });
        // Shown before the connection is tried, so a slow connect is already covered and can be
        // cancelled.
        overlay->update(overlay);
    }
    // Copied after the wrapping above, so quiet() also sees the overlay's cancel button.
    const CancelToken token = request.cancel;
    const std::function<bool()> asked = request.cancelled;
    const auto quiet = [token, asked]() { return token.isCancelled() || (asked && asked()); };
    const QString mountType = request.mount ? request.mount->type : QString();

    std::optional<QString> failure;
    bool missing = false;
    try {
        BookInfoStreamServices* services = installed();
        if (!services) {
            throw StreamNotConnectedError();
        }
        // A book whose copy is in the stream cache opens from it while the mount cannot
        // connect; the open itself checks that the copy is the selected mount's.
        const bool copied = request.row && services->cachedFilePath(request.row->uniqueId, request.row->type).has_value();
        // Connecting is tried even when a copy exists; the copy only keeps a failed connection
        // from ending the open.
        QCoro::Task<bool> connecting = services->ensureMountConnected(request.mount);
        const bool connected = co_await std::move(connecting);
        if (!connected && !copied) {
            throw StreamNotConnectedError();
        }
        services = installed();
        if (!services) {
            throw StreamNotConnectedError();
        }
        // A cancel made during the connection must not start the read.
        if (!quiet()) {
            co_await services->startStreamRead(request);
        }
    } catch (const CancelledError&) {
        // A dismissed password prompt, a left page: the open ends quietly.
    } catch (const StreamFileNotFoundError&) {
        // Only noted here, because a coroutine cannot wait inside a catch handler and forgetting
        // the row needs a wait.
        missing = true;
    } catch (const StreamNotConnectedError&) {
        failure = S::texts().cloudNotConnected();
    } catch (const std::exception& error) {
        failure = S::texts().loadFailed() + QStringLiteral(": ") + userErrorText(error);
    }
    // Read once, so the messages and the returned end agree even if a cancel arrives during the
    // wait below. It outranks a missing book and a failure, and silences both.
    const bool cancelled = quiet();
    if (missing && !cancelled) {
        // The row and its cache go before the open ends.
        StreamBook row = request.row.value_or(StreamBook{});
        if (row.remotePath.isEmpty()) {
            row.remotePath = request.file.path;
        }
        // Forgetting needs something to find the book by: its unique id or its remote path, the
        // latter taken from the file when the row has none.
        BookInfoStreamServices* services = installed();
        if (services && (!row.uniqueId.isEmpty() || !row.remotePath.isEmpty())) {
            co_await services->forgetMissingStreamBook(row);
        }
        UserNotice::current().showToast(S::texts().bookNotExist());
    }
    // Done before the error dialog, so the dialog does not compete with the loading overlay. It
    // also tells the splash that the open is over.
    if (overlay) {
        OpenOverlay::end(true);
    }
    if (!cancelled && !missing && failure) {
        UserNotice::current().showError(*failure);
    }
    const OpenEnd end = cancelled  ? OpenEnd::cancelled
                        : missing  ? OpenEnd::missing
                        : failure  ? OpenEnd::failed
                                   : OpenEnd::opened;
    co_return end;
}

QCoro::Task<> StreamBookOpenService::openRow(StreamBookOpenCall call)
{
    StreamBookController* stream = ControllerRegistry::instance().tryFind<StreamBookController>();
    const StreamBook row = call.row;
    OpenRequest request;
    request.host = call.context;
    request.documentsPath = stream ? stream->documentsPath() : QString();
    request.file.path = row.remotePath;
    request.file.name = openRowFileName(row);
    request.file.size = row.fileSize;
    request.file.isFolder = StreamBookController::isImageFolderComicBook(row);
    // The cover path and full mount are taken only when the selected mount is the row's own; a
    // missing controller is handled like a foreign mount.
    if (stream && stream->mount() && stream->mount()->numericId() == row.mountId) {
        request.mount = stream->mount();
        request.coverPath = stream->getCoverPath(row.uniqueId);
    } else {
        // Another mount's book: the open says the mount is not connected.
        CloudMount other;
        other.id = QString::number(row.mountId);
        request.mount = other;
    }
    request.row = row;
    request.availableModes = openModesOf(request.file, request.row);
    request.mode = firstOpenMode(request.file, request.mount, request.row, request.availableModes);
    request.targetLocation = call.targetLocation;
    request.replaceCurrentReader = call.replaceCurrentReader;
    request.readerTransition = call.readerTransition;
    request.restoreFolderContext = call.restoreFolderContext;
    request.showsOverlay = true;
    request.bookName = row.name;
    // The colour comes from the cover while the book opens, as the details do.
    BookInfoStreamServices* services = installed();
    const std::optional<StreamBook> cached = services ? services->getCachedMetadata(row.uniqueId) : std::nullopt;
    // The text "null" marks a book without a colour. The listing's copy is checked too, since it
    // may have received a colour after the caller's row was read.
    const bool coloured = row.themeColor != QLatin1String("null") || (cached && cached->themeColor != QLatin1String("null"));
    const std::optional<QString> cover = request.coverPath ? request.coverPath
                                         : services      ? services->refreshCoverPath(row.uniqueId)
                                                         : std::nullopt;
    if (!coloured && cover && QFileInfo::exists(*cover)) {
        // The row and path are passed as arguments, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension.
        launchDetached([](StreamBook book, QString path) -> QCoro::Task<> {
            co_await storeCoverThemeColor(std::move(book), std::move(path));
        }(row, *cover), QStringLiteral("stream book colour"));
    }
    co_await open(std::move(request));
}

QCoro::Task<> StreamBookOpenService::openStored(QPointer<QWidget> context, qint64 streamBookId, StreamBookOpenCall options)
{
    const QList<QVariantMap> rows = co_await DatabaseControllerStreamLibraryOperations::queryStreamBook(streamBookId);
    if (rows.isEmpty()) {
        throw StateError(S::texts().bookNotExist());
    }
    // The widget may have been destroyed during the query; the open then ends without a message.
    if (!context) {
        co_return;
    }
    // Only the options are kept from the caller's value; any context or row in it is overwritten.
    StreamBookOpenCall call = std::move(options);
    call.context = context;
    call.row = StreamBook::fromMap(rows.first());
    co_await openRow(std::move(call));
}
