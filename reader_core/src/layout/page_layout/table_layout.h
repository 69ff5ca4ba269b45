#pragma once

#include "reader_core/src/css/css_computed_style.h"

#include <qcoro/qcorotask.h>

#include <optional>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// A table as one measured unit: a grid of cells, each measured once at its final width,
// spanning the table's content width, poured into the flow and cut between lines.
class TableLayout {
public:
    static QCoro::Task<> layout(LayoutBuilder& builder, const ReaderNode& table, CssComputedStylePtr style);
    // A span attribute: a whole number, saturated at `limit`; 1 when absent or not one.
    static int span(const std::optional<QString>& value, int limit);
};

} // namespace detail
