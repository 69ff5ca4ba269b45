/*
 * Opens the mount sheet for an OPDS catalogue around the shared WebDavEditForm, passing "opds" to
 * tell the form which kind of mount it edits.
 */
#include "app/user_page/setting_pages/opds_edit_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_page/setting_pages/web_dav_edit_form.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "platform/background_task.h"

#include <QPointer>

DefaultModalBottomSheet* OpdsEditPage::show(QWidget* context, CloudMountController& controller,
                                            std::optional<CloudMount> mount)
{
    QPointer<CloudMountController> owner(&controller);
    DefaultModalBottomSheet::Options options;
    options.context = context;
    options.title = mount ? S::current().editOpdsMount() : S::current().addOpdsMount();
    options.heightFactor = 0.85;
    options.keyboardInset = true;
    options.builder = [owner, mount]() -> QWidget* {
        return owner ? new WebDavEditForm(*owner, mount, QStringLiteral("opds")) : new QWidget;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("OPDS mount sheet"));
    // The sheet is looked up through its context because the launch above does not hand the widget
    // back, so the launch has to come first.
    return DefaultModalBottomSheet::openOver(context);
}
