/*
 * Paints a graphic round a box as CSS border-image does: cut into three by three cells, with edges
 * and centre stretched or tiled. `cells` turns the slice, width, outset and repeat properties into
 * source and target rectangles, `tiles` lays out one axis of a cell, and `paint` hands each cell
 * over as a regular grid. Arrays of four run top, right, bottom, left, so odd indexes are the
 * horizontal sides.
 */
#include "reader_core/src/layout/reader_border_image/reader_border_image.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/css_words.h"
#include "reader_core/src/layout/reader_assets/reader_graphic_tiling.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// A repeat over a huge extent with a tiny tile would make millions of tiles; past this
// the row is stretched instead. The painter draws many tiles as one texture anyway.
constexpr double kMaxTiles = 4096;

// A word with a unit, such as "10px", gives none, and callers then read it as a length. The finite
// test is needed because the conversion also accepts "inf" and "nan".
std::optional<double> plainNumber(QStringView word)
{
    bool ok = false;
    const double value = word.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Side widths as per-side values: top, right, bottom, left.
std::array<double, 4> sideWidths(const QMarginsF& borders)
{
    return {borders.top(), borders.right(), borders.bottom(), borders.left()};
}

} // namespace

ReaderBorderImage::ReaderBorderImage(ReaderGraphicPtr graphic, CssComputedStylePtr style, double fontSize,
                                     CssEnvironment environment)
    : graphic_(std::move(graphic)), style_(std::move(style)), fontSize_(fontSize), environment_(environment)
{
}

// Missing sides are filled in by the CSS shorthand rule: "10 20" gives 10 20 10 20, and "1 2 3"
// gives 1 2 3 2. No words, or more than four, give the fallback on all sides.
std::array<QString, 4> ReaderBorderImage::sides(QStringView property, const QString& fallback) const
{
    const std::optional<QString> value = (*style_)[property];
    QStringList words = splitCssWords(value ? QStringView(*value) : QStringView(fallback));
    // The keyword may stand before or after the numbers, so it is removed before they are counted.
    words.removeAll(QStringLiteral("fill"));
    if (words.isEmpty() || words.size() > 4) {
        return {fallback, fallback, fallback, fallback};
    }
    const QString& w1 = words[0];
    const QString& w2 = words.size() > 1 ? words[1] : w1;
    const QString& w3 = words.size() > 2 ? words[2] : w1;
    const QString& w4 = words.size() > 3 ? words[3] : w2;
    return {w1, w2, w3, w4};
}

// A value that does not resolve, or not to a finite number, counts as 0.
double ReaderBorderImage::length(QStringView value, double reference) const
{
    const auto resolved = CssLength::resolve(value, environment_, fontSize_, reference);
    return resolved && std::isfinite(*resolved) ? *resolved : 0;
}

QRectF ReaderBorderImage::paintBounds(const QRectF& box, const QMarginsF& borders) const
{
    const auto words = sides(u"border-image-outset", QStringLiteral("0"));
    const auto widths = sideWidths(borders);
    std::array<double, 4> outset{};
    for (size_t i = 0; i < 4; ++i) {
        const auto number = plainNumber(words[i]);
        // A plain number multiplies the border's width: 2 on a 5 pixel border reaches 10 pixels
        // out. Negative results are raised to 0, so the area is never smaller than the box.
        outset[i] = std::max(0.0, number ? *number * widths[i] : length(words[i], 0));
    }
    return QRectF(QPointF(box.left() - outset[3], box.top() - outset[0]), QPointF(box.right() + outset[1], box.bottom() + outset[2]));
}

