/*
 * Finds the main page through the registered controller, takes the toast's colours from that
 * page's theme and hands the finished toast to the shared toast service.
 */
#include "app/user_widget/show_default_toast.h"

#include "app/service/main_controller.h"
#include "app/user_widget/default_toast.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/toast_service.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

void showDefaultToast(const QString& message)
{
    auto* controller = ControllerRegistry::instance().tryFind<MainController>();
    // The page is null both when no controller is registered and when the controller has no
    // context yet; both end in the log line.
    QWidget* page = controller ? controller->context() : nullptr;
    if (!page) {
        debugLog(QStringLiteral("toast"), QStringLiteral("No main page for the toast: ") + message);
        return;
    }
    const ColorScheme scheme = DesktopTheme::of(page);
    QColor border = scheme.primary();
    // 180 of 255 leaves the border about 71% opaque.
    border.setAlpha(180);
    ToastService::instance().show(
        page, std::make_unique<detail::DefaultToast>(
                  message, DesktopTheme::roleOr(scheme, QStringLiteral("primaryContainer"), QStringLiteral("primary")),
                  DesktopTheme::roleOr(scheme, QStringLiteral("onPrimaryContainer"), QStringLiteral("onPrimary")),
                  border));
}
