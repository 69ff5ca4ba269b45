/*
 * Looks up the main page, ends the splash's wait and then opens a dialog with a copy and a confirm
 * button, both of which close it.
 */
#include "app/user_widget/show_error_dialog.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

void showErrorDialog(const QString& message)
{
    auto* controller = ControllerRegistry::instance().tryFind<MainController>();
    QWidget* page = controller ? controller->context() : nullptr;
    // The page is null whenever the controller is, so this one test also covers the controller
    // call below.
    if (!page) {
        debugLog(QStringLiteral("dialog"), QStringLiteral("No main page for the error dialog: ") + message);
        return;
    }
    // The splash would otherwise keep waiting for a reopened book and hide the dialog.
    controller->launchSplash().requireInteraction();

    const S& s = DesktopDialog::textsAt(page);
    auto* dialog = new DesktopDialog(page, s.error());
    dialog->setContent(dialog->createContentText(message));
    // The message is captured by value, so the handler does not depend on the caller's string
    // still existing.
    dialog->addAction(s.copy(), [dialog, message]() {
        QGuiApplication::clipboard()->setText(message);
        dialog->close();
    });
    dialog->addAction(s.sure(), [dialog]() { dialog->close(); });
    dialog->open();
}
