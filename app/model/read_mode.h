#pragma once

#include "reader_core/src/enum_by_name.h"

// How the comic reader lays its pages out: the paged modes show one page or one two-page
// spread at a time, the scroll modes one continuous strip. Stored by name.
enum class ReadMode { autoMode, singlePage, doublePage, verticalScroll, horizontalScroll };

inline constexpr std::array<const char*, 5> readModeNames = {"auto", "singlePage", "doublePage", "verticalScroll",
                                                             "horizontalScroll"};

inline bool isScrollMode(ReadMode mode)
{
    return mode == ReadMode::verticalScroll || mode == ReadMode::horizontalScroll;
}

// "ReadMode.auto" and so on.
inline QString readModeText(ReadMode mode)
{
    return QStringLiteral("ReadMode.") + enumName(readModeNames, mode);
}
