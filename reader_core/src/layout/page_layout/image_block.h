#pragma once

#include "reader_core/src/css/css_computed_style.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class ReaderNode;

namespace detail {

class LayoutBuilder;

// An img or svg element on a line of its own: placed whole at the flow position, aligned
// by its box's text alignment, never cut.
class ImageBlock {
public:
    static QCoro::Task<> place(LayoutBuilder& builder, const ReaderNode& element, CssComputedStylePtr style);
    // The href of the nearest enclosing "a", which may be none; the node itself is not
    // tested.
    static std::optional<QString> ancestorLink(const ReaderNode& node);
};

} // namespace detail
