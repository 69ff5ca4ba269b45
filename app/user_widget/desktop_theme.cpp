/*
 * Finds the colour scheme for a widget: its palette decides between light and dark, and the
 * registered main controller supplies the scheme, or the "blue" seed does when there is no
 * controller. of() keeps one scheme per brightness in a cache shared by its callers, filled on
 * first use and emptied by the controller's changed signal. The remaining methods work on a single
 * colour or role and hold no state.
 */
#include "app/user_widget/desktop_theme.h"

#include "app/service/main_controller.h"
#include "app/model/material_color_scheme.h"
#include "platform/controller_registry.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace {

Brightness brightnessOf(const QWidget* widget)
{
    if (!widget) {
        return Brightness::light;
    }
    // A page over a background picture has a see-through window colour; its text colour
    // still tells the brightness.
    const QPalette& palette = widget->palette();
    const QColor window = palette.color(QPalette::Window);
    if (window.alpha() > 0) {
        // A window colour of #202020 has a lightness near 0.13 and counts as dark.
        return window.lightnessF() < 0.5 ? Brightness::dark : Brightness::light;
    }
    // The test is reversed, since light text means a dark ground: white text has lightness 1.0 and
    // gives dark.
    return palette.color(QPalette::WindowText).lightnessF() > 0.5 ? Brightness::dark : Brightness::light;
}

} // namespace

ColorScheme DesktopTheme::of(const QWidget* widget)
{
    const Brightness brightness = brightnessOf(widget);
    if (auto* controller = ControllerRegistry::instance().tryFind<MainController>()) {
        // Controls ask on every paint; the schemes are kept until the controller changes.
        struct Cache {
            QPointer<MainController> controller;
            QMetaObject::Connection changed;
            std::optional<ColorScheme> schemes[2];
        };
        static Cache cache;
        // The cached QPointer becomes null when its controller is destroyed, so a successor at the
        // same address still counts as new and does not inherit old schemes.
        if (cache.controller != controller) {
            QObject::disconnect(cache.changed);
            cache = Cache{controller, {}, {}};
            cache.changed = QObject::connect(controller, &MainController::changed, controller, []() {
                cache.schemes[0].reset();
                cache.schemes[1].reset();
            });
        }
        std::optional<ColorScheme>& slot = cache.schemes[brightness == Brightness::dark ? 1 : 0];
        if (!slot) {
            slot = controller->getThemeColorScheme(brightness);
        }
        return *slot;
    }
    return MaterialColorScheme::fromSeed(MainController::namedThemeColor(QStringLiteral("blue")), brightness);
}

// The fallback is returned without a validity check.
QColor DesktopTheme::roleOr(const ColorScheme& scheme, const QString& role, const QString& fallback)
{
    const QColor color = scheme.role(role);
    return color.isValid() ? color : scheme.role(fallback);
}

QColor DesktopTheme::withOpacity(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// Half-opaque red becomes "rgba(255,0,0,0.500)". QString::number ignores the locale, so the
// decimal mark stays a point.
QString DesktopTheme::css(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}
