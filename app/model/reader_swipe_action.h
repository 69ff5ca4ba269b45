#pragma once

#include "reader_core/src/enum_by_name.h"

// What a reader gesture (a swipe or a hot corner) does.
enum class ReaderSwipeAction { none, bookmark, firstPageSolo, leave, menu, toc, previous, next };

inline constexpr std::array<const char*, 8> readerSwipeActionNames = {
    "none", "bookmark", "firstPageSolo", "leave", "menu", "toc", "previous", "next"};

inline ReaderSwipeAction readerSwipeActionByName(const QString& name)
{
    return enumByName<ReaderSwipeAction>(readerSwipeActionNames, name);
}
