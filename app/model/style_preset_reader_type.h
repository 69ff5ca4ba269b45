#pragma once

#include "reader_core/src/enum_by_name.h"

// The reader a style preset belongs to; the name is what the presets table stores.
enum class StylePresetReaderType { novel, comic, pdf };

inline constexpr std::array<const char*, 3> stylePresetReaderTypeNames = {"novel", "comic", "pdf"};

inline StylePresetReaderType stylePresetReaderTypeByName(const QString& name)
{
    return enumByName<StylePresetReaderType>(stylePresetReaderTypeNames, name);
}
