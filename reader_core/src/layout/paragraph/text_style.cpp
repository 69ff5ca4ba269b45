/*
 * Merges, compares and hashes text styles whose fields may each be unset. Merging lays the set
 * fields of one style over a parent, and the effective accessors supply defaults for what is still
 * unset afterwards. Equality builds on the narrower layout comparison, and hashing follows
 * equality: colours go in as rgba() values in both, so equal styles get equal hashes.
 */
#include "reader_core/src/layout/paragraph/text_style.h"

#include <QHashFunctions>

#include <algorithm>

namespace {

// An unset field leaves the inherited value alone, so a style can replace what it inherits but
// cannot reset it to unset.
template <typename T>
void mergeField(std::optional<T>& into, const std::optional<T>& own)
{
    if (own) {
        into = own;
    }
}

size_t hashColor(const std::optional<QColor>& color, size_t seed)
{
    return color ? qHashMulti(seed, color->rgba()) : qHash(-1, seed);
}

// The marker for an unset field goes through the hash too, so an unset field still changes the
// result passed on to the next one.
template <typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed)
{
    return value ? qHash(*value, seed) : qHash(-7, seed);
}

}  // namespace

bool TextShadow::operator==(const TextShadow& other) const
{
    return offset == other.offset && color.rgba() == other.color.rgba() && blurRadius == other.blurRadius;
}

TextStyle TextStyle::mergedOver(const TextStyle& parent) const
{
    TextStyle out = parent;
    mergeField(out.color, color);
    mergeField(out.foreground, foreground);
    mergeField(out.backgroundColor, backgroundColor);
    mergeField(out.fontSize, fontSize);
    mergeField(out.fontWeight, fontWeight);
    mergeField(out.italic, italic);
    mergeField(out.fontFamilies, fontFamilies);
    mergeField(out.letterSpacing, letterSpacing);
    mergeField(out.wordSpacing, wordSpacing);
    mergeField(out.height, height);
    // A set list replaces the parent's shadows as a whole; the two are not joined. An empty but
    // set list therefore removes them.
    mergeField(out.shadows, shadows);
    mergeField(out.decoration, decoration);
    mergeField(out.decorationStyle, decorationStyle);
    mergeField(out.decorationColor, decorationColor);
    mergeField(out.decorationThickness, decorationThickness);
    return out;
}

bool TextStyle::operator==(const TextStyle& other) const
{
    auto sameColor = [](const std::optional<QColor>& a, const std::optional<QColor>& b) {
        return a.has_value() == b.has_value() && (!a || a->rgba() == b->rgba());
    };
    // Paint fields are compared here and layout fields in sameLayoutAs, so a new field must join
    // one of the two or differing styles will compare equal.
    return sameColor(color, other.color) && foreground == other.foreground
        && sameColor(backgroundColor, other.backgroundColor) && sameColor(decorationColor, other.decorationColor)
        && decoration == other.decoration && decorationStyle == other.decorationStyle
        && decorationThickness == other.decorationThickness && shadows == other.shadows && sameLayoutAs(other);
}

bool TextStyle::sameLayoutAs(const TextStyle& other) const
{
    return fontSize == other.fontSize && fontWeight == other.fontWeight && italic == other.italic
        && fontFamilies == other.fontFamilies && letterSpacing == other.letterSpacing
        && wordSpacing == other.wordSpacing && height == other.height;
}

int TextStyle::effectiveWeight() const
{
    // Unset gives 400, and out-of-range values are pulled in: 1000 becomes 900.
    return std::clamp(fontWeight.value_or(400), 100, 900);
}

QColor TextStyle::effectiveColor() const
{
    if (foreground) {
        return foreground->color;
    }
    return color.value_or(QColor(Qt::black));
}

QColor TextStyle::effectiveDecorationColor() const
{
    // Falls back in turn to the foreground paint's colour, the plain colour and black.
    return decorationColor.value_or(effectiveColor());
}

size_t qHash(const TextShadow& shadow, size_t seed)
{
    return qHashMulti(seed, shadow.offset.x(), shadow.offset.y(), shadow.color.rgba(), shadow.blurRadius);
}

size_t qHash(const TextStyle& style, size_t seed)
{
    size_t h = hashColor(style.color, seed);
    // An unset foreground adds nothing to the hash. That can only cost a collision, which
    // operator== settles.
    if (style.foreground) {
        const TextPaint& p = *style.foreground;
        h = qHashMulti(h, p.color.rgba(), int(p.style), p.strokeWidth, p.blurSigma);
    }
    h = hashColor(style.backgroundColor, h);
    h = hashOptional(style.fontSize, h);
    h = hashOptional(style.fontWeight, h);
    h = hashOptional(style.italic, h);
    if (style.fontFamilies) {
        h = qHashRange(style.fontFamilies->begin(), style.fontFamilies->end(), h);
    }
    h = hashOptional(style.letterSpacing, h);
    h = hashOptional(style.wordSpacing, h);
    h = hashOptional(style.height, h);
    if (style.shadows) {
        h = qHashRange(style.shadows->begin(), style.shadows->end(), h);
    }
    if (style.decoration) {
        h = qHash(style.decoration->lines, h);
    }
    if (style.decorationStyle) {
        h = qHash(int(*style.decorationStyle), h);
    }
    h = hashColor(style.decorationColor, h);
    return hashOptional(style.decorationThickness, h);
}
