/*
 * Passes the paths of shared files from the platform channel on to the library import. Both
 * routes, the fetch at launch and the handler for later calls, end in processSharedFiles, which
 * logs a standard exception instead of passing it on.
 */
#include "app/page_controller/receive_share_service.h"

#include "app/page_controller/book_room_page_controller.h"
#include "app/service/shared_files_channel.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

bool ReceiveShareService::installed_ = false;

QCoro::Task<> ReceiveShareService::init(SharedFilesChannel* channel)
{
    if (installed_) {
        co_return;
    }
    // Set before the first wait, so a second call during the fetch returns at once.
    installed_ = true;
    if (!channel) {
        channel = SharedFilesChannel::instance();
    }
    if (!channel) {
        co_return; // no native side
    }
    QPointer<SharedFilesChannel> guarded(channel);
    // Installed before the fetch, so files shared during that wait are not missed; it also stays
    // in place when the fetch fails.
    channel->setMethodCallHandler(&ReceiveShareService::handleMethod);
    QStringList initial;
    try {
        initial = co_await guarded->getInitialSharedFiles();
    } catch (...) {
        co_return;
    }
    if (!initial.isEmpty()) {
        co_await processSharedFiles(initial);
    }
}

void ReceiveShareService::handleMethod(const QString& method, const QVariant& arguments)
{
    if (method != QLatin1String("onSharedFiles")) {
        return;
    }
    const QStringList paths = arguments.toStringList();
    if (!paths.isEmpty()) {
        launchDetached(processSharedFiles(paths), QStringLiteral("shared files"));
    }
}

QCoro::Task<> ReceiveShareService::processSharedFiles(QStringList paths)
{
    if (paths.isEmpty()) {
        co_return;
    }
    try {
        BookRoomPageController* library = ControllerRegistry::instance().find<BookRoomPageController>();
        co_await library->importFromExternalFiles(paths);
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Shared files not imported: ") + QString::fromUtf8(error.what()));
    }
}
