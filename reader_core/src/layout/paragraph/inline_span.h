#pragma once

#include "reader_core/src/layout/paragraph/text_style.h"

#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The span tree a paragraph is made of. Text spans carry text and children; placeholder
// spans stand for one U+FFFC code unit whose size the caller supplies. Both may be
// subclassed by callers that need more fields on their spans.

enum class PlaceholderAlignment { baseline, aboveBaseline, belowBaseline, top, bottom, middle };
enum class TextBaseline { alphabetic, ideographic };

class InlineSpan {
public:
    explicit InlineSpan(std::optional<TextStyle> style) : style(std::move(style)) {}
    virtual ~InlineSpan() = default;

    std::optional<TextStyle> style;
};

class TextSpan : public InlineSpan {
public:
    explicit TextSpan(QString text = {}, std::optional<TextStyle> style = std::nullopt,
                      std::vector<std::shared_ptr<const InlineSpan>> children = {})
        : InlineSpan(std::move(style)), text(std::move(text)), children(std::move(children)) {}

    QString text;
    std::vector<std::shared_ptr<const InlineSpan>> children;
};

class PlaceholderSpan : public InlineSpan {
public:
    explicit PlaceholderSpan(PlaceholderAlignment alignment = PlaceholderAlignment::bottom,
                             TextBaseline baseline = TextBaseline::alphabetic,
                             std::optional<TextStyle> style = std::nullopt)
        : InlineSpan(std::move(style)), alignment(alignment), baseline(baseline) {}

    PlaceholderAlignment alignment;
    TextBaseline baseline;
};

// The size and placement of one placeholder, given in span order.
struct PlaceholderDimensions {
    QSizeF size;
    PlaceholderAlignment alignment = PlaceholderAlignment::bottom;
    TextBaseline baseline = TextBaseline::alphabetic;
    std::optional<double> baselineOffset;  // with baseline alignment: top to baseline
};

inline constexpr char16_t placeholderCodeUnit = 0xFFFC;
