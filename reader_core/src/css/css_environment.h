#pragma once

// What lengths and media queries resolve against: the viewport, the base font size and
// the appearance. Compared by value.
struct CssEnvironment {
    double width = 800;
    double height = 600;
    double fontSize = 16;
    bool dark = false;

    bool operator==(const CssEnvironment&) const = default;
};
