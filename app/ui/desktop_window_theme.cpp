/*
 * Picks the light or dark scheme afresh on each call, so a caller that keeps the result must ask
 * again after a palette change.
 */
#include "app/ui/desktop_window_theme.h"

#include "app/service/main_controller.h"
#include "app/model/material_color_scheme.h"
#include "platform/controller_registry.h"

#include <QApplication>
#include <QPalette>

ColorScheme desktopWindowColorScheme()
{
    // Lightness runs from 0 to 255: 127 still counts as dark, 128 as light.
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    const Brightness brightness = dark ? Brightness::dark : Brightness::light;
    if (auto* controller = ControllerRegistry::instance().tryFind<MainController>()) {
        return controller->getThemeColorScheme(brightness);
    }
    return MaterialColorScheme::fromSeed(QColor(0xFF2196F3), brightness);
}
