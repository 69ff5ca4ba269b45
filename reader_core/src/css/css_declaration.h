#pragma once

#include "reader_core/src/css/css_value.h"

#include <QString>

namespace detail {

// One declaration of a rule set, a font face or a style attribute, shorthands already
// expanded: a shorthand is followed by its longhands as declarations of their own.
struct CssDeclaration {
    QString property; // lower case
    CssValuePtr value;
    bool important = false;
};

} // namespace detail
