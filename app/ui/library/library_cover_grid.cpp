/*
 * Works out the column count and cell size once, in the constructor, and answers the later
 * questions from those numbers alone. Painting goes from an index or a band to rectangles and
 * index ranges, and the pointer goes from a point back to an index. Both directions use the same
 * step, the cell size plus the spacing, so the cell that is drawn is the cell that is hit.
 */
#include "app/ui/library/library_cover_grid.h"

#include <QString>

#include <algorithm>
#include <cmath>

int LibraryCoverGrid::calculateCrossAxisCount(double padding, double coverWidth, double width)
{
    const double remaining = std::max(0.0, width - padding);
    // Rounded, not cut off, so cells end up a little wider or narrower than asked. With width 600,
    // padding 20 and covers of 130, 580 / 135 = 4.3 gives 4 columns, and the constructor then
    // makes each cell (580 - 15) / 4 = 141.25 wide.
    const double columns = std::round(remaining / (coverWidth + spacing));
    // Bounded so a huge width can never overflow the count.
    return int(std::clamp(columns, 1.0, 100000.0));
}

double LibraryCoverGrid::coverWidthFromSetting(const QString& text)
{
    bool ok = false;
    const double width = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(width) && width > 0 ? width : defaultCoverWidth;
}

LibraryCoverGrid::LibraryCoverGrid(int itemCount, double width, QMarginsF padding, double coverWidth,
                                   double aspectRatio)
    : itemCount_(std::max(0, itemCount)), padding_(padding)
{
    const double horizontal = padding.left() + padding.right();
    columns_ = calculateCrossAxisCount(horizontal, coverWidth, width);
    // At least 1, so a width smaller than the padding never gives a zero or negative cell to
    // divide by.
    itemWidth_ = std::max(1.0, (width - horizontal - (columns_ - 1) * spacing) / columns_);
    itemHeight_ = itemWidth_ / (aspectRatio > 0 ? aspectRatio : childAspectRatio);
}

int LibraryCoverGrid::rowCount() const
{
    // Rounds up: 9 items in 4 columns give 12 / 4 = 3 rows.
    return (itemCount_ + columns_ - 1) / columns_;
}

double LibraryCoverGrid::height() const
{
    const int rows = rowCount();
    const double content = rows == 0 ? 0.0 : rows * itemHeight_ + (rows - 1) * spacing;
    return padding_.top() + content + padding_.bottom();
}

QRectF LibraryCoverGrid::cellRect(int index) const
{
    const int row = index / columns_;
    const int column = index % columns_;
    return {padding_.left() + column * (itemWidth_ + spacing), padding_.top() + row * (itemHeight_ + spacing),
            itemWidth_, itemHeight_};
}

int LibraryCoverGrid::indexAt(QPointF point) const
{
    const double x = point.x() - padding_.left();
    const double y = point.y() - padding_.top();
    if (x < 0 || y < 0) {
        return -1;
    }
    const int column = int(x / (itemWidth_ + spacing));
    const int row = int(y / (itemHeight_ + spacing));
    // Without the column test, a point right of the last column would name a cell of the next row.
    // The other two tests turn away the gap after a cell.
    if (column >= columns_ || x - column * (itemWidth_ + spacing) > itemWidth_ ||
        y - row * (itemHeight_ + spacing) > itemHeight_) {
        return -1;
    }
    const qint64 index = qint64(row) * columns_ + column;
    return index < itemCount_ ? int(index) : -1;
}

std::pair<int, int> LibraryCoverGrid::cellsInBand(double top, double bottom) const
{
    const double rowStep = itemHeight_ + spacing;
    const int rows = rowCount();
    // Floor and ceil take in rows that are only partly inside. With a row step of 100, no top
    // padding and 4 columns, the band 150 to 300 covers rows 1 and 2, so the result is {4, 12}.
    // The minimum with the item count below cuts a last row that is not full.
    const int firstRow = std::clamp(int(std::floor((top - padding_.top()) / rowStep)), 0, rows);
    const int endRow = std::clamp(int(std::ceil((bottom - padding_.top()) / rowStep)), 0, rows);
    return {std::min(itemCount_, firstRow * columns_), std::min(itemCount_, endRow * columns_)};
}

int LibraryCoverGrid::indexNear(QPointF point, bool strict) const
{
    if (itemCount_ == 0) {
        return -1;
    }
    // Kept as doubles until they are bounded, because a drag can report points far outside the
    // grid.
    const double column = std::floor((point.x() - padding_.left()) / (itemWidth_ + spacing));
    const double row = std::floor((point.y() - padding_.top()) / (itemHeight_ + spacing));
    if (strict) {
        if (column < 0 || column >= columns_ || row < 0 || row > itemCount_) {
            return -1;
        }
        const qint64 index = qint64(row) * columns_ + qint64(column);
        return index < itemCount_ ? int(index) : -1;
    }
    const qint64 clampedColumn = qint64(std::clamp(column, 0.0, double(columns_ - 1)));
    const qint64 clampedRow = qint64(std::clamp(row, 0.0, double(itemCount_)));
    // The last row may be short: with 10 items in 4 columns, row 2 and column 3 give 11, which
    // becomes 9.
    return int(std::min<qint64>(clampedRow * columns_ + clampedColumn, itemCount_ - 1));
}
