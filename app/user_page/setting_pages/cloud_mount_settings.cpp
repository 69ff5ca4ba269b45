/*
 * Lists the configured mounts with an add menu and sends taps, long presses and menu picks on to
 * sheets held as std::function values. The controller's signal leads to rebuild(), which replaces
 * the rows from its mounts; a changed locale leads to buildFrame(), which replaces the title, the
 * menu and the list and then refills it through rebuild(). canEditMount() decides whether a row
 * reacts to a tap, and editMount() asks it again before branching in the same order, so a new kind
 * has to be added to both. Deleting runs as a detached coroutine with guarded pointers, because
 * the page, the dialog or the controller may go away while it waits.
 */
#include "app/user_page/setting_pages/cloud_mount_settings.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/cloud_oauth_sign_in_flow.h"
#include "app/service/main_controller.h"
#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/navigation_icons.h"
#include "app/user_page/cloud_drive_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/komga_edit_page.h"
#include "app/user_page/setting_pages/local_folder_edit_page.h"
#include "app/user_page/setting_pages/opds_edit_page.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_page/setting_pages/web_dav_edit_page.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QIcon mountSettingsTypeIcon(const QString& type)
{
    return mountTypeIcon(CloudMountController::getTypeIcon(type), 24);
}

} // namespace

// The sheets take the controller by reference, so each lambda that needs one checks the pointer
// first and does nothing on null. Whether a menu entry is enabled depends only on its function
// being set, not on the controller.
CloudMountSettings::Sheets CloudMountSettings::Sheets::standard()
{
    Sheets sheets;
    sheets.webDav = [](QWidget* context, CloudMountController* controller, std::optional<CloudMount> mount,
                       QString sourceType) {
        if (controller) {
            WebDavEditPage::show(context, *controller, std::move(mount), sourceType);
        }
    };
    sheets.localFolder = [](QWidget* context, CloudMountController* controller, std::optional<CloudMount> mount) {
        if (controller) {
            LocalFolderEditPage::show(context, *controller, std::move(mount));
        }
    };
    sheets.komga = [](QWidget* context, CloudMountController* controller, std::optional<CloudMount> mount,
                      QString sourceType) {
        if (controller) {
            KomgaEditPage::show(context, *controller, std::move(mount), sourceType);
        }
    };
    sheets.opds = [](QWidget* context, CloudMountController* controller, std::optional<CloudMount> mount) {
        if (controller) {
            OpdsEditPage::show(context, *controller, std::move(mount));
        }
    };
    sheets.cloudDriveEdit = [](QWidget* context, CloudMountController* controller, CloudMount mount) {
        if (controller) {
            BaiduNetdiskEditPage::show(context, *controller, std::move(mount));
        }
    };
    // The sign-in pages are given no controller, so unlike the sheets above these two open without
    // one.
    sheets.cloudDriveAuth = [](QWidget* context, QString provider) {
        CloudDriveAuthPage::open(context, std::move(provider), std::nullopt, false);
    };
    sheets.baiduAuth = [](QWidget* context) { BaiduNetdiskAuthPage::open(context, std::nullopt, false); };
    return sheets;
}

CloudMountSettings::CloudMountSettings(QWidget* parent)
    : CloudMountSettings(ControllerRegistry::instance().find<CloudMountController>(), Sheets::standard(), parent)
{
}

