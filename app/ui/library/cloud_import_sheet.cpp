#include "app/ui/library/cloud_import_sheet.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/failed_files_text.h"
#include "app/service/main_controller.h"
#include "app/service/shown_task.h"
#include "app/service/user_notice.h"
#include "app/ui/library/book_import_sheet.h"
#include "app/ui/library/cloud_file_browser.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The mount controller with its mounts loaded; none when there is none or the page is gone.
QCoro::Task<QPointer<CloudMountController>> cloudImportLoadedMounts(QPointer<QWidget> context,
                                                                    QPointer<CloudMountController> mounts)
{
    if (mounts) {
        co_await mounts->loadMounts();
    }
    if (!context) {
        mounts.clear();
    }
    co_return mounts;
}

} // namespace

QCoro::Task<> CloudImportSheet::showCloudImportTypeSheet(QPointer<QWidget> context, Parts parts,
                                                         std::function<void()> onAddMount)
{
    const QPointer<CloudMountController> mounts = co_await cloudImportLoadedMounts(context, parts.mounts);
    if (!mounts) {
        co_return;
    }
    const QList<CloudMount> list = mounts->mounts();
    if (list.isEmpty()) {
        if (!onAddMount) {
            UserNotice::current().showToast(S::texts().cloudNotConfigured());
            co_return;
        }
        co_await offerToAddMount(context, std::move(onAddMount));
        co_return;
    }
    if (list.size() == 1) {
        co_await connectAndShowBookType(context, parts, list.first());
        co_return;
    }
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = S::texts().selectCloudSource();
    options.heightFactor = 0.45;
    options.builder = [context, parts, list]() -> QWidget* {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("cloudImportMounts"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setSpacing(10);
        layout->setContentsMargins(10, 10, 10, 20);
        for (const CloudMount& mount : list) {
            auto* row = new DesktopCloudMountListItem(
                mount,
                [context, parts, mount]() {
                    if (auto* sheet = DefaultModalBottomSheet::openOver(context)) {
                        sheet->close();
                    }
                    launchShown(connectAndShowBookType(context, parts, mount), QStringLiteral("cloud import"));
                },
                {}, true);
            row->setObjectName(QStringLiteral("cloudImportMount_") + mount.id);
            layout->addWidget(row);
        }
        layout->addStretch(1);
        scroll->setWidget(column);
        return scroll;
    };
    co_await DefaultModalBottomSheet::show(options);
}

QCoro::Task<> CloudImportSheet::offerToAddMount(QPointer<QWidget> context, std::function<void()> onAddMount)
{
    // Nothing to import from yet: the way to add a mount is offered, not just a refusal.
    const S& s = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, s.importFromCloud());
    dialog->setObjectName(QStringLiteral("cloudImportNoMount"));
    dialog->setContent(dialog->createContentText(s.importNoMountHint()));
    QPointer<DesktopDialog> guard(dialog);
    dialog->addAction(s.cancel(), [guard]() {
        if (guard) {
            guard->close(false);
        }
    });
    dialog->addAction(s.addMount(), [guard]() {
        if (guard) {
            guard->close(true);
        }
    })->setObjectName(QStringLiteral("cloudImportAddMount"));
    dialog->open();
    const QVariant chosen = co_await dialog->result();
    if (chosen.toBool() && context && onAddMount) {
        onAddMount();
    }
}

QCoro::Task<> CloudImportSheet::connectAndShowBookType(QPointer<QWidget> context, Parts parts, CloudMount mount)
{
    const QPointer<CloudMountController> mounts = co_await cloudImportLoadedMounts(context, parts.mounts);
    if (!mounts) {
        co_return;
    }
    // Edits made meanwhile (a new address) are used.
    if (!mount.id.isEmpty()) {
        for (const CloudMount& fresh : mounts->mounts()) {
            if (fresh.id == mount.id) {
                mount = fresh;
                break;
            }
        }
    }
    if (!mount.isConfigured()) {
        UserNotice::current().showToast(S::texts().cloudNotConfigured());
        co_return;
    }
    const QPointer<MainController> main = parts.overlay;
    const QString connecting = S::texts().connecting();
    if (main) {
        main->loadingUpdate(connecting, connecting + QLatin1Char(' ') + mount.alias + QStringLiteral("..."));
    }
    std::shared_ptr<CloudInterface> cloud;
    try {
        cloud = co_await mounts->connectMount(mount);
    } catch (...) {
        cloud.reset(); // told below as a failed connection
    }
    if (main) {
        main->loadingEnd();
    }
    if (!cloud) {
        UserNotice::current().showToast(S::texts().connnectFailed());
        co_return;
    }
    if (context) {
        co_await showCloudBookTypeSheet(context, parts, cloud, mount);
    }
}

namespace {

QCoro::Task<> cloudImportRun(QPointer<QWidget> page, QPointer<BookRoomPageController> library,
                             std::shared_ptr<CloudInterface> cloud, std::optional<BookImportOptions> options, bool comics)
{
    const QStringList& extensions = comics ? CloudFileBrowser::comicExtensions() : CloudFileBrowser::novelExtensions();
    const std::optional<QList<CloudFileInfo>> picked = co_await CloudFileBrowser::showCloudFileBrowser(extensions, cloud, page);
    if (!picked || picked->isEmpty() || !library) {
        co_return;
    }
    BookRoomPageController::ImportResult result;
    if (comics) {
        result = co_await library->importComicFromCloud(cloud, *picked, options);
    } else {
        result = co_await library->importNovelFromCloud(cloud, *picked, options);
    }
    if (!library || !page) {
        co_return;
    }
    const QStringList failures = library->lastCloudDownloadFailures();
    if (!failures.isEmpty()) {
        // Named before the result: those files are not among the books imported.
        UserNotice::current().showError(FailedFilesText::downloads(failures));
    }
    library->showImportResultDialog(result);
}

} // namespace

QCoro::Task<> CloudImportSheet::showCloudBookTypeSheet(QPointer<QWidget> context, Parts parts,
                                                       std::shared_ptr<CloudInterface> cloud, CloudMount mount)
{
    QPointer<BookRoomPageController> library = parts.library;
    BookImportSheet::Runner runner = [library, cloud](QPointer<QWidget> page, std::optional<BookImportOptions> options,
                                                      bool comics) {
        return cloudImportRun(page, library, cloud, std::move(options), comics);
    };
    const LibraryParts sheetParts{parts.library, parts.tags};
    co_await BookImportSheet::showImportSheet(context, sheetParts, S::texts().importFromCloud(), mount.alias, std::move(runner));
}
