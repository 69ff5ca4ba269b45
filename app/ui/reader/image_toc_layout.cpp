/*
 * Derives the column count and cell width of a row from the available width and the depth's
 * padding.
 */
#include "app/ui/reader/image_toc_layout.h"

#include "app/ui/library/library_cover_grid.h"

#include <algorithm>

int ImageTocLayout::columnsAtDepth(int depth) const
{
    // The library's cover-grid rule, with this row's padding.
    return LibraryCoverGrid::calculateCrossAxisCount(horizontalPadding(depth), thumbnailWidth_, width_);
}

double ImageTocLayout::widthAtDepth(int depth) const
{
    const int columns = columnsAtDepth(depth);
    const double inner = std::max(0.0, width_ - horizontalPadding(depth));
    // For width 400, depth 0 and 3 columns: (380 - 2 * 5) / 3 = 123.3. A view narrower than its
    // padding gives 0, not a negative width.
    return std::max(0.0, (inner - (columns - 1) * spacing) / columns);
}
