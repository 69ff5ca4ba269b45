#include "reader_core/src/layout/page_layout/table_layout.h"

#include "reader_core/src/css/css_words.h"
#include "reader_core/src/layout/page_layout/box_decoration.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/measured_block.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace detail {

namespace {

constexpr int kMaxColspan = 1000;
constexpr size_t kCellsKeptShaped = 1024;

struct Cell {
    const ReaderNode* node = nullptr;
    CssComputedStylePtr style;
    int row = 0;
    int column = 0;
    int rowspan = 1;
    int colspan = 1;
    MeasuredBlock block;
};

using Row = std::vector<std::pair<const ReaderNode*, CssComputedStylePtr>>;

// What a cell's style alone decides, worked out once per style: like cells share one.
struct CellStyle {
    CssComputedStylePtr isolated;
    std::optional<QString> verticalAlign;
    bool resolved = false;  // the decoration is resolved where the cells are placed
    std::optional<BoxDecoration> decoration;
};

// What the cells made when the table's pass ends before they were let go of (an error or
// a cancellation): the builder, given up too, lets go of it in its batches.
struct UnplacedCells {
    LayoutBuilder& builder;
    std::vector<Cell>& cells;
    std::vector<ReaderPaintFragmentPtr>& grid;

    ~UnplacedCells()
    {
        for (Cell& cell : cells) {
            builder.holdGivenUp(std::move(cell.block.fragments));
        }
        builder.holdGivenUp(std::move(grid));
    }
};

// Lets go of a big table's cells, rows and styles a batch per checkpoint: all at once
// they would hold the thread for tens of milliseconds.
template <typename Container>
QCoro::Task<> releaseInSteps(LayoutBuilder& builder, Container& items)
{
    constexpr size_t kReleasedPerStep = 512;
    while (!items.empty()) {
        for (size_t i = 0; i < kReleasedPerStep && !items.empty(); ++i) {
            if constexpr (requires { items.pop_back(); }) {
                items.pop_back();
            } else {
                items.erase(items.begin());
            }
        }
        if (auto wait = passCheckpoint(builder.checkpoint())) {
            co_await std::move(*wait);
        }
    }
}

bool isCell(const ReaderNode& element, const CssComputedStyle& style)
{
    return element.localName() == u"td" || element.localName() == u"th" || style[u"display"] == QStringLiteral("table-cell");
}

bool is(const ReaderNode& element, const CssComputedStyle& style, QStringView local, QStringView display)
{
    return element.localName() == local || style[u"display"] == display;
}

// The rows of a table: cells of "tr" elements, and runs of cells directly inside the table
// or a wrapper as anonymous rows. Captions are laid out as they are met, above the grid.
// Wrappers are walked with a stack of their own.
QCoro::Task<std::vector<Row>> collect(LayoutBuilder& builder, const ReaderNode& table)
{
    std::vector<Row> rows;
    bool anonymous = false;
    std::vector<std::pair<const ReaderNode*, int>> stack{{&table, 0}};
    while (!stack.empty()) {
        auto& [element, next] = stack.back();
        if (next >= element->childCount()) {
            stack.pop_back();
            continue;
        }
        const ReaderNode& child = *element->child(next++);
        if (!child.isElement()) {
            continue;
        }
        // Styles of a row's cells are computed between two checkpoints.
        if (auto wait = passCheckpoint(builder.checkpoint())) {
            co_await std::move(*wait);
        }
        const CssComputedStylePtr style = builder.typography().compute(child);
        if (style->hidden()) {
            continue;
        }
        if (isCell(child, *style)) {
            if (!anonymous) {
                rows.emplace_back();
                anonymous = true;
            }
            rows.back().emplace_back(&child, style);
            continue;
        }
        anonymous = false;
        if (is(child, *style, u"caption", u"table-caption")) {
            co_await builder.renderWithin(child);
        } else if (is(child, *style, u"tr", u"table-row")) {
            Row row;
            for (int i = 0; i < child.childCount(); ++i) {
                const ReaderNode& cell = *child.child(i);
                if (!cell.isElement()) {
                    continue;
                }
                const CssComputedStylePtr cellStyle = builder.typography().compute(cell);
                if (!cellStyle->hidden() && isCell(cell, *cellStyle)) {
                    row.emplace_back(&cell, cellStyle);
                }
            }
            if (!row.empty()) {
                rows.push_back(std::move(row));
            }
        } else if (!is(child, *style, u"table", u"table")) {
            stack.emplace_back(&child, 0);
        }
    }
    co_return rows;
}

} // namespace

