#pragma once

#include "reader_core/src/enum_by_name.h"

// The side of the page a tap, click or key turns from.
enum class ReaderPageTurnSide { left, right };

inline constexpr std::array<const char*, 2> readerPageTurnSideNames = {"left", "right"};
