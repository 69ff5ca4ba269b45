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

// A span's own style, or none; read like an optional. Spans share it rather than each
// keep hundreds of bytes, set or not: a big table's cells are thousands of spans styled
// alike.
class SpanStyle {
public:
    SpanStyle() = default;
    SpanStyle(std::nullopt_t) {}
    SpanStyle(TextStyle style) : style_(std::make_shared<const TextStyle>(std::move(style))) {}
    SpanStyle(std::optional<TextStyle> style)
        : style_(style ? std::make_shared<const TextStyle>(std::move(*style)) : nullptr) {}
    SpanStyle(std::shared_ptr<const TextStyle> style) : style_(std::move(style)) {}

    bool has_value() const { return style_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const TextStyle& operator*() const { return *style_; }
    const TextStyle* operator->() const { return style_.get(); }
    const TextStyle& value() const
    {
        if (!style_) {
            throw std::bad_optional_access();
        }
        return *style_;
    }
    TextStyle value_or(TextStyle fallback) const { return style_ ? *style_ : std::move(fallback); }
    operator std::optional<TextStyle>() const { return style_ ? std::optional<TextStyle>(*style_) : std::nullopt; }
    const std::shared_ptr<const TextStyle>& shared() const { return style_; }

private:
    std::shared_ptr<const TextStyle> style_;
};

class InlineSpan {
public:
    // Which of the two a span is, known without a dynamic_cast: a failed cast walks the
    // type names with strcmp, and paragraphs ask once per span, several times a pass.
    enum class Kind : unsigned char { text, placeholder };

    virtual ~InlineSpan() = default;
    Kind kind() const { return kind_; }

    SpanStyle style;

protected:
    InlineSpan(Kind kind, SpanStyle style) : style(std::move(style)), kind_(kind) {}

private:
    Kind kind_;
};

class TextSpan : public InlineSpan {
public:
    explicit TextSpan(QString text = {}, SpanStyle style = std::nullopt,
                      std::vector<std::shared_ptr<const InlineSpan>> children = {})
        : InlineSpan(Kind::text, std::move(style)), text(std::move(text)), children(std::move(children)) {}

    QString text;
    std::vector<std::shared_ptr<const InlineSpan>> children;
};

class PlaceholderSpan : public InlineSpan {
public:
    explicit PlaceholderSpan(PlaceholderAlignment alignment = PlaceholderAlignment::bottom,
                             TextBaseline baseline = TextBaseline::alphabetic,
                             SpanStyle style = std::nullopt)
        : InlineSpan(Kind::placeholder, std::move(style)), alignment(alignment), baseline(baseline) {}

    PlaceholderAlignment alignment;
    TextBaseline baseline;
};

inline const TextSpan* asTextSpan(const InlineSpan* span)
{
    return span && span->kind() == InlineSpan::Kind::text ? static_cast<const TextSpan*>(span) : nullptr;
}

inline const PlaceholderSpan* asPlaceholderSpan(const InlineSpan* span)
{
    return span && span->kind() == InlineSpan::Kind::placeholder ? static_cast<const PlaceholderSpan*>(span) : nullptr;
}

// The size and placement of one placeholder, given in span order.
struct PlaceholderDimensions {
    QSizeF size;
    PlaceholderAlignment alignment = PlaceholderAlignment::bottom;
    TextBaseline baseline = TextBaseline::alphabetic;
    std::optional<double> baselineOffset;  // with baseline alignment: top to baseline
};

inline constexpr char16_t placeholderCodeUnit = 0xFFFC;