// Lays tiles of size b along an extent a. At least one tile is returned in every mode, which
// `paint` relies on when it takes the front one.
std::vector<ReaderBorderImage::Tile> ReaderBorderImage::tiles(QStringView mode, double a, double b)
{
    // The negated comparisons also catch NaN. The cap on a / b keeps the integer conversions below
    // in range as well.
    if (mode == u"stretch" || !(b > 0) || !(a > 0) || a / b > kMaxTiles) {
        return {{0, a}};
    }
    std::vector<Tile> out;
    if (mode == u"round") {
        // The tiles are resized to fit a whole number: 100 with tiles of 30 gives 3 of 33.3. A
        // tile of 250 would round to none, so at least one is kept.
        const int n = std::max(1, int(std::round(a / b)));
        for (int k = 0; k < n; ++k) {
            out.push_back({k * a / n, a / n});
        }
        return out;
    }
    if (mode == u"space") {
        // Whole tiles with the rest shared out between them: 100 with tiles of 30 gives 3, a gap
        // of 5, and positions 0, 35 and 70. When fewer than two fit, a single one is centred.
        const int n = int(std::floor(a / b));
        if (n > 1) {
            const double gap = (a - n * b) / (n - 1);
            for (int k = 0; k < n; ++k) {
                out.push_back({k * (b + gap), b});
            }
        } else {
            out.push_back({(a - b) / 2, b});
        }
        return out;
    }
    // Any other mode repeats outwards from a centred tile. For 100 and 30 that one starts at 35,
    // and the row runs from -25 through 5, 35 and 65 to 95, so the end tiles reach beyond the
    // extent.
    const double c = (a - b) / 2;
    for (double k = std::floor(-c / b); c + k * b < a; ++k) {
        out.push_back({c + k * b, b});
    }
    return out;
}

