#pragma once

// How many thumbnails stand in one row of the thumbnail contents at a depth of the tree,
// and how wide each is. A row is padded 10 on the right and 10 + 12 per level on the left,
// cells are 5 apart, and the cells fill the row exactly. Widths in logical pixels.
class ImageTocLayout {
public:
    static constexpr double spacing = 5.0;
    static constexpr double indent = 12.0;

    ImageTocLayout(double availableWidth, double thumbnailWidth)
        : width_(availableWidth)
        , thumbnailWidth_(thumbnailWidth)
    {
    }

    static double horizontalPadding(int depth) { return 20.0 + indent * depth; }
    static double leftPadding(int depth) { return 10.0 + indent * depth; }
    int columnsAtDepth(int depth) const;
    double widthAtDepth(int depth) const;

    double availableWidth() const { return width_; }
    double thumbnailWidth() const { return thumbnailWidth_; }

private:
    double width_;
    double thumbnailWidth_;
};
