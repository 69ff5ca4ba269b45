#pragma once

#include "reader_core/src/enum_by_name.h"

#include <optional>

// The faint grain a reader theme may lay over its pages. The index seeds the pattern.
enum class ReaderPageTexture { none, paper, parchment, linen };

inline constexpr std::array<const char*, 4> readerPageTextureNames = {"none", "paper", "parchment", "linen"};

// A theme without a value has none; any other text than the four names (letter case
// included) is an invalid argument.
inline ReaderPageTexture readerPageTextureFromValue(const std::optional<QString>& value)
{
    if (!value) {
        return ReaderPageTexture::none;
    }
    return enumByName<ReaderPageTexture>(readerPageTextureNames, *value);
}

inline QString readerPageTextureText(ReaderPageTexture texture)
{
    return QStringLiteral("ReaderPageTexture.") + enumName(readerPageTextureNames, texture);
}
