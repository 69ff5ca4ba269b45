#pragma once

#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <QColor>

// Settings whose page content box starts at (10, 20) and is `width` × `height`, 16 px text
// in 20 px lines with no paragraph spacing, so tests can reckon positions by hand.
inline ReaderLayoutSettings contentBoxSettings(double width, double height, bool paginated = true, int columns = 1)
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(width + 20, height + 40);
    out.padding = QMarginsF(10, 20, 10, 20);
    out.fontSize = 16;
    out.lineHeight = 1.25;
    out.paragraphSpacing = 0;
    out.columns = columns;
    out.columnGap = 20;
    out.seamlessChapters = false; // columns stay on their page
    out.singleImagePages = false; // a lone picture stays where the flow puts it
    out.textColor = QColor(Qt::black);
    if (!paginated) {
        out.flowMode = QStringLiteral("scrolled");
    }
    return out;
}
