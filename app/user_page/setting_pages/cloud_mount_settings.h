#pragma once

#include "app/model/cloud_mount.h"
#include "app/user_widget/more_menu_widget.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CloudMountController;
class DesktopCloudMountListItem;
class QVBoxLayout;

// "Mount": every configured mount in stored order, the add menu of the eleven kinds, a
// tap to open a mount's sheet and a long press to delete it. It keeps no state: the list
// is the mount controller's, rebuilt whenever it notifies, and every change goes through
// the controller.
class CloudMountSettings : public QWidget {
    Q_OBJECT
public:
    // The sheets and sign-in pages the page opens; an empty one is not part of this build,
    // and its entry shows greyed out (a row of its kind leads nowhere).
    struct Sheets {
        using Context = QWidget*;
        // "webdav", "smb", "ftp", "cloudreve": the type to add, or the mount to edit.
        std::function<void(Context, CloudMountController*, std::optional<CloudMount>, QString sourceType)> webDav;
        std::function<void(Context, CloudMountController*, std::optional<CloudMount>)> localFolder;
        // "komga" or "kavita".
        std::function<void(Context, CloudMountController*, std::optional<CloudMount>, QString sourceType)> komga;
        std::function<void(Context, CloudMountController*, std::optional<CloudMount>)> opds;
        // The edit sheet of a drive mount (Baidu Netdisk, OneDrive, Dropbox).
        std::function<void(Context, CloudMountController*, CloudMount)> cloudDriveEdit;
        // The sign-in of a new OneDrive ("onedrive") or Dropbox ("dropbox") mount.
        std::function<void(Context, QString provider)> cloudDriveAuth;
        // The sign-in of a new Baidu Netdisk mount.
        std::function<void(Context)> baiduAuth;

        // The ones the application has.
        static Sheets standard();
    };

    explicit CloudMountSettings(QWidget* parent = nullptr);
    // Tests: another controller, sheets that record what opens.
    CloudMountSettings(CloudMountController* controller, Sheets sheets, QWidget* parent = nullptr);

    MoreMenuWidget* addButton() const { return addButton_; }
    QList<DesktopCloudMountListItem*> rows() const;
    // The placeholder while there is no mount; nullptr otherwise.
    QWidget* emptyState() const { return empty_; }
    QWidget* streamReadingHint() const { return hint_; }

    // The add menu's entries in their fixed order.
    static QList<MoreMenuItem> addMenuItems(QPointer<QWidget> context, CloudMountController* controller,
                                            const Sheets& sheets);
    // Opens the sheet that fits the mount's kind; false when this build has none for it.
    static bool editMount(QWidget* context, CloudMountController* controller, const CloudMount& mount,
                          const Sheets& sheets);
    static bool canEditMount(const CloudMount& mount, const Sheets& sheets);
    // Asks "Delete Cloud Mount" with the alias; "Confirm" awaits the controller's delete and
    // closes the dialog once it is through. A failed delete keeps the dialog open with its
    // reason. Completes when the dialog has closed.
    static QCoro::Task<> showDeleteConfirmDialog(QPointer<QWidget> context, QPointer<CloudMountController> controller,
                                                 CloudMount mount);

private:
    void buildFrame();
    void rebuild();

    QPointer<CloudMountController> controller_;
    Sheets sheets_;
    QString shownLanguage_;
    QWidget* frame_ = nullptr;
    MoreMenuWidget* addButton_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* hint_ = nullptr;
};
