/*
 * Looks for one thing that proves a border, an image source or a styled side with some width, and
 * stops at the first.
 */
#include "reader_core/src/css/css_border.h"

#include "reader_core/src/css/css_length.h"

bool cssDrawsBorder(const CssComputedStyle& style, const CssEnvironment& environment)
{
    if (!style.urls(u"border-image-source").isEmpty()) {
        return true;
    }
    // Border widths in em count in the element's own font size; without a readable one the base
    // size stands in.
    const double fontSize = CssLength::resolve(style[u"font-size"], environment, environment.fontSize, 0)
                                .value_or(environment.fontSize);
    for (const char* side : {"top", "right", "bottom", "left"}) {
        const QString prefix = QStringLiteral("border-") + QLatin1String(side);
        const auto lineStyle = style[prefix + QLatin1String("-style")];
        if (!lineStyle || lineStyle == QLatin1String("none") || lineStyle == QLatin1String("hidden")) {
            continue;
        }
        const QString width = style[prefix + QLatin1String("-width")].value_or(QStringLiteral("medium"));
        if (width == QLatin1String("thin") || width == QLatin1String("medium") || width == QLatin1String("thick")) {
            return true;
        }
        // An unreadable width counts as 0, so the next side is tried.
        if (CssLength::resolve(QStringView(width), environment, fontSize, 0).value_or(0) > 0) {
            return true;
        }
    }
    return false;
}
