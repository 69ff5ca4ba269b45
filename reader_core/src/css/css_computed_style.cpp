/*
 * Looks the display value up in a fixed set built on first use; a style with no display value, or
 * one outside the set, is no block.
 */
#include "reader_core/src/css/css_computed_style.h"

bool CssComputedStyle::isBlock() const
{
    static const QSet<QString> blocks{QStringLiteral("block"),     QStringLiteral("list-item"),
                                      QStringLiteral("table"),     QStringLiteral("table-row"),
                                      QStringLiteral("flex"),      QStringLiteral("grid"),
                                      QStringLiteral("table-caption"), QStringLiteral("flow-root")};
    const auto display = (*this)[u"display"];
    return display && blocks.contains(*display);
}