// The layout has to exist before buildFrame(), which adds the frame through layout(). buildFrame()
// ends in rebuild(), so the rows are there before the first signal arrives.
CloudMountSettings::CloudMountSettings(CloudMountController* controller, Sheets sheets, QWidget* parent)
    : QWidget(parent), controller_(controller), sheets_(std::move(sheets))
{
    setObjectName(QStringLiteral("CloudMountSettings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    buildFrame();
    if (controller_) {
        connect(controller_, &CloudMountController::changed, this, &CloudMountSettings::rebuild);
    }
    // A language switch while the page is shown: the frame and the rows in the new texts.
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        // The handler isn't told what changed, so it compares the default locale's name with the
        // one the frame was built for. With equal names, such as "en_US" both times, the frame
        // stays. The default locale must already be switched when this signal arrives.
        connect(main, &MainController::changed, this, [this]() {
            if (shownLanguage_ != QLocale().name()) {
                buildFrame();
            }
        });
    }
}

// Texts are fixed when the widgets are made, so a new language needs new widgets, including the
// add menu with its labels. The new list starts empty, hence the rebuild() at the end.
void CloudMountSettings::buildFrame()
{
    shownLanguage_ = QLocale().name();
    if (frame_) {
        // deleteLater() keeps the old frame alive until control returns to the event loop. Hiding
        // it and taking it out of the layout stops it from showing next to the new one in the
        // meantime.
        frame_->hide();
        layout()->removeWidget(frame_);
        frame_->deleteLater();
    }
    const S& s = S::current();
    addButton_ = new MoreMenuWidget(addMenuItems(QPointer<QWidget>(this), controller_, sheets_), QStringLiteral("+"),
                                    s.addCloudMount());
    addButton_->setObjectName(QStringLiteral("addCloudMount"));
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("cloudMountList"));
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(10);
    frame_ = settingsScaffold(s.cloudMount(), body, {addButton_});
    layout()->addWidget(frame_);
    rebuild();
}

// The layout itself is the record of the rows, so there is no second list to keep in step. The
// hint and the placeholder fail the cast and are skipped: with two mounts the layout holds three
// widgets and two are returned.
QList<DesktopCloudMountListItem*> CloudMountSettings::rows() const
{
    QList<DesktopCloudMountListItem*> shown;
    for (int i = 0; i < list_->count(); ++i) {
        if (auto* row = qobject_cast<DesktopCloudMountListItem*>(list_->itemAt(i)->widget())) {
            shown.append(row);
        }
    }
    return shown;
}

