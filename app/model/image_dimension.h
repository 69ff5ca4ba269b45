#pragma once

// The pixel size of an image as its file header gives it; 0 means not measured.
struct ImageDimension {
    int width = 0;
    int height = 0;

    bool isKnown() const { return width > 0 && height > 0; }
    bool operator==(const ImageDimension&) const = default;
};
