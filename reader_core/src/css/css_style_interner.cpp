/*
 * Keeps one shared pointer per distinct computed style, found by content hash and then confirmed
 * by a full comparison. Callers should go on with the pointer that intern() returns, which may not
 * be the one passed in.
 */
#include "reader_core/src/css/css_style_interner.h"

#include "reader_core/src/css/style_release_batch.h"

namespace {

// Built from the same three parts that sameStyle compares, so equal styles land under one hash.
std::size_t hashOf(const CssComputedStyle& style)
{
    std::size_t declared = 0;
    for (const QString& name : style.declared()) {
        declared += qHash(name); // a set: in any order
    }
    return qHashMulti(style.values().contentHash(), declared, style.decorationLines());
}

bool sameStyle(const CssComputedStyle& a, const CssComputedStyle& b)
{
    return a.decorationLines() == b.decorationLines() && a.declared() == b.declared() && a.values().sameAs(b.values());
}

} // namespace

CssComputedStylePtr CssStyleInterner::intern(CssComputedStylePtr style)
{
    if (!style) {
        return style;
    }
    const std::size_t hash = hashOf(*style);
    const auto [first, last] = styles_.equal_range(hash);
    std::size_t alike = 0;
    for (auto it = first; it != last; ++it, ++alike) {
        if (it->second == style || sameStyle(*it->second, *style)) {
            return it->second;
        }
    }
    // With eight unequal styles under a hash, a ninth is handed back without being kept, so later
    // equals of it stay separate objects.
    if (alike < kMostAlike) {
        styles_.emplace(hash, style);
    }
    return style;
}

CssStyleInterner::~CssStyleInterner()
{
    detail::countStyleSteps(quint64(styles_.size()));
}

void CssStyleInterner::clear()
{
    detail::countStyleSteps(quint64(styles_.size()));
    styles_.clear();
}

bool CssStyleInterner::releaseBatch()
{
    return detail::eraseStyleBatch(styles_) > 0;
}
