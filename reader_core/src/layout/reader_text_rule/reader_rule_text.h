#pragma once

#include "reader_core/src/layout/paragraph/inline_span.h"
#include "reader_core/src/layout/paragraph/text_style.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A text with one style and one source range per UTF-16 code unit. Styles are shared
// objects: code units of one run point at the same style, and the rule worker tells
// styles apart by identity.
class ReaderRuleText {
public:
    using Style = std::shared_ptr<const TextStyle>;

    // `starts` and `ends` default to the identity (i and i + 1 for code unit i). Throws
    // ArgumentError when a list's length is not the text's.
    ReaderRuleText(QString text, QList<Style> styles, std::optional<QList<std::uint32_t>> starts = std::nullopt,
                   std::optional<QList<std::uint32_t>> ends = std::nullopt);

    const QString& text() const { return text_; }
    const QList<Style>& styles() const { return styles_; }
    const QList<std::uint32_t>& starts() const { return starts_; }
    const QList<std::uint32_t>& ends() const { return ends_; }

    // One child span per maximal run of equal styles, for display.
    std::shared_ptr<TextSpan> span() const;

private:
    QString text_;
    QList<Style> styles_;
    QList<std::uint32_t> starts_;
    QList<std::uint32_t> ends_;
};
