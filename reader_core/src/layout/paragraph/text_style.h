#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

// The paint style of a run of text. Every field is optional so that a span's style can
// be merged over the style it inherits; `resolved` fills what is still unset.

enum class TextDecorationStyle { solid, double_, dotted, dashed, wavy };

// A bit set: underline, overline and line-through can be combined.
struct TextDecoration {
    enum Line : int { none = 0, underline = 1, overline = 2, lineThrough = 4 };
    int lines = none;

    bool contains(Line line) const { return (lines & line) != 0; }
    bool operator==(const TextDecoration&) const = default;
};

struct TextShadow {
    QPointF offset;
    QColor color = Qt::black;
    double blurRadius = 0;

    bool operator==(const TextShadow& other) const;
};

// A fill or stroke that replaces the text colour, optionally blurred (a normal blur of
// the given sigma in logical pixels).
struct TextPaint {
    enum class Style { fill, stroke };
    QColor color = Qt::black;
    Style style = Style::fill;
    double strokeWidth = 0;
    double blurSigma = 0;

    bool operator==(const TextPaint&) const = default;
};

struct TextStyle {
    std::optional<QColor> color;
    std::optional<TextPaint> foreground;
    std::optional<QColor> backgroundColor;
    std::optional<double> fontSize;
    std::optional<int> fontWeight;  // 100 to 900
    std::optional<bool> italic;
    std::optional<QStringList> fontFamilies;  // the first family, then the fallbacks
    std::optional<double> letterSpacing;
    std::optional<double> wordSpacing;
    std::optional<double> height;  // line height as a multiple of the font size
    std::optional<QList<TextShadow>> shadows;
    std::optional<TextDecoration> decoration;
    std::optional<TextDecorationStyle> decorationStyle;
    std::optional<QColor> decorationColor;
    std::optional<double> decorationThickness;  // a factor of the font's own thickness

    static constexpr double defaultFontSize = 14;

    // This style's set fields over `parent`'s.
    TextStyle mergedOver(const TextStyle& parent) const;

    bool operator==(const TextStyle& other) const;

    // Resolved accessors, with the defaults of unset fields.
    double effectiveFontSize() const { return fontSize.value_or(defaultFontSize); }
    int effectiveWeight() const;
    bool effectiveItalic() const { return italic.value_or(false); }
    QColor effectiveColor() const;
    QColor effectiveDecorationColor() const;

    // True when only paint changes between the two (colour, shadows, decorations...),
    // so a layout made with one is a layout of the other.
    bool sameLayoutAs(const TextStyle& other) const;
};

size_t qHash(const TextStyle& style, size_t seed = 0);
size_t qHash(const TextShadow& shadow, size_t seed = 0);
