#pragma once

#include <array>

// The four corners of a reading page that can carry an action.
enum class ReaderHotCorner { topLeft, topRight, bottomLeft, bottomRight };

inline constexpr std::array<ReaderHotCorner, 4> allReaderHotCorners = {
    ReaderHotCorner::topLeft, ReaderHotCorner::topRight, ReaderHotCorner::bottomLeft, ReaderHotCorner::bottomRight};