std::vector<ReaderBorderImage::Cell> ReaderBorderImage::cells(const QRectF& box, const QMarginsF& borders) const
{
    // A missing graphic has an invalid size and yields no cells, so `paint` does not reach its
    // dereference.
    const QSizeF n = graphic_ ? graphic_->size() : QSizeF();
    if (!(box.width() > 0) || !(box.height() > 0) || !(n.width() > 0) || !(n.height() > 0)) {
        return {};
    }
    // Slice numbers count in the intrinsic size, while source rectangles use the graphic's own
    // size; without a usable intrinsic size the two are the same.
    const QSizeF s = graphic_->intrinsicSize() && !graphic_->intrinsicSize()->isEmpty() ? QSizeF(*graphic_->intrinsicSize()) : n;
    // Per side: the drawn and source extents that slices refer to.
    const std::array<double, 4> drawn{n.height(), n.width(), n.height(), n.width()};
    const std::array<double, 4> sourced{s.height(), s.width(), s.height(), s.width()};

    const QString sliceValue = (*style_)[u"border-image-slice"].value_or(QString());
    // Read from the raw property, because `sides` strips the keyword.
    const bool fill = splitCssWords(sliceValue).contains(QStringLiteral("fill"));
    const auto sliceWords = sides(u"border-image-slice", QStringLiteral("100%"));
    std::array<double, 4> slice{};
    for (size_t i = 0; i < 4; ++i) {
        const QString& word = sliceWords[i];
        double value = 0;
        if (word.endsWith(u'%')) {
            value = plainNumber(QStringView(word).chopped(1)).value_or(0) / 100 * drawn[i];
        } else {
            // A slice of 30 on a graphic 300 wide intrinsically but 150 wide here becomes 15.
            value = plainNumber(word).value_or(0) * drawn[i] / sourced[i];
        }
        // Each slice stays within the graphic, yet two opposite ones may still overlap; the middle
        // cell then has no positive size and is skipped below.
        slice[i] = std::clamp(value, 0.0, drawn[i]);
    }

    const QRectF area = paintBounds(box, borders);
    const auto widthWords = sides(u"border-image-width", QStringLiteral("1"));
    const auto borderWidths = sideWidths(borders);
    std::array<double, 4> width{};
    for (size_t i = 0; i < 4; ++i) {
        const QString& word = widthWords[i];
        double value = 0;
        if (word == u"auto") {
            // Converts the slice back to intrinsic pixels, so the 15 of the example above gives a
            // width of 30.
            value = slice[i] * sourced[i] / drawn[i];
        } else if (const auto number = plainNumber(word)) {
            value = *number * borderWidths[i];
        } else {
            // Percentages refer to the area with its outset included, not to the box.
            value = length(word, i % 2 == 1 ? area.width() : area.height());
        }
        width[i] = std::max(0.0, value);
    }
    const double across = width[3] + width[1];
    const double down = width[0] + width[2];
    const double f = across > 0 ? area.width() / across : 1;
    const double g = down > 0 ? area.height() / down : 1;
    // One factor shrinks all four widths, which keeps their proportions: 90 and 60 across an area
    // of 120 give 0.8, so 72 and 48.
    const double shrink = std::min({f, g, 1.0});
    for (double& w : width) {
        w *= shrink;
    }

    // Four cut lines per axis bound the three columns and rows, first in the graphic and then in
    // the painted area.
    const std::array<double, 4> sx{0, slice[3], n.width() - slice[1], n.width()};
    const std::array<double, 4> sy{0, slice[0], n.height() - slice[2], n.height()};
    const std::array<double, 4> tx{area.left(), area.left() + width[3], area.right() - width[1], area.right()};
    const std::array<double, 4> ty{area.top(), area.top() + width[0], area.bottom() - width[2], area.bottom()};

    const QStringList repeat = splitCssWords((*style_)[u"border-image-repeat"].value_or(QStringLiteral("stretch")));
    const QString horizontal = repeat.isEmpty() ? QStringLiteral("stretch") : repeat.first();
    // A single word is both first and last, so it serves both directions.
    const QString vertical = repeat.isEmpty() ? QStringLiteral("stretch") : repeat.last();

    std::vector<Cell> out;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            if (row == 1 && column == 1 && !fill) {
                continue;
            }
            Cell cell;
            cell.row = row;
            cell.column = column;
            cell.source = QRectF(QPointF(sx[column], sy[row]), QPointF(sx[column + 1], sy[row + 1]));
            cell.target = QRectF(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1]));
            // Besides skipping what cannot be seen, this keeps the divisions by the source's sides
            // below from meeting zero.
            if (!(cell.source.width() > 0) || !(cell.source.height() > 0) || !(cell.target.width() > 0)
                || !(cell.target.height() > 0)) {
                continue;
            }
            // Tiles keep the proportions of their edge: a top slice of 40 x 10 drawn 20 high is
            // scaled by 2, so its tiles are 80 wide. The centre has no edge of its own and borrows
            // the top's factor across and the left's down, or 1 where that slice is 0.
            const double rowFactor = row == 1 ? (slice[0] > 0 ? width[0] / slice[0] : 1)
                                              : cell.target.height() / cell.source.height();
            const double columnFactor = column == 1 ? (slice[3] > 0 ? width[3] / slice[3] : 1)
                                                    : cell.target.width() / cell.source.width();
            // Only the middle column tiles across and only the middle row tiles down, so corners
            // are always stretched.
            cell.across = tiles(column == 1 ? QStringView(horizontal) : u"stretch", cell.target.width(),
                                cell.source.width() * rowFactor);
            cell.down = tiles(row == 1 ? QStringView(vertical) : u"stretch", cell.target.height(),
                              cell.source.height() * columnFactor);
            out.push_back(std::move(cell));
        }
    }
    return out;
}

void ReaderBorderImage::paint(QPainter& canvas, const QRectF& box, const QMarginsF& borders) const
{
    for (const Cell& cell : cells(box, borders)) {
        // Tiles of one cell are evenly spaced, so they form one grid.
        ReaderGraphicTiling::Grid grid;
        grid.source = cell.source;
        // Tile positions are relative to the cell and can be negative, so the grid may begin
        // before the target.
        grid.origin = cell.target.topLeft() + QPointF(cell.across.front().position, cell.down.front().position);
        grid.tile = QSizeF(cell.across.front().size, cell.down.front().size);
        const auto step = [](const std::vector<Tile>& tiles) {
            // A single tile has no neighbour to measure the distance to, so its own size stands
            // in.
            return tiles.size() > 1 ? tiles[1].position - tiles[0].position : tiles.front().size;
        };
        grid.step = QSizeF(step(cell.across), step(cell.down));
        grid.columns = int(cell.across.size());
        grid.rows = int(cell.down.size());
        ReaderGraphicTiling::paint(canvas, *graphic_, grid, cell.target);
    }
}
