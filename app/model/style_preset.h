#pragma once

#include "app/model/book_style_map.h"
#include "app/model/style_preset_reader_type.h"

#include <QString>
#include <QVariantMap>

// One stored style preset: a name over a snapshot of style keys. The reader type is the
// list it was read from, so it is not kept.
struct StylePreset {
    qint64 presetId = 0;
    QString name;
    BookStyleMap styleData;

    // A `StylePresets` row. Throws FormatError for an unknown reader type; a style that is
    // no JSON object of texts reads as an empty style, so one damaged row neither hides
    // the other presets nor applies anything.
    static StylePreset fromMap(const QVariantMap& row);
};
