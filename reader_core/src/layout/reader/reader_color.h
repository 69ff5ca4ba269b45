#pragma once

#include <QColor>
#include <QStringView>

#include <optional>

// The one colour parser of the layout engine: named colours (a short list), hex forms
// and rgb()/rgba(). "currentColor" and anything unknown give the fallback.
std::optional<QColor> parseReaderColor(std::optional<QStringView> value, std::optional<QColor> fallback);
