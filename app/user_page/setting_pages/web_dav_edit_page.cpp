/*
 * Opens the server mount form in a modal bottom sheet and hands the caller the sheet while its
 * task runs on detached.
 */
#include "app/user_page/setting_pages/web_dav_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_page/setting_pages/web_dav_edit_form.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"

#include <QPointer>

DefaultModalBottomSheet* WebDavEditPage::show(QWidget* context, CloudMountController& controller,
                                              std::optional<CloudMount> mount, const QString& sourceType)
{
    // The builder captures copies and a guarded pointer, so it does not rely on the caller's
    // references; if the controller is gone when it runs, the sheet gets an empty widget.
    QPointer<CloudMountController> owner(&controller);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = WebDavEditForm::titleFor(sourceType, mount.has_value());
    options.heightFactor = 0.85;
    options.keyboardInset = true;
    options.builder = [owner, mount, sourceType]() -> QWidget* {
        return owner ? new WebDavEditForm(*owner, mount, sourceType) : new QWidget;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("server mount sheet"));
    // The task from show() has been handed off, so the sheet is looked up through its context.
    return DefaultModalBottomSheet::openOver(context);
}

bool WebDavEditPage::handlesType(const QString& type)
{
    return type == QLatin1String("webdav") || type == QLatin1String("smb") || type == QLatin1String("ftp") ||
           type == QLatin1String("cloudreve");
}
