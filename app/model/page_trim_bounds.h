#pragma once

// The colour of the margins edge trimming looks for. The settings store "black" for
// black; anything else is white.
enum class EdgeTrimColor { white, black };

// The fractions cut off each edge of a page by edge trimming.
struct TrimRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool operator==(const TrimRect&) const = default;
};

// Trim fractions of a whole page and of each of its halves.
struct PageTrimBounds {
    TrimRect page;
    TrimRect leftHalf;
    TrimRect rightHalf;
    bool operator==(const PageTrimBounds&) const = default;
};

