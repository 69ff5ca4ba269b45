#pragma once

#include "reader_core/src/css/css_computed_style.h"
#include "reader_core/src/css/css_environment.h"

#include <QColor>
#include <QHash>
#include <QMarginsF>
#include <QString>

// One side of a border: none or solid, with its colour and width. The line style keyword
// (dotted, dashed...) travels beside it in a border styles map.
struct ReaderBorderSide {
    QColor color;
    double width = 0;
    bool solid = false;

    bool drawable() const { return solid && width > 0; }
    bool operator==(const ReaderBorderSide&) const = default;
};

// The four sides of a box's border, from its computed style.
struct ReaderBorder {
    ReaderBorderSide top, right, bottom, left;

    // The side widths as insets (left, top, right, bottom).
    QMarginsF widths() const { return QMarginsF(left.width, top.width, right.width, bottom.width); }
    bool empty() const { return !top.solid && !right.solid && !bottom.solid && !left.solid; }
    bool uniform() const { return top == right && top == bottom && top == left; }
    const ReaderBorderSide& side(int index) const;  // 0 top, 1 right, 2 bottom, 3 left
    bool operator==(const ReaderBorder&) const = default;

    // The border of an element: widths against `reference` with the element's font size,
    // colours falling back to the text colour.
    static ReaderBorder of(const CssComputedStyle& style, const QColor& textColor, double fontSize,
                           const CssEnvironment& environment, double reference);
    // The line style keyword of each side ("top", "right", "bottom", "left"), "solid"
    // when unset.
    static QHash<QString, QString> styles(const CssComputedStyle& style);
};
