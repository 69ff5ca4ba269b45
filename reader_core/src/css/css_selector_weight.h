#pragma once

#include <compare>

// The weight of a selector in the cascade, compared component by component: any id
// beats any number of classes, any class any number of types. The style attribute
// outranks every selector.
struct CssSelectorWeight {
    bool styleAttribute = false;
    int ids = 0;
    int classes = 0; // classes, attributes and pseudo-classes
    int types = 0;   // types other than *, pseudo-elements and negations

    static constexpr CssSelectorWeight ofStyleAttribute() { return {true, 0, 0, 0}; }

    auto operator<=>(const CssSelectorWeight&) const = default;
};
