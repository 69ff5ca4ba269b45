// The library page while a mount is selected: the stream body and the stream sort and
// more menus of the command bar.
#include "app/user_page/book_room_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_book_controller.h"
#include "app/ui/library/library_command_bar.h"
#include "app/ui/library/library_file_drop_target.h"
#include "app/ui/library/library_sort_choice.h"
#include "app/ui/library/stream_library_view.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const LibrarySortChoice kStreamSortChoices[] = {
    {&S::sortByName, "name"},
    {&S::sortByFileSize, "size"},
    {&S::sortByModifiedTime, "modifiedTime"},
    {&S::sortByLastRead, "readTime"},
};

StreamBookController* streamController()
{
    return ControllerRegistry::instance().tryFind<StreamBookController>();
}

// Marks the stored choice in the menu once it is read.
QCoro::Task<> showStoredSort(QPointer<QToolButton> button, StreamFolderSortSettings settings)
{
    const StreamFolderSortSettings::State state = co_await settings.read();
    if (!button || !button->menu()) {
        co_return;
    }
    for (QAction* action : button->menu()->actions()) {
        const QString name = action->objectName();
        if (name == QLatin1String("streamSort-global") || name == QLatin1String("streamSort-individual")) {
            action->setChecked(state.useGlobal == (name == QLatin1String("streamSort-global")));
        } else if (name == QLatin1String("streamSort-direction")) {
            action->setText(state.ascending ? S::texts().ascending() + QStringLiteral(" ↑")
                                            : S::texts().descending() + QStringLiteral(" ↓"));
        } else if (name.startsWith(QLatin1String("streamSort-"))) {
            action->setChecked(name == QStringLiteral("streamSort-") + state.method);
        }
    }
    button->setText(state.ascending ? QStringLiteral("↑") : QStringLiteral("↓"));
}

QCoro::Task<> chooseFolderScope(QPointer<StreamBookController> stream, bool useGlobal)
{
    if (!stream) {
        co_return;
    }
    co_await stream->folderSortSettings().setUseGlobal(useGlobal);
    if (stream) {
        co_await stream->applySortSettings();
    }
}

} // namespace

bool BookRoomPage::isStreamMode() const
{
    auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
    return mounts && mounts->selectedStreamMount().has_value();
}

void BookRoomPage::followMount()
{
    StreamBookController* stream = streamController();
    const bool streaming = isStreamMode() && stream;
    if (streaming && !streamView_) {
        streamView_ = new StreamLibraryView(*stream);
        streamView_->setAllowBookSelection(allowBookSelection());
        layout_->insertWidget(layout_->indexOf(dropTarget_) + 1, streamView_, 1);
        // The view reads the controller on every paint: it must not outlive it.
        connect(stream, &QObject::destroyed, this, [this]() {
            delete streamView_;
            streamView_ = nullptr;
        });
    } else if (!streaming && streamView_) {
        streamView_->hide();
        streamView_->deleteLater();
        streamView_ = nullptr;
    }
    dropTarget_->setVisible(!streaming);
    rebuildCommandBar();
}

QToolButton* BookRoomPage::buildStreamSortMenu()
{
    const S& s = S::texts();
    StreamBookController* stream = streamController();
    const std::optional<QString> folder = stream ? stream->folderSortId() : std::nullopt;
    auto* menu = new QMenu;
    QPointer<BookRoomPage> self(this);
    QPointer<StreamBookController> controller(stream);
    if (folder) {
        for (const bool global : {true, false}) {
            QAction* scope = menu->addAction(global ? s.globalSort() : s.individualSort());
            scope->setObjectName(global ? QStringLiteral("streamSort-global") : QStringLiteral("streamSort-individual"));
            scope->setCheckable(true);
            connect(scope, &QAction::triggered, this, [controller, global]() {
                launchDetached(chooseFolderScope(controller, global), QStringLiteral("stream sort scope"));
            });
        }
        menu->addSeparator();
    }
    for (const LibrarySortChoice& choice : kStreamSortChoices) {
        const QString value = QString::fromLatin1(choice.value);
        QAction* action = menu->addAction((s.*choice.label)());
        action->setObjectName(QStringLiteral("streamSort-") + value);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [self, value]() {
            launchDetached(chooseStreamSort(self, value), QStringLiteral("stream sort"));
        });
    }
    menu->addSeparator();
    QAction* direction = menu->addAction(s.ascending());
    direction->setObjectName(QStringLiteral("streamSort-direction"));
    connect(direction, &QAction::triggered, this,
            [self]() { launchDetached(chooseStreamSort(self, {}), QStringLiteral("stream sort")); });
    // A new key for another folder or after a sync changed the settings: the menu is
    // read afresh instead of showing what another folder stored.
    const QString key = QStringLiteral("streamSort_") + folder.value_or(QStringLiteral("global")) + QLatin1Char('_') +
                        QString::number(stream ? stream->sortSettingsRevision() : 0);
    QToolButton* button = LibraryCommandBar::menuButton(key, QStringLiteral("↑"), s.sortOrder(), menu);
    if (stream) {
        launchDetached(showStoredSort(QPointer<QToolButton>(button), stream->folderSortSettings()),
                       QStringLiteral("stream sort menu"));
    }
    return button;
}

QCoro::Task<> BookRoomPage::chooseStreamSort(QPointer<BookRoomPage> page, QString method)
{
    QPointer<StreamBookController> stream = streamController();
    if (!page || !stream) {
        co_return;
    }
    const StreamFolderSortSettings settings = stream->folderSortSettings();
    const StreamFolderSortSettings::State state = co_await settings.read();
    // Choosing the method in force again, or the direction entry, turns the order around.
    const bool turn = method.isEmpty() || method == state.method;
    co_await settings.write(method.isEmpty() ? state.method : method, turn ? !state.ascending : state.ascending);
    if (stream) {
        co_await stream->applySortSettings();
    }
}

QToolButton* BookRoomPage::buildStreamMoreMenu()
{
    const S& s = S::texts();
    StreamBookController* stream = streamController();
    auto* menu = new QMenu;
    if (stream && !stream->isKomgaMount()) {
        // The scan monitor arrives with the stream storage.
        QAction* scan = menu->addAction(s.fullScan());
        scan->setObjectName(QStringLiteral("streamFullScan"));
        scan->setEnabled(false);
    }
    QAction* refresh = menu->addAction(tr("Refresh"));
    refresh->setObjectName(QStringLiteral("streamRefresh"));
    QPointer<StreamBookController> controller(stream);
    connect(refresh, &QAction::triggered, this, [controller]() {
        if (controller) {
            launchDetached(controller->refreshFileList(), QStringLiteral("stream refresh"));
        }
    });
    return LibraryCommandBar::menuButton(QStringLiteral("streamMore"), QStringLiteral("⋯"), tr("More"), menu);
}
