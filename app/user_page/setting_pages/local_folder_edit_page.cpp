/*
 * Opens the mount sheet for a local folder: it fills in the sheet options, launches the sheet
 * detached and returns the sheet found over the context.
 */
#include "app/user_page/setting_pages/local_folder_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_page/setting_pages/local_folder_edit_form.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"

#include <QPointer>

DefaultModalBottomSheet* LocalFolderEditPage::show(QWidget* context, CloudMountController& controller,
                                                   std::optional<CloudMount> mount)
{
    QPointer<CloudMountController> owner(&controller);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = mount ? S::current().editLocalFolderMount() : S::current().addLocalFolderMount();
    options.heightFactor = 0.78;
    options.keyboardInset = true;
    // The controller is tested when the builder runs, not when it is made. If it is gone by then,
    // the sheet gets an empty widget instead of a form.
    options.builder = [owner, mount]() -> QWidget* {
        return owner ? new LocalFolderEditForm(*owner, mount) : new QWidget;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("local folder mount sheet"));
    return DefaultModalBottomSheet::openOver(context);
}
