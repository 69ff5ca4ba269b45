#pragma once

#include "app/model/color_scheme.h"

class QWidget;

// The colour scheme in force at a widget: the main controller's theme for the
// brightness of the widget's palette, else the default seed's.
class DesktopTheme {
public:
    static ColorScheme of(const QWidget* widget);
    // A role, or `fallback` where the scheme leaves it unset.
    static QColor roleOr(const ColorScheme& scheme, const QString& role, const QString& fallback);
    static QColor withOpacity(QColor color, double opacity);
    // The colour as a style sheet value, alpha included.
    static QString css(const QColor& color);
};
