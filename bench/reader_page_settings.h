#pragma once

#include "reader_core/src/layout/reader_style/reader_layout_settings.h"

#include <QColor>
#include <QMarginsF>
#include <QSizeF>

// The phone-sized page, black on white, that the reading benches lay books out on.
inline ReaderLayoutSettings readerPageSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}
