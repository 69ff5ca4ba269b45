#pragma once

#include <QMarginsF>
#include <QRectF>

#include <utility>

// The arithmetic of a cover grid: columns from the cover width, cells that share the
// width left after padding and spacing, and the cells a band of rows covers. Views
// draw only the cells this says are visible, so the cost of a grid does not grow with
// its number of books.
class LibraryCoverGrid {
public:
    static constexpr double spacing = 5.0;
    // Width over height of a cell with the modern cover style.
    static constexpr double childAspectRatio = 1.0 / 1.4;
    static constexpr double defaultCoverWidth = 130.0;

    // Columns for covers `coverWidth` wide in `width` after `padding` (both sides); at
    // least one. The width must be finite.
    static int calculateCrossAxisCount(double padding, double coverWidth, double width);
    // The "coverWidth" setting text as a width; the default when it is no positive number.
    static double coverWidthFromSetting(const QString& text);

    // `aspectRatio` is the cell's width over its height (`CoverStyleSettings::gridChildAspectRatio`).
    LibraryCoverGrid(int itemCount, double width, QMarginsF padding, double coverWidth,
                     double aspectRatio = childAspectRatio);

    int itemCount() const { return itemCount_; }
    int crossAxisCount() const { return columns_; }
    double itemWidth() const { return itemWidth_; }
    double itemHeight() const { return itemHeight_; }
    int rowCount() const;
    // The grid's height with its padding.
    double height() const;
    // The cell of `index`, from the grid's top left.
    QRectF cellRect(int index) const;
    // The cell under a point given from the grid's top left; -1 in padding or spacing.
    int indexAt(QPointF point) const;
    // The cell nearest a point for a drag over the grid: spacing counts as the cell to
    // its left or above. Strict, a point left, right or above the grid, or past the last
    // cell, is none (-1); otherwise the column is clamped, a row above counts as the
    // first and a point past the end gives the last cell.
    int indexNear(QPointF point, bool strict) const;
    // The first and one-past-last index of the cells that meet the band [top, bottom).
    std::pair<int, int> cellsInBand(double top, double bottom) const;

private:
    int itemCount_;
    QMarginsF padding_;
    int columns_;
    double itemWidth_;
    double itemHeight_;
};