int TableLayout::span(const std::optional<QString>& value, int limit)
{
    if (!value) {
        return 1;
    }
    const QString text = value->trimmed();
    int i = text.startsWith(u'+') ? 1 : 0;
    if (i == text.size()) {
        return 1;
    }
    long long parsed = 0;
    for (; i < text.size(); ++i) {
        if (!text[i].isDigit() || text[i].unicode() > 0x7f) {
            return 1;
        }
        parsed = std::min<long long>(parsed * 10 + (text[i].unicode() - u'0'), limit);
    }
    return int(std::clamp<long long>(parsed, 1, limit));
}

QCoro::Task<> TableLayout::layout(LayoutBuilder& builder, const ReaderNode& table, CssComputedStylePtr style)
{
    std::vector<Row> rows = co_await collect(builder, table);
    if (rows.empty()) {
        co_return;
    }
    const CssComputedStyle& s = *style;
    const double em = builder.textStyleOf(s).textStyle.fontSize.value_or(builder.settings().fontSize);
    const int rowCount = int(rows.size());

    // Grid placement. Rows are placed in order, so a slot of row r is taken exactly when
    // a cell reaching below r started in its column: one bound per column suffices.
    std::vector<Cell> cells;
    std::vector<int> takenUntil;  // per column: the first row not taken by a cell above
    std::vector<int> runEnd;      // per column: the end of the columns its holder spans
    int columnCount = 0;
    for (int r = 0; r < rowCount; ++r) {
        // A row's spans are read between two checkpoints, and so are its declared widths below.
        if (auto wait = passCheckpoint(builder.checkpoint())) {
            co_await std::move(*wait);
        }
        int position = 0;
        for (const auto& [node, cellStyle] : rows[size_t(r)]) {
            Cell cell;
            cell.node = node;
            cell.style = cellStyle;
            cell.row = r;
            cell.colspan = span(node->attribute(u"colspan"), kMaxColspan);
            cell.rowspan = span(node->attribute(u"rowspan"), rowCount - r);
            int column = position;
            for (int j = 0; j < cell.colspan;) {
                const size_t slot = size_t(column + j);
                if (slot < takenUntil.size() && takenUntil[slot] > r) {
                    // The cell that holds this slot holds the rest of its run too.
                    column = runEnd[slot];
                    j = 0;
                } else {
                    ++j;
                }
            }
            cell.column = column;
            if (takenUntil.size() < size_t(column + cell.colspan)) {
                takenUntil.resize(size_t(column + cell.colspan), 0);
                runEnd.resize(takenUntil.size(), 0);
            }
            for (int j = 0; j < cell.colspan; ++j) {
                takenUntil[size_t(column + j)] = r + cell.rowspan;
                runEnd[size_t(column + j)] = column + cell.colspan;
            }
            position = column + cell.colspan;
            columnCount = std::max(columnCount, position);
            cells.push_back(std::move(cell));
        }
    }

    double spacingX = 0;
    double spacingY = 0;
    if (s[u"border-collapse"] != QStringLiteral("collapse")) {
        const QStringList words = splitCssWords(s[u"border-spacing"].value_or(QStringLiteral("2px")));
        if (!words.isEmpty()) {
            spacingX = builder.length(words[0], em);
            spacingY = builder.length(words.size() >= 2 ? words[1] : words[0], em);
        }
    }
    const double available = std::max(1.0, builder.width() - (columnCount + 1) * spacingX);

    std::vector<double> widths(size_t(columnCount), 0);
    for (size_t i = 0; i < cells.size(); ++i) {
        const Cell& cell = cells[i];
        if (i > 0 && cell.row != cells[i - 1].row) {
            if (auto wait = passCheckpoint(builder.checkpoint())) {
                co_await std::move(*wait);
            }
        }
        const double declared = builder.length((*cell.style)[u"width"], em, available);
        if (declared > 0) {
            for (int j = 0; j < cell.colspan; ++j) {
                double& width = widths[size_t(cell.column + j)];
                width = std::max(width, declared / cell.colspan);
            }
        }
    }
    double setSum = 0;
    int unset = 0;
    for (const double width : widths) {
        setSum += width;
        unset += width == 0 ? 1 : 0;
    }
    if (unset > 0) {
        const double share = std::max(available / columnCount * 0.1, (available - setSum) / unset);
        for (double& width : widths) {
            width = width == 0 ? share : width;
        }
    }
    double sum = 0;
    for (const double width : widths) {
        sum += width;
    }
    for (double& width : widths) {
        width *= sum > 0 ? available / sum : 1;
    }
    std::vector<double> lefts(size_t(columnCount) + 1, spacingX);
    for (size_t j = 0; j < size_t(columnCount); ++j) {
        lefts[j + 1] = lefts[j] + widths[j] + spacingX;
    }

    // Cells of one style follow each other (a row shares one), but a table may alternate.
    std::unordered_map<const CssComputedStyle*, CellStyle> cellStyles;
    // More cells than pages show at once: their text is shaped again when painted, a page
    // at a time, rather than held for every cell of the table.
    const bool restPainters = cells.size() > kCellsKeptShaped;
    MeasuredBlock grid;
    const UnplacedCells unplaced{builder, cells, grid.fragments};
    for (Cell& cell : cells) {
        const double width = lefts[size_t(cell.column + cell.colspan)] - lefts[size_t(cell.column)] - spacingX;
        auto [it, added] = cellStyles.try_emplace(cell.style.get());
        if (added) {
            it->second.isolated = MeasuredBlock::isolatedStyle(*cell.style);
            it->second.verticalAlign = (*cell.style)[u"vertical-align"];
        }
        cell.block = co_await MeasuredBlock::measureIsolated(builder, *cell.node, it->second.isolated, width, false, restPainters);
    }

    std::vector<double> heights(size_t(rowCount), 0);
    for (const Cell& cell : cells) {
        if (cell.rowspan == 1) {
            heights[size_t(cell.row)] = std::max(heights[size_t(cell.row)], cell.block.height);
        }
    }
    for (const Cell& cell : cells) {
        if (cell.rowspan > 1) {
            double spanned = (cell.rowspan - 1) * spacingY;
            for (int i = 0; i < cell.rowspan; ++i) {
                spanned += heights[size_t(cell.row + i)];
            }
            if (cell.block.height > spanned) {
                const double share = (cell.block.height - spanned) / cell.rowspan;
                for (int i = 0; i < cell.rowspan; ++i) {
                    heights[size_t(cell.row + i)] += share;
                }
            }
        }
    }
    const double contentHeight = builder.settings().contentHeight();
    const double minimum = std::max(builder.length(s[u"height"], em, contentHeight),
                                    builder.length(s[u"min-height"], em, contentHeight));
    double natural = (rowCount + 1) * spacingY;
    for (const double height : heights) {
        natural += height;
    }
    if (minimum > natural) {
        for (double& height : heights) {
            height += (minimum - natural) / rowCount;
        }
    }
    std::vector<double> tops(size_t(rowCount) + 1, spacingY);
    for (size_t i = 0; i < size_t(rowCount); ++i) {
        tops[i + 1] = tops[i] + heights[i] + spacingY;
    }

    grid.width = builder.width();
    grid.height = tops.back();
    int row = -1;
    for (Cell& cell : cells) {
        if (cell.row != row) {
            row = cell.row;
            if (auto wait = passCheckpoint(builder.checkpoint())) {
                co_await std::move(*wait);
            }
        }
        const double left = lefts[size_t(cell.column)];
        const double top = tops[size_t(cell.row)];
        const double height = tops[size_t(cell.row + cell.rowspan)] - top - spacingY;
        CellStyle& shared = cellStyles.at(cell.style.get());
        const auto& align = shared.verticalAlign;
        double shift = 0;
        if (align == QStringLiteral("bottom")) {
            shift = height - cell.block.height;
        } else if (align == QStringLiteral("middle")) {
            shift = (height - cell.block.height) / 2;
        }
        if (!shared.resolved) {
            if (std::optional<BoxDecoration::Styled> styled = BoxDecoration::styled(builder, *cell.style,
                                                                                    builder.textStyleOf(*cell.style))) {
                shared.decoration = co_await BoxDecoration::resolve(builder, cell.style, std::move(*styled));
            }
            shared.resolved = true;
        }
        if (shared.decoration) {
            grid.fragments.push_back(shared.decoration->fragment(QRectF(left, top, cell.block.width, height)));
        }
        grid.fragments.push_back(std::make_shared<ReaderGroupFragment>(std::move(cell.block.fragments), QPointF(left, top + shift)));
    }
    co_await releaseInSteps(builder, cells);
    co_await releaseInSteps(builder, rows);
    co_await releaseInSteps(builder, cellStyles);
    co_await MeasuredBlock::flow(builder, grid);
    co_await releaseInSteps(builder, grid.fragments);
}

} // namespace detail