void CloudMountSettings::rebuild()
{
    clearSettingsRows(list_);
    // Both pointers name widgets of the previous fill. Without the reset, emptyState() would still
    // answer with the old placeholder after the first mount is added.
    empty_ = nullptr;
    hint_ = nullptr;
    const S& s = S::current();
    // A controller that was never given or has since been destroyed counts as having no mounts, so
    // the placeholder appears.
    const QList<CloudMount> mounts = controller_ ? controller_->mounts() : QList<CloudMount>();
    if (mounts.isEmpty()) {
        auto* empty = new EmptyListState(navigationIcon(NavigationIcon::cloud, EmptyListState::iconSize), s.noCloudMount(), false);
        empty->setObjectName(QStringLiteral("noCloudMount"));
        empty->setMinimumHeight(360);
        empty_ = empty;
        list_->addWidget(empty);
        // Leaving here keeps hint_ null: the reading hint is shown only below at least one row.
        return;
    }
    QPointer<CloudMountSettings> self(this);
    for (const CloudMount& mount : mounts) {
        std::function<void()> onTap;
        // onTap stays empty for a mount whose sheet is not set. The handlers copy the mount, since
        // the loop's reference is gone by the time of a tap; a change of the mounts brings new
        // rows with new copies.
        if (canEditMount(mount, sheets_)) {
            onTap = [self, mount]() {
                if (self) {
                    editMount(self, self->controller_, mount, self->sheets_);
                }
            };
        }
        // Every row gets this handler, even one without a tap action, so a mount that can't be
        // edited here can still be deleted. The dialog's task is detached because a plain callback
        // can't await it.
        auto onLongPress = [self, mount]() {
            if (self) {
                launchDetached(showDeleteConfirmDialog(QPointer<QWidget>(self.data()), self->controller_, mount),
                               QStringLiteral("deleting a mount"));
            }
        };
        list_->addWidget(new DesktopCloudMountListItem(mount, std::move(onTap), std::move(onLongPress), false));
    }
    auto* hint = new QLabel(s.cloudMountStreamReadingHint());
    hint->setObjectName(QStringLiteral("cloudMountStreamReadingHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    QFont small = hint->font();
    small.setPixelSize(12);
    hint->setFont(small);
    hint->setStyleSheet(QStringLiteral("color: %1; padding-top: 8px;")
                            .arg(DesktopTheme::css(DesktopTheme::of(this).role(QStringLiteral("onSurfaceVariant")))));
    hint_ = hint;
    list_->addWidget(hint);
}

QList<MoreMenuItem> CloudMountSettings::addMenuItems(QPointer<QWidget> context, CloudMountController* controller,
                                                     const Sheets& sheets)
{
    const S& s = S::current();
    QPointer<CloudMountController> mounts(controller);
    QList<MoreMenuItem> items;
    // Appends one menu entry; the calls further down therefore fix the menu's order. An empty
    // action gives a disabled entry. enabled must be read before the action is moved into the
    // item, because a moved-from std::function has no specified content. The key "smb" becomes
    // "addCloudMount-smb".
    const auto entry = [&items](QString key, QString label, QString type, std::function<void()> action) {
        MoreMenuItem item;
        item.key = QStringLiteral("addCloudMount-") + key;
        item.label = std::move(label);
        item.picture = mountSettingsTypeIcon(type);
        item.imagePath = DesktopCloudMountListItem::brandImagePath(type);
        item.enabled = bool(action);
        item.onTap = std::move(action);
        items.append(item);
    };
    // One sheet serves several server types, and the type passed along tells it which one to add;
    // std::nullopt stands for "no existing mount". The action copies the sheet function, because
    // `sheets` is a reference that need not live until the entry is tapped.
    const auto server = [&](QString key, QString label, QString type) {
        std::function<void()> action;
        if (sheets.webDav) {
            action = [open = sheets.webDav, context, mounts, type]() {
                if (context) {
                    open(context, mounts, std::nullopt, type);
                }
            };
        }
        entry(std::move(key), std::move(label), type, std::move(action));
    };
    // The same pattern for the two book servers, which share the komga sheet and differ only in
    // the type they pass.
    const auto bookServer = [&](QString key, QString label, QString type) {
        std::function<void()> action;
        if (sheets.komga) {
            action = [open = sheets.komga, context, mounts, type]() {
                if (context) {
                    open(context, mounts, std::nullopt, type);
                }
            };
        }
        entry(std::move(key), std::move(label), type, std::move(action));
    };
    // The type serves as the entry's key, its icon and the provider handed to the sign-in, so it
    // is copied into entry() and not moved.
    const auto drive = [&](QString type, QString label) {
        std::function<void()> action;
        if (sheets.cloudDriveAuth) {
            action = [open = sheets.cloudDriveAuth, context, type]() {
                if (context) {
                    open(context, type);
                }
            };
        }
        entry(type, std::move(label), type, std::move(action));
    };

    server(QStringLiteral("webdav"), s.addCloudMountWebdav(), QStringLiteral("webdav"));
    server(QStringLiteral("smb"), s.addCloudMountSmb(), QStringLiteral("smb"));
    server(QStringLiteral("ftp"), s.addCloudMountFtp(), QStringLiteral("ftp"));
    {
        std::function<void()> action;
        if (sheets.opds) {
            action = [open = sheets.opds, context, mounts]() {
                if (context) {
                    open(context, mounts, std::nullopt);
                }
            };
        }
        entry(QStringLiteral("opds"), s.addCloudMountOpds(), QStringLiteral("opds"), std::move(action));
    }
    bookServer(QStringLiteral("komga"), s.addCloudMountKomga(), QStringLiteral("komga"));
    bookServer(QStringLiteral("kavita"), s.addCloudMountKavita(), QStringLiteral("kavita"));
    {
        std::function<void()> action;
        if (sheets.baiduAuth) {
            // The broker address is a setting, empty until someone sets one up.
            action = [open = sheets.baiduAuth, context]() {
                // Checked at the tap and not while the menu is built, so a broker configured later
                // takes effect without a new menu. Until then the entry stays enabled and answers
                // with a toast.
                if (!BaiduNetdiskConfig::isBackendConfigured(CloudOAuthSignInFlow::configuredBroker())) {
                    showDefaultToast(S::current().baiduNetdiskBackendNotConfigured());
                    return;
                }
                if (context) {
                    open(context);
                }
            };
        }
        entry(QStringLiteral("baidu_netdisk"), s.addCloudMountBaiduNetdisk(), QStringLiteral("baidu_netdisk"),
              std::move(action));
    }
    drive(QStringLiteral("onedrive"), s.oneDriveProviderName());
    drive(QStringLiteral("dropbox"), s.dropboxProviderName());
    server(QStringLiteral("cloudreve"), QStringLiteral("Cloudreve"), QStringLiteral("cloudreve"));
    {
        std::function<void()> action;
        if (sheets.localFolder) {
            action = [open = sheets.localFolder, context, mounts]() {
                if (context) {
                    open(context, mounts, std::nullopt);
                }
            };
        }
        entry(QStringLiteral("local_folder"), s.local() + QLatin1Char(' ') + s.baiduNetdiskMountFolder(),
              QStringLiteral("local_folder"), std::move(action));
    }
    return items;
}

// The order of the tests matters, as the first match decides. Whatever none of them claims falls
// through to the webDav sheet, so a new kind with its own sheet needs its test above the last
// line.
bool CloudMountSettings::canEditMount(const CloudMount& mount, const Sheets& sheets)
{
    if (mount.type == QLatin1String("opds")) {
        return bool(sheets.opds);
    }
    if (mount.isBookServer()) {
        return bool(sheets.komga);
    }
    if (mount.isOAuthMount()) {
        return bool(sheets.cloudDriveEdit);
    }
    if (mount.type == QLatin1String("local_folder")) {
        return bool(sheets.localFolder);
    }
    return bool(sheets.webDav);
}

// canEditMount() guarantees that the function called below is set; calling an empty std::function
// would throw std::bad_function_call. The controller is passed on unchecked, so true means that
// the sheet function was called, not that a sheet is on screen.
bool CloudMountSettings::editMount(QWidget* context, CloudMountController* controller, const CloudMount& mount,
                                   const Sheets& sheets)
{
    if (!context || !canEditMount(mount, sheets)) {
        return false;
    }
    if (mount.type == QLatin1String("opds")) {
        sheets.opds(context, controller, mount);
    } else if (mount.isBookServer()) {
        // The type goes along because this sheet is shared by more than one kind, as is the webDav
        // one below.
        sheets.komga(context, controller, mount, mount.type);
    } else if (mount.isOAuthMount()) {
        sheets.cloudDriveEdit(context, controller, mount);
    } else if (mount.type == QLatin1String("local_folder")) {
        sheets.localFolder(context, controller, mount);
    } else {
        sheets.webDav(context, controller, mount, mount.type);
    }
    return true;
}

// The parameters are taken by value, so they live in the coroutine's frame. References could
// dangle once the detached caller has returned.
QCoro::Task<> CloudMountSettings::showDeleteConfirmDialog(QPointer<QWidget> context,
                                                          QPointer<CloudMountController> controller, CloudMount mount)
{
    if (!context || !controller) {
        co_return;
    }
    const S& texts = DesktopDialog::textsAt(context);
    auto* dialog = new DesktopDialog(context, texts.deleteCloudMount());
    dialog->setObjectName(QStringLiteral("deleteCloudMountDialog"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel* question = dialog->createContentText(texts.confirmDeleteCloudMount() + QLatin1Char('\n') + mount.alias);
    question->setObjectName(QStringLiteral("deleteCloudMountQuestion"));
    column->addWidget(question);
    // Empty until a delete fails; then the reason, so that the open dialog is explained.
    auto* failure = dialog->createContentText(QString());
    failure->setObjectName(QStringLiteral("deleteCloudMountError"));
    // The reason is shown as it reads, never as markup.
    failure->setTextFormat(Qt::PlainText);
    failure->clear();
    failure->setWordWrap(true);
    failure->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(context).role(QStringLiteral("error")))));
    failure->hide();
    column->addWidget(failure);
    dialog->setContent(content);

    QPointer<DesktopDialog> shown(dialog);
    QPushButton* cancel = dialog->addAction(texts.cancel(), [shown]() {
        if (shown) {
            shown->close(false);
        }
    });
    cancel->setObjectName(QStringLiteral("deleteCloudMountCancel"));
    // Read before the dialog opens, so the click handler carries just the id. A mount without a
    // numeric id never reaches deleteMount().
    const std::optional<qint64> mountId = mount.numericId();
    // Added without a callback and connected afterwards, because the handler needs the pointer to
    // this very button, which exists only once addAction() has returned.
    QPushButton* confirm = dialog->addAction(texts.sure(), {});
    confirm->setObjectName(QStringLiteral("deleteCloudMountConfirm"));
    confirm->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(context).role(QStringLiteral("error")))));
    // The dialog is the connection's context, so the handler ends with it. The isEnabled() test
    // ignores a further click while a delete is running.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [shown, controller, mountId, cancel, confirm, failure]() {
        if (!shown || !controller || !mountId || !confirm->isEnabled()) {
            return;
        }
        // Cancel, confirm and the barrier are all locked while the delete runs, so that the dialog
        // is still there to show a failure. An earlier reason is hidden for the new attempt.
        cancel->setEnabled(false);
        confirm->setEnabled(false);
        failure->hide();
        shown->setBarrierDismissible(false);
        // A static function and not a capturing lambda: a lambda coroutine's captures live in the
        // lambda object, which may be destroyed while the coroutine is suspended. Parameters are
        // kept in the coroutine's own frame.
        struct Run {
            static QCoro::Task<> remove(QPointer<DesktopDialog> dialog, QPointer<CloudMountController> mounts,
                                        qint64 id, QPointer<QPushButton> cancel, QPointer<QPushButton> confirm,
                                        QPointer<QLabel> failure)
            {
                QString reason;
                if (!mounts) {
                    if (dialog) {
                        dialog->close(false);
                    }
                    co_return;
                }
                // The exception is turned into text here, so a failure doesn't leave the task but
                // is shown in the dialog. reason stays empty when deleteMount() completes without
                // throwing.
                try {
                    co_await mounts->deleteMount(id);
                } catch (...) {
                    reason = errorText(std::current_exception());
                }
                // The dialog may have been destroyed during the await, so it is tested again
                // before any use.
                if (!dialog) {
                    co_return;
                }
                if (reason.isEmpty()) {
                    dialog->close(true);
                    co_return;
                }
                // After a failure everything locked by the click is released, so the user can try
                // again or leave. The buttons and the label have their own guards, as they too may
                // be gone by now.
                dialog->setBarrierDismissible(true);
                for (QPushButton* button : {cancel.data(), confirm.data()}) {
                    if (button) {
                        button->setEnabled(true);
                    }
                }
                if (failure) {
                    failure->setText(reason);
                    failure->show();
                }
            }
        };
        launchDetached(Run::remove(shown, controller, *mountId, cancel, confirm, failure),
                       QStringLiteral("deleting a mount"));
    });
    // The future is held in this coroutine, so nothing has to be read from the dialog after the
    // await, when it may no longer exist. The answer's value is not used; the await only delays
    // completion until there is one.
    const SharedFuture<QVariant> answer = dialog->result();
    dialog->open();
    co_await answer;
}
